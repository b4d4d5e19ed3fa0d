/// @file
/// @brief One field of an HTTP header block, as a reply brought it.
#pragma once

#include <string>

namespace Net::Weather {

/// One field of a reply's header block, as it arrived (the value without the white
/// space around it).
struct HeaderField {
  std::string name;   ///< as it arrived, in any letter case
  std::string value;  ///< without the white space around it
};

}  // namespace Net::Weather
