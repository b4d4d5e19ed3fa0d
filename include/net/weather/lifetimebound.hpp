/// @file
/// @brief The lifetime annotation of accessors that return views or references.
#pragma once

#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
/// @brief Marks a member function whose result refers into `*this`: clang then
/// warns (`-Wdangling`) when such a result outlives the temporary it refers into.
#define NET_WEATHER_LIFETIMEBOUND [[clang::lifetimebound]]
#endif
#endif
#ifndef NET_WEATHER_LIFETIMEBOUND
/// @brief Marks a member function whose result refers into `*this`; empty for a
/// compiler that does not know `[[clang::lifetimebound]]`.
#define NET_WEATHER_LIFETIMEBOUND
#endif
