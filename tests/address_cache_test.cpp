// The kept addresses on their own: what a find gives by host, port and age, what
// forget and a full cache drop, and many threads at once.
#include "../src/transport/address_cache.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Net::Weather::detail::AddressCache;
using Net::Weather::detail::SocketAddress;
using namespace std::chrono_literals;
using Clock = AddressCache::Clock;

// An entry counts as kept while its age is below this: at 30s less 1ns a find still gives it, at
// exactly 30s it does not.
constexpr Clock::duration keepFor = 30s;
// Times are offsets from this fixed point and the clock is never read, so results do not depend on
// how fast a test runs.
const Clock::time_point start = Clock::time_point(1000h);

// An IPv4 address whose last byte tells it from the others.
SocketAddress addressEndingIn(std::uint8_t last) {
  SocketAddress address;
  address.family = AF_INET;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(80);
  in.sin_addr.s_addr = htonl(0x7f000000U | last);
  static_assert(sizeof in <= sizeof address.bytes);
  // Copied as bytes, not written through a cast pointer, which would break the aliasing rules; the
  // assertion above keeps the copy within the storage.
  std::memcpy(&address.bytes, &in, sizeof in);
  address.length = sizeof in;
  return address;
}

// The last bytes of `addresses`, in their order: what a test compares.
std::vector<int> lastBytes(const std::vector<SocketAddress>& addresses) {
  std::vector<int> bytes;
  for (const auto& address : addresses) {
    // Reads each address as IPv4 without checking its family, so it suits only addresses made by
    // addressEndingIn.
    sockaddr_in in{};
    std::memcpy(&in, &address.bytes, sizeof in);
    bytes.push_back(static_cast<int>(ntohl(in.sin_addr.s_addr) & 0xffU));
  }
  return bytes;
}

// What a find gives: the last bytes, or -1 alone for nothing kept.
std::vector<int> found(const AddressCache& cache, const std::string& host, const std::string& port,
                       Clock::time_point at) {
  const auto kept = cache.find(host, port, at, keepFor);
  // No last byte can be -1, as they run from 0 to 255, so a miss never looks like a stored
  // address.
  return kept ? lastBytes(*kept) : std::vector<int>{-1};
}

struct FindCase {
  const char* what;
  std::string host;
  std::string port;
  Clock::duration age;
  std::vector<int> expected;
};

TEST(AddressCache, FindsWhatWasStoredForTheSameHostAndPortUntilItIsKeptFor) {
  // The stored order 3, 1, 2 is neither ascending nor descending, so a cache that sorted its
  // addresses would fail the first case.
  const std::vector<FindCase> cases = {
      {"at once, in the order stored", "weather.test", "80", 0s, {3, 1, 2}},
      {"just before the time is up", "weather.test", "80", keepFor - 1ns, {3, 1, 2}},
      {"once the time is up", "weather.test", "80", keepFor, {-1}},
      {"long after", "weather.test", "80", 24h, {-1}},
      {"another port", "weather.test", "443", 0s, {-1}},
      {"another host", "weather.test.", "80", 0s, {-1}},
      {"a host that starts the same", "weather.tes", "80", 0s, {-1}},
  };
  AddressCache cache(4);
  cache.store("weather.test", "80", {addressEndingIn(3), addressEndingIn(1), addressEndingIn(2)}, start);
  for (const auto& c : cases) EXPECT_EQ(found(cache, c.host, c.port, start + c.age), c.expected) << c.what;
}

TEST(AddressCache, AStoreReplacesTheEntryAndStartsItsTimeAgain) {
  AddressCache cache(4);
  cache.store("weather.test", "80", {addressEndingIn(1)}, start);
  cache.store("weather.test", "80", {addressEndingIn(2)}, start + 20s);
  // At 40s the first store is past its 30s and the second is 20s old, so this find succeeds only
  // if the second store brought its own time.
  EXPECT_EQ(found(cache, "weather.test", "80", start + 40s), std::vector<int>{2});
}

TEST(AddressCache, ForgetDropsThatHostAndPortAlone) {
  AddressCache cache(4);
  cache.store("weather.test", "80", {addressEndingIn(1)}, start);
  cache.store("weather.test", "443", {addressEndingIn(2)}, start);
  cache.store("other.test", "80", {addressEndingIn(3)}, start);
  cache.forget("weather.test", "80");
  // Forgetting a host that was never stored must leave the other entries alone.
  cache.forget("never.test", "80");
  EXPECT_EQ(found(cache, "weather.test", "80", start), std::vector<int>{-1});
  EXPECT_EQ(found(cache, "weather.test", "443", start), std::vector<int>{2});
  EXPECT_EQ(found(cache, "other.test", "80", start), std::vector<int>{3});
}

TEST(AddressCache, AFullCacheDropsTheEntryStoredLongestAgo) {
  AddressCache cache(3);
  cache.store("b.test", "80", {addressEndingIn(2)}, start + 1s);
  cache.store("a.test", "80", {addressEndingIn(1)}, start);
  cache.store("c.test", "80", {addressEndingIn(3)}, start + 2s);
  // Moves a.test from the oldest time to the newest, leaving b.test (1s) as the oldest when d.test
  // needs room. Had a.test kept its first time, it would be dropped instead.
  cache.store("a.test", "80", {addressEndingIn(11)}, start + 3s);  // takes no new entry
  cache.store("d.test", "80", {addressEndingIn(4)}, start + 4s);
  EXPECT_EQ(found(cache, "b.test", "80", start + 5s), std::vector<int>{-1});
  EXPECT_EQ(found(cache, "a.test", "80", start + 5s), std::vector<int>{11});
  EXPECT_EQ(found(cache, "c.test", "80", start + 5s), std::vector<int>{3});
  EXPECT_EQ(found(cache, "d.test", "80", start + 5s), std::vector<int>{4});
}

TEST(AddressCache, ACacheOfNoEntriesKeepsNothing) {
  // With no capacity a store finds the cache full yet has no entry to drop.
  AddressCache cache(0);
  cache.store("weather.test", "80", {addressEndingIn(1)}, start);
  EXPECT_EQ(found(cache, "weather.test", "80", start), std::vector<int>{-1});
}

// Threads storing, finding and forgetting at once, more hosts than entries: each
// find gives the addresses stored for its own host, whole, or nothing.
TEST(AddressCache, ManyThreadsEachFindTheirOwnHostsAddresses) {
  AddressCache cache(4);
  constexpr int threads = 8;
  constexpr int rounds = 20000;
  std::atomic<int> wrong{0};
  std::atomic<int> hits{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // A thread stores only when i is a multiple of 3, so its stores go to hosts equal to t
        // modulo 3 and its finds to the others: thread 0 stores hosts 0 and 3 and looks up 1, 2, 4
        // and 5. Each hit is thus another thread's store.
        const int host = (t + i) % 6;
        const std::string name = "host" + std::to_string(host) + ".test";
        const auto tag = static_cast<std::uint8_t>(host);
        // Tested first, so a round such as 21, a multiple of both 7 and 3, forgets and does not
        // store.
        if (i % 7 == 0) {
          cache.forget(name, "80");
        } else if (i % 3 == 0) {
          // Two addresses tied to one host, such as 5 and 105, show up a list that is cut short or
          // mixed with another host's.
          cache.store(name, "80", {addressEndingIn(tag), addressEndingIn(static_cast<std::uint8_t>(tag + 100))}, start);
        } else if (const auto kept = cache.find(name, "80", start, keepFor)) {
          ++hits;
          if (lastBytes(*kept) != std::vector<int>{host, host + 100}) ++wrong;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(wrong.load(), 0);
  // Without a hit the comparison above never ran, and a count of zero wrong answers would prove
  // nothing.
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
