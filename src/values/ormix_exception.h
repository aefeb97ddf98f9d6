// The system's two exception types and the reasons they carry.
//
// OrmixException carries a host error (its code is the host's error code); OrmixPyException marks
// an error found by the system itself and always carries code 100. Each also carries a reason, a
// short name for programs ("unknown_element"), and what the error is about where the raise site
// knows it (identifier, element, set). The module turns each into the Python class of the same name
// with args == (message, code) and the reason and subject as attributes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

// Every reason: X(Name, "snake_case_name"). Host errors take the reason of their code
// (reason_for_host_code); the system's own raise sites name theirs.
#define ORMIX_ERROR_REASONS(X) \
  X(UnknownIdentifier, "unknown_identifier")                  /* a name the model or the registry lacks (host 101) */ \
  X(InvalidHandle, "invalid_handle")                          /* host 102 */ \
  X(UnknownElement, "unknown_element")                        /* an element its set lacks (host 103) */ \
  X(ReadOnlySet, "read_only_set")                             /* a set that cannot change (host 104) */ \
  X(TupleOutsideDomain, "tuple_outside_domain")               /* host 105 */ \
  X(InvalidValue, "invalid_value")                            /* host 106 */ \
  X(InvalidArgument, "invalid_argument")                      /* host 107 */ \
  X(NoProject, "no_project")                                  /* host 108 */ \
  X(ModelLoadFailed, "model_load_failed")                     /* host 109 */ \
  X(ProcedureFailed, "procedure_failed")                      /* host 110 */ \
  X(NoMoreValues, "no_more_values")                           /* host 124 */ \
  X(EndOfData, "end_of_data")                                 /* host 145 */ \
  X(NodeNotAccessible, "node_not_accessible")                 /* host 202 */ \
  X(UnknownDate, "unknown_date")                              /* a date its calendar lacks */ \
  X(ProjectClosed, "project_closed")                          /* the API object's project is no longer open */ \
  X(RuntimeNotFound, "runtime_not_found")                     /* no runtime library to attach */ \
  X(HostErrorUnreadable, "host_error_unreadable")             /* the host's last error could not be read */ \
  X(TextContainsNul, "text_contains_nul")                     /* a text or name the host would cut at a NUL */ \
  X(TextTooLong, "text_too_long")                             /* a name or text longer than its limit */ \
  X(DimensionMismatch, "dimension_mismatch")                  /* a tuple that does not fit the identifier's indices */ \
  X(IntegerOutOfRange, "integer_out_of_range")                /* a number outside the 32-bit integer range */ \
  X(UnsupportedIdentifierType, "unsupported_identifier_type") /* an identifier kind the call cannot serve */ \
  X(TooManyIndices, "too_many_indices")                       /* more indices than a tuple can hold */ \
  X(HoldsNoValues, "holds_no_values")                         /* a procedure or an identifier without data */ \
  X(NotAnIndex, "not_an_index") \
  X(NotAProcedure, "not_a_procedure") \
  X(MissingArgument, "missing_argument")              /* a required procedure argument not given */ \
  X(TooManyArguments, "too_many_arguments")           /* more procedure arguments than declared or supported */ \
  X(ArgumentType, "argument_type")                    /* a procedure argument of the wrong type */ \
  X(ModelCycle, "model_cycle")                        /* an identifier met twice in one section of the model */ \
  X(Interrupted, "interrupted")                       /* a bulk call stopped by Ctrl-C before it changed anything */ \
  X(NullValue, "null_value")                          /* a null, empty or NaN value cell refused */ \
  X(NullElement, "null_element")                      /* a null, empty or blank element cell refused */ \
  X(FractionalInteger, "fractional_integer")          /* a value with a fraction for an integer identifier */ \
  X(DuplicateTuple, "duplicate_tuple")                /* two rows for the same tuple */ \
  X(DateOutOfRange, "date_out_of_range")              /* a date-time that has no calendar date */ \
  X(UnsupportedColumnType, "unsupported_column_type") /* a column of a type the import cannot read */ \
  X(InvalidText, "invalid_text")                      /* text that is not valid Unicode (UTF-8) */ \
  X(InvalidKey, "invalid_key")                        /* a dictionary key item that names no element */ \
  X(ValueType, "value_type")                          /* a value of a type its identifier cannot take */ \
  X(MissingColumn, "missing_column")                  /* a column the call needs is not in the table */ \
  X(NamedTwice, "named_twice")                        /* an identifier named by two columns or twice in a list */ \
  X(DomainMismatch, "domain_mismatch")                /* identifiers of one table over different index domains */ \
  X(ReadOnlyIdentifier, "read_only_identifier")       /* an identifier whose values cannot change */ \
  X(NotATable, "not_a_table")                         /* an object that is no Arrow table or stream */ \
  X(ArrowError, "arrow_error")                        /* Arrow refused an operation (memory, a broken stream) */ \
  X(TableTooLarge, "table_too_large")                 /* more rows or text than one table can hold */ \
  X(WriteRefused, "write_refused")                    /* the runtime refused data once writing had begun */ \
  X(InvalidOption, "invalid_option")                  /* an option value that does not convert or is no choice */

enum class ErrorReason : std::uint8_t {
  kUnclassified,  // no reason given: None in Python
#define ORMIX_REASON_ENUM(name, text) k##name,
  ORMIX_ERROR_REASONS(ORMIX_REASON_ENUM)
#undef ORMIX_REASON_ENUM
};

// The reason's snake_case name; empty for kUnclassified.
std::string_view reason_name(ErrorReason reason);
// The reason of a host error code; kUnclassified for a code without one.
ErrorReason reason_for_host_code(std::int32_t code);

// What an error is about, where its raise site knows it; an empty field is unknown. Texts are UTF-8.
// `column` and `row` locate a cell of a table (row counted from 0; -1 when unknown). A refused cell
// gives its `value` as text, or what it holds instead of one (`cell`: "null", "NaN", "empty",
// "blank"); two rows for one tuple give the later one as `second_row` and the tuple's `elements`.
struct ErrorSubject {
  std::string identifier = {};
  std::string element = {};
  std::string set_name = {};
  std::string column = {};
  std::int64_t row = -1;
  std::string value = {};
  std::string cell = {};
  std::int64_t second_row = -1;
  std::vector<std::string> elements = {};
};

class OrmixException : public std::exception {
 public:
  // A host error: the reason follows from the code. The wide text is encoded as UTF-8; code points
  // above U+10FFFF and surrogates are dropped.
  OrmixException(std::int32_t code, const std::wstring& message);
  OrmixException(std::int32_t code, std::string message)
      : code_(code), reason_(reason_for_host_code(code)), message_(std::move(message)) {}
  OrmixException(std::int32_t code, ErrorReason reason, std::string message, ErrorSubject subject = {})
      : code_(code), reason_(reason), message_(std::move(message)), subject_(std::move(subject)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  std::int32_t code() const noexcept { return code_; }
  ErrorReason reason() const noexcept { return reason_; }
  const ErrorSubject& subject() const noexcept { return subject_; }

 private:
  std::int32_t code_;
  ErrorReason reason_;
  std::string message_;
  ErrorSubject subject_;
};

class OrmixPyException : public OrmixException {
 public:
  static constexpr std::int32_t kCode = 100;
  OrmixPyException(std::int32_t code, std::string message)
      : OrmixException(code, ErrorReason::kUnclassified, std::move(message)) {}
  explicit OrmixPyException(std::string message)
      : OrmixException(kCode, ErrorReason::kUnclassified, std::move(message)) {}
  OrmixPyException(ErrorReason reason, std::string message, ErrorSubject subject = {})
      : OrmixException(kCode, reason, std::move(message), std::move(subject)) {}
};
