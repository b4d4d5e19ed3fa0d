// The conditions document the end-to-end tests serve, and the observation it holds:
// one made-up reply for getConditions, a Client over HTTP and over HTTPS alike.
#pragma once

#include <net/weather/observation.hpp>

#include <string>

namespace Net::Weather::testing {

// The observation's six members, as the service sends them.
inline const std::string observationJson =
    R"({"observation_time": "Last Updated on June 1, 6:00 PM", "weather": "Overcast", "temp_f": 63.1,)"
    R"( "relative_humidity": "71%", "wind_string": "From the West at 4 MPH", "feelslike_string": "63 F"})";

// What decoding observationJson gives.
inline const Observation expectedObservation("Last Updated on June 1, 6:00 PM", "Overcast", 63.1F, "71%",
                                             "From the West at 4 MPH", "63 F");

// A whole reply body: the observation after another member of the document.
inline const std::string conditionsJson =
    R"({"response": {"version": "0.1"}, "current_observation": )" + observationJson + "}";

}  // namespace Net::Weather::testing
