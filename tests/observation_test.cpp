/*
 * Checks that an Observation gives back the six values of its constructor, in the constructor's
 * order and unchanged, and that equality looks at those values.
 */
#include <net/weather.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Net::Weather::Observation;

TEST(Observation, AccessorsYieldTheValuesOfTheirPlace) {
  const Observation observation("09:00", "Clear", 72.5F, "45%", "Calm", "73 F");
  EXPECT_EQ(observation.obsTime(), "09:00");
  EXPECT_EQ(observation.obsWeather(), "Clear");
  EXPECT_EQ(observation.obsTemp(), 72.5F);
  EXPECT_EQ(observation.obsRelHumidity(), "45%");
  EXPECT_EQ(observation.obsWind(), "Calm");
  EXPECT_EQ(observation.obsFeelsLike(), "73 F");
}

TEST(Observation, HoldsEmptyTextsAndAnyBytesUnchanged) {
  // The explicit length is needed: the literal starts with a zero byte, at which a plain C string
  // would end and leave the text empty.
  const std::string bytes("\0\xff\xc0 x", 5);
  const Observation observation("", bytes, 0.0F, "", "", bytes);
  EXPECT_EQ(observation.obsTime(), "");
  EXPECT_EQ(observation.obsWeather(), bytes);
  EXPECT_EQ(observation.obsRelHumidity(), "");
  EXPECT_EQ(observation.obsWind(), "");
  EXPECT_EQ(observation.obsFeelsLike(), bytes);
}

TEST(Observation, HoldsNonFiniteTemperatures) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN equals nothing, itself included, so it is asked for by kind.
  EXPECT_TRUE(std::isnan(Observation("", "", nan, "", "", "").obsTemp()));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(Observation("", "", -inf, "", "", "").obsTemp(), -inf);
  // -0.0F compares equal to 0.0F; only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(Observation("", "", -0.0F, "", "", "").obsTemp()));
}

TEST(Observation, ComparesFieldByField) {
  const Observation base("t", "w", 1.0F, "h", "wi", "f");
  EXPECT_EQ(base, Observation("t", "w", 1.0F, "h", "wi", "f"));
  EXPECT_NE(base, Observation("t", "w", 1.0F, "h", "wi", "F"));
  EXPECT_NE(base, Observation("t", "w", 2.0F, "h", "wi", "f"));
}

}  // namespace
