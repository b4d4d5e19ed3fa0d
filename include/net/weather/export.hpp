/// @file
/// Symbol visibility for the public interface. The library is built with hidden
/// visibility, so a shared build exports exactly what carries NET_WEATHER_EXPORT.
#pragma once

#if defined(__GNUC__)
/// Marks a public name as exported from the shared library.
#define NET_WEATHER_EXPORT __attribute__((visibility("default")))
#else
/// Without the GNU visibility attribute every name is exported.
#define NET_WEATHER_EXPORT
#endif
