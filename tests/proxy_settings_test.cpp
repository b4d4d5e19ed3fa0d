// Proxy settings without a connection: the proxy URL and its credentials, the
// noProxy list and its matches, the environment's variables and their order, the
// Client's route, and the CONNECT's request and reply head as bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/weather/client.hpp>
#include <net/weather/version.hpp>

#include "../src/client/proxy_environment.hpp"
#include "../src/http/no_proxy.hpp"
#include "../src/http/proxy_tunnel.hpp"
#include "../src/http/proxy_url.hpp"
#include "../src/http/request_writer.hpp"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Net::Weather::ClientOptions;
using Net::Weather::InvalidUrl;
using Net::Weather::detail::base64;
using Net::Weather::detail::ConnectReplyScan;
using Net::Weather::detail::parseNoProxy;
using Net::Weather::detail::parseOrigin;
using Net::Weather::detail::parseProxy;
using Net::Weather::detail::ReplyLimits;
using Net::Weather::detail::scanConnectReply;
using ::testing::HasSubstr;
using ::testing::Not;

// Credentials no message may show.
constexpr std::string_view secret = "hunter2";

TEST(ProxyUrl, ReadsWhereTheProxyIsAndItsCredentials) {
  struct Case {
    std::string text;
    std::string host;
    std::string port;
    std::string authorization;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"http://proxy.test", "proxy.test", "80", "", "http://proxy.test:80"},
      {"HTTP://Proxy.Test:3128/", "Proxy.Test", "3128", "", "http://Proxy.Test:3128"},
      {"http://10.0.0.1:8080", "10.0.0.1", "8080", "", "http://10.0.0.1:8080"},
      {"http://[::1]:3128", "::1", "3128", "", "http://[::1]:3128"},
      // Percent-decoded before encoding: "user:pa@ss".
      {"http://user:pa%40ss@proxy.test:3128", "proxy.test", "3128", "Basic dXNlcjpwYUBzcw==", "http://proxy.test:3128"},
      {"http://user@proxy.test", "proxy.test", "80", "Basic dXNlcjo=", "http://proxy.test:80"},
      {"http://u:p@[::1]", "::1", "80", "Basic dTpw", "http://[::1]:80"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseProxy(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.failure();
    EXPECT_EQ(parsed.value().origin.host, c.host) << c.text;
    EXPECT_EQ(parsed.value().origin.port, c.port) << c.text;
    EXPECT_FALSE(parsed.value().origin.tls) << c.text;
    EXPECT_EQ(parsed.value().authorization, c.authorization) << c.text;
    EXPECT_EQ(Net::Weather::detail::proxyText(parsed.value()), c.shown) << c.text;
  }
}

TEST(ProxyUrl, RefusesWhatIsNoHttpProxyWithoutShowingCredentials) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://proxy.test", "the scheme https is not supported"},
      {"socks5://u:hunter2@proxy.test:1080", "the scheme socks5 is not supported"},
      {"SOCKS5h://proxy.test", "the scheme SOCKS5h is not supported"},
      {"proxy.test:3128", "not a URL of the form http://[user[:password]@]host[:port]"},
      {"", "not a URL of the form http://[user[:password]@]host[:port]"},
      {"http://u:hunter2@proxy.test:99999", "the port is not a number from 1 to 65535"},
      {"http://u:hunter2@proxy.test/path", "a path is not allowed"},
      {"http://u:hunter2@proxy.test?q", "a query is not allowed"},
      {"http://u:hunter2@", "the host is empty"},
      {"http://u:hunter2@127.1", "the host is a numeric address in a form other than a.b.c.d"},
  };
  for (const auto& [text, fault] : cases) {
    const auto parsed = parseProxy(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.failure(), fault) << text;
    EXPECT_THAT(parsed.failure(), Not(HasSubstr(secret))) << text;
  }
}

TEST(ProxyUrl, Base64AsRfc4648Says) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64(bytes), encoded) << bytes;
}

Net::Weather::detail::ServiceOrigin origin(const std::string& url) {
  auto parsed = parseOrigin(url);
  if (!parsed) throw std::runtime_error(url + ": " + parsed.failure());
  return std::move(parsed).value();
}

bool bypasses(const std::string& list, const std::string& service) {
  const auto parsed = parseNoProxy(list);
  if (!parsed) throw std::runtime_error(list + ": " + parsed.failure());
  return Net::Weather::detail::bypassesProxy(parsed.value(), origin(service));
}

TEST(NoProxy, MatchesNamesAddressesBlocksAndPorts) {
  struct Case {
    std::string list;
    std::string service;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"", "https://example.com", false},
      {"*", "https://anything.test:8443", true},
      {"example.com", "https://example.com", true},
      {"example.com", "https://a.b.example.com", true},
      {"example.com", "https://badexample.com", false},
      {"example.com", "https://example.com.evil.test", false},
      {"example.com", "https://example.co", false},
      {".example.com", "https://example.com", true},
      {".example.com", "https://a.example.com", true},
      {"*.example.com", "https://example.com", true},
      {"*.example.com", "https://a.example.com", true},
      {"*.example.com", "https://badexample.com", false},
      {"EXAMPLE.com", "https://a.Example.COM", true},
      {"example.com.", "https://example.com", true},
      {"a.test example.com", "https://example.com", true},
      {"  a.test ,, b.test\tc.test\n", "https://c.test", true},
      {"a.test,b.test", "https://d.test", false},
      {"example.com:8443", "https://example.com", false},
      {"example.com:8443", "https://example.com:8443", true},
      {"example.com:443", "https://example.com", true},
      {"*:80", "http://example.com", true},
      {"*:80", "https://example.com", false},
      // Never resolved, and loopback is nothing special.
      {"localhost", "http://127.0.0.1", false},
      {"127.0.0.1", "http://localhost", false},
      {"127.0.0.1", "http://127.0.0.1", true},
      {"127.0.0.1", "http://127.0.0.2", false},
      {"127.0.0.1:8080", "http://127.0.0.1", false},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"10.0.0.0/8", "http://10.200.3.4", true},
      {"10.0.0.0/8", "http://11.0.0.1", false},
      {"192.168.1.128/25", "http://192.168.1.200", true},
      {"192.168.1.128/25", "http://192.168.1.100", false},
      {"0.0.0.0/0", "http://203.0.113.9", true},
      {"0.0.0.0/0", "http://[::1]", false},
      {"10.0.0.0/8", "http://ten.test", false},
      {"::1", "http://[::1]", true},
      {"[::1]", "http://[::1]", true},
      {"[::1]:8080", "http://[::1]", false},
      {"[::1]:8080", "http://[::1]:8080", true},
      {"::1", "http://127.0.0.1", false},
      {"fe80::/10", "http://[fe80::1]", true},
      {"fe80::/10", "http://[fec0::1]", false},
      {"[fe80::]/10", "http://[febf::1]", true},
      {"[fe80::/10]:443", "https://[fe80::1]", true},
      {"[fe80::/10]:443", "http://[fe80::1]", false},
      {"2001:DB8::1", "http://[2001:db8::1]", true},
      {"example.com", "http://[::1]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bypasses(c.list, c.service), c.direct) << c.list << " for " << c.service;
}

TEST(NoProxy, RefusesAnEntryThatIsNoneOfTheKindsNamingIt) {
  const std::vector<std::string> entries = {
      "a/b",        "10.0.0.0/33", "::1/129", "[127.0.0.1]", "[::1",     "[::1]x",      "host:0",
      "host:99999", "host:",       "host:8x", "*.",          ".",        "ex@mple.com", "127.1",
      "10.0.0",     "[name.test]", "*/8",     "[::1]/8/8",   "..a.test", "0x7f.0.0.1",  "[fe80::/10]/10",
  };
  for (const auto& entry : entries) {
    const auto parsed = parseNoProxy("ok.test, " + entry + " other.test");
    ASSERT_FALSE(parsed.ok()) << entry;
    EXPECT_EQ(parsed.failure(), "the entry \"" + entry + "\" is neither a host name, an address nor a CIDR block");
  }
}

using Variables = std::map<std::string, std::string>;

ClientOptions fromVariables(ClientOptions options, const Variables& variables) {
  return Net::Weather::detail::withProxyFrom(std::move(options),
                                             [&variables](std::string_view name) -> std::optional<std::string> {
                                               const auto found = variables.find(std::string(name));
                                               if (found == variables.end()) return std::nullopt;
                                               return found->second;
                                             });
}

TEST(ProxyEnvironment, TakesTheVariablesInCurlsOrder) {
  struct Case {
    std::string what;
    ClientOptions options;
    Variables variables;
    std::string proxy;
    std::string noProxy;
  };
  const std::string https = "https://weather.test";
  const std::string http = "http://weather.test";
  const std::vector<Case> cases = {
      {"nothing set", {.service = https}, {}, "", ""},
      {"https_proxy first",
       {.service = https},
       {{"https_proxy", "http://a.test"}, {"HTTPS_PROXY", "http://b.test"}, {"all_proxy", "http://c.test"}},
       "http://a.test",
       ""},
      {"HTTPS_PROXY next",
       {.service = https},
       {{"HTTPS_PROXY", "http://b.test"}, {"all_proxy", "http://c.test"}},
       "http://b.test",
       ""},
      {"empty counts as not set",
       {.service = https},
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b.test"}},
       "http://b.test",
       ""},
      {"http_proxy is not for https", {.service = https}, {{"http_proxy", "http://a.test"}}, "", ""},
      {"all_proxy before ALL_PROXY",
       {.service = https},
       {{"all_proxy", "http://c.test"}, {"ALL_PROXY", "http://d.test"}},
       "http://c.test",
       ""},
      {"ALL_PROXY last", {.service = https}, {{"ALL_PROXY", "http://d.test"}}, "http://d.test", ""},
      {"http_proxy for http",
       {.service = http},
       {{"http_proxy", "http://a.test"}, {"all_proxy", "http://c.test"}},
       "http://a.test",
       ""},
      {"never HTTP_PROXY", {.service = http}, {{"HTTP_PROXY", "http://a.test"}}, "", ""},
      {"HTTP_PROXY passed over for ALL_PROXY",
       {.service = http},
       {{"HTTP_PROXY", "http://a.test"}, {"ALL_PROXY", "http://d.test"}},
       "http://d.test",
       ""},
      {"https_proxy is not for http", {.service = http}, {{"https_proxy", "http://a.test"}}, "", ""},
      {"the default service is http", {}, {{"http_proxy", "http://a.test"}}, "http://a.test", ""},
      {"no proxy variable under CGI",
       {.service = http},
       {{"REQUEST_METHOD", "GET"}, {"http_proxy", "http://a.test"}, {"all_proxy", "http://c.test"}},
       "",
       ""},
      {"CGI leaves https alone",
       {.service = https},
       {{"REQUEST_METHOD", "GET"}, {"https_proxy", "http://a.test"}},
       "http://a.test",
       ""},
      {"no scheme is http", {.service = https}, {{"https_proxy", "u:p@a.test:3128"}}, "http://u:p@a.test:3128", ""},
      {"a proxy of the options is kept",
       {.service = https, .proxy = "http://mine.test"},
       {{"https_proxy", "http://a.test"}},
       "http://mine.test",
       ""},
      {"no_proxy before NO_PROXY", {.service = https}, {{"no_proxy", "a.test"}, {"NO_PROXY", "b.test"}}, "", "a.test"},
      {"NO_PROXY next", {.service = https}, {{"no_proxy", ""}, {"NO_PROXY", "b.test"}}, "", "b.test"},
      {"a noProxy of the options is kept",
       {.service = https, .noProxy = "mine.test"},
       {{"no_proxy", "a.test"}},
       "",
       "mine.test"},
  };
  for (const auto& c : cases) {
    const auto options = fromVariables(c.options, c.variables);
    EXPECT_EQ(options.proxy, c.proxy) << c.what;
    EXPECT_EQ(options.noProxy, c.noProxy) << c.what;
    EXPECT_EQ(options.service, c.options.service) << c.what;
  }
}

TEST(ProxyEnvironment, ABadValueNamesItsVariableNeverItsCredentials) {
  const std::vector<std::pair<Variables, std::string>> cases = {
      {{{"HTTPS_PROXY", "socks5://u:hunter2@a.test"}},
       "invalid proxy in HTTPS_PROXY: the scheme socks5 is not supported"},
      {{{"all_proxy", "u:hunter2@a.test:port"}},
       "invalid proxy in all_proxy: the port is not a number from 1 to 65535"},
      {{{"NO_PROXY", "a.test b/c"}},
       "invalid noProxy in NO_PROXY: the entry \"b/c\" is neither a host name, an address nor a CIDR block"},
  };
  for (const auto& [variables, message] : cases) {
    try {
      (void)fromVariables({.service = "https://weather.test"}, variables);
      ADD_FAILURE() << message;
    } catch (const InvalidUrl& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_THAT(e.what(), Not(HasSubstr(secret)));
    }
  }
}

TEST(ProxyEnvironment, ThePublicFunctionReadsTheProcesssEnvironment) {
  // Each test runs in a process of its own: these variables go nowhere else.
  ::setenv("https_proxy", "proxy.test:3128", 1);
  ::setenv("no_proxy", "intranet.test", 1);
  const auto options = Net::Weather::withProxyFromEnvironment({.service = "https://weather.test"});
  ::unsetenv("https_proxy");
  ::unsetenv("no_proxy");
  EXPECT_EQ(options.proxy, "http://proxy.test:3128");
  EXPECT_EQ(options.noProxy, "intranet.test");
}

TEST(ClientProxy, TheRouteOfItsServiceWithoutCredentials) {
  struct Case {
    ClientOptions options;
    std::string proxy;
  };
  const std::vector<Case> cases = {
      {{.service = "http://weather.test"}, ""},
      {{.service = "http://weather.test", .proxy = "http://u:hunter2@proxy.test:3128"}, "http://proxy.test:3128"},
      {{.service = "https://weather.test", .proxy = "HTTP://[::1]"}, "http://[::1]:80"},
      {{.service = "http://weather.test", .proxy = "http://proxy.test", .noProxy = ".weather.test"}, ""},
      {{.service = "http://weather.test", .proxy = "http://proxy.test", .noProxy = "other.test"},
       "http://proxy.test:80"},
      // A noProxy list is checked with no proxy to bypass too.
      {{.service = "http://weather.test", .noProxy = "*"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Net::Weather::Client(c.options).proxy(), c.proxy) << c.options.proxy << " / " << c.options.noProxy;
  }
}

TEST(ClientProxy, TheConstructorRefusesABadProxyOrList) {
  const std::vector<std::pair<ClientOptions, std::string>> cases = {
      {{.proxy = "https://u:hunter2@proxy.test"}, "invalid proxy: the scheme https is not supported"},
      {{.proxy = "proxy.test"}, "invalid proxy: not a URL of the form http://[user[:password]@]host[:port]"},
      // Refused though it would be bypassed, as it would be for any other service.
      {{.proxy = "socks5://proxy.test", .noProxy = "*"}, "invalid proxy: the scheme socks5 is not supported"},
      {{.noProxy = "a/b"}, "invalid noProxy: the entry \"a/b\" is neither a host name, an address nor a CIDR block"},
  };
  for (const auto& [options, message] : cases) {
    try {
      const Net::Weather::Client client(options);
      ADD_FAILURE() << message;
    } catch (const InvalidUrl& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_THAT(e.what(), Not(HasSubstr(secret)));
    }
  }
}

TEST(ConnectRequest, TargetsTheServiceWithCredentialsForTheProxyAlone) {
  auto plain = parseProxy("http://proxy.test:3128");
  auto withCredentials = parseProxy("http://u:p@proxy.test:3128");
  ASSERT_TRUE(plain.ok() && withCredentials.ok());
  EXPECT_EQ(connectRequest(plain.value(), origin("https://weather.test")),
            "CONNECT weather.test:443 HTTP/1.1\r\nHost: weather.test:443\r\n\r\n");
  EXPECT_EQ(
      connectRequest(withCredentials.value(), origin("https://[2001:db8::1]:8443")),
      "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
  EXPECT_EQ(Net::Weather::detail::absoluteFormTarget(origin("http://Weather.test:8080/"), "/api/k/x.json?a=1"),
            "http://Weather.test:8080/api/k/x.json?a=1");
  EXPECT_EQ(Net::Weather::detail::absoluteFormTarget(origin("http://[::1]"), "/p"), "http://[::1]/p");
}

TEST(RequestViaProxy, AbsoluteFormAndCredentialsForAnHttpServicesProxyAlone) {
  auto plain = parseProxy("http://proxy.test:3128");
  auto withCredentials = parseProxy("http://u:p@proxy.test:3128");
  ASSERT_TRUE(plain.ok() && withCredentials.ok());
  const std::string agent = "\r\nUser-Agent: netweather/" NET_WEATHER_VERSION_STRING;
  const std::vector<Net::Weather::HeaderField> extra{{"If-None-Match", "\"v1\""}};
  struct Case {
    std::string name;
    const Net::Weather::detail::ProxyServer* proxy;
    std::string service;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"directly", nullptr, "http://weather.test:8080",
       "GET /api/k/x.json HTTP/1.1\r\nHost: weather.test:8080" + agent + "\r\nIf-None-Match: \"v1\"\r\n\r\n"},
      {"to an http service's proxy", &withCredentials.value(), "http://weather.test:8080",
       "GET http://weather.test:8080/api/k/x.json HTTP/1.1\r\nHost: weather.test:8080" + agent +
           "\r\nProxy-Authorization: Basic dTpw\r\nIf-None-Match: \"v1\"\r\n\r\n"},
      {"to a proxy without credentials", &plain.value(), "http://weather.test",
       "GET http://weather.test/api/k/x.json HTTP/1.1\r\nHost: weather.test" + agent +
           "\r\nIf-None-Match: \"v1\"\r\n\r\n"},
      // The tunnel's far end is the service: nothing of the proxy's goes in.
      {"inside a tunnel", &withCredentials.value(), "https://weather.test",
       "GET /api/k/x.json HTTP/1.1\r\nHost: weather.test" + agent + "\r\nIf-None-Match: \"v1\"\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Net::Weather::detail::getRequestVia(c.proxy, origin(c.service), "/api/k/x.json", extra), c.request)
        << c.name;
  }
}

TEST(ConnectReply, ReadsTheHeadAndNotOneByteMore) {
  using State = ConnectReplyScan::State;
  struct Case {
    std::string bytes;
    State state;
    std::size_t headBytes;
    int status;
    std::string reasonOrFault;
  };
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  const std::vector<Case> cases = {
      {established, State::complete, established.size(), 200, "Connection established"},
      {"HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n\x16\x03\x01", State::complete, 35, 200, "OK"},
      {"HTTP/1.1 204\r\n\r\n", State::complete, 16, 204, ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 3\r\n\r\nno!", State::complete, 65, 407,
       "Proxy Authentication Required"},
      {"HTTP/1.1 403 Bad\x01\xff\r\n\r\n", State::complete, 22, 403, "Bad??"},
      {"HTTP/1.1 200 OK\r\n", State::needMore, 0, 0, ""},
      {"HTTP/1.1 200 OK\r\n\r", State::needMore, 0, 0, ""},
      {"HT", State::needMore, 0, 0, ""},
      {"", State::needMore, 0, 0, ""},
      {"SSH-2.0-OpenSSH_9.2\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"HTTP/2 200\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"http/1.1 200 OK\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"HTTP/1.1 2000 OK\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"HTTP/1.1 20 OK\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"HTTP/1.1 600 Odd\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"HTTP/1.1  200 OK\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
      {"HTTP/1.1 200OK\r\n\r\n", State::failed, 0, 0, "not an HTTP reply"},
  };
  for (const auto& c : cases) {
    // Whole, and as the tunnel reads it: a piece at a time, what came before already searched.
    for (std::size_t split = 0; split <= c.bytes.size(); ++split) {
      auto scan = scanConnectReply(std::string_view(c.bytes).substr(0, split), 0, ReplyLimits{});
      if (scan.state == State::needMore) scan = scanConnectReply(c.bytes, split, ReplyLimits{});
      ASSERT_EQ(scan.state, c.state) << c.bytes << " split at " << split;
      if (c.state == State::complete) {
        EXPECT_EQ(scan.headBytes, c.headBytes) << c.bytes;
        EXPECT_EQ(scan.status, c.status) << c.bytes;
        EXPECT_EQ(scan.reason, c.reasonOrFault) << c.bytes;
      } else if (c.state == State::failed) {
        EXPECT_EQ(scan.fault, c.reasonOrFault) << c.bytes;
        EXPECT_EQ(scan.code, Net::Weather::Errc::proxyRefused) << c.bytes;
      }
    }
  }
}

TEST(ConnectReply, TheHeaderBlockWithinTheHeaderLimit) {
  const ReplyLimits limits{.headerBytes = 64};
  const std::string head = "HTTP/1.1 200 OK\r\nX: ";
  const std::string atLimit = head + std::string(64 - head.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(atLimit.size(), 64U);
  EXPECT_EQ(scanConnectReply(atLimit + "tunnel bytes", 0, limits).state, ConnectReplyScan::State::complete);
  const std::string over = head + std::string(64 - head.size() - 3, 'a') + "\r\n\r\n";
  const auto scan = scanConnectReply(over, 0, limits);
  EXPECT_EQ(scan.state, ConnectReplyScan::State::failed);
  EXPECT_EQ(scan.fault, "header limit exceeded");
  EXPECT_EQ(scan.code, Net::Weather::Errc::replyLimitExceeded);
  // Unended, it fails as soon as it is over.
  EXPECT_EQ(scanConnectReply(std::string_view(over).substr(0, 65), 0, limits).state, ConnectReplyScan::State::failed);
  EXPECT_EQ(scanConnectReply(std::string_view(over).substr(0, 64), 0, limits).state, ConnectReplyScan::State::needMore);
}

}  // namespace
