/*
 * Closes a held descriptor on destruction or replacement.
 */
#include "owned_fd.hpp"

#include <unistd.h>

namespace Net::Weather::detail {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  // Without this check a self-move would keep a closed descriptor's number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace Net::Weather::detail
