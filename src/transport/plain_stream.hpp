// The byte stream of a plain TCP connection.
#pragma once

#include "byte_stream.hpp"
#include "connection_race.hpp"
#include "deadline.hpp"

#include <memory>

namespace Net::Weather::detail {

// A stream over `socket`, a connected TCP socket (left non-blocking by connectToAny),
// that waits for the peer no later than `deadline` and no longer than its stop.
// Without a deadline or a stop the socket is made blocking, so that reads and writes
// cost one system call each, as on any blocking socket; with either, each wait is a
// poll(2) bounded by the time left that also wakes for the stop. A rebound deadline
// switches the socket's mode to match.
[[nodiscard]] std::unique_ptr<ByteStream> plainStream(OwnedFd socket, const Deadline& deadline);

}  // namespace Net::Weather::detail
