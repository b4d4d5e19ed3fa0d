// Peers that stall a reply, one table for the layers that read it within a deadline:
// the exchange (exchange_test) and a Client with a timeout (fetch_conditions_test).
// Each ends when the deadline passes, in the read.
#pragma once

#include "scripted_server.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace Net::Weather::testing {

struct StallCase {
  std::string name;
  ScriptedServer::Script script;
  std::string failure;  // the step failure the deadline gives
};

// `reply` is a whole reply, which one of the peers sends a byte at a time.
inline std::vector<StallCase> replyStallCases(const std::string& reply) {
  using namespace std::chrono_literals;
  return {
      {"a reply that never comes", ScriptedServer::sendingAndHolding(""), "read: timed out"},
      {"half a head, then nothing", ScriptedServer::sendingAndHolding("HTTP/1.1 200 OK\r\nContent-"),
       "read: timed out"},
      // Each read waits 100 ms at most: only a limit on the whole exchange ends it.
      {"a reply of one byte every 100 ms", ScriptedServer::trickling(reply, 100ms), "read: timed out"},
  };
}

}  // namespace Net::Weather::testing
