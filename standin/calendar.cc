/*
 * Converts between civil dates and period indices, parses and checks date texts, and formats
 * period names. Dates map to a day count since 1970-01-01 through daysFromCivil and civilFromDays.
 * periodIndex turns a date into an index for a unit, dropping finer fields, and periodStart turns
 * an index back into the first moment of its period. formatPeriod feeds those parts to strftime_l
 * in the C locale. Parsing accepts only fixed-width fields, and isValidDate is the shared range
 * check.
 */
#include "calendar.h"

#include <locale.h>

#include <cctype>
#include <ctime>
#include <vector>

namespace standin {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting March as the first month puts the leap day at the end of the year, so January and
  // February count in the previous year.
  y -= m <= 2;
  // Floor division into 400-year eras, negative years included; an era has 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1. Worked for 1970-01-01: y becomes 1969, era 4, yoe 369,
  // doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Subtracting 719468, the count that the trace above reaches for 1970-01-01, makes that date day
  // 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  // Adds back the same offset, so the count starts on the March 1 that begins era 0.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era, correcting for the leap days every 4, 100 and 400 years.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February (m <= 2) belong to the next civil year because the count starts in March.
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Rounds toward negative infinity: floorDiv(-1, 7) is -1, where -1 / 7 is 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 1970-01-01 was a Thursday: the week of day 0 began on day -3.
constexpr std::int64_t kDaysBeforeFirstMonday = 3;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` digits at `pos`.
bool digits(const std::string& s, std::size_t& pos, int width, int& out) {
  // Fails instead of reading past the end of the text.
  if (pos + static_cast<std::size_t>(width) > s.size()) return false;
  out = 0;
  for (int i = 0; i < width; ++i) {
    const char c = s[pos + static_cast<std::size_t>(i)];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = out * 10 + (c - '0');
  }
  // `pos` moves only when all digits were read.
  pos += static_cast<std::size_t>(width);
  return true;
}

locale_t cLocale() {
  // Created once and shared by all calls; formatPeriod passes it to strftime_l, so the names do
  // not depend on the process locale.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

bool parseCalendarUnit(const std::string& text, CalendarUnit& unit) {
  static constexpr struct {
    const char* name;
    CalendarUnit unit;
  } kUnits[] = {{"year", CalendarUnit::Year},    {"month", CalendarUnit::Month}, {"week", CalendarUnit::Week},
                {"day", CalendarUnit::Day},      {"hour", CalendarUnit::Hour},   {"minute", CalendarUnit::Minute},
                {"second", CalendarUnit::Second}};
  // Exact, case-sensitive match; any other text leaves `unit` unchanged and returns false.
  for (const auto& u : kUnits) {
    if (text == u.name) {
      unit = u.unit;
      return true;
    }
  }
  return false;
}

const char* defaultCalendarFormat(CalendarUnit unit) {
  switch (unit) {
    case CalendarUnit::Year: return "%Y";
    case CalendarUnit::Month: return "%Y-%m";
    case CalendarUnit::Week: return "%G-W%V";  // the ISO week: 2025-W01
    case CalendarUnit::Day: return "%Y-%m-%d";
    case CalendarUnit::Hour: return "%Y-%m-%d %H:00";
    case CalendarUnit::Minute: return "%Y-%m-%d %H:%M";
    case CalendarUnit::Second: return "%Y-%m-%d %H:%M:%S";
  }
  // Reached only for a value outside the enumerators.
  return "%Y-%m-%d";
}

bool isValidDate(const DateParts& d) {
  // Seconds stop at 59, so a leap second is refused.
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 &&
         d.second >= 0 && d.second <= 59;
}

bool parseDateText(const std::string& text, DateParts& out) {
  DateParts d;
  std::size_t pos = 0;
  // The year is always four digits; the later parts are each optional, but only in this order.
  if (!digits(text, pos, 4, d.year)) return false;
  if (pos < text.size()) {
    if (text[pos++] != '-' || !digits(text, pos, 2, d.month)) return false;
  }
  if (pos < text.size()) {
    if (text[pos++] != '-' || !digits(text, pos, 2, d.day)) return false;
  }
  if (pos < text.size()) {
    // The blank or 'T' is skipped by ++pos only after it has been checked.
    if ((text[pos] != ' ' && text[pos] != 'T') || !digits(text, ++pos, 2, d.hour)) return false;
  }
  if (pos < text.size()) {
    if (text[pos++] != ':' || !digits(text, pos, 2, d.minute)) return false;
  }
  if (pos < text.size()) {
    if (text[pos++] != ':' || !digits(text, pos, 2, d.second)) return false;
  }
  // Trailing characters or an impossible date such as 2023-02-29 reject the whole text and leave
  // `out` untouched.
  if (pos != text.size() || !isValidDate(d)) return false;
  out = d;
  return true;
}

std::int64_t periodIndex(CalendarUnit unit, const DateParts& d) {
  switch (unit) {
    case CalendarUnit::Year: return d.year;
    // Months count from year 0: 2025-03 gives 2025 * 12 + 2 = 24302.
    case CalendarUnit::Month: return static_cast<std::int64_t>(d.year) * 12 + (d.month - 1);
    default: break;
  }
  const std::int64_t days = daysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  switch (unit) {
    // Shifting by 3 days makes each index start on a Monday: day 0 (Thursday 1970-01-01) and day
    // -3 (Monday 1969-12-29) give week 0, and day 4 (Monday 1970-01-05) gives week 1.
    case CalendarUnit::Week: return floorDiv(days + kDaysBeforeFirstMonday, 7);
    case CalendarUnit::Day: return days;
    case CalendarUnit::Hour: return days * 24 + d.hour;
    case CalendarUnit::Minute: return (days * 24 + d.hour) * 60 + d.minute;
    default: return ((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second;
  }
}

DateParts periodStart(CalendarUnit unit, std::int64_t index) {
  DateParts d;
  switch (unit) {
    case CalendarUnit::Year: d.year = static_cast<int>(index); return d;
    case CalendarUnit::Month:
      // floorDiv keeps the month in 1..12 for negative indices too; index 24302 gives year 2025
      // and month 3.
      d.year = static_cast<int>(floorDiv(index, 12));
      d.month = static_cast<int>(index - static_cast<std::int64_t>(d.year) * 12) + 1;
      return d;
    default: break;
  }
  std::int64_t seconds = 0;
  switch (unit) {
    // The inverse of the shift in periodIndex: week 0 starts on day -3.
    case CalendarUnit::Week: seconds = (index * 7 - kDaysBeforeFirstMonday) * 86400; break;
    case CalendarUnit::Day: seconds = index * 86400; break;
    case CalendarUnit::Hour: seconds = index * 3600; break;
    case CalendarUnit::Minute: seconds = index * 60; break;
    default: seconds = index; break;
  }
  // Floor division, so negative seconds give an earlier date with a time of day in 0..86399.
  const std::int64_t days = floorDiv(seconds, 86400);
  std::int64_t rest = seconds - days * 86400;
  civilFromDays(days, d.year, d.month, d.day);
  d.hour = static_cast<int>(rest / 3600);
  rest %= 3600;
  d.minute = static_cast<int>(rest / 60);
  d.second = static_cast<int>(rest % 60);
  return d;
}

std::string formatPeriod(const std::string& format, const DateParts& d) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  const std::int64_t days = daysFromCivil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  // Adding 11 maps both negative and positive remainders into 0..6 with Sunday as 0: day 0 gives 4
  // (Thursday) and day -1 gives 3.
  tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // The day of the year is needed by %j and by the ISO week conversions %G and %V.
  tm.tm_yday = static_cast<int>(days - daysFromCivil(d.year, 1, 1));
  tm.tm_isdst = 0;
  // strftime_l returns 0 both when the buffer is too small and when the result is empty. The loop
  // therefore retries with a buffer four times larger each time, for up to four attempts, and then
  // returns the empty text.
  std::vector<char> buffer(64 + format.size() * 8);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::size_t n = strftime_l(buffer.data(), buffer.size(), format.c_str(), &tm, cLocale());
    if (n > 0) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

}  // namespace standin
