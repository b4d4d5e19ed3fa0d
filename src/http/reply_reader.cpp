#include "reply_reader.hpp"

#include "../transport/deadline.hpp"
#include "../transport/tls.hpp"
#include "keep_alive.hpp"
#include "parse_hold.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace Net::Weather::detail {
namespace {

namespace http = boost::beast::http;
using boost::beast::string_view;
using boost::system::error_code;

// What each read asks of the source.
constexpr std::size_t readChunkSize = std::size_t{16} * 1024;

// Beast's reply parser, keeping of the message what the exchange hands on: the
// status, to skip interim replies, the header fields, checked for size, and the body.
// Beast hands over a chunked body's trailer fields as it does the header's, and lets
// a Connection among them change its keep_alive(): all that the header says is taken
// when its block ends, and a trailer field is only checked for size.
class ReplyParser final : public http::basic_parser<false> {
 public:
  ReplyParser(const ReplyLimits& limits, std::uint32_t headerBudget)
      : fieldBytes_(limits.fieldBytes), fieldCount_(limits.headerFields), bodyBytes_(limits.bodyBytes) {
    header_limit(headerBudget);
    body_limit(limits.bodyBytes);
  }

  [[nodiscard]] bool interim() const { return status_ / 100 == 1; }
  // Whether the parser stopped on a field past the field limit (Beast has no code for it).
  [[nodiscard]] bool stoppedOnLargeField() const { return stoppedOnLargeField_; }
  // Whether the parser stopped on a header field past the count of fields.
  [[nodiscard]] bool stoppedOnFieldCount() const { return stoppedOnFieldCount_; }
  [[nodiscard]] std::uint64_t bodySize() const { return body_.size(); }
  // Whether a chunk with data has begun, so that a CRLF precedes the next chunk-size line.
  [[nodiscard]] bool sawChunkData() const { return sawChunkData_; }
  [[nodiscard]] const std::optional<std::string>& keepAlive() const { return keepAlive_; }
  // Beast's keep_alive() as the header block left it.
  [[nodiscard]] bool headerKeepsAlive() const { return headerKeepsAlive_; }
  [[nodiscard]] HttpReply takeReply() {
    return {status_, std::move(header_), std::move(retryAfter_), std::move(body_), {}};
  }

 private:
  void on_request_impl(http::verb /*method*/, string_view /*methodText*/, string_view /*target*/, int /*version*/,
                       error_code& /*ec*/) override {}
  void on_response_impl(int status, string_view /*reason*/, int /*version*/, error_code& /*ec*/) override {
    status_ = status;
  }
  void on_field_impl(http::field known, string_view name, string_view value, error_code& ec) override {
    if (name.size() > fieldBytes_ || value.size() > fieldBytes_) {
      stoppedOnLargeField_ = true;
      ec = http::error::header_limit;
      return;
    }
    if (is_header_done()) return;  // a trailer field
    if (header_.size() == fieldCount_) {
      stoppedOnFieldCount_ = true;
      ec = http::error::header_limit;
      return;
    }
    if (known == http::field::retry_after && !retryAfter_) retryAfter_.emplace(value.data(), value.size());
    if (known == http::field::keep_alive && !keepAlive_) keepAlive_.emplace(value.data(), value.size());
    // Room for a usual reply's fields at once, rather than growing by one, two, four.
    if (header_.empty()) header_.reserve(8);
    header_.push_back({std::string(name.data(), name.size()), std::string(value.data(), value.size())});
  }
  void on_header_impl(error_code& /*ec*/) override { headerKeepsAlive_ = keep_alive(); }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& /*ec*/) override {
    // Beast has held an announced length against the body limit before this.
    if (length) body_.reserve(*length);
  }
  std::size_t on_body_impl(string_view bytes, error_code& /*ec*/) override { return append(bytes); }
  void on_chunk_header_impl(std::uint64_t size, string_view /*extensions*/, error_code& /*ec*/) override {
    if (size != 0) sawChunkData_ = true;
  }
  std::size_t on_chunk_body_impl(std::uint64_t /*remaining*/, string_view bytes, error_code& /*ec*/) override {
    return append(bytes);
  }
  void on_finish_impl(error_code& /*ec*/) override {}

  // A body of unannounced length grows by doubling until half the limit, then to the
  // limit at once: while it moves, old and new copies together stay within the limit.
  // (Beast never hands on more than the limit.)
  std::size_t append(string_view bytes) {
    const std::size_t needed = body_.size() + bytes.size();
    if (needed > body_.capacity()) {
      std::size_t grown = std::max(needed, 2 * body_.capacity());
      if (grown > bodyBytes_ / 2) grown = std::max<std::size_t>(needed, bodyBytes_);
      body_.reserve(grown);
    }
    body_.append(bytes.data(), bytes.size());
    return bytes.size();
  }

  std::size_t fieldBytes_;
  std::size_t fieldCount_;
  std::uint64_t bodyBytes_;
  int status_ = 0;
  bool stoppedOnLargeField_ = false;
  bool stoppedOnFieldCount_ = false;
  bool sawChunkData_ = false;
  bool headerKeepsAlive_ = false;
  std::vector<HeaderField> header_;
  std::optional<std::string> retryAfter_;
  std::optional<std::string> keepAlive_;
  std::string body_;
};

StepFailure readFailure(std::string description, std::error_code code) {
  return libraryFailure(IoStep::read, code, std::move(description));
}

StepFailure limitExceeded(std::string description) {
  return readFailure(std::move(description), make_error_code(Errc::replyLimitExceeded));
}

StepFailure badReply(std::string description) {
  return readFailure(std::move(description), make_error_code(Errc::badReply));
}

StepFailure headerLimitExceeded() {
  return limitExceeded(error_code(boost::beast::http::error::header_limit).message());
}

// A fault Beast's parser found: a limit it holds, or bytes that are no HTTP reply.
StepFailure parseFailure(const error_code& ec) {
  const bool limit = ec == http::error::body_limit || ec == http::error::header_limit;
  return limit ? limitExceeded(ec.message()) : badReply(ec.message());
}

// The read buffer of this thread's readings. A thread reads one reply at a time, so
// one buffer serves all its readings and an ordinary reply reserves nothing anew; a
// buffer grown past one read's size is given back once its reading ends.
boost::beast::flat_buffer& threadReadBuffer() {
  thread_local boost::beast::flat_buffer buffer;
  return buffer;
}

// The library's readings count nothing: each count below compiles to nothing.
struct NoCounts {
  void parsed(std::uint64_t /*bytes*/) {}
  void reserved(std::uint64_t /*capacity*/) {}
  void moved(std::uint64_t /*bytes*/) {}
};

// A test's or a benchmark's reading adds up into its ReplyReadCounts.
struct Counting {
  ReplyReadCounts& counts;
  void parsed(std::uint64_t bytes) const { counts.bytesParsed += bytes; }
  void reserved(std::uint64_t capacity) const { counts.bufferCapacity = std::max(counts.bufferCapacity, capacity); }
  void moved(std::uint64_t bytes) const { counts.bufferMoved = std::max(counts.bufferMoved, bytes); }
};

// One call's reading: the bytes that arrived and no parser has taken yet, and what
// is left of the header budget.
template <class Counter>
class ReplyReader {
 public:
  ReplyReader(ByteSource& source, const ReplyLimits& limits, Counter counter)
      : source_(source),
        limits_(limits),
        counter_(counter),
        headerBytesLeft_(limits.headerBytes),
        buffer_(threadReadBuffer()) {
    buffer_.clear();
    // A read happens only when what waits in the buffer is within the header or the
    // chunk metadata budget (readMessage checks it after every parse), so the buffer
    // never needs more than the larger budget and one read.
    buffer_.max_size(static_cast<std::size_t>(std::max<std::uint64_t>(limits.headerBytes, limits.chunkMetadataBytes)) +
                     readChunkSize);
  }

  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;
  ~ReplyReader() {
    buffer_.clear();
    if (buffer_.capacity() > readChunkSize) buffer_.shrink_to_fit();
  }

  // Whether a byte arrived, so that a failure tells the peer had answered.
  [[nodiscard]] bool replyStarted() const { return replyStarted_; }

  Result<HttpReply> read(ConnectionAfterReply& after) {
    for (unsigned interim = 0;; ++interim) {
      ReplyParser parser(limits_, headerBytesLeft_);
      if (auto failure = readMessage(parser)) return *std::move(failure);
      if (!parser.interim()) {
        // Beast's keep_alive() weighs the version, the Connection field and whether
        // only the stream's end could end the body.
        after.reusable = parser.headerKeepsAlive() && buffer_.size() == 0 && !endReached_;
        if (parser.keepAlive()) after.keepAliveTimeout = keepAliveTimeout(*parser.keepAlive());
        return parser.takeReply();
      }
      if (interim == limits_.interimReplies) return limitExceeded("too many interim replies");
    }
  }

 private:
  // Where one message's reading stands.
  struct Progress {
    std::uint64_t taken = 0;        // bytes the parser took
    std::uint64_t headerBytes = 0;  // of those, the header's, once it is done
    bool needMore = false;          // the parser asked for more than it was handed
    bool heldBack = false;          // bytes arrived since, and the parser has not seen them
    ParseHold hold;
  };

  // Feeds `parser` until its message is complete: Beast's own read loop, but counting
  // the bytes the parser took and those waiting in the buffer for the rest of their
  // line, and handing the parser waiting bytes again only once they hold what it waits
  // for. Beast's header limit counts from after the status line, or from wherever a
  // read left off, so the header is held to the budget here, to the byte. Past the
  // header, chunk metadata is whatever is neither header nor body.
  std::optional<StepFailure> readMessage(ReplyParser& parser) {
    Progress progress;
    while (!parser.is_done()) {
      error_code ec;
      if (progress.needMore || buffer_.size() == 0) {
        const auto space = buffer_.prepare(makeRoomForRead());
        counter_.reserved(buffer_.capacity());
        const std::size_t arrived = source_.readSome(static_cast<char*>(space.data()), space.size(), ec);
        buffer_.commit(arrived);
        replyStarted_ = replyStarted_ || arrived != 0;
        if (ec == boost::asio::error::eof) {
          endReached_ = true;
          if (auto failure = finishAtEnd(parser, progress)) return failure;
          break;
        }
        if (ec == deadlinePassed()) return timedOut(IoStep::read);
        if (ec == callStopped()) return cancelled(IoStep::read);
        if (ec == tlsBytesWithoutDataExceeded()) return limitExceeded(ec.message());
        if (isTlsProtocolFailure(ec)) return systemFailure(IoStep::read, ec, Errc::tlsFailed);
        if (ec) return systemFailure(IoStep::read, ec, Errc::badReply);
      }
      if (progress.needMore && !progress.hold.ready(waitingBytes())) {
        progress.heldBack = true;
      } else if (auto failure = parse(parser, progress)) {
        return failure;
      }
      const std::uint64_t waiting = progress.needMore ? buffer_.size() : 0;
      if (!parser.is_header_done()) {
        if (progress.taken + waiting > headerBytesLeft_) return headerLimitExceeded();
        continue;
      }
      if (progress.headerBytes == 0) {
        progress.headerBytes = progress.taken;
        if (progress.headerBytes > headerBytesLeft_) return headerLimitExceeded();
      }
      if (progress.taken - progress.headerBytes - parser.bodySize() + waiting > limits_.chunkMetadataBytes) {
        return limitExceeded("chunk metadata limit exceeded");
      }
    }
    headerBytesLeft_ -= static_cast<std::uint32_t>(std::min<std::uint64_t>(progress.headerBytes, headerBytesLeft_));
    return std::nullopt;
  }

  // Makes room in the buffer for the next read and says how much to read: at most one
  // read's size, and at least half of it. The buffer starts at one read's size, enough
  // for an ordinary reply, and grows only as the waiting bytes need: by doubling until
  // half the budget, then to the budget at once, so that while the waiting bytes move,
  // they and their copy stay within the budget. (The larger block's pages that no byte
  // has reached yet cost no memory.) Room behind taken bytes is reused in place.
  std::size_t makeRoomForRead() {
    const std::size_t waiting = buffer_.size();
    const std::size_t capacity = buffer_.capacity();
    if (capacity - waiting >= readChunkSize / 2) return std::min(capacity - waiting, readChunkSize);
    std::size_t grown = std::max(waiting + readChunkSize, 2 * capacity);
    if (grown > buffer_.max_size() / 2) grown = buffer_.max_size();
    buffer_.reserve(grown);
    if (capacity != 0) counter_.moved(waiting);
    return readChunkSize;
  }

  // Hands the parser all that waits in the buffer.
  std::optional<StepFailure> parse(ReplyParser& parser, Progress& progress) {
    error_code ec;
    const std::size_t used = parser.put(buffer_.data(), ec);
    if (parser.stoppedOnLargeField()) return limitExceeded("header field too large");
    if (parser.stoppedOnFieldCount()) return limitExceeded("too many header fields");
    if (ec == http::error::header_limit && foldedFieldTooLarge(parser, progress)) {
      return limitExceeded("folded header field too large");
    }
    buffer_.consume(used);
    progress.taken += used;
    progress.heldBack = false;
    progress.needMore = ec == http::error::need_more;
    counter_.parsed(used + (progress.needMore ? buffer_.size() : 0));
    if (ec && !progress.needMore) return parseFailure(ec);
    if (progress.needMore) {
      progress.hold.parked(waitingBytes(), stageOf(parser));
    } else {
      progress.hold.released();
    }
    return std::nullopt;
  }

  // The stream ended: the parser sees what was held back, then the end.
  std::optional<StepFailure> finishAtEnd(ReplyParser& parser, Progress& progress) {
    if (!parser.got_some()) return badReply(error_code(http::error::end_of_stream).message());
    if (progress.heldBack) {
      if (auto failure = parse(parser, progress)) return failure;
    }
    if (parser.is_done()) return std::nullopt;
    error_code ec;
    parser.put_eof(ec);
    if (ec) return parseFailure(ec);
    return std::nullopt;
  }

  // Whether Beast's header limit failure, just now, was its fold buffer: a field
  // continued on further lines (obs-fold) is unfolded into 4,096 bytes, and a longer
  // one fails with the header limit's code. A trailer has no other cause; a header has
  // none when its whole block was handed over within the header budget (Beast's limit
  // counts only the bytes handed over, so it holds then too).
  [[nodiscard]] bool foldedFieldTooLarge(const ReplyParser& parser, const Progress& progress) const {
    if (parser.is_header_done()) return true;
    const std::size_t blockEnd = waitingBytes().find("\r\n\r\n");
    return blockEnd != std::string_view::npos && progress.taken + blockEnd + 4 <= headerBytesLeft_;
  }

  [[nodiscard]] std::string_view waitingBytes() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  static ParseHold::Stage stageOf(const ReplyParser& parser) {
    if (!parser.is_header_done()) return ParseHold::Stage::header;
    if (!parser.chunked()) return ParseHold::Stage::other;
    return parser.sawChunkData() ? ParseHold::Stage::chunkSizeLineAfterData : ParseHold::Stage::chunkSizeLine;
  }

  ByteSource& source_;
  const ReplyLimits& limits_;
  [[no_unique_address]] Counter counter_;
  std::uint32_t headerBytesLeft_;
  boost::beast::flat_buffer& buffer_;  // this thread's: see threadReadBuffer
  bool endReached_ = false;            // the source reported the stream's end
  bool replyStarted_ = false;          // a byte of the reply arrived
};

template <class Counter>
Result<HttpReply> readWith(ByteSource& source, const ReplyLimits& limits, ConnectionAfterReply& after,
                           Counter counter) {
  after = {};
  ReplyReader<Counter> reader(source, limits, counter);
  auto outcome = [&]() -> Result<HttpReply> {
    try {
      return reader.read(after);
    } catch (const std::bad_alloc&) {
      // Nothing past the limits is ever reserved; within them, the peer's announcement
      // may still be more than the process can have.
      return readFailure("not enough memory for the reply", std::make_error_code(std::errc::not_enough_memory));
    }
  }();
  if (outcome) return outcome;
  after = {};
  if (reader.replyStarted()) return afterReplyStarted(std::move(outcome).failure());
  return outcome;
}

}  // namespace

Result<HttpReply> readReply(ByteSource& source, const ReplyLimits& limits, ConnectionAfterReply* after) {
  ConnectionAfterReply unasked;
  return readWith(source, limits, after != nullptr ? *after : unasked, NoCounts{});
}

Result<HttpReply> readReplyCounting(ByteSource& source, const ReplyLimits& limits, ReplyReadCounts& counts) {
  ConnectionAfterReply unasked;
  return readWith(source, limits, unasked, Counting{counts});
}

}  // namespace Net::Weather::detail
