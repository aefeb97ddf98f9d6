// Calendar periods: date arithmetic, truncation to a unit and element names.
//
// A period is addressed by its unit index: the number of whole units since the start of year 0
// (years, months), since Monday 1969-12-29 (weeks) or since 1970-01-01 (days and finer), so that
// consecutive periods have consecutive indices and a calendar's element e is index first + e - 1.
// A week is 7 days from a Monday to a Sunday (ISO 8601).
#pragma once

#include <cstdint>
#include <string>

namespace standin {

enum class CalendarUnit { Year, Month, Week, Day, Hour, Minute, Second };

struct DateParts {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

bool parseCalendarUnit(const std::string& text, CalendarUnit& unit);
const char* defaultCalendarFormat(CalendarUnit unit);

// Years 1 to 9999, months 1 to 12, days of the month, hours 0-23, minutes and seconds 0-59.
bool isValidDate(const DateParts& d);

// "YYYY", "YYYY-MM", "YYYY-MM-DD", then optionally " HH", " HH:MM", " HH:MM:SS" (or 'T' instead of
// the blank). Missing parts are the start of the period. False when the text or the date is invalid.
bool parseDateText(const std::string& text, DateParts& out);

std::int64_t periodIndex(CalendarUnit unit, const DateParts& d);  // truncates to the unit
DateParts periodStart(CalendarUnit unit, std::int64_t index);

// The name of the period starting at `d`, with strftime conversions in the C locale. Empty when
// the format gives nothing.
std::string formatPeriod(const std::string& format, const DateParts& d);

}  // namespace standin
