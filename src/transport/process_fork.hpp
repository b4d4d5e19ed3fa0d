// Which process a piece of state was made in. A child made by fork() has a copy of its
// parent's memory but none of its other threads, and shares its open sockets: state
// kept for later calls (an idle connection, a TLS session, a fetch in flight) is the
// parent's alone, and a child that used it would write into the parent's connections
// or wait on a thread it does not have.
#pragma once

#include <cstdint>

namespace Net::Weather::detail {

// A number for the process that reads it: the same in one process, another in each
// child of fork() from its start. Cheap (one atomic load), unlike getpid(), so that
// every take from a kept store can ask. Whatever was kept with another number is the
// parent's: dropped, never used.
[[nodiscard]] std::uint64_t processGeneration() noexcept;

}  // namespace Net::Weather::detail
