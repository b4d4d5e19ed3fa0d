// Replies at each limit of a ReplyLimits and one byte past it, one table for the
// layers that hold a reply to its limits: the reply reader over bytes from memory,
// with limits lowered to a few hundred bytes (reply_reader_test), and getConditions
// against a scripted server, with the limits it documents (client_test).
#pragma once

#include "../../src/http/reply_reader.hpp"
#include "scripted_server.hpp"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace Net::Weather::testing {

struct ReplyLimitCase {
  std::string name;
  std::string bytes;    // the reply, as the peer sends it
  std::string body;     // the body read, when the reply is read whole
  std::string failure;  // the read's failure ("read: body limit exceeded"), or "" when the reply is read whole
  // true: the peer sends nothing more and keeps the connection open, so that only a
  // check made on what has arrived can end the read.
  bool heldOpen = false;
};

// The cases for `limits`. The replies whose head or chunk metadata is at a limit
// carry `body`; those whose body is at the limit carry `bodyOfSize(n)`, a body of n
// bytes.
inline std::vector<ReplyLimitCase> replyLimitCases(const detail::ReplyLimits& limits, const std::string& body,
                                                   const std::function<std::string(std::size_t)>& bodyOfSize) {
  const auto hex = [](std::size_t n) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%zx", n);
    return std::string(digits);
  };
  const std::string okHead = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  const std::string value(limits.fieldBytes, 'v');
  const std::size_t bodyBytes = limits.bodyBytes;
  // A body of `bytes` bytes in two chunks, the first of half the limit.
  const auto inTwoChunks = [&](std::size_t bytes) {
    const std::string whole = bodyOfSize(bytes);
    const std::size_t first = bodyBytes / 2;
    return chunkedReplyHead() + hex(first) + "\r\n" + whole.substr(0, first) + "\r\n" + hex(bytes - first) + "\r\n" +
           whole.substr(first) + "\r\n0\r\n\r\n";
  };
  // One chunk with an extension, then the last chunk: its chunk metadata, the size's
  // digits, ";e=", the value, four line ends and the last chunk's "0", is
  // `metadataBytes` long.
  const std::string digits = hex(body.size());
  const std::size_t besidesTheValue = digits.size() + 3 + 4 * 2 + 1;
  const auto withExtension = [&](std::size_t metadataBytes) {
    return chunkedReplyHead() + digits + ";e=" + std::string(metadataBytes - besidesTheValue, 'e') + "\r\n" + body +
           "\r\n0\r\n\r\n";
  };
  const std::string continued = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  const unsigned interims = limits.interimReplies;
  // okHead's one field and empty ones up to `fields` in all, each "F:" and its line end.
  const auto withFields = [&](std::size_t fields) { return okHead + repeated("F:\r\n", fields - 1) + "\r\n" + body; };
  const std::string fieldCount = "read: too many header fields";
  const std::string headerField = "read: header field too large";
  const std::string bodyLimit = "read: body limit exceeded";
  const std::string metadataLimit = "read: chunk metadata limit exceeded";
  const std::string interimLimit = "read: too many interim replies";
  return {
      {"field value at the limit", okHead + "V: " + value + "\r\n\r\n" + body, body, ""},
      {"field value at the limit, white space around it", okHead + "V:   " + value + "\t \r\n\r\n" + body, body, ""},
      {"field value one byte over", okHead + "V: " + value + "v\r\n\r\n" + body, "", headerField},
      {"field name one byte over", okHead + std::string(limits.fieldBytes + 1, 'N') + ": v\r\n\r\n" + body, "",
       headerField},
      {"trailer field one byte over",
       chunkedReplyHead() + digits + "\r\n" + body + "\r\n0\r\nT: " + std::string(limits.fieldBytes + 1, 't') +
           "\r\n\r\n",
       "", headerField},
      {"header block at the limit", headOfSize(okHead, limits.headerBytes, limits.fieldBytes) + body, body, ""},
      {"header block one byte over", headOfSize(okHead, limits.headerBytes + 1, limits.fieldBytes) + body, "",
       "read: header limit exceeded"},
      {"body at the limit",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" + bodyOfSize(bodyBytes),
       bodyOfSize(bodyBytes), ""},
      // No body byte follows: only a check made on the announcement can fail this way.
      {"announced body one byte over",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes + 1) + "\r\n\r\n", "", bodyLimit, true},
      {"chunked body at the limit", inTwoChunks(bodyBytes), bodyOfSize(bodyBytes), ""},
      {"chunked body one byte over", inTwoChunks(bodyBytes + 1), "", bodyLimit},
      {"chunk metadata at the limit", withExtension(limits.chunkMetadataBytes), body, ""},
      {"chunk metadata one byte over", withExtension(limits.chunkMetadataBytes + 1), "", metadataLimit},
      {"header fields at the count", withFields(limits.headerFields), body, ""},
      {"header fields one over the count", withFields(limits.headerFields + 1), "", fieldCount},
      {"an interim reply's header fields one over the count",
       "HTTP/1.1 103 Early Hints\r\n" + repeated("F:\r\n", limits.headerFields + 1) + "\r\n" + okHead + "\r\n" + body,
       "", fieldCount},
      {"100 Continue replies at the limit", repeated(continued, interims) + okHead + "\r\n" + body, body, ""},
      {"100 Continue replies one over", repeated(continued, interims + 1) + okHead + "\r\n" + body, "", interimLimit},
      {"103 Early Hints replies at the limit", repeated(early, interims) + okHead + "\r\n" + body, body, ""},
      {"103 Early Hints replies one over", repeated(early, interims + 1) + okHead + "\r\n" + body, "", interimLimit},
  };
}

}  // namespace Net::Weather::testing
