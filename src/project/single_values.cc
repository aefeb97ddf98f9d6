// OrmixAPI::get_value, OrmixAPI::default_value and OrmixAPI::add_value: one value of one identifier.
#include "project/pybind_text.h"

#include <pybind11/gil_safe_call_once.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/capi/ormix_capi.h"
#include "project/host_text.h"
#include "project/ormix_api.h"
#include "project/python_options.h"
#include "values/ormix_io_handler.h"
#include "values/text_conversion.h"

namespace {

using ormix_capi::kErrNoMoreValues;
using ormix_capi::kMeElementParameter;
using ormix_capi::kStorageDouble;
using ormix_capi::kStorageElement;
using ormix_capi::kStorageInteger;
using ormix_capi::kStorageString;
using ormix_capi::kTypeElementParameter;
constexpr std::size_t kTextCapacity = 1024;
// Tuples reach the host padded with zeros to this many positions (see HostTuple).
constexpr std::size_t kPaddedTuple = 32;

// The tuple handed to the host: null for an empty tuple (a scalar), otherwise the elements followed
// by zeros up to 32 positions. The host reads one element per index of the identifier, so a tuple
// from Python that is shorter than that must not let it read past the caller's vector; a missing
// position reads as element 0, which the host refuses as outside the domain.
class HostTuple {
 public:
  explicit HostTuple(const int_vector& tuple) : elements_(tuple.begin(), tuple.end()) {
    if (!elements_.empty() && elements_.size() < kPaddedTuple) elements_.resize(kPaddedTuple, 0);
  }
  int* data() { return elements_.empty() ? nullptr : elements_.data(); }

 private:
  std::vector<int> elements_;
};

// datetime.datetime, imported on first use and kept for the life of the process.
py::object& datetime_class() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;
  return storage.call_once_and_store_result([] { return py::module_::import("datetime").attr("datetime"); })
      .get_stored();
}

bool is_ormix_host_error(const OrmixException& e, std::int32_t code) {
  return e.code() == code && dynamic_cast<const OrmixPyException*>(&e) == nullptr;
}

std::shared_ptr<OrmixIOHandlerStd> make_handler(const std::wstring& name, std::int32_t flags) {
  return std::make_shared<OrmixIOHandlerStd>(name, static_cast<std::int32_t>(kTextCapacity), true,
                                             flags | ormix_capi::kDataHandleFlags);
}

std::string quoted(const std::wstring& name) { return "'" + wide_to_utf8(name) + "'"; }

// Runs one read from the host. A tuple without a value (the host's kErrNoMoreValues) is no error:
// the read then returns false; every other error is thrown.
template <class Read>
bool read_unless_no_value(Read&& read) {
  try {
    read();
    return true;
  } catch (const OrmixException& e) {
    if (!is_ormix_host_error(e, kErrNoMoreValues)) throw;
    return false;
  }
}

// The number or element number at `tuple`; a tuple without a value reads as an empty record.
ormixifc_2_21::HostValue retrieve_value(OrmixAPI& api, std::int32_t handle, int* tuple) {
  ormixifc_2_21::HostValue record{};
  if (!read_unless_no_value([&] { api.handle_error(api.hostRef().OrmixValueRetrieve(handle, tuple, &record)); })) {
    record = {};
  }
  return record;
}

// Reads the value at `tuple` and throws the host's error when the host refuses the tuple; a tuple
// without a value passes.
void check_tuple(OrmixAPI& api, std::int32_t handle, int* tuple, bool text) {
  if (!text) {
    retrieve_value(api, handle, tuple);
    return;
  }
  read_unless_no_value([&] {
    wchar_t first[2] = {};
    ormixifc_2_21::HostString record{2, 0, first};
    api.handle_error(api.hostRef().OrmixValueRetrieve(handle, tuple, &record));
  });
}

// Refuses a tuple whose length is not the identifier's dimension (its number of free indices): the
// host reads one element per index, so extra positions would be ignored without a word, and a
// scalar would accept any tuple. Records without a data handle are left to the host's refusal.
void check_tuple_length(OrmixAPI& api, const char* operation, const std::wstring& name, std::int32_t handle,
                        const int_vector& tuple) {
  if (handle == -1) return;
  std::int32_t full = 0;
  std::int32_t free = 0;
  api.handle_error(api.hostRef().OrmixAttributeDimension(handle, &full, &free));
  if (tuple.size() == static_cast<std::size_t>(std::max(free, 0))) return;
  throw OrmixPyException(ErrorReason::kDimensionMismatch,
                         std::string("[") + operation + "] Identifier " + quoted(name) + " has dimension " +
                             std::to_string(free) + ", but the tuple has " + std::to_string(tuple.size()) +
                             (tuple.size() == 1 ? " element" : " elements"),
                         {.identifier = wide_to_utf8(name)});
}

}  // namespace

namespace {

// The Python object of a value record of a numeric or element identifier: a float, an int, or for
// an element parameter the element's name in the range set, or its period's start as a datetime
// when the range is a calendar; element 0 (no element) is the empty text.
py::object record_object(OrmixAPI& api, const std::wstring& name, const identifier_info& info,
                         const ormixifc_2_21::HostValue& record) {
  if (info.me_type == kMeElementParameter) {
    const std::int32_t element = record.i;
    if (element == 0) return py::str("");
    auto handler = make_handler(name, info.flags);
    if (handler->rangeIsCalendar()) {
      auto range = make_handler(handler->rangeName(), info.flags);
      int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
      if (range->isCalendar() && api.hostRef().OrmixSetElementToDate(range->calendarHandle(), element, &year, &month,
                                                                     &day, &hour, &minute, &second) == 1) {
        return datetime_class()(year, month, day, hour, minute, second);
      }
    }
    return py::cast(handler->rangeElementName(element));
  }
  if (info.storage_type == kStorageDouble) return py::float_(record.d);
  return py::int_(record.i);
}

bool holds_numbers_or_elements(const identifier_info& info) {
  return info.me_type == kMeElementParameter || info.storage_type == kStorageDouble ||
         info.storage_type == kStorageInteger;
}

}  // namespace

py::object OrmixAPI::get_value(const std::wstring& name, const int_vector& tuple) {
  const auto call = ensure_current("get_value");
  identifier_info& info = get_identifier_info(name, true);
  const std::int32_t handle = info.data_handle;
  check_tuple_length(*this, "get_value", name, handle, tuple);
  HostTuple host_tuple(tuple);

  if (info.storage_type == kStorageString) {
    std::wstring text;
    read_unless_no_value([&] {
      text = ormix_project::read_host_text(kTextCapacity, [&](ormixifc_2_21::HostString& record) {
        handle_error(host->OrmixValueRetrieve(handle, host_tuple.data(), &record));
      });
    });
    return py::cast(text);
  }

  if (!holds_numbers_or_elements(info)) {
    throw OrmixPyException(ErrorReason::kUnsupportedIdentifierType,
                           "[get_value] Invalid storage type for identifier " + quoted(name));
  }
  return record_object(*this, name, info, retrieve_value(*this, handle, host_tuple.data()));
}

py::object OrmixAPI::default_value(const std::wstring& name) {
  const auto call = ensure_current("default_value");
  identifier_info& info = get_identifier_info(name, true);
  switch (info.me_type) {
    case ormix_capi::kMeNumericParameter:
    case ormix_capi::kMeElementParameter:
    case ormix_capi::kMeStringParameter:
    case ormix_capi::kMeVariable:
    case ormix_capi::kMeConstraint: break;
    default:
      throw OrmixPyException(ErrorReason::kUnsupportedIdentifierType,
                             "[default_value] Identifier " + quoted(name) +
                                 " has no default: parameters, variables and constraints have one",
                             {.identifier = wide_to_utf8(name)});
  }
  const std::int32_t handle = info.data_handle;
  if (info.storage_type == kStorageString) {
    // The text form: the runtime copies its default into the buffer given.
    return py::cast(ormix_project::read_host_text(kTextCapacity, [&](ormixifc_2_21::HostString& record) {
      handle_error(host->OrmixAttributeDefault(handle, &record));
    }));
  }
  if (!holds_numbers_or_elements(info)) {
    throw OrmixPyException(ErrorReason::kUnsupportedIdentifierType,
                           "[default_value] Invalid storage type for identifier " + quoted(name),
                           {.identifier = wide_to_utf8(name)});
  }
  ormixifc_2_21::HostValue record{};
  handle_error(host->OrmixAttributeDefault(handle, &record));
  return record_object(*this, name, info, record);
}

void OrmixAPI::add_value(const std::wstring& name, const int_vector& tuple, const OrmixValue& value,
                         const py::dict& options) {
  const auto call = ensure_current("add_value");
  identifier_info& info = get_identifier_info(name, true);
  const std::int32_t handle = info.data_handle;
  check_tuple_length(*this, "add_value", name, handle, tuple);
  HostTuple host_tuple(tuple);

  ormixifc_2_21::HostValue record{};
  ormixifc_2_21::HostString text_record{};
  std::wstring text;
  // Handlers serve only the element tests below; they are released (and their handles deleted) on
  // every way out of this call.
  std::shared_ptr<OrmixIOHandlerStd> handler;
  std::shared_ptr<OrmixIOHandlerStd> range;

  switch (info.storage_type) {
    case kStorageString:
      text = std::get<std::wstring>(value);
      if (const std::size_t at = nul_position(text); at != std::wstring::npos) {
        throw OrmixPyException(ErrorReason::kTextContainsNul,
                               "[add_value] Text '" + text_start(text) + "' for identifier " + quoted(name) +
                                   " contains a NUL character at position " + std::to_string(at));
      }
      text_record.length = static_cast<std::int32_t>(text.size());
      text_record.data = text.data();
      break;
    case kStorageDouble:
      if (const auto* i = std::get_if<std::int32_t>(&value)) {
        record.d = *i;
      } else {
        record.d = std::get<double>(value);
      }
      break;
    case kStorageInteger:
    case kStorageElement:  // element numbers travel as integers
      if (const auto* d = std::get_if<double>(&value)) {
        // Truncated towards zero; a double outside the 32-bit range (or NaN) has no integer.
        if (!(*d > -2147483649.0 && *d < 2147483648.0)) {
          char number[64];
          std::snprintf(number, sizeof number, "%g", *d);
          throw OrmixPyException(ErrorReason::kIntegerOutOfRange, "[add_value] Value " + std::string(number) +
                                                                      " is out of the integer range of identifier " +
                                                                      quoted(name));
        }
        record.i = static_cast<std::int32_t>(std::trunc(*d));
        break;
      }
      // Only an element parameter has a range whose elements or dates need resolving.
      if (info.ormix_type == kTypeElementParameter || info.me_type == kMeElementParameter) {
        handler = make_handler(name, info.flags);
      }
      if (const auto* object = std::get_if<py::object>(&value);
          object != nullptr && handler != nullptr && handler->rangeIsCalendar()) {
        const int year = py::int_(object->attr("year")).cast<int>();
        const int month = py::int_(object->attr("month")).cast<int>();
        const int day = py::int_(object->attr("day")).cast<int>();
        const int hour = py::int_(object->attr("hour")).cast<int>();
        const int minute = py::int_(object->attr("minute")).cast<int>();
        const int second = py::int_(object->attr("second")).cast<int>();
        const std::wstring range_name = handler->rangeName();
        range = make_handler(range_name, info.flags);
        int element = 0;
        if (range->isCalendar()) {
          handle_error(
              host->OrmixSetDateToElement(range->calendarHandle(), year, month, day, hour, minute, second, &element));
        }
        if (element == 0) {
          // A date outside the calendar names no element: refuse it rather than clear the value.
          char date[64];
          std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
          throw OrmixPyException(
              ErrorReason::kUnknownDate,
              "[add_value] Date '" + std::string(date) + "' not found in calendar " + wide_to_utf8(range_name),
              {.identifier = wide_to_utf8(name), .element = date, .set_name = wide_to_utf8(range_name)});
        }
        record.i = element;
      } else if (info.me_type == kMeElementParameter && handler != nullptr) {
        const std::wstring& element_name = std::get<std::wstring>(value);
        const std::wstring range_name = handler->rangeName();
        // A name with a NUL, or longer than any element name, would be looked up cut and could
        // find another element.
        if (const std::size_t at = nul_position(element_name); at != std::wstring::npos) {
          throw OrmixPyException(ErrorReason::kTextContainsNul,
                                 "[add_value] Element name '" + text_start(element_name) + "' for identifier " +
                                     quoted(name) + " contains a NUL character at position " + std::to_string(at));
        }
        if (trimmed_length(element_name) > kMaxElementNameLength) {
          throw OrmixPyException(ErrorReason::kTextTooLong,
                                 "[add_value] Element name '" + text_start(element_name) + "' for identifier " +
                                     quoted(name) + " has " + std::to_string(trimmed_length(element_name)) +
                                     " characters; element names of set " + wide_to_utf8(range_name) +
                                     " have at most " + std::to_string(kMaxElementNameLength));
        }
        range = make_handler(range_name, info.flags);
        std::wstring cleaned = element_name;
        const std::int32_t element = range->elementForName(cleaned, true);
        if (!cleaned.empty() && element == 0) {
          throw OrmixPyException(
              ErrorReason::kUnknownElement,
              "[add_value] Element '" + wide_to_utf8(element_name) + "' not found in set " + wide_to_utf8(range_name),
              {.identifier = wide_to_utf8(name),
               .element = wide_to_utf8(element_name),
               .set_name = wide_to_utf8(range_name)});
        }
        record.i = element;
      } else {
        record.i = std::get<std::int32_t>(value);
      }
      break;
    default:
      throw OrmixPyException(ErrorReason::kUnsupportedIdentifierType,
                             "[add_value] Invalid type assigned to identifier " + quoted(name));
  }

  const bool update = ormix_project::option_flag(options, "update");
  if (!update) {
    // Emptying comes before the assignment, so a tuple the host refuses would fail the call after
    // all of the identifier's data was gone: the tuple is read first, which fails the same way.
    check_tuple(*this, handle, host_tuple.data(), info.storage_type == kStorageString);
    handle_error(host->OrmixIdentifierEmpty(handle));
  }

  if (info.storage_type == kStorageString) {
    handle_error(host->OrmixValueAssign(handle, host_tuple.data(), &text_record));
  } else {
    handle_error(host->OrmixValueAssign(handle, host_tuple.data(), &record));
  }
}
