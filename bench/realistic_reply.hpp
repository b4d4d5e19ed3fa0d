// A conditions reply shaped like the service's own: a few top-level members and an
// observation of the six members the library reads among about 55 others of every
// kind. About 3.4 KB.
#pragma once

#include <string>

namespace Net::Weather::bench {

inline std::string realisticReply() {
  std::string observation = R"json({
    "image": {"url": "http://icons.example.test/logo.png", "title": "Weather Underground Stand-in", "link": "http://www.example.test"},
    "display_location": {"full": "Strelsau, Ruritania", "city": "Strelsau", "state": "RU", "state_name": "Ruritania",
      "country": "RU", "country_iso3166": "RU", "zip": "00000", "magic": "1", "wmo": "99999",
      "latitude": "50.08000000", "longitude": "14.42000000", "elevation": "235.00000000"},
    "observation_location": {"full": "Altstadt, Strelsau, Ruritania", "city": "Altstadt, Strelsau", "state": "",
      "country": "RU", "country_iso3166": "RU", "latitude": "50.085445", "longitude": "14.417709",
      "elevation": "771 ft"},
    "estimated": {},
    "station_id": "IRURSTRE12",
    "observation_time": "Last Updated on March 4, 7:15 AM RMT",
    "observation_time_rfc822": "Wed, 04 Mar 2026 07:15:02 +0100",
    "observation_epoch": "1772604902",
    "local_time_rfc822": "Wed, 04 Mar 2026 07:16:40 +0100",
    "local_epoch": "1772605000",
    "local_tz_short": "RMT",
    "local_tz_long": "Europe/Strelsau",
    "local_tz_offset": "+0100",
    "weather": "Light Drizzle",
    "temperature_string": "51.8 F (11.0 C)",
    "temp_f": 51.8,
    "temp_c": 11.0,
    "relative_humidity": "87%",
    "wind_string": "From the SW at 6 MPH",
    "wind_dir": "SW",
    "wind_degrees": 225,
    "wind_mph": 6.0,
    "wind_gust_mph": "9.2",
    "wind_kph": 9.7,
    "wind_gust_kph": "14.8",
    "pressure_mb": "1012",
    "pressure_in": "29.89",
    "pressure_trend": "-",
    "dewpoint_string": "48 F (9 C)",
    "dewpoint_f": 48,
    "dewpoint_c": 9,
    "heat_index_string": "NA",
    "heat_index_f": "NA",
    "heat_index_c": "NA",
    "windchill_string": "NA",
    "windchill_f": "NA",
    "windchill_c": "NA",
    "feelslike_string": "51.8 F (11.0 C)",
    "feelslike_f": "51.8",
    "feelslike_c": "11.0",
    "visibility_mi": "6.2",
    "visibility_km": "10.0",
    "solarradiation": null,
    "UV": "0",
    "precip_1hr_string": "0.02 in ( 0.5 mm)",
    "precip_1hr_in": "0.02",
    "precip_1hr_metric": " 0.5",
    "precip_today_string": "0.11 in (2.8 mm)",
    "precip_today_in": "0.11",
    "precip_today_metric": "2.8",
    "soil_temperature_c": -0.5,
    "sensor_array": [12.5, 13.25, -1e-3, 6.02e23, 0, null, true],
    "station_owner": "Société Météo de Strelsau — Œuvre «Zenda»",
    "station_notes": "Капля дождя · 雨滴 · \u00e9\u00e8 · ☂",
    "quality_controlled": true,
    "maintenance_due": false,
    "last_calibration": null,
    "icon": "chancerain",
    "icon_url": "http://icons.example.test/i/c/k/chancerain.gif",
    "forecast_url": "http://www.example.test/Ruritania/Strelsau.html",
    "history_url": "http://www.example.test/history/airport/STR/2026/3/4/DailyHistory.html",
    "ob_url": "http://www.example.test/cgi-bin/findweather/getForecast?query=50.085445,14.417709",
    "nowcast": "",
    "alerts": [{"type": "FOG", "description": "Dense fog advisory", "expires_epoch": 1772640000, "significance": "Y"}],
    "almanac": {"temp_high": {"normal": {"F": "48", "C": "9"}, "record": {"F": "66", "C": "19", "year": "1911"}},
      "temp_low": {"normal": {"F": "33", "C": "1"}, "record": {"F": "-4", "C": "-20", "year": "1929"}}},
    "moon_phase": {"percentIlluminated": "81", "ageOfMoon": "10", "sunrise": {"hour": "6", "minute": "48"}},
    "metar": "METAR STR 040650Z 22005KT 9999 -DZ BKN012 11/09 Q1012 NOSIG"
  })json";
  // The first literal stops after the "current_observation" key, so the observation, which starts
  // with its own brace, becomes that key's value, and the last literal closes the outer object. A
  // member added after the observation would need a comma before it, and one added after "metar" a
  // comma on that line, since JSON allows none before a closing brace. The joins compile because
  // observation is a std::string: two bare literals cannot be added with +.
  return R"json({
  "response": {"version": "0.1", "termsofService": "http://www.example.test/terms.html",
    "features": {"conditions": 1}},
  "current_observation": )json" +
         observation + "\n}\n";
}

}  // namespace Net::Weather::bench
