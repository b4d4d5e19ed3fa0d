// Decoding a realistic conditions reply: the library's two paths from body bytes to
// the optional Observation (the reply path getConditions takes, and the public one:
// parseJsonDocument, then parseJSON on "current_observation"), against the obvious
// ways of doing the same with other JSON libraries. Each takes the six fields the
// library reads.
#include <net/weather.hpp>

#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#include "../src/decoding/conditions_reply.hpp"
#include "realistic_reply.hpp"

#include <optional>
#include <string>
#include <utility>

namespace {

using Net::Weather::Observation;

// A function static, so the text is built on the first call only. runDecode calls this before its
// loop, which keeps the building out of the timings, and the benchmarks all decode the same bytes.
const std::string& reply() {
  static const std::string text = Net::Weather::bench::realisticReply();
  return text;
}

// Decode takes the body and returns an optional. As a template parameter it is called directly,
// with no std::function indirection added to the measured time.
template <class Decode>
void runDecode(benchmark::State& state, Decode decode) {
  const std::string& body = reply();
  // One untimed decode proves the path works; after SkipWithError the loop below runs no
  // iteration. Results inside the loop are not checked again.
  if (!decode(body)) state.SkipWithError("the reply did not decode");
  for (auto _ : state) {
    auto observation = decode(body);
    // Keeps the compiler from discarding a decode whose result nothing reads.
    benchmark::DoNotOptimize(observation);
  }
  // Gives bytes per second: 1000 iterations over a 2000-byte body count as 2,000,000 bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void Decode_Library(benchmark::State& state) {
  runDecode(state, [](const std::string& body) { return Net::Weather::detail::decodeReplyBody(body).observation; });
}

// What a caller of the public functions does: the whole document, then the decoder.
void Decode_Document(benchmark::State& state) {
  runDecode(state, [](const std::string& body) -> std::optional<Observation> {
    const auto document = Net::Weather::parseJsonDocument(body);
    if (!document) return {};
    const auto object = document->asObject();
    if (!object) return {};
    const auto member = object->find("current_observation");
    if (!member) return {};
    auto observation = Net::Weather::parseJSON(*member);
    if (!observation) return {};
    return std::move(observation).value();
  });
}

void Decode_NlohmannDom(benchmark::State& state) {
  runDecode(state, [](const std::string& body) -> std::optional<Observation> {
    // With exceptions switched off, malformed text yields a discarded value, which the next line
    // turns into an empty result.
    const auto document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("current_observation")) return {};
    // On a const document operator[] needs the key to exist, so the contains() test has to come
    // first.
    const auto& o = document["current_observation"];
    // A null temperature becomes NAN, since get<float>() throws on null.
    const auto& temp = o.at("temp_f");
    return Observation(o.at("observation_time").get<std::string>(), o.at("weather").get<std::string>(),
                       temp.is_null() ? NAN : temp.get<float>(), o.at("relative_humidity").get<std::string>(),
                       o.at("wind_string").get<std::string>(), o.at("feelslike_string").get<std::string>());
  });
}

void Decode_BoostJsonDom(benchmark::State& state) {
  runDecode(state, [](const std::string& body) -> std::optional<Observation> {
    boost::json::error_code ec;
    // This overload reports a syntax error through ec instead of throwing.
    const boost::json::value document = boost::json::parse(body, ec);
    if (ec || !document.is_object()) return {};
    const auto* member = document.as_object().if_contains("current_observation");
    if (member == nullptr || !member->is_object()) return {};
    const auto& o = member->as_object();
    const auto text = [&](const char* key) { return std::string(o.at(key).as_string()); };
    // to_number<double>() converts integers too, so 66 and 66.3 both decode, where as_double()
    // would reject 66.
    const auto& temp = o.at("temp_f");
    return Observation(text("observation_time"), text("weather"),
                       temp.is_null() ? NAN : static_cast<float>(temp.to_number<double>()), text("relative_humidity"),
                       text("wind_string"), text("feelslike_string"));
  });
}

void Decode_SimdjsonDom(benchmark::State& state) {
  simdjson::dom::parser parser;  // reused, as simdjson intends
  // Captures the parser by reference, so runDecode's untimed first call already grows the buffers
  // that the timed ones reuse.
  runDecode(state, [&](const std::string& body) -> std::optional<Observation> {
    simdjson::dom::element document;
    // The document lives in the parser's memory and the next parse invalidates it, so nothing
    // returned may point into it.
    if (parser.parse(body).get(document) != simdjson::SUCCESS) return {};
    simdjson::dom::object o;
    // A failed lookup carries its error into get(), so a missing member and one that is not an
    // object both end here.
    if (document["current_observation"].get(o) != simdjson::SUCCESS) return {};
    // Copies each string out of the parser's buffer, which the Observation outlives.
    const auto text = [&](const char* key) { return std::string(std::string_view(o[key].get_string())); };
    const auto temp = o["temp_f"];
    return Observation(text("observation_time"), text("weather"),
                       temp.is_null() ? NAN : static_cast<float>(double(temp.get_double())), text("relative_humidity"),
                       text("wind_string"), text("feelslike_string"));
  });
}

}  // namespace

BENCHMARK(Decode_Library);
BENCHMARK(Decode_Document);
BENCHMARK(Decode_NlohmannDom);
BENCHMARK(Decode_BoostJsonDom);
BENCHMARK(Decode_SimdjsonDom);
// Supplies main() with the library's flags: --benchmark_filter=Dom runs just the three DOM
// variants.
BENCHMARK_MAIN();
