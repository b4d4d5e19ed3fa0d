/*
 * Backs deadlinePassed() with a private error category whose one message is "timed out".
 */
#include "deadline.hpp"

#include <string>
#include <system_error>

namespace Net::Weather::detail {
namespace {

class TransportCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "netweather.transport"; }
  [[nodiscard]] std::string message(int /*code*/) const override { return "timed out"; }
};

const TransportCategory transportCategory;

}  // namespace

// The value must not be 0, which would test as no error.
boost::system::error_code deadlinePassed() { return std::error_code(1, transportCategory); }

}  // namespace Net::Weather::detail
