// Sets: element numbering across a root set and its subsets, membership, set order, read-only
// sets. Calendars: periods, names and dates both ways.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using namespace ormix_capi;
using Str = HostStringT<wchar_t>;

// Fixture for the set tests: it lists a set's members by name and numbers names with or without
// creating them.
class Sets : public WideHostTest {
 protected:
  // Walks ordinals 1 to card, so names come out in set order, which the tests show is
  // element-number order. Each name must fit the 64-character buffer.
  std::vector<std::wstring> members(int set) {
    std::vector<std::wstring> out;
    const int n = card(set);
    for (int ordinal = 1; ordinal <= n; ++ordinal) {
      wchar_t buffer[64] = {};
      Str rec{64, 0, buffer};
      EXPECT_EQ(api.OrmixSetOrdinalToName(set, ordinal, &rec), 1);
      out.emplace_back(buffer);
    }
    return out;
  }
  // The call's status is ignored, and e starts at -1 and is returned as is. With create set to 0
  // an unknown name yields 0 and leaves an error in lastError.
  int number(int set, const wchar_t* name, int create, int* created = nullptr) {
    int e = -1, made = -1;
    api.OrmixSetElementNumber(set, name, create, &e, &made);
    if (created != nullptr) *created = made;
    return e;
  }
};

TEST_F(Sets, SubsetsShareTheRootNumbering) {
  const int cities = handle(L"Cities"), ports = handle(L"Ports");
  EXPECT_EQ(element(cities, L"Paris"), 3);
  EXPECT_EQ(element(ports, L"Amsterdam"), 1);

  // Numbering a new name makes it a member of nothing.
  int created = -1;
  // Rotterdam gets 4, the next number after the root's three names. Asking again through Cities
  // finds the same number with created 0, because root and subsets share one numbering. Both cards
  // stay unchanged, since numbering a name does not make it a member.
  EXPECT_EQ(number(ports, L"Rotterdam", 1, &created), 4);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(number(cities, L"Rotterdam", 1, &created), 4);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(card(cities), 3);
  EXPECT_EQ(card(ports), 1);

  // Adding to the subset adds to its supersets.
  int e = 0;
  // The recursive add keeps the existing number 4 and puts Rotterdam into Ports and, through it,
  // into Cities.
  ASSERT_EQ(api.OrmixSetAddElementRecursive(ports, L"Rotterdam", &e), 1);
  EXPECT_EQ(e, 4);
  EXPECT_EQ(members(ports), (std::vector<std::wstring>{L"Amsterdam", L"Rotterdam"}));
  EXPECT_EQ(members(cities), (std::vector<std::wstring>{L"Amsterdam", L"Berlin", L"Paris", L"Rotterdam"}));

  // The set order is the element number, not the name.
  ASSERT_EQ(api.OrmixSetAddElementRecursive(cities, L"Aachen", &e), 1);
  // Aachen is numbered 5, so it sorts last although its name comes first. Since every numbered
  // name is now a member, ordinal 5 is element 5.
  EXPECT_EQ(e, 5);
  EXPECT_EQ(members(cities).back(), L"Aachen");
  int ordinal = 0;
  ASSERT_EQ(api.OrmixSetElementToOrdinal(cities, 5, &ordinal), 1);
  EXPECT_EQ(ordinal, 5);

  // Emptying the root empties its subsets; names keep their numbers.
  ASSERT_EQ(api.OrmixIdentifierEmpty(cities), 1);
  EXPECT_EQ(card(cities), 0);
  EXPECT_EQ(card(ports), 0);
  // After the empty, Berlin keeps number 2. An unknown name with create 0 gives 0 and a
  // kErrElementNotInSet error.
  EXPECT_EQ(number(cities, L"Berlin", 0), 2);
  EXPECT_EQ(number(cities, L"Unknown", 0), 0);
  EXPECT_EQ(api.lastError(),
            std::make_pair(kErrElementNotInSet, std::wstring(L"Element 'Unknown' is not in set 'Cities'")));
  // Re-adding Berlin through Ports reuses number 2, and Cities then holds only Berlin.
  ASSERT_EQ(api.OrmixSetAddElementRecursive(ports, L"Berlin", &e), 1);
  EXPECT_EQ(e, 2);
  EXPECT_EQ(members(cities), (std::vector<std::wstring>{L"Berlin"}));
  drop(cities);
  drop(ports);
}

TEST_F(Sets, TheValueOfASetIsItsElementForMembers) {
  const int cities = handle(L"Cities"), ports = handle(L"Ports"), index = handle(L"p");
  // Read at a member's tuple, the set gives that element's number (1 for Amsterdam); at a
  // non-member it gives 0 (Berlin).
  EXPECT_EQ(retrieveInt(ports, {1}), 1);
  EXPECT_EQ(retrieveInt(ports, {2}), 0);
  // Assigning non-zero makes a member, 0 removes it; through an index as well.
  ASSERT_EQ(assignInt(index, {3}, 1), 1);
  EXPECT_EQ(members(ports), (std::vector<std::wstring>{L"Amsterdam", L"Paris"}));
  ASSERT_EQ(assignInt(ports, {1}, 0), 1);
  EXPECT_EQ(members(ports), (std::vector<std::wstring>{L"Paris"}));
  // Removing from the root removes from the subset too.
  ASSERT_EQ(assignInt(cities, {3}, 0), 1);
  EXPECT_EQ(card(ports), 0);
  // A subset's domain is its superset.
  int tuple[] = {3};
  HostValueT<wchar_t> v{};
  v.i = 1;
  // Paris was just removed from Cities, so Ports cannot take it back.
  EXPECT_EQ(api.OrmixValueAssign(ports, tuple, &v), 0);
  EXPECT_EQ(
      api.lastError(),
      std::make_pair(kErrOutsideDomain,
                     std::wstring(L"Element 'Paris' is outside the domain of set 'Ports': it is not in set 'Cities'")));

  // Iteration gives the members with their numbers as values.
  ASSERT_EQ(assignInt(cities, {3}, 1), 1);
  int tuples[8] = {}, n = 8;
  HostValueT<wchar_t> values[8] = {};
  // n goes in as the capacity of the arrays (8) and comes back as the count written. Cities has
  // one index, so each member takes one tuple slot.
  ASSERT_EQ(api.OrmixValueNextMulti(cities, &n, tuples, values), 1);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<int>(tuples, tuples + 3), (std::vector<int>{1, 2, 3}));
  // The third entry is Paris, whose value is its element number 3.
  EXPECT_EQ(values[2].i, 3);
  for (int h : {cities, ports, index}) drop(h);
}

TEST_F(Sets, ReadOnlySetsRefuseChangesButNotLookups) {
  const int fixed = handle(L"Fixed"), days = handle(L"Days");
  int e = 0;
  EXPECT_EQ(element(fixed, L"b"), 2);
  EXPECT_EQ(number(fixed, L"a", 1), 1);  // finding an existing name is no change
  struct Case {
    const char* what;
    std::function<int()> call;
    std::wstring message;
  };
  // Every case must fail with kErrReadOnly and change nothing. The calendar Days is read-only too,
  // and element 5 of Days names 2024-01-05.
  const std::vector<Case> cases = {
      {"new name", [&] { return api.OrmixSetElementNumber(fixed, L"c", 1, &e, nullptr); },
       L"Set 'Fixed' is read-only; element 'c' cannot be created"},
      {"add", [&] { return api.OrmixSetAddElementRecursive(fixed, L"c", &e); },
       L"Set 'Fixed' is read-only; element 'c' cannot be created"},
      {"remove", [&] { return assignInt(fixed, {1}, 0); }, L"Set 'Fixed' is read-only; element 'a' cannot be removed"},
      {"empty calendar", [&] { return api.OrmixIdentifierEmpty(days); },
       L"Set 'Days' is read-only; it cannot be emptied"},
      {"remove period", [&] { return api.OrmixSetDeleteElement(days, 5); },
       L"Set 'Days' is read-only; element '2024-01-05' cannot be removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(api.lastError(), std::make_pair(kErrReadOnly, c.message));
  }
  // The cards show no refused call changed anything: Fixed keeps its 2 names and Days its 366 days
  // of the leap year 2024.
  EXPECT_EQ(card(fixed), 2);
  EXPECT_EQ(card(days), 366);
  drop(fixed);
  drop(days);
}

TEST_F(Sets, ElementsOutsideTheRootAreRefusedByNumber) {
  const int cities = handle(L"Cities");
  // A zero-capacity record is enough, since every call in the loop is expected to fail.
  Str rec{0, 0, nullptr};
  // 0 and -1 are never element numbers, and Cities has numbered only 1 to 3 so far, which rules
  // out 4 and 1000.
  for (int e : {0, -1, 4, 1000}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(api.OrmixSetElementToName(cities, e, &rec), 0);
    EXPECT_EQ(api.lastError(), std::make_pair(kErrElementNotInSet, L"Element number " + std::to_wstring(e) +
                                                                       L" is no element of set 'Cities'"));
  }
  int element = 0;
  // Cities has three members, so ordinal 4 is one past the end.
  EXPECT_EQ(api.OrmixSetOrdinalToElement(cities, 4, &element), 0);
  EXPECT_EQ(api.lastError(),
            std::make_pair(kErrElementNotInSet, std::wstring(L"Set 'Cities' has no element at ordinal 4 (it has 3)")));
  drop(cities);
}

class Calendars : public WideHostTest {};

TEST_F(Calendars, DatesToElementsAtTheEdges) {
  const int days = handle(L"Days"), t = handle(L"t"), months = handle(L"Months");
  struct Case {
    const char* what;
    int set;
    std::array<int, 6> date;
    int status, element, code;
  };
  // Days numbers 2024-01-01 as 1. March 1 is 31 + 29 + 1 = 61, and Feb 29 is 60. A valid date
  // outside the calendar succeeds with element 0, and an impossible date fails with
  // kErrInvalidArgument.
  const std::vector<Case> cases = {
      {"first period", days, {2024, 1, 1, 0, 0, 0}, 1, 1, 0},
      {"last moment of the last period", days, {2024, 12, 31, 23, 59, 59}, 1, 366, 0},
      {"truncated to the day", days, {2024, 3, 1, 13, 45, 10}, 1, 61, 0},
      {"through an index", t, {2024, 2, 29, 0, 0, 0}, 1, 60, 0},
      {"just before", days, {2023, 12, 31, 23, 59, 59}, 1, 0, 0},
      {"just after", days, {2025, 1, 1, 0, 0, 0}, 1, 0, 0},
      {"month calendar", months, {2024, 3, 15, 10, 0, 0}, 1, 3, 0},
      {"month 13", days, {2024, 13, 1, 0, 0, 0}, 0, 0, kErrInvalidArgument},
      {"month 0", days, {2024, 0, 1, 0, 0, 0}, 0, 0, kErrInvalidArgument},
      {"February 30", days, {2024, 2, 30, 0, 0, 0}, 0, 0, kErrInvalidArgument},
      {"February 29 in a common year", days, {2023, 2, 29, 0, 0, 0}, 0, 0, kErrInvalidArgument},
      {"hour 24", days, {2024, 1, 1, 24, 0, 0}, 0, 0, kErrInvalidArgument},
      {"second 60", days, {2024, 1, 1, 0, 0, 60}, 0, 0, kErrInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int e = -1;
    const auto& d = c.date;
    EXPECT_EQ(api.OrmixSetDateToElement(c.set, d[0], d[1], d[2], d[3], d[4], d[5], &e), c.status);
    // Every successful case comes before the first failing one, and SetUp clears the errors, so
    // the code 0 checked for successes holds in this order.
    EXPECT_EQ(api.lastError().first, c.code);
    if (c.status == 1) {
      EXPECT_EQ(e, c.element);
    }
  }
  int e = 0;
  // The message writes the given date back zero-padded, including the impossible month 13.
  EXPECT_EQ(api.OrmixSetDateToElement(days, 2024, 13, 1, 0, 0, 0, &e), 0);
  EXPECT_EQ(api.lastError().second, L"Date 2024-13-01 00:00:00 given for calendar 'Days' is not a valid date");
  for (int h : {days, t, months}) drop(h);
}

TEST_F(Calendars, ElementsToDatesAndNames) {
  const int days = handle(L"Days"), months = handle(L"Months"), cities = handle(L"Cities");
  struct Case {
    int set, element, status;
    std::array<int, 6> date;
    std::wstring name;
  };
  // A period converts to its start date, and its name follows the calendar's format: Months uses
  // "%b %Y", so element 12 is "Dec 2024". 0 and 367 lie outside the 366 days.
  const std::vector<Case> cases = {
      {days, 1, 1, {2024, 1, 1, 0, 0, 0}, L"2024-01-01"},
      {days, 60, 1, {2024, 2, 29, 0, 0, 0}, L"2024-02-29"},
      {days, 366, 1, {2024, 12, 31, 0, 0, 0}, L"2024-12-31"},
      {days, 367, 0, {}, L""},
      {days, 0, 0, {}, L""},
      {months, 12, 1, {2024, 12, 1, 0, 0, 0}, L"Dec 2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    std::array<int, 6> d{};
    EXPECT_EQ(api.OrmixSetElementToDate(c.set, c.element, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]), c.status);
    if (c.status == 1) {
      EXPECT_EQ(d, c.date);
      // Each name must map back to the same element, and the element back to the same name.
      EXPECT_EQ(element(c.set, c.name), c.element);
      wchar_t buffer[32] = {};
      Str rec{32, 0, buffer};
      EXPECT_EQ(api.OrmixSetElementToName(c.set, c.element, &rec), 1);
      EXPECT_EQ(std::wstring(buffer), c.name);
    } else {
      EXPECT_EQ(api.lastError().first, kErrElementNotInSet);
    }
  }
  EXPECT_EQ(api.OrmixSetIsCalendar(days), 1);
  EXPECT_EQ(api.OrmixSetIsCalendar(months), 1);
  EXPECT_EQ(api.OrmixSetIsCalendar(cities), 0);
  int e = 0;
  // DateToElement works only on calendars and their subsets, so the plain set Cities is refused.
  EXPECT_EQ(api.OrmixSetDateToElement(cities, 2024, 1, 1, 0, 0, 0, &e), 0);
  EXPECT_EQ(api.lastError(), std::make_pair(kErrInvalidArgument, std::wstring(L"Set 'Cities' is not a calendar")));
  for (int h : {days, months, cities}) drop(h);
}

// The document defines a calendar for each unit, two week calendars, and Evenings, a subset of
// Hours with two members.
class CalendarUnits : public WideHostTest {
 protected:
  const char* document() const override {
    return R"({"children": [
      {"kind": "calendar", "name": "Years", "begin": "2020", "end": "2023", "unit": "year"},
      {"kind": "calendar", "name": "Hours", "begin": "2024-02-28 22:00", "end": "2024-03-01 01:00", "unit": "hour"},
      {"kind": "calendar", "name": "Minutes", "begin": "2024-12-31 23:58", "end": "2025-01-01 00:01", "unit": "minute"},
      {"kind": "calendar", "name": "Seconds", "begin": "2024-01-01 00:00:58", "end": "2024-01-01 00:01:02", "unit": "second"},
      {"kind": "calendar", "name": "Weeks", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day", "format": "%a %d/%m"},
      {"kind": "calendar", "name": "IsoWeeks", "begin": "2024-12-25", "end": "2025-01-08", "unit": "week"},
      {"kind": "calendar", "name": "MondayWeeks", "begin": "2024-01-01", "end": "2024-01-15 12:00", "unit": "week", "format": "%d %b"},
      {"kind": "set", "name": "Evenings", "subsetOf": "Hours", "elements": ["2024-02-28 22:00", "2024-02-29 23:00"]}
    ]})";
  }
};

TEST_F(CalendarUnits, EachUnitNumbersItsPeriodsAndNamesThem) {
  struct Case {
    const wchar_t* calendar;
    int count;
    std::wstring first, last;
    std::array<int, 6> lastDate;
  };
  // Hours counts 22:00 and 23:00 on Feb 28, 24 hours on Feb 29, and 00:00 and 01:00 on Mar 1,
  // giving 28. Minutes spans 23:58 to 00:01, giving 4. Seconds spans :58 to :02, giving 5.
  // IsoWeeks starts from Monday Dec 23 and ends with the week of Monday Jan 6.
  const std::vector<Case> cases = {
      {L"Years", 4, L"2020", L"2023", {2023, 1, 1, 0, 0, 0}},
      {L"Hours", 28, L"2024-02-28 22:00", L"2024-03-01 01:00", {2024, 3, 1, 1, 0, 0}},
      {L"Minutes", 4, L"2024-12-31 23:58", L"2025-01-01 00:01", {2025, 1, 1, 0, 1, 0}},
      {L"Seconds", 5, L"2024-01-01 00:00:58", L"2024-01-01 00:01:02", {2024, 1, 1, 0, 1, 2}},
      {L"Weeks", 3, L"Mon 01/01", L"Wed 03/01", {2024, 1, 3, 0, 0, 0}},
      // Weeks run Monday to Sunday; begin and end are truncated to their weeks, named by ISO week.
      {L"IsoWeeks", 3, L"2024-W52", L"2025-W02", {2025, 1, 6, 0, 0, 0}},
      {L"MondayWeeks", 3, L"01 Jan", L"15 Jan", {2024, 1, 15, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.calendar));
    const int h = handle(c.calendar);
    EXPECT_EQ(card(h), c.count);
    EXPECT_EQ(element(h, c.first), 1);
    EXPECT_EQ(element(h, c.last), c.count);
    std::array<int, 6> d{};
    // The last element converts to its period's start, and that date must lead back to the same
    // element.
    EXPECT_EQ(api.OrmixSetElementToDate(h, c.count, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5]), 1);
    EXPECT_EQ(d, c.lastDate);
    int e = 0;
    EXPECT_EQ(api.OrmixSetDateToElement(h, d[0], d[1], d[2], d[3], d[4], d[5], &e), 1);
    EXPECT_EQ(e, c.count);
    drop(h);
  }
  // Every day of a week, and every hour of it, belongs to that week's element.
  const int weeks = handle(L"IsoWeeks");
  // Dec 23 is the Monday of the first week and Dec 29 at 23:00 is the last hour of its Sunday. Dec
  // 30 starts the second week.
  const std::tuple<int, int, int> days[] = {{23, 0, 1}, {29, 23, 1}, {30, 0, 2}, {31, 12, 2}};
  for (const auto& [day, hour, element] : days) {
    int e = -1;
    EXPECT_EQ(api.OrmixSetDateToElement(weeks, 2024, 12, day, hour, 0, 0, &e), 1);
    EXPECT_EQ(e, element) << "2024-12-" << day << " " << hour << ":00";
  }
  int outside = -1;
  // Jan 13 is the Monday after the last week, so the call succeeds but gives element 0.
  EXPECT_EQ(api.OrmixSetDateToElement(weeks, 2025, 1, 13, 0, 0, 0, &outside), 1);
  EXPECT_EQ(outside, 0);
  drop(weeks);
  // A subset of a calendar converts dates with the calendar's numbers, and only for its members.
  const int evenings = handle(L"Evenings");
  int e = -1;
  EXPECT_EQ(api.OrmixSetDateToElement(evenings, 2024, 2, 29, 23, 30, 0, &e), 1);
  // Feb 29 23:30 falls in the 23:00 hour. That is 2 hours on Feb 28 plus 24 on Feb 29, so element
  // 26, which is an Evenings member.
  EXPECT_EQ(e, 26);
  EXPECT_EQ(api.OrmixSetDateToElement(evenings, 2024, 2, 29, 22, 0, 0, &e), 1);
  // 22:00 on Feb 29 is Hours element 25, which is not in Evenings, so 0 comes back.
  EXPECT_EQ(e, 0);
  EXPECT_EQ(api.OrmixSetIsCalendar(evenings), 0);
  drop(evenings);
}

}  // namespace
}  // namespace standin_test
