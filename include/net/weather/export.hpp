/// @file
/// Symbol visibility for the public interface.
#pragma once

/// @def NET_WEATHER_EXPORT
/// Marks a public name for export. The library is built with hidden visibility, so a
/// shared build exports exactly what carries this macro.

#if defined(_WIN32) && defined(NET_WEATHER_SHARED)
#if defined(NET_WEATHER_BUILDING)
#define NET_WEATHER_EXPORT __declspec(dllexport)
#else
#define NET_WEATHER_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define NET_WEATHER_EXPORT __attribute__((visibility("default")))
#else
#define NET_WEATHER_EXPORT
#endif
