// A build without TLS: every https exchange fails at its "tls" step. This stands in
// for tls.cpp, which makes the handshake with OpenSSL.
#include "tls.hpp"

#include <unistd.h>

namespace Net::Weather::detail {

struct TlsContext::Impl {};

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsContext::~TlsContext() = default;

std::variant<std::shared_ptr<const TlsContext>, std::string> TlsContext::make(const std::string& /*caFile*/) {
  return std::string("tls: TLS is not built in");
}

std::variant<std::unique_ptr<ByteStream>, ConnectionError> startTls(int fd, const TlsContext& /*context*/,
                                                                    const std::string& /*host*/,
                                                                    const Deadline& /*deadline*/) {
  ::close(fd);
  return ConnectionError{"tls", "TLS is not built in"};
}

}  // namespace Net::Weather::detail
