#include "resolver.hpp"

#include "lookup_pool.hpp"

#include <netdb.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace Net::Weather::detail {
namespace {

using Addresses = Result<std::vector<SocketAddress>>;

// What getaddrinfo's result code means, in its words, with the code a program
// branches on: a name without addresses, the system's own error, or any other
// failure of the resolver (EAI_AGAIN among them, which may pass).
StepFailure resolverFailure(int result) {
  if (result == EAI_SYSTEM) return systemFailure(IoStep::resolve, errno);
  const bool noAddress = result == EAI_NONAME || result == EAI_NODATA || result == EAI_ADDRFAMILY;
  return libraryFailure(IoStep::resolve, noAddress ? Errc::hostNotFound : Errc::resolveFailed, ::gai_strerror(result));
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

Addresses lookUpOnWorker(const std::string& host, const std::string& port) { return resolveNow(host, port, 0); }

// The process's pool: made on first use and never freed, so that a worker still in a
// lookup as the process exits has it to write to. At exit its idle workers end (see
// LookupPool::stop). A child made by fork() has none of the parent's threads: it
// leaves the parent's pool, as it stood, and makes one of its own.
struct ProcessPool {
  ProcessPool() : pool(new LookupPool(lookupThreads, lookUpOnWorker)) {
    ::pthread_atfork(nullptr, nullptr, [] { processPool().pool = new LookupPool(lookupThreads, lookUpOnWorker); });
  }
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;
  ~ProcessPool() { pool->stop(); }

  static ProcessPool& processPool() {
    static ProcessPool instance;
    return instance;
  }

  LookupPool* pool;
};

// The process's kept addresses, made on first use and never freed, as the pool. A
// child made by fork() leaves the parent's (another thread may have held its lock
// at the fork, and its answers are the parent's to trust) and starts with none.
struct ProcessCache {
  ProcessCache() : cache(new AddressCache(addressCacheEntries)) {
    ::pthread_atfork(nullptr, nullptr, [] { processCache().cache = new AddressCache(addressCacheEntries); });
  }
  ProcessCache(const ProcessCache&) = delete;
  ProcessCache& operator=(const ProcessCache&) = delete;
  ~ProcessCache() = default;

  static ProcessCache& processCache() {
    static ProcessCache instance;
    return instance;
  }

  AddressCache* cache;
};

constexpr CoarseClock::rep addressCacheTicks =
    std::chrono::duration_cast<CoarseClock::duration>(addressCacheTime).count();
std::atomic<CoarseClock::rep> keepAddressesTicks{addressCacheTicks};

CoarseClock::duration keepAddressesFor() {
  return CoarseClock::duration(keepAddressesTicks.load(std::memory_order_relaxed));
}

// The lookup of a name, not a literal: on the caller's thread, or with a deadline or
// a stop on one of the pool's.
Addresses lookUpName(const std::string& host, const std::string& port, const Deadline& deadline) {
  if (!deadline.interruptible()) return resolveNow(host, port, 0);
  if (deadline.passed()) return timedOut(IoStep::resolve);
  return ProcessPool::processPool().pool->resolve(host, port, deadline);
}

}  // namespace

Addresses resolve(const std::string& host, const std::string& port, const Deadline& deadline) {
  if (deadline.ended() == callStopped()) return cancelled(IoStep::resolve);
  AddressCache& cache = *ProcessCache::processCache().cache;
  const auto keepFor = keepAddressesFor();
  if (auto kept = cache.find(host, port, CoarseClock::now(), keepFor)) return std::move(*kept);
  // An IP literal is parsed on the spot, and kept nowhere; only a name is looked up.
  auto literal = lookUp(host, port, AI_NUMERICHOST);
  if (literal) return std::move(literal).value();
  if (literal.failure() != EAI_NONAME) return resolverFailure(literal.failure());
  auto found = lookUpName(host, port, deadline);
  if (found && keepFor > CoarseClock::duration::zero()) cache.store(host, port, found.value(), CoarseClock::now());
  return found;
}

void forgetAddresses(const std::string& host, const std::string& port) {
  ProcessCache::processCache().cache->forget(host, port);
}

CoarseClock::duration setAddressCacheTime(CoarseClock::duration keepFor) {
  return CoarseClock::duration(keepAddressesTicks.exchange(keepFor.count(), std::memory_order_relaxed));
}

}  // namespace Net::Weather::detail
