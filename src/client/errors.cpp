/*
 * Turns the library's error codes into std::error_code values whose category supplies their text,
 * and builds the IOError exceptions that can carry such a code with the step that failed.
 */
#include <net/weather/errors.hpp>

#include <string>

namespace Net::Weather {
namespace {

class LibraryCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "netweather"; }

  [[nodiscard]] std::string message(int code) const override {
    switch (static_cast<Errc>(code)) {
      case Errc::timedOut: return "timed out";
      case Errc::hostNotFound: return "host not found";
      case Errc::resolveFailed: return "name resolution failed";
      case Errc::certificateRejected: return "certificate rejected";
      case Errc::tlsFailed: return "TLS failed";
      case Errc::replyLimitExceeded: return "reply limit exceeded";
      case Errc::badReply: return "bad reply";
      case Errc::proxyAuthRequired: return "proxy authentication required";
      case Errc::proxyRefused: return "proxy refused";
      case Errc::cancelled: return "cancelled";
    }
    // Reached by any int that matches no case, since an error_code can be built from any number;
    // the switch has no default, so compilers can warn of an unhandled enumerator.
    return "unknown netweather error";
  }
};

// Categories compare by address, so every code must refer to this one object to compare equal.
const LibraryCategory libraryCategory;

}  // namespace

const std::error_category& errorCategory() noexcept { return libraryCategory; }

std::error_code make_error_code(Errc code) noexcept { return {static_cast<int>(code), libraryCategory}; }

IOError::IOError(IoStep step, std::error_code code, const std::string& what)
    : std::runtime_error(what), step_(step), code_(code) {}

// Leaves step_ and code_ as their declarations initialise them.
IOError::IOError(const std::string& what) : std::runtime_error(what) {}

IOError::IOError(const char* what) : std::runtime_error(what) {}

}  // namespace Net::Weather
