/*
 * Answers the API object's model queries: identifier names, index domains, element numbers, value
 * counts, calendar checks, the first values of an identifier and the arguments of a procedure, and
 * it runs a procedure with values given from Python. Each public function first takes `call` from
 * ensure_current, then reads the identifier's record from the API object and asks the host through
 * its C interface, mostly passing the host's status to handle_error, which throws on failure. Host
 * handles made along the way are registered with a TemporaryHandles object, which deletes them
 * when the function returns or throws. Host texts come back through read_host_text, which calls
 * once more with a larger buffer when the host reports a longer text. run_procedure_values checks
 * every value against the argument words before converting any, runs the procedure through
 * run_controlled, and then reads the output arguments back from the same records.
 */
#include "project/model_queries.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "project/host_text.h"
#include "project/procedure_arguments.h"
#include "project/python_options.h"
#include "project/run_control.h"
#include "values/text_conversion.h"

namespace ormix_project {
namespace {

namespace py = pybind11;
using Host = OrmixAPI::Host;

using ormix_capi::kMeElementParameter;
using ormix_capi::kMeIndex;
using ormix_capi::kMeProcedure;
using ormix_capi::kMeSet;
// The fixed arrays handed to the host for a declaration domain or an element range have this many
// slots; declaration_domain refuses an identifier with more index positions before one is filled.
constexpr std::size_t kMaxDomain = 32;
// Output texts of a procedure run get a buffer of at least this many characters.
constexpr std::size_t kOutputTextCapacity = 1024;

// Puts a name in single quotes as UTF-8, for error messages.
std::string quoted(const std::wstring& name) { return "'" + wide_to_utf8(name) + "'"; }

// Host handles made for one query, deleted when the query returns or throws. Deletion results are
// not tested: a handle the host no longer knows has nothing left to release.
class TemporaryHandles {
 public:
  explicit TemporaryHandles(Host& host) : host_(host) {}
  ~TemporaryHandles() {
    for (const std::int32_t h : handles_) {
      // Handles of zero or below are never passed to the host, so a slot the host left at zero can
      // be kept without harm.
      if (h > 0) host_.OrmixIdentifierHandleDelete(h);
    }
  }
  // Copying is refused so that no handle is deleted twice.
  TemporaryHandles(const TemporaryHandles&) = delete;
  TemporaryHandles& operator=(const TemporaryHandles&) = delete;
  // Returns its argument, so that a handle can be registered and used in one expression, as
  // head_values does with an element range.
  std::int32_t keep(std::int32_t handle) {
    handles_.push_back(handle);
    return handle;
  }

 private:
  Host& host_;
  std::vector<std::int32_t> handles_;
};

std::wstring handle_name(OrmixAPI& api, std::int32_t handle) {
  // The buffer starts at 256 characters; read_host_text enlarges it once when the host reports a
  // longer name.
  return read_host_text(256, [&](ormixifc_2_21::HostString& record) {
    api.handle_error(api.hostRef().OrmixAttributeName(handle, &record));
  });
}

// The set handles behind the index positions of a data handle (declaration domain), owned by `owned`.
std::vector<std::int32_t> declaration_domain(OrmixAPI& api, std::int32_t handle, TemporaryHandles& owned) {
  Host& host = api.hostRef();
  std::int32_t full = 0;
  std::int32_t free = 0;
  // `full` counts the index positions of the identifier; a scalar reports zero and gets an empty
  // domain without a second host call.
  api.handle_error(host.OrmixAttributeDimension(handle, &full, &free));
  if (full <= 0) return {};
  // Example: an identifier with 33 indices throws kTooManyIndices naming it, before the 32-slot
  // array is written.
  if (static_cast<std::size_t>(full) > kMaxDomain) {
    throw OrmixPyException(ErrorReason::kTooManyIndices,
                           "[identifier_domain] Identifier " + quoted(handle_name(api, handle)) + " has " +
                               std::to_string(full) + " indices; at most 32 are supported");
  }
  std::array<std::int32_t, kMaxDomain> handles{};
  api.handle_error(host.OrmixAttributeDeclarationDomain(handle, handles.data()));
  // Only the first `full` slots are copied, and each is kept by `owned`, so the caller deletes
  // none of them itself.
  std::vector<std::int32_t> result(handles.begin(), handles.begin() + full);
  for (const std::int32_t h : result) owned.keep(h);
  return result;
}

// Set-like identifiers are queried through their own data handle: identifier_domain reports no
// domain for them, and element_numbers, is_calendar and head_values use the set itself instead of
// its index positions.
bool is_set_like(const identifier_info& info) {
  return info.me_type == kMeSet || info.me_type == kMeIndex || info.ormix_type == ormix_capi::kTypeRootSet ||
         info.ormix_type == ormix_capi::kTypeSubset;
}

// The record of a data identifier, with its data handle made; procedures and names without data
// (sections, libraries) are refused naming the operation.
identifier_info& data_record(OrmixAPI& api, const std::wstring& name, const char* operation) {
  identifier_info& info = api.get_identifier_info(name, true);
  // The procedure test comes before the data-handle test, so a procedure gets the more specific
  // message.
  if (info.me_type == kMeProcedure) {
    throw OrmixPyException(ErrorReason::kHoldsNoValues,
                           std::string("[") + operation + "] " + quoted(name) + " is a procedure and holds no values");
  }
  // A data handle of -1 marks a name without data, such as a section or a library.
  if (info.data_handle == -1) {
    throw OrmixPyException(ErrorReason::kHoldsNoValues,
                           std::string("[") + operation + "] " + quoted(name) + " holds no values");
  }
  return info;
}

}  // namespace

std::vector<std::wstring> identifier_names(OrmixAPI& api) {
  const auto call = api.ensure_current("identifier_names");
  // Pointers to the registry's names keep the sort from copying strings; the registry is not
  // changed while they are in use.
  std::vector<std::pair<std::int32_t, const std::wstring*>> entries;
  entries.reserve(api.identifiers().size());
  for (const auto& [name, info] : api.identifiers()) entries.emplace_back(info.me_handle, &name);
  // Identifiers with a positive me_handle come first, ordered by that handle, and equal handles
  // fall back to name order; all others follow in name order. Example: b with 5, c with 2, a with
  // 0 and d with -1 give c, b, a, d.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const bool a_node = a.first > 0;
    const bool b_node = b.first > 0;
    if (a_node != b_node) return a_node;
    if (a_node && a.first != b.first) return a.first < b.first;
    return *a.second < *b.second;
  });
  std::vector<std::wstring> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(*entry.second);
  return names;
}

std::vector<DomainPosition> identifier_domain(OrmixAPI& api, const std::wstring& name) {
  const auto call = api.ensure_current("identifier_domain");
  const identifier_info& info = api.get_identifier_info(name, true);
  // Procedures, names without data and set-like identifiers give an empty list here rather than
  // the error data_record would raise.
  if (info.me_type == kMeProcedure || info.data_handle == -1 || is_set_like(info)) return {};
  Host& host = api.hostRef();
  TemporaryHandles owned(host);
  std::vector<DomainPosition> positions;
  for (const std::int32_t index : declaration_domain(api, info.data_handle, owned)) {
    DomainPosition position;
    // Each position reports the index's name and, below, the name of the set that index runs over.
    position.index = handle_name(api, index);
    // The declaration domain of an index is the set it runs over.
    std::int32_t set = 0;
    api.handle_error(host.OrmixAttributeDeclarationDomain(index, &set));
    // The set handle is registered too, so it is deleted with the index handles.
    owned.keep(set);
    position.set = handle_name(api, set);
    positions.push_back(std::move(position));
  }
  return positions;
}

int_vector element_numbers(OrmixAPI& api, const std::wstring& name, const py::sequence& elements) {
  const auto call = api.ensure_current("element_numbers");
  const identifier_info& info = data_record(api, name, "element_numbers");
  Host& host = api.hostRef();
  TemporaryHandles owned(host);
  std::vector<std::int32_t> sets;
  // A set-like identifier takes exactly one element, looked up in the set itself; any other
  // identifier takes one element per index position.
  if (is_set_like(info)) {
    sets.push_back(info.data_handle);  // membership of the set itself
  } else {
    sets = declaration_domain(api, info.data_handle, owned);
  }
  const std::size_t given = elements.size();
  // Example: an identifier with two indices given three elements throws kDimensionMismatch with
  // "has 2 indices, but 3 elements were given".
  if (given != sets.size()) {
    throw OrmixPyException(ErrorReason::kDimensionMismatch,
                           "[element_numbers] Identifier " + quoted(name) + " has " + std::to_string(sets.size()) +
                               (sets.size() == 1 ? " index" : " indices") + ", but " + std::to_string(given) +
                               (given == 1 ? " element was" : " elements were") + " given");
  }
  int_vector numbers(given, 0);
  for (std::size_t k = 0; k < given; ++k) {
    py::object item = elements[k];
    std::int32_t element = 0;
    if (PyUnicode_Check(item.ptr())) {
      const std::wstring text = item.cast<std::wstring>();
      // The host reads the name as a zero-terminated wide string, so an embedded NUL would cut it
      // short; it is refused first.
      if (text.find(L'\0') != std::wstring::npos) {
        throw OrmixPyException(ErrorReason::kTextContainsNul, "[element_numbers] Element name at position " +
                                                                  std::to_string(k + 1) + " of " + quoted(name) +
                                                                  " holds a NUL character");
      }
      api.handle_error(host.OrmixSetNameToElement(sets[k], text.c_str(), &element));
    } else if (py::hasattr(item, "year") && py::hasattr(item, "hour")) {
      const int year = item.attr("year").cast<int>();
      const int month = item.attr("month").cast<int>();
      const int day = item.attr("day").cast<int>();
      const int hour = item.attr("hour").cast<int>();
      const int minute = item.attr("minute").cast<int>();
      const int second = item.attr("second").cast<int>();
      // Only a calendar set is asked for the date; for any other set the element stays 0 and the
      // date is reported as not found.
      if (host.OrmixSetIsCalendar(sets[k]) == 1) {
        api.handle_error(host.OrmixSetDateToElement(sets[k], year, month, day, hour, minute, second, &element));
      }
      if (element == 0) {
        // Name the calendar: the set behind an index position.
        std::wstring calendar = handle_name(api, sets[k]);
        // For a non-set identifier sets[k] is an index, so its declaration domain names the
        // calendar it runs over; if that lookup fails, the index's own name is kept, since an
        // error is raised anyway.
        if (!is_set_like(info)) {
          std::int32_t set = 0;
          if (host.OrmixAttributeDeclarationDomain(sets[k], &set) == 1 && set > 0) {
            owned.keep(set);
            calendar = handle_name(api, set);
          }
        }
        char date[64];
        // Zero-padded numeric fields, four digits for the year and two for each other field, so
        // the date in the message is read the same way for every element.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
        throw OrmixPyException(
            ErrorReason::kUnknownDate,
            "[element_numbers] Date '" + std::string(date) + "' not found in " + wide_to_utf8(calendar),
            {.identifier = wide_to_utf8(name), .element = date, .set_name = wide_to_utf8(calendar)});
      }
    } else {
      // Anything other than text or a datetime-like object is refused, counting positions from 1.
      raise_type_error("element_numbers: element " + std::to_string(k + 1) + " of " + quoted(name) +
                           " is neither a str nor a datetime.datetime but " +
                           py::type::handle_of(item).attr("__name__").cast<std::string>(),
                       ErrorReason::kInvalidKey);
    }
    // Position k of the result holds the element number for position k of the domain.
    numbers[k] = element;
  }
  return numbers;
}

std::int32_t value_count(OrmixAPI& api, const std::wstring& name) {
  const auto call = api.ensure_current("value_count");
  const identifier_info& info = data_record(api, name, "value_count");
  std::int32_t count = 0;
  api.handle_error(api.hostRef().OrmixValueCard(info.data_handle, &count));
  return count;
}

bool is_calendar(OrmixAPI& api, const std::wstring& name) {
  const auto call = api.ensure_current("is_calendar");
  const identifier_info& info = data_record(api, name, "is_calendar");
  Host& host = api.hostRef();
  // A set answers for itself; an element parameter answers for the set its values range over;
  // every other identifier answers false.
  if (is_set_like(info)) return host.OrmixSetIsCalendar(info.data_handle) == 1;
  if (info.me_type != kMeElementParameter && info.ormix_type != ormix_capi::kTypeElementParameter) return false;
  TemporaryHandles owned(host);
  std::array<std::int32_t, kMaxDomain> range{};
  api.handle_error(host.OrmixAttributeElementRange(info.data_handle, range.data()));
  // Only the first slot of the range array is used and registered.
  owned.keep(range[0]);
  return host.OrmixSetIsCalendar(range[0]) == 1;
}

std::wstring index_set(OrmixAPI& api, const std::wstring& name) {
  const auto call = api.ensure_current("index_set");
  const identifier_info& info = api.get_identifier_info(name, false);
  if (info.me_type != kMeIndex)
    throw OrmixPyException(ErrorReason::kNotAnIndex, "[index_set] " + quoted(name) + " is not an index");
  Host& host = api.hostRef();
  TemporaryHandles owned(host);
  std::int32_t handle = 0;
  // The index gets a data handle of its own, deleted with `owned` when the function returns.
  api.handle_error(
      host.OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, ormix_capi::kDataHandleFlags, &handle));
  owned.keep(handle);
  std::int32_t set = 0;
  api.handle_error(host.OrmixAttributeDeclarationDomain(handle, &set));
  owned.keep(set);
  return handle_name(api, set);
}

py::list head_values(OrmixAPI& api, const std::wstring& name, std::int32_t count) {
  const auto call = api.ensure_current("head_values");
  const identifier_info& info = data_record(api, name, "head_values");
  Host& host = api.hostRef();
  TemporaryHandles owned(host);
  py::list rows;
  // A count of zero or below gives an empty list without asking the host for values.
  if (count <= 0) return rows;
  if (is_set_like(info)) {
    std::int32_t card = 0;
    api.handle_error(host.OrmixValueCard(info.data_handle, &card));
    // Set rows run over ordinals 1 to min(card, count), each as ((element,), None). Example: a set
    // of 3 elements asked for 5 rows gives 3 rows.
    for (std::int32_t ordinal = 1; ordinal <= std::min(card, count); ++ordinal) {
      const std::wstring element = read_host_text(256, [&](ormixifc_2_21::HostString& record) {
        api.handle_error(host.OrmixSetOrdinalToName(info.data_handle, ordinal, &record));
      });
      rows.append(py::make_tuple(py::make_tuple(element), py::none()));
    }
    return rows;
  }
  // A handle of its own, so that the registry handle's iteration is left where it was.
  std::int32_t handle = 0;
  api.handle_error(
      host.OrmixIdentifierHandleCreate(name.c_str(), nullptr, nullptr, ormix_capi::kDataHandleFlags, &handle));
  owned.keep(handle);
  const std::vector<std::int32_t> sets = declaration_domain(api, handle, owned);
  std::int32_t range = 0;
  const bool element_values =
      info.me_type == kMeElementParameter || info.ormix_type == ormix_capi::kTypeElementParameter;
  if (element_values) {
    std::array<std::int32_t, kMaxDomain> ranges{};
    api.handle_error(host.OrmixAttributeElementRange(handle, ranges.data()));
    // Element-parameter values are element numbers of this range set; keep registers the handle
    // and passes it on.
    range = owned.keep(ranges[0]);
  }
  auto element_name = [&](std::int32_t set, std::int32_t element) {
    // Element number 0 gives empty text without a host call.
    if (element == 0) return std::wstring();
    return read_host_text(256, [&](ormixifc_2_21::HostString& record) {
      api.handle_error(host.OrmixSetElementToName(set, element, &record));
    });
  };
  std::array<std::int32_t, kMaxDomain> tuple{};
  // At most `count` rows; the loop ends earlier when the host reports no more values.
  for (std::int32_t row = 0; row < count; ++row) {
    py::object value;
    std::int32_t status = 0;
    // A text value gets a 1024-character buffer first; when the host reports a longer text,
    // OrmixValueRetrieve reads the current tuple again into a buffer of the reported size, passing
    // no tuple for a scalar.
    if (info.storage_type == ormix_capi::kStorageString) {
      std::vector<wchar_t> buffer(kOutputTextCapacity, L'\0');
      ormixifc_2_21::HostString record{static_cast<std::int32_t>(buffer.size()), 0, buffer.data()};
      status = host.OrmixValueNext(handle, tuple.data(), &record);
      if (status == 1) {
        std::wstring text;
        if (record.length > static_cast<std::int32_t>(buffer.size())) {
          text = read_host_text(static_cast<std::size_t>(record.length), [&](ormixifc_2_21::HostString& again) {
            api.handle_error(host.OrmixValueRetrieve(handle, sets.empty() ? nullptr : tuple.data(), &again));
          });
        } else {
          // The text fitted: it is taken up to the first zero.
          text.assign(buffer.data(), std::find(buffer.begin(), buffer.end(), L'\0') - buffer.begin());
        }
        value = py::cast(text);
      }
    } else {
      ormixifc_2_21::HostValue record{};
      status = host.OrmixValueNext(handle, tuple.data(), &record);
      if (status == 1) {
        // Element values are shown by their name in the range set, doubles as float, and every
        // other value as int.
        if (element_values) {
          value = py::cast(element_name(range, record.i));
        } else if (info.storage_type == ormix_capi::kStorageDouble) {
          value = py::float_(record.d);
        } else {
          value = py::int_(record.i);
        }
      }
    }
    if (status != 1) {
      try {
        api.handle_error(status);
      } catch (const OrmixException& e) {
        // handle_error throws for the failed status; the host's no-more-values code ends the loop
        // quietly, but only when it arrives as a plain OrmixException; an OrmixPyException with
        // that code, and every other error, propagates.
        if (e.code() == ormix_capi::kErrNoMoreValues && dynamic_cast<const OrmixPyException*>(&e) == nullptr) break;
        throw;
      }
    }
    // Each row is (names, value): one element name per index position, in domain order.
    py::tuple names(sets.size());
    for (std::size_t k = 0; k < sets.size(); ++k) names[k] = py::cast(element_name(sets[k], tuple[k]));
    rows.append(py::make_tuple(names, value));
  }
  return rows;
}

std::vector<ProcedureArgumentInfo> procedure_arguments(OrmixAPI& api, const std::wstring& name) {
  const auto call = api.ensure_current("procedure_arguments");
  const identifier_info& info = api.get_identifier_info(name, true);
  // A procedure handle of -1 marks a name that is not a procedure.
  if (info.procedure_handle == -1) {
    throw OrmixPyException(ErrorReason::kNotAProcedure,
                           "[procedure_arguments] " + quoted(name) + " is not a procedure");
  }
  Host& host = api.hostRef();
  std::vector<ProcedureArgumentInfo> arguments;
  const int_vector& words = info.procedure_args_types;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // `owned` lives inside the loop body, so each argument's handles are deleted before the next
    // argument is read.
    TemporaryHandles owned(host);
    std::int32_t argument = 0;
    api.handle_error(
        host.OrmixProcedureArgumentHandleCreate(info.procedure_handle, static_cast<std::int32_t>(i), &argument));
    owned.keep(argument);
    ProcedureArgumentInfo entry;
    entry.word = words[i];
    entry.name = handle_name(api, argument);
    // Element-parameter arguments also report the name of the set their values range over.
    if (ArgumentWord(words[i]).identifier_type == ormix_capi::kTypeElementParameter) {
      std::array<std::int32_t, kMaxDomain> range{};
      api.handle_error(host.OrmixAttributeElementRange(argument, range.data()));
      owned.keep(range[0]);
      entry.range = handle_name(api, range[0]);
    }
    arguments.push_back(std::move(entry));
  }
  return arguments;
}

namespace {

const char* expected_kind(const ArgumentWord& word) {
  switch (word.kind) {
    case ormix_capi::kStorageDouble: return "Double";
    case ormix_capi::kStorageInteger:
      // Integer storage of an element parameter is given by element name, so the message asks for
      // one rather than an int.
      return word.identifier_type == ormix_capi::kTypeElementParameter ? "Element (element name)" : "Int";
    case ormix_capi::kStorageString: return "String";
    default: return "Unknown";
  }
}

// The zero value of a declared kind, for an argument left out.
ProcedureArgument zero_of(const ArgumentWord& word) {
  // An argument left out gets 0.0, empty text or integer 0 according to its storage; an element
  // parameter gets element 0, read back as empty text by argument_element_name.
  switch (word.kind) {
    case ormix_capi::kStorageDouble: return 0.0;
    case ormix_capi::kStorageString: return std::wstring();
    default: return std::int32_t{0};
  }
}

// The name of element `element` of the range of argument `position` of a procedure.
std::wstring argument_element_name(OrmixAPI& api, std::int32_t procedure, std::size_t position, std::int32_t element) {
  // Element 0 stands for no element and gives empty text without a host call.
  if (element == 0) return {};
  Host& host = api.hostRef();
  TemporaryHandles owned(host);
  std::int32_t argument = 0;
  // The argument handle and its range handle are made for this one lookup and deleted when it
  // returns.
  api.handle_error(host.OrmixProcedureArgumentHandleCreate(procedure, static_cast<std::int32_t>(position), &argument));
  owned.keep(argument);
  std::array<std::int32_t, kMaxDomain> range{};
  api.handle_error(host.OrmixAttributeElementRange(argument, range.data()));
  owned.keep(range[0]);
  return read_host_text(256, [&](ormixifc_2_21::HostString& record) {
    api.handle_error(host.OrmixSetElementToName(range[0], element, &record));
  });
}

}  // namespace

std::pair<std::int32_t, py::list> run_procedure_values(OrmixAPI& api, const std::wstring& name,
                                                       const py::sequence& values) {
  const auto call = api.ensure_current("run_procedure_values");
  const identifier_info& info = api.get_identifier_info(name, true);
  if (info.procedure_handle == -1) {
    throw OrmixPyException(ErrorReason::kNotAProcedure,
                           "[run_procedure_values] " + quoted(name) + " is not a procedure");
  }
  const int_vector words = info.procedure_args_types;
  const std::int32_t handle = info.procedure_handle;
  // More values than arguments gives kTooManyArguments, fewer gives kMissingArgument. Example: a
  // procedure of 3 arguments given 2 values raises kMissingArgument.
  if (values.size() != words.size()) {
    throw OrmixPyException(
        values.size() > words.size() ? ErrorReason::kTooManyArguments : ErrorReason::kMissingArgument,
        "[run_procedure_values] Procedure " + wide_to_utf8(name) + " takes " + std::to_string(words.size()) +
            " arguments, but " + std::to_string(values.size()) + " values were given");
  }

  // Every value is checked before anything is converted.
  std::vector<ProcedureArgument> arguments;
  arguments.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const ArgumentWord word(words[i]);
    py::object value = values[i];
    const PyObject* o = value.ptr();
    bool fits = false;
    if (value.is_none()) {
      // None is accepted for an optional argument or for one whose direction bits equal
      // kArgOutput.
      fits = (word.flags & ormix_capi::kArgOptional) != 0 ||
             (word.flags & ormix_capi::kArgDirectionMask) == ormix_capi::kArgOutput;
    } else if (PyFloat_Check(o)) {
      fits = word.kind == ormix_capi::kStorageDouble;
    } else if (PyLong_Check(o)) {
      fits = word.kind == ormix_capi::kStorageInteger && word.identifier_type != ormix_capi::kTypeElementParameter;
    } else if (PyUnicode_Check(o)) {
      fits = word.kind == ormix_capi::kStorageString ||
             (word.kind == ormix_capi::kStorageInteger && word.identifier_type == ormix_capi::kTypeElementParameter);
    }
    if (!fits) {
      // A None for a required argument is reported as missing; any other mismatch as
      // kArgumentType, naming the expected kind and the given type.
      if (value.is_none()) {
        throw OrmixPyException(ErrorReason::kMissingArgument, "[run_procedure_values] Argument " +
                                                                  std::to_string(i + 1) + " of procedure " +
                                                                  wide_to_utf8(name) + " is required");
      }
      throw OrmixPyException(ErrorReason::kArgumentType,
                             "[run_procedure_values] Invalid argument type for procedure " + wide_to_utf8(name) +
                                 " at pos " + std::to_string(i + 1) + ". Expected type: " + expected_kind(word) +
                                 " but got " + py::type::handle_of(value).attr("__name__").cast<std::string>());
    }
  }
  // The second pass converts, in the same order as the check, so the list holds one value per
  // argument word.
  for (std::size_t i = 0; i < words.size(); ++i) {
    py::object value = values[i];
    if (value.is_none()) {
      arguments.push_back(zero_of(ArgumentWord(words[i])));
    } else if (PyUnicode_Check(value.ptr())) {
      std::wstring text = value.cast<std::wstring>();
      // The host reads argument texts as zero-terminated strings, so an embedded NUL is refused
      // rather than cutting the text.
      if (text.find(L'\0') != std::wstring::npos) {
        throw OrmixPyException(ErrorReason::kTextContainsNul, "[run_procedure_values] Argument " +
                                                                  std::to_string(i + 1) + " of procedure " +
                                                                  wide_to_utf8(name) + " holds a NUL character");
      }
      arguments.emplace_back(std::move(text));
    } else if (PyLong_Check(value.ptr())) {
      arguments.emplace_back(value.cast<std::int32_t>());
    } else {
      // Only floats reach this branch, since the check let nothing else through.
      arguments.emplace_back(value.cast<double>());
    }
  }
  ProcedureRunArrays run = make_run_arrays(words, std::move(arguments));

  // Output and inout texts get a buffer with room for what the procedure writes back; a host that
  // needs more room points the record at its own copy instead.
  std::vector<std::vector<wchar_t>> output_buffers;
  output_buffers.reserve(words.size());
  std::vector<std::size_t> capacity(words.size(), 0);
  // Only arguments with the output bit set and text storage get a buffer of their own; the others
  // keep the records make_run_arrays built.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const ArgumentWord word(words[i]);
    if ((word.flags & ormix_capi::kArgOutput) == 0 ||
        (run.types[i] & ormix_capi::kArgKindMask) != ormix_capi::kStorageString) {
      continue;
    }
    const wchar_t* given = run.values[i].data;
    const std::size_t length = run.values[i].text.length > 0 ? static_cast<std::size_t>(run.values[i].text.length) : 0;
    // The buffer holds the input text plus a terminator, and at least 1024 characters. Example: an
    // input text of 2000 characters gets 2001 slots; an empty one gets 1024.
    std::vector<wchar_t>& buffer = output_buffers.emplace_back(std::max(length + 1, kOutputTextCapacity), L'\0');
    if (given != nullptr) std::copy(given, given + length, buffer.begin());
    run.values[i].data = buffer.data();
    // The record's length now gives the buffer size, as the room the procedure may write into.
    run.values[i].text.length = static_cast<std::int32_t>(buffer.size());
    capacity[i] = buffer.size();
  }
  std::vector<const wchar_t*> own(words.size(), nullptr);
  // These pointers are remembered so that, after the run, a record still pointing at its own
  // buffer can be told apart from one the host pointed at its own copy.
  for (std::size_t i = 0; i < words.size(); ++i) own[i] = run.values[i].data;

  std::int32_t result = 0;
  const std::int32_t status = run_controlled(api, [&] {
    return api.hostRef().OrmixProcedureRun(handle, static_cast<std::int32_t>(run.types.size()), run.types.data(),
                                           run.values.data(), &result);
  });
  // The run's status is checked before any output is read.
  api.handle_error(status);

  py::list outputs;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const ArgumentWord word(words[i]);
    // Arguments without the output bit give None, so the list has one entry per argument.
    if ((word.flags & ormix_capi::kArgOutput) == 0) {
      outputs.append(py::none());
      continue;
    }
    const auto& record = run.values[i];
    switch (run.types[i] & ormix_capi::kArgKindMask) {
      case ormix_capi::kStorageDouble: outputs.append(py::float_(record.d)); break;
      case ormix_capi::kStorageInteger:
        if (word.identifier_type == ormix_capi::kTypeElementParameter) {
          outputs.append(py::cast(argument_element_name(api, handle, i, record.i)));
        } else {
          outputs.append(py::int_(record.i));
        }
        break;
      default: {
        const wchar_t* data = record.data;
        std::size_t n = record.text.length > 0 ? static_cast<std::size_t>(record.text.length - 1) : 0;
        // The reported length counts the terminator. Example: with a 1024-character buffer, a
        // reported 1024 gives 1023 characters and fits, while 1025 gives 1024 and throws
        // kTextTooLong; a text in the host's own copy is taken at its reported length.
        if (data == own[i] && n >= capacity[i]) {
          throw OrmixPyException(ErrorReason::kTextTooLong, "[run_procedure_values] The text of output argument " +
                                                                std::to_string(i + 1) + " of procedure " +
                                                                wide_to_utf8(name) + " does not fit its buffer");
        }
        std::wstring text;
        if (data != nullptr) {
          // The text also stops at the first zero within the reported length.
          const wchar_t* end = std::find(data, data + n, L'\0');
          text.assign(data, end);
        }
        outputs.append(py::cast(text));
        break;
      }
    }
  }
  // `result` is the value the procedure run wrote through its last argument, returned with the
  // list of outputs.
  return {result, outputs};
}

}  // namespace ormix_project
