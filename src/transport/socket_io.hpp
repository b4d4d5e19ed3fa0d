// Sending and receiving on a connected socket within an exchange's deadline and
// until its call's stop: the one
// place the system calls are made, for the plain stream and under TLS alike.
#pragma once

#include "deadline.hpp"
#include "owned_fd.hpp"
#include "result.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string_view>

namespace Net::Weather::detail {

// Sends some of `bytes` (not empty) on `socket` and says how many: at once when the
// socket takes them, else once it does, waiting no later than `deadline`. Once the
// deadline has passed a call still makes one attempt, without waiting. On failure
// the system's error, deadlinePassed() when the time ran out. A peer that has gone
// is an error, never SIGPIPE. Signals neither end nor fail a call.
[[nodiscard]] Result<std::size_t, boost::system::error_code> sendSome(const OwnedFd& socket, std::string_view bytes,
                                                                      const Deadline& deadline);

// Receives up to `size` bytes (`size` > 0) from `socket` into `into` and says how
// many, 0 at the orderly end of the stream: waiting for the peer no later than
// `deadline`, and never once it has passed or its stop has come, so that a peer that
// never stops sending still ends at the deadline (deadlinePassed()) or the stop
// (callStopped()). On failure the system's error.
// Signals neither end nor fail a call.
[[nodiscard]] Result<std::size_t, boost::system::error_code> receiveSome(const OwnedFd& socket, char* into,
                                                                         std::size_t size, const Deadline& deadline);

// As receiveSome, but waits for `socket` to be readable before it first tries: for a
// read that can hardly find anything yet, such as the first after a request went out
// on a non-blocking socket, a wait then a receive are two system calls where a
// receive that finds nothing, the wait and a second receive are three.
[[nodiscard]] Result<std::size_t, boost::system::error_code> receiveWhenReady(const OwnedFd& socket, char* into,
                                                                              std::size_t size,
                                                                              const Deadline& deadline);

// Receives what has already arrived, up to `size` bytes (`size` > 0), without
// waiting: 0 at the orderly end of the stream, boost::asio::error::would_block when
// nothing waits, else the system's error. For looking at an idle connection.
[[nodiscard]] Result<std::size_t, boost::system::error_code> receiveArrived(const OwnedFd& socket, char* into,
                                                                            std::size_t size);

// Looks at up to `size` bytes (`size` > 0) that have arrived on `socket` without
// taking them, waiting for some no later than `deadline`; 0 at the orderly end of the
// stream. The next receive gets the same bytes: a reader that must leave what follows
// its own part for another takes just its part after looking.
[[nodiscard]] Result<std::size_t, boost::system::error_code> peekWhenReady(const OwnedFd& socket, char* into,
                                                                           std::size_t size, const Deadline& deadline);

// Whether `socket` has anything to report at once: bytes, its end, or an error.
[[nodiscard]] bool readableNow(const OwnedFd& socket);

}  // namespace Net::Weather::detail
