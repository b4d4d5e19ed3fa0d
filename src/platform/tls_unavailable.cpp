// Placeholder until TLS is built in: no context can be made.
#include "tls.hpp"

namespace Net::Weather::detail {

struct TlsContext::Impl {};

TlsContext::~TlsContext() = default;

std::variant<std::shared_ptr<const TlsContext>, std::string> TlsContext::make(const std::string& /*caFile*/) {
  return std::string("tls: TLS is not built in");
}

std::variant<std::unique_ptr<ByteStream>, ConnectionError> startTls(int /*fd*/, const TlsContext& /*context*/,
                                                                    const std::string& /*host*/,
                                                                    const Deadline& /*deadline*/) {
  return ConnectionError{"tls", "TLS is not built in"};
}

}  // namespace Net::Weather::detail
