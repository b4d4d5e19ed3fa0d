// The version compiled into the library, beside the headers' macro that a program
// compiled against them holds.
#include <net/weather/version.hpp>

namespace Net::Weather {

const char* const libraryVersion = NET_WEATHER_VERSION_STRING;

}  // namespace Net::Weather
