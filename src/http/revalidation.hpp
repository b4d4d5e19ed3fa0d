// Revalidating a stored reply (RFC 9111 section 4.3): the fields that make a request
// conditional on it, and the update a 304 Not Modified makes to its fields.
#pragma once

#include <net/weather/header_field.hpp>

#include <span>
#include <vector>

namespace Net::Weather::detail {

// The fields that make a GET conditional on a reply with `stored` fields:
// If-None-Match with its ETag, If-Modified-Since with its Last-Modified, each if it
// has one.
[[nodiscard]] std::vector<HeaderField> conditionalFields(std::span<const HeaderField> stored);

// Whether a 304's validators, where it has them, are those of the reply with `stored`
// fields: ETags by the weak comparison, Last-Modified as text.
[[nodiscard]] bool validatesReply(std::span<const HeaderField> stored, std::span<const HeaderField> notModified);

// The stored fields updated by a 304's (RFC 9111 section 4.3.4): the stored ones but
// those the 304 has and Age, then the 304's, leaving out Content-Length and the
// hop-by-hop fields.
[[nodiscard]] std::vector<HeaderField> updatedFields(std::span<const HeaderField> stored,
                                                     std::span<const HeaderField> notModified);

}  // namespace Net::Weather::detail
