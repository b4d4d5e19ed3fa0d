/*
 * Builds the two transport errors, deadline passed and call stopped, from one private category.
 */
#include "deadline.hpp"

#include <string>
#include <system_error>

namespace Net::Weather::detail {
namespace {

// Neither code may be 0, which an error_code takes for success.
enum TransportCode { deadlineCode = 1, stopCode = 2 };

class TransportCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "netweather.transport"; }
  [[nodiscard]] std::string message(int code) const override { return code == stopCode ? "cancelled" : "timed out"; }
};

// Standard categories compare by address, so both codes must share this one object.
const TransportCategory transportCategory;

}  // namespace

boost::system::error_code deadlinePassed() { return std::error_code(deadlineCode, transportCategory); }

boost::system::error_code callStopped() { return std::error_code(stopCode, transportCategory); }

}  // namespace Net::Weather::detail
