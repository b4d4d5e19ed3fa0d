/// @file
/// The whole public interface in one include: the Observation record and its text
/// form, the JSON reader, the observation decoder and the conditions fetch.
#pragma once

#include <net/weather/client.hpp>
#include <net/weather/decode_result.hpp>
#include <net/weather/decoding.hpp>
#include <net/weather/errors.hpp>
#include <net/weather/header_field.hpp>
#include <net/weather/json.hpp>
#include <net/weather/observation.hpp>
#include <net/weather/text_form.hpp>
#include <net/weather/version.hpp>

/// @namespace Net
/// The root namespace; this library's names are all in Net::Weather.

/// @namespace Net::Weather
/// A client for the JSON API of a weather-data web service.
///
/// getConditions() fetches the current conditions as an Observation; parseJsonDocument()
/// and parseJSON() decode an observation object the caller holds; show(), showsPrec()
/// and showList() write the record's single-line text form.
