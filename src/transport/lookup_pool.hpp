// A fixed number of long-lived threads that make name lookups for callers that wait
// within a deadline: getaddrinfo cannot be interrupted, so a caller that gives up
// leaves its lookup to finish on a worker, and the workers bound how many such
// lookups, with their threads and sockets, a process holds at once.
#pragma once

#include "deadline.hpp"
#include "result.hpp"
#include "socket_address.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Net::Weather::detail {

class LookupPool {
 public:
  using Addresses = Result<std::vector<SocketAddress>>;
  // The lookup a worker makes: getaddrinfo, or a stand-in in tests.
  using LookUp = std::function<Addresses(const std::string& host, const std::string& port)>;

  // Starts no thread: a worker starts when a lookup finds none idle, `workers` at most.
  LookupPool(std::size_t workers, LookUp lookUp);
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;
  // stop().
  ~LookupPool();

  // The lookup's outcome, made on a worker, or timedOut(IoStep::resolve) when the
  // deadline passes first, cancelled(IoStep::resolve) when its stop comes first (the
  // deadline must have one or the other): while it waits for a worker (every one busy
  // with a lookup of its own), and then it is withdrawn, or while its lookup runs,
  // which then runs on to its end and keeps its worker until then.
  [[nodiscard]] Addresses resolve(const std::string& host, const std::string& port, const Deadline& deadline);

  // Ends the idle workers and waits for them; a worker in a lookup ends when its
  // lookup does, unwaited for. Lookups asked for after this fail at once.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with the workers, which may outlive the pool
};

}  // namespace Net::Weather::detail
