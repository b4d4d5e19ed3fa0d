// Net::Weather: a client for the JSON API of a weather-data web service.
//
//   #include <net/weather.hpp>
//
// brings in the whole public interface: the Observation record and its text form,
// the JSON reader, the observation decoder and the conditions fetch.
#pragma once

#include <net/weather/client.hpp>
#include <net/weather/decode_result.hpp>
#include <net/weather/decoding.hpp>
#include <net/weather/json.hpp>
#include <net/weather/observation.hpp>
#include <net/weather/text_form.hpp>
#include <net/weather/version.hpp>
