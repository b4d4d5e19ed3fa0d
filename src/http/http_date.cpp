#include "http_date.hpp"

#include <array>
#include <tuple>

namespace Net::Weather::detail {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> shortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> longDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads `text` from the front, piece by piece; any piece that is not there leaves
// it failed, and a failed reader takes nothing more.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  [[nodiscard]] bool done() const { return ok_ && rest_.empty(); }
  [[nodiscard]] bool ok() const { return ok_; }

  Reader& literal(std::string_view piece) {
    if (ok_ && rest_.starts_with(piece)) {
      rest_.remove_prefix(piece.size());
    } else {
      ok_ = false;
    }
    return *this;
  }
  // Exactly `count` digits.
  Reader& digits(std::size_t count, unsigned& value) {
    value = 0;
    if (!ok_ || rest_.size() < count) {
      ok_ = false;
      return *this;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') {
        ok_ = false;
        return *this;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    rest_.remove_prefix(count);
    return *this;
  }
  // asctime's day of the month: a space and one digit, or two digits.
  Reader& paddedDay(unsigned& value) {
    if (ok_ && rest_.starts_with(' ')) {
      rest_.remove_prefix(1);
      return digits(1, value);
    }
    return digits(2, value);
  }
  template <std::size_t N>
  Reader& oneOf(const std::array<std::string_view, N>& names, unsigned& index) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (rest_.starts_with(names[i])) {
        rest_.remove_prefix(names[i].size());
        index = static_cast<unsigned>(i);
        return *this;
      }
    }
    ok_ = false;
    return *this;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

struct Fields {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Reader& timeOfDay(Reader& reader, Fields& f) {
  return reader.digits(2, f.hour).literal(":").digits(2, f.minute).literal(":").digits(2, f.second);
}

std::optional<sys_seconds> toTime(const Fields& f) {
  const year_month_day date{year{static_cast<int>(f.year)}, month{f.month + 1}, day{f.day}};
  // A leap second (60) is allowed by the grammar; it stands for the next second.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  return sys_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

std::optional<sys_seconds> imfFixdate(std::string_view text) {
  Fields f;
  unsigned weekday = 0;
  Reader reader(text);
  reader.oneOf(shortDays, weekday).literal(", ").digits(2, f.day).literal(" ").oneOf(monthNames, f.month);
  reader.literal(" ").digits(4, f.year).literal(" ");
  timeOfDay(reader, f).literal(" GMT");
  return reader.done() ? toTime(f) : std::nullopt;
}

// The year a two-digit year stands for: the latest one with those last two digits
// whose day and time `f` names is at most 50 years after `now`, so that a date that
// would lie further ahead is the most recent past one (RFC 9110, section 5.6.7).
// Compared field by field, the date need not exist in either century to be placed.
unsigned fullYearOf(unsigned shortYear, const Fields& f, sys_seconds now) {
  const auto today = floor<days>(now);
  const year_month_day date{today};
  const hh_mm_ss<seconds> time{now - today};
  const Fields limit{static_cast<unsigned>(static_cast<int>(date.year()) + 50),
                     static_cast<unsigned>(date.month()) - 1,
                     static_cast<unsigned>(date.day()),
                     static_cast<unsigned>(time.hours().count()),
                     static_cast<unsigned>(time.minutes().count()),
                     static_cast<unsigned>(time.seconds().count())};
  unsigned year = limit.year - limit.year % 100 + shortYear;
  const auto fields = [](const Fields& g) { return std::tie(g.month, g.day, g.hour, g.minute, g.second); };
  if (year > limit.year || (year == limit.year && fields(f) > fields(limit))) year -= 100;
  return year;
}

std::optional<sys_seconds> rfc850Date(std::string_view text, sys_seconds now) {
  Fields f;
  unsigned weekday = 0;
  unsigned shortYear = 0;
  Reader reader(text);
  reader.oneOf(longDays, weekday).literal(", ").digits(2, f.day).literal("-").oneOf(monthNames, f.month);
  reader.literal("-").digits(2, shortYear).literal(" ");
  timeOfDay(reader, f).literal(" GMT");
  if (!reader.done()) return std::nullopt;
  f.year = fullYearOf(shortYear, f, now);
  return toTime(f);
}

std::optional<sys_seconds> asctimeDate(std::string_view text) {
  Fields f;
  unsigned weekday = 0;
  Reader reader(text);
  reader.oneOf(shortDays, weekday).literal(" ").oneOf(monthNames, f.month).literal(" ").paddedDay(f.day);
  reader.literal(" ");
  timeOfDay(reader, f).literal(" ").digits(4, f.year);
  return reader.done() ? toTime(f) : std::nullopt;
}

}  // namespace

std::optional<sys_seconds> parseHttpDate(std::string_view text, sys_seconds now) {
  if (auto time = imfFixdate(text)) return time;
  if (auto time = rfc850Date(text, now)) return time;
  return asctimeDate(text);
}

}  // namespace Net::Weather::detail
