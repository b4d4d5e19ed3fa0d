#include "resolver.hpp"

#include "socket_wait.hpp"

#include <netdb.h>
#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace Net::Weather::detail {
namespace {

using Addresses = Result<std::vector<SocketAddress>>;

// What getaddrinfo's result code means, in its words, with the code a program
// branches on: a name without addresses, the system's own error, or any other
// failure of the resolver (EAI_AGAIN among them, which may pass).
StepFailure resolverFailure(int result) {
  if (result == EAI_SYSTEM) {
    const int error = errno;
    return {"resolve", std::system_category().message(error), false, {error, std::system_category()}, {}, false};
  }
  const bool noAddress = result == EAI_NONAME || result == EAI_NODATA || result == EAI_ADDRFAMILY;
  return {"resolve", ::gai_strerror(result),
          false,     make_error_code(noAddress ? Errc::hostNotFound : Errc::resolveFailed),
          {},        false};
}

// getaddrinfo for stream sockets with these extra flags: the addresses, or its result
// code when it found none.
Result<std::vector<SocketAddress>, int> lookUp(const std::string& host, const std::string& port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  if (const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); result != 0) return result;
  std::vector<SocketAddress> found;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    address.family = entry->ai_family;
    address.type = entry->ai_socktype;
    address.protocol = entry->ai_protocol;
    address.length = entry->ai_addrlen;
    std::memcpy(&address.bytes, entry->ai_addr, entry->ai_addrlen);
    found.push_back(address);
  }
  ::freeaddrinfo(list);
  if (found.empty()) return EAI_NONAME;
  return found;
}

Addresses resolveNow(const std::string& host, const std::string& port, int flags) {
  auto found = lookUp(host, port, flags);
  if (!found) return resolverFailure(found.failure());
  return std::move(found).value();
}

// One lookup, shared by the caller and the thread that makes it: whichever lets go
// last frees it, so a caller that gave up leaves nothing the thread still writes to.
struct Lookup {
  Lookup(std::string hostName, std::string portText) : host(std::move(hostName)), port(std::move(portText)) {}

  const std::string host;
  const std::string port;
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Addresses> outcome;  // set once, under the mutex
};

Addresses resolveUntil(const std::string& host, const std::string& port, const Deadline& deadline) {
  auto lookup = std::make_shared<Lookup>(host, port);
  // The thread starts with every signal blocked, so that the process's signals go to
  // its own threads, never to one that may outlive the call.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread([lookup] {
      auto outcome = resolveNow(lookup->host, lookup->port, 0);
      const std::lock_guard lock(lookup->mutex);
      lookup->outcome = std::move(outcome);
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return StepFailure{"resolve", error.code().message(), false, error.code(), {}, false};
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, *deadline.at(), [&] { return lookup->outcome.has_value(); })) {
    return timedOut("resolve");
  }
  return std::move(*lookup->outcome);
}

}  // namespace

Addresses resolve(const std::string& host, const std::string& port, const Deadline& deadline) {
  if (!deadline.bounded()) return resolveNow(host, port, 0);
  // An IP literal is parsed on the spot; only a name is worth a thread.
  auto literal = lookUp(host, port, AI_NUMERICHOST);
  if (literal) return std::move(literal).value();
  if (literal.failure() != EAI_NONAME) return resolverFailure(literal.failure());
  if (deadline.passed()) return timedOut("resolve");
  return resolveUntil(host, port, deadline);
}

}  // namespace Net::Weather::detail
