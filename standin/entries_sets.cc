// Entry points of sets and calendars: element names, numbers, ordinals, membership and dates.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "entries_internal.h"

namespace standin {

using namespace ormix_capi;

namespace {

// Goes through the set's root, so a subset of a calendar is accepted here as well. Any other set
// sets an invalid-argument error and yields null.
Identifier* calendarOf(Identifier& set) {
  Identifier* root = set.root;
  if (root == nullptr || root->kind != IdKind::Calendar) {
    invalid(L"Set " + quote(set.name) + L" is not a calendar");
    return nullptr;
  }
  return root;
}

Text dateLabel(int y, int mo, int d, int h, int mi, int s) {
  wchar_t buf[96];
  // Each field is zero-padded to a fixed minimum width, and the year to four digits. The buffer of
  // 96 wide characters bounds the label.
  std::swprintf(buf, 96, L"%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  return buf;
}

// The set of handle `set` for an entry point that adds the element `name`, with the name read into
// `text`; null, with the error set, when the handle, the name or the set's write protection refuses.
template <class Chr>
Identifier* writableSetForName(int set, const Chr* name, Text& text) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return nullptr;
  // The name is read before write protection is checked, so a bad name is reported even for a
  // read-only set.
  if (!readText(name, text, L"the element name") || !checkWritable(*h, *s)) return nullptr;
  return s;
}

// The set of handle `set` for an entry point that changes `count` elements given by number; null,
// with the error set, when the handle, the count, the array or the set's write protection refuses.
Identifier* writableSetForNumbers(int set, int count, const void* elements) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return nullptr;
  if (count < 0) {
    invalid(L"Negative count " + std::to_wstring(count) + L" for set " + quote(s->name));
    return nullptr;
  }
  // A count of 0 with a null array passes, and the caller then changes nothing.
  if (count > 0 && elements == nullptr) {
    invalid(L"No elements were given for set " + quote(s->name));
    return nullptr;
  }
  return checkWritable(*h, *s) ? s : nullptr;
}

// Adds the element named `text` to `set`, numbering the name when it is new, and reports its number.
int addNamedElement(Identifier& set, const Text& text, int* element) {
  // Numbering with creation on may add a new name to the root's table. That name stays numbered
  // even when addMember then refuses. `element` is written only on success.
  const int e = numberElement(set, text, true, nullptr);
  if (e == 0 || !addMember(set, e)) return 0;
  if (element != nullptr) *element = e;
  return 1;
}

// Adds the elements numbered `e[0..count)`, already checked, to `set`.
int addNumberedElements(Identifier& set, int count, const int* e) {
  // The additions are not undone: a refusal at position i leaves the elements before i added.
  for (int i = 0; i < count; ++i) {
    if (!addMember(set, e[i])) return 0;
  }
  return 1;
}

}  // namespace

template <class Chr>
int SetEntries<Chr>::OrmixSetElementNumber(int set, const Chr* name, int create, int* element, int* created) {
  // `created` is cleared first so that every failure path reports that nothing was created.
  if (created != nullptr) *created = 0;
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element number in " + quote(s->name) + L" was given");
  *element = 0;
  Text text;
  if (!readText(name, text, L"the element name")) return 0;
  bool made = false;
  *element = numberElement(*s, text, create != 0, &made);
  if (created != nullptr) *created = made ? 1 : 0;
  // With `create` 0, an unknown name gives element 0 and this returns 0.
  return *element != 0 ? 1 : 0;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetAddElement(int set, const Chr* name, int* element) {
  Text text;
  Identifier* s = writableSetForName(set, name, text);
  if (s == nullptr) return 0;
  // For a subset, the name must already be numbered in the root and be a member of the superset.
  // This call never extends the superset.
  if (s->superset != nullptr) {
    const int e = s->root->names->find(text);
    if (e == 0 || !s->superset->members.contains(e)) {
      return rt().fail(kErrElementNotInSet, L"Element " + quote(text) + L" is not in set " + quote(s->superset->name) +
                                                L", the superset of " + quote(s->name));
    }
  }
  return addNamedElement(*s, text, element);
}

template <class Chr>
int SetEntries<Chr>::OrmixSetAddElementMulti(int set, int count, void* elements) {
  Identifier* s = writableSetForNumbers(set, count, elements);
  if (s == nullptr) return 0;
  const auto* e = static_cast<const int*>(elements);
  for (int i = 0; i < count; ++i) {
    // Every number is checked before any is added. A set without a superset accepts any number its
    // root has named.
    const bool inDomain =
        s->superset != nullptr ? s->superset->members.contains(e[i]) : s->root->names->isNumbered(e[i]);
    if (!inDomain) {
      return rt().fail(kErrElementNotInSet,
                       L"Element " + elementLabel(*s, e[i]) + L" is not in the domain of set " + quote(s->name));
    }
  }
  return addNumberedElements(*s, count, e);
}

template <class Chr>
int SetEntries<Chr>::OrmixSetAddElementRecursive(int set, const Chr* name, int* element) {
  Text text;
  Identifier* s = writableSetForName(set, name, text);
  // Unlike OrmixSetAddElement, this makes no superset check before adding the named element.
  return s != nullptr ? addNamedElement(*s, text, element) : 0;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetAddElementRecursiveMulti(int set, int count, void* elements) {
  Identifier* s = writableSetForNumbers(set, count, elements);
  if (s == nullptr) return 0;
  const auto* e = static_cast<const int*>(elements);
  for (int i = 0; i < count; ++i) {
    if (!s->root->names->isNumbered(e[i])) {
      return rt().fail(kErrElementNotInSet,
                       L"Element number " + std::to_wstring(e[i]) + L" is no element of set " + quote(s->root->name));
    }
    // The walk goes from the set up through each superset. Only a read-only set that lacks the
    // element refuses; one that already holds it is passed.
    for (Identifier* up = s; up != nullptr; up = up->superset) {
      if (!up->members.contains(e[i]) && up->isReadOnlySet()) {
        return rt().fail(kErrReadOnly, L"Set " + quote(up->name) + L" is read-only; element " + elementLabel(*s, e[i]) +
                                           L" cannot be added");
      }
    }
  }
  return addNumberedElements(*s, count, e);
}

template <class Chr>
int SetEntries<Chr>::OrmixSetDeleteElement(int set, int element) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr || !checkWritable(*h, *s)) return 0;
  // Membership is tested first, so a non-member gets kErrElementNotInSet rather than a refusal
  // from removeMember.
  if (!s->members.contains(element)) {
    return rt().fail(kErrElementNotInSet,
                     L"Element " + elementLabel(*s, element) + L" is not in set " + quote(s->name));
  }
  return removeMember(*s, element) ? 1 : 0;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetDeleteElementMulti(int set, int count, void* elements) {
  Identifier* s = writableSetForNumbers(set, count, elements);
  if (s == nullptr) return 0;
  const auto* e = static_cast<const int*>(elements);
  // The first pass checks all the elements, so a missing one aborts before any removal.
  for (int i = 0; i < count; ++i) {
    if (!s->members.contains(e[i])) {
      return rt().fail(kErrElementNotInSet, L"Element " + elementLabel(*s, e[i]) + L" is not in set " + quote(s->name));
    }
  }
  for (int i = 0; i < count; ++i) {
    if (!removeMember(*s, e[i])) return 0;
  }
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetRenameElement(int set, int element, const Chr* name) {
  Identifier* s = nullptr;
  Handle* h = setHandle(set, s);
  if (h == nullptr) return 0;
  Text text;
  if (!readText(name, text, L"the new element name") || !checkWritable(*h, *s)) return 0;
  // The rename changes the root's name table, so it shows in every set built on that root, not
  // only in the set given.
  Identifier& root = *s->root;
  if (root.isReadOnlySet())
    return rt().fail(kErrReadOnly, L"Set " + quote(root.name) + L" is read-only; its elements cannot be renamed");
  if (!root.names->isNumbered(element)) {
    return rt().fail(kErrElementNotInSet,
                     L"Element number " + std::to_wstring(element) + L" is no element of set " + quote(root.name));
  }
  if (text.empty()) return invalid(L"An element of set " + quote(root.name) + L" cannot have an empty name");
  const int existing = root.names->find(text);
  // Giving an element its current name again is allowed, because the name found is the element
  // itself.
  if (existing != 0 && existing != element) {
    return invalid(L"Set " + quote(root.name) + L" already has an element named " + quote(text));
  }
  root.names->rename(element, text);
  touch(root);
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetElementToOrdinal(int set, int element, int* ordinal) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (ordinal == nullptr) return invalid(L"No place for the ordinal in " + quote(s->name) + L" was given");
  if (!s->members.contains(element)) {
    return rt().fail(kErrElementNotInSet,
                     L"Element " + elementLabel(*s, element) + L" is not in set " + quote(s->name));
  }
  const std::vector<int>& members = s->members.ordered();
  *ordinal = static_cast<int>(std::lower_bound(members.begin(), members.end(), element) - members.begin()) + 1;
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetElementToName(int set, int element, Str* name) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  // Any element numbered in the root is accepted, even one that is not a member of this subset.
  if (!s->root->names->isNumbered(element)) {
    return rt().fail(kErrElementNotInSet,
                     L"Element number " + std::to_wstring(element) + L" is no element of set " + quote(s->root->name));
  }
  return writeString(name, s->root->names->name(element),
                     L"The name of element " + std::to_wstring(element) + L" of " + quote(s->name));
}

template <class Chr>
int SetEntries<Chr>::OrmixSetOrdinalToElement(int set, int ordinal, int* element) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element of " + quote(s->name) + L" was given");
  // Valid ordinals run from 1 to the member count. With 3 members, ordinal 3 reads ordered()[2].
  if (ordinal < 1 || ordinal > s->members.count()) {
    return rt().fail(kErrElementNotInSet, L"Set " + quote(s->name) + L" has no element at ordinal " +
                                              std::to_wstring(ordinal) + L" (it has " +
                                              std::to_wstring(s->members.count()) + L")");
  }
  *element = s->members.ordered()[static_cast<std::size_t>(ordinal - 1)];
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetOrdinalToName(int set, int ordinal, Str* name) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (ordinal < 1 || ordinal > s->members.count()) {
    return rt().fail(kErrElementNotInSet, L"Set " + quote(s->name) + L" has no element at ordinal " +
                                              std::to_wstring(ordinal) + L" (it has " +
                                              std::to_wstring(s->members.count()) + L")");
  }
  // The same bounds apply as in OrmixSetOrdinalToElement, with the element's name written instead
  // of its number.
  const int e = s->members.ordered()[static_cast<std::size_t>(ordinal - 1)];
  return writeString(name, s->root->names->name(e),
                     L"The name of element " + std::to_wstring(e) + L" of " + quote(s->name));
}

template <class Chr>
int SetEntries<Chr>::OrmixSetNameToElement(int set, const Chr* name, int* element) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element of " + quote(s->name) + L" was given");
  *element = 0;
  Text text;
  if (!readText(name, text, L"the element name")) return 0;
  *element = memberElement(*s, text);
  if (*element == 0)
    return rt().fail(kErrElementNotInSet, L"Element " + quote(text) + L" is not in set " + quote(s->name));
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetNameToOrdinal(int set, const Chr* name, int* ordinal) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  if (ordinal == nullptr) return invalid(L"No place for the ordinal in " + quote(s->name) + L" was given");
  Text text;
  if (!readText(name, text, L"the element name")) return 0;
  const int e = memberElement(*s, text);
  if (e == 0) return rt().fail(kErrElementNotInSet, L"Element " + quote(text) + L" is not in set " + quote(s->name));
  const std::vector<int>& members = s->members.ordered();
  *ordinal = static_cast<int>(std::lower_bound(members.begin(), members.end(), e) - members.begin()) + 1;
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetIsCalendar(int set) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  // Only the set's own kind is tested, so a subset of a calendar reports 0 here, even though the
  // date entry points accept it through calendarOf.
  return s->kind == IdKind::Calendar ? 1 : 0;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetElementToDate(int set, int element, int* year, int* month, int* day, int* hour,
                                           int* minute, int* second) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  Identifier* cal = calendarOf(*s);
  if (cal == nullptr) return 0;
  if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr ||
      second == nullptr) {
    return invalid(L"No place for a part of the date of an element of " + quote(s->name) + L" was given");
  }
  // The element must be a period of the calendar root; membership in the given subset is not
  // required.
  if (!cal->names->isNumbered(element)) {
    return rt().fail(kErrElementNotInSet, L"Element number " + std::to_wstring(element) +
                                              L" is no period of calendar " + quote(cal->name) + L" (it has " +
                                              std::to_wstring(cal->names->size()) + L")");
  }
  // Elements count from 1 at the calendar's first period. With `first` 100, element 1 is period
  // 100 and element 5 is period 104.
  const DateParts d = periodStart(cal->calendar->unit, cal->calendar->first + element - 1);
  *year = d.year;
  *month = d.month;
  *day = d.day;
  *hour = d.hour;
  *minute = d.minute;
  *second = d.second;
  return 1;
}

template <class Chr>
int SetEntries<Chr>::OrmixSetDateToElement(int set, int year, int month, int day, int hour, int minute, int second,
                                           int* element) {
  Identifier* s = nullptr;
  if (setHandle(set, s) == nullptr) return 0;
  Identifier* cal = calendarOf(*s);
  if (cal == nullptr) return 0;
  if (element == nullptr) return invalid(L"No place for the element of " + quote(s->name) + L" was given");
  const DateParts d{year, month, day, hour, minute, second};
  if (!isValidDate(d)) {
    return invalid(L"Date " + dateLabel(year, month, day, hour, minute, second) + L" given for calendar " +
                   quote(s->name) + L" is not a valid date");
  }
  // This inverts the mapping above: with period index 104 and `first` 100, e is 5. That number
  // must still lie within the calendar's count and belong to the given set.
  const std::int64_t e = periodIndex(cal->calendar->unit, d) - cal->calendar->first + 1;
  // A date outside the calendar (or outside a subset of it) has no element; that is not an error.
  *element = e >= 1 && e <= cal->calendar->count && s->members.contains(static_cast<int>(e)) ? static_cast<int>(e) : 0;
  return 1;
}

// Wide and narrow instantiations of every set entry point are made here.
template struct SetEntries<wchar_t>;
template struct SetEntries<char>;

}  // namespace standin
