// Every way of reaching the half a DecodeResult does not hold: each must throw
// BadDecodeResultAccess rather than be undefined, whatever the value type.
#pragma once

#include <net/weather/decode_result.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Net::Weather::testing {

// The accesses that did not throw BadDecodeResultAccess, by name: the value's
// accesses on a copy of `failed`, the failure's on a copy of `succeeded`.
template <class T>
std::vector<std::string> wrongHalfAccessesThatDoNotThrow(const DecodeResult<T>& failed,
                                                         const DecodeResult<T>& succeeded) {
  using Result = DecodeResult<T>;
  struct Access {
    const char* name;
    bool ofTheValue;
    std::function<void(Result&)> access;
  };
  const std::vector<Access> accesses = {
      {"operator*", true, [](Result& r) { (void)*r; }},
      {"const operator*", true, [](Result& r) { (void)*std::as_const(r); }},
      {"operator* of an rvalue", true, [](Result& r) { (void)*std::move(r); }},
      {"value()", true, [](Result& r) { (void)r.value(); }},
      {"const value()", true, [](Result& r) { (void)std::as_const(r).value(); }},
      {"value() of an rvalue", true, [](Result& r) { (void)std::move(r).value(); }},
      {"operator->", true, [](Result& r) { (void)r.operator->(); }},
      {"const operator->", true, [](Result& r) { (void)std::as_const(r).operator->(); }},
      {"error()", false, [](Result& r) { (void)r.error(); }},
      {"const error()", false, [](Result& r) { (void)std::as_const(r).error(); }},
      {"error() of an rvalue", false, [](Result& r) { (void)std::move(r).error(); }},
  };
  std::vector<std::string> notThrowing;
  for (const auto& access : accesses) {
    Result result = access.ofTheValue ? failed : succeeded;
    try {
      access.access(result);
      notThrowing.emplace_back(access.name);
    } catch (const BadDecodeResultAccess&) {
    }
  }
  return notThrowing;
}

}  // namespace Net::Weather::testing
