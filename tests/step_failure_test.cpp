// A step's failure as a value: the words its text gives each step, and the codes its
// named constructors choose. Nothing here connects anywhere.
#include "../src/transport/step_failure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Net::Weather::Errc;
using Net::Weather::IoStep;
using Net::Weather::detail::StepFailure;

StepFailure at(StepFailure failure, std::string where) {
  failure.where = std::move(where);
  return failure;
}

// The steps that reach the service say where, each with its own preposition; the
// others, and any step without a place, only the step.
TEST(StepFailure, TextNamesTheStepAndWhereItFailed) {
  using Net::Weather::detail::libraryFailure;
  using Net::Weather::detail::systemFailure;
  using Net::Weather::detail::timedOut;
  const std::string where = "weather.example port 443";
  struct Case {
    StepFailure failure;
    std::string text;
  };
  const std::vector<Case> cases = {
      {at(libraryFailure(IoStep::resolve, Errc::hostNotFound, "Name or service not known"), where),
       "resolve weather.example port 443: Name or service not known"},
      {at(systemFailure(IoStep::connect, ECONNREFUSED), where),
       "connect to weather.example port 443: Connection refused"},
      {at(timedOut(IoStep::connect), where), "connect to weather.example port 443: timed out"},
      {at(libraryFailure(IoStep::tls, Errc::tlsFailed, "handshake failed"), where),
       "tls with weather.example port 443: handshake failed"},
      {libraryFailure(IoStep::tls, Errc::tlsFailed, "no TLS context"), "tls: no TLS context"},
      {timedOut(IoStep::resolve), "resolve: timed out"},
      {systemFailure(IoStep::write, EPIPE), "write: Broken pipe"},
      {timedOut(IoStep::read), "read: timed out"},
      {libraryFailure(IoStep::read, Errc::badReply, "bad chunk"), "read: bad chunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure.text(), c.text);
}

// The system's own errors keep their code; any other category (Beast's, Asio's)
// gives the Errc the step chose; the deadline's passing is Errc::timedOut.
TEST(StepFailure, NamedConstructorsChooseTheCode) {
  using Net::Weather::detail::systemFailure;
  const auto refused = systemFailure(
      IoStep::connect, boost::system::error_code(ECONNREFUSED, boost::system::system_category()), Errc::hostNotFound);
  EXPECT_EQ(refused.code, std::error_code(ECONNREFUSED, std::system_category()));
  EXPECT_EQ(refused.step, IoStep::connect);

  const auto cut = systemFailure(IoStep::read, boost::asio::error::eof, Errc::badReply);
  EXPECT_EQ(cut.code, Errc::badReply);
  EXPECT_EQ(cut.description, boost::system::error_code(boost::asio::error::eof).message());

  const auto late = Net::Weather::detail::timedOut(IoStep::write);
  EXPECT_TRUE(late.timedOut);
  EXPECT_EQ(late.code, Errc::timedOut);
  EXPECT_FALSE(refused.timedOut || cut.timedOut);

  const auto started = Net::Weather::detail::afterReplyStarted(cut);
  EXPECT_TRUE(started.replyStarted);
  EXPECT_FALSE(cut.replyStarted);
  EXPECT_EQ(started.text(), cut.text());
}

}  // namespace
