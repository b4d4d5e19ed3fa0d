/*
 * Makes a GET conditional on a stored reply and, once a 304 answers it, compares the validators of
 * the two and merges their fields. The functions share no state and pass only field lists between
 * them. updatedFields compares no validators itself, so validatesReply has to be asked before its
 * result is used.
 */
#include "revalidation.hpp"

#include "field_text.hpp"
#include "header_fields.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

namespace Net::Weather::detail {
namespace {

using boost::beast::iequals;

// ETags by the weak comparison (RFC 9110 section 8.8.3.2): the W/ prefix aside.
std::string_view opaqueTag(std::string_view tag) {
  tag = withoutFieldBlanks(tag);
  // W/"a" and "a" both come out as "a", quotes kept; a lower-case w/ is not taken off.
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// Fields a 304 does not carry over to the stored reply: its own framing and the
// hop-by-hop fields (RFC 9111 sections 3.1 and 3.2).
bool leftOutOfUpdate(std::string_view name) {
  constexpr std::array<std::string_view, 8> fields = {"Content-Length",    "Connection", "Keep-Alive",
                                                      "Proxy-Connection",  "TE",         "Trailer",
                                                      "Transfer-Encoding", "Upgrade"};
  return std::any_of(fields.begin(), fields.end(), [&](std::string_view f) { return iequals(f, name); });
}

}  // namespace

std::vector<HeaderField> conditionalFields(std::span<const HeaderField> stored) {
  std::vector<HeaderField> fields;
  if (const auto* tag = firstField(stored, "ETag")) {
    fields.push_back({"If-None-Match", std::string(withoutFieldBlanks(tag->value))});
  }
  if (const auto* date = firstField(stored, "Last-Modified")) {
    fields.push_back({"If-Modified-Since", std::string(withoutFieldBlanks(date->value))});
  }
  return fields;
}

bool validatesReply(std::span<const HeaderField> stored, std::span<const HeaderField> notModified) {
  const auto* newTag = firstField(notModified, "ETag");
  const auto* oldTag = firstField(stored, "ETag");
  // A validator missing on either side cannot disagree, so a 304 that carries neither field
  // passes.
  if (newTag && oldTag && opaqueTag(newTag->value) != opaqueTag(oldTag->value)) return false;
  const auto* newDate = firstField(notModified, "Last-Modified");
  const auto* oldDate = firstField(stored, "Last-Modified");
  return newDate == nullptr || oldDate == nullptr ||
         withoutFieldBlanks(newDate->value) == withoutFieldBlanks(oldDate->value);
}

// The stored Age goes either way: it was the age at the earlier arrival.
std::vector<HeaderField> updatedFields(std::span<const HeaderField> stored, std::span<const HeaderField> notModified) {
  std::vector<HeaderField> fields;
  const auto replaced = [&](const HeaderField& old) {
    if (iequals(old.name, "Age")) return true;
    // A 304 field that is not carried over must not displace the stored one either: a 304 with
    // Content-Length: 0 leaves a stored Content-Length: 512 in place.
    return std::any_of(notModified.begin(), notModified.end(),
                       [&](const HeaderField& f) { return !leftOutOfUpdate(f.name) && iequals(f.name, old.name); });
  };
  std::copy_if(stored.begin(), stored.end(), std::back_inserter(fields), [&](const auto& f) { return !replaced(f); });
  // Each line the 304 repeats under one name is kept, in its order, while the stored lines of that
  // name are gone. An Age of the 304's own is kept too.
  std::copy_if(notModified.begin(), notModified.end(), std::back_inserter(fields),
               [](const auto& f) { return !leftOutOfUpdate(f.name); });
  return fields;
}

}  // namespace Net::Weather::detail
