// Fuzz target: the import of arbitrary Arrow tables into a fixed model.
//
// The input drives a small byte reader that picks the columns (names of the model's identifiers
// and a few others, Arrow types from every column kind of the columnar layer plus some it does not
// read), the rows, the nulls, the chunking and the import options. The table goes through
// copyDataframeToOrmix, the import behind add_values_dataframe_arrow and
// multi_add_values_dataframe_arrow. The import either succeeds or raises one of the system's
// exceptions; afterwards the API object releases every handle it made (the stand-in's live
// handle count is back to zero once the project is closed) and the model still answers.
//
// The options are the import's typed record; no Python interpreter runs. Against the stand-in
// runtime found in $ORMIX_STANDIN_DIR.
#include <arrow/api.h>
#include <arrow/util/decimal.h>
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "project/model_queries.h"
#include "project/ormix_api.h"
#include "tables/table_exchange.h"
#include "values/ormix_exception.h"
#include "values/text_conversion.h"

namespace {

// The fixed model every input imports into: a read-only set, a set whose element names are
// numbers, a calendar, parameters of double, integer, string and element storage over those
// indices, two scalars, a variable, a procedure, and the empty ExposedIdentifiers set passed to
// walk_model; p starts with a value for Berlin.
const char* const kModel = R"({"name": "Exchange", "children": [
  {"kind": "set", "name": "Cities", "elements": ["Amsterdam", "Berlin", "Paris"]},
  {"kind": "set", "name": "Frozen", "elements": ["x", "y"], "readOnly": true},
  {"kind": "set", "name": "Numbers", "elements": ["1", "2", "7"]},
  {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-10", "unit": "day"},
  {"kind": "index", "name": "i", "set": "Cities"},
  {"kind": "index", "name": "j", "set": "Cities"},
  {"kind": "index", "name": "k", "set": "Frozen"},
  {"kind": "index", "name": "n", "set": "Numbers"},
  {"kind": "index", "name": "t", "set": "Days"},
  {"kind": "parameter", "name": "p", "indices": ["i"], "data": [[["Berlin"], 2.5]]},
  {"kind": "parameter", "name": "d", "indices": ["i", "j"]},
  {"kind": "parameter", "name": "cnt", "indices": ["i"], "storage": "integer"},
  {"kind": "stringParameter", "name": "lbl", "indices": ["i"]},
  {"kind": "elementParameter", "name": "hub", "indices": ["i"], "range": "Cities"},
  {"kind": "elementParameter", "name": "day", "indices": ["i"], "range": "Days"},
  {"kind": "parameter", "name": "pk", "indices": ["k"]},
  {"kind": "parameter", "name": "pn", "indices": ["n"], "storage": "integer"},
  {"kind": "parameter", "name": "pt", "indices": ["t"]},
  {"kind": "parameter", "name": "s", "indices": []},
  {"kind": "stringParameter", "name": "s_text", "indices": []},
  {"kind": "variable", "name": "flow", "indices": ["i", "j"]},
  {"kind": "procedure", "name": "Noop"},
  {"kind": "set", "name": "ExposedIdentifiers", "elements": []}
]})";

// Column names: each index and identifier of the model, its sets, the procedure, a name the model
// lacks, the empty name, and i with a trailing blank.
const char* const kColumnNames[] = {"i",      "j",       "k",    "n",    "t",       "p", "d",      "cnt",  "lbl",
                                    "hub",    "day",     "pk",   "pn",   "pt",      "s", "s_text", "flow", "Cities",
                                    "Frozen", "Numbers", "Days", "Noop", "Unknown", "",  "i "};
// Cell texts: element names and ones no set holds, a padded name, the empty text, numbers, a day
// in the calendar, a boolean word, accented UTF-8, a text with an embedded NUL, and a tab.
const char* const kTexts[] = {
    "Amsterdam", "Berlin", "Paris",      "Rome", " Berlin ",          "",     "x", "y", "z", "1", "2", "7",
    "1.5",       "-3",     "2024-01-03", "true", "\xC3\xA9t\xC3\xA9", "a\0b", "\t"};

// Reads the fuzzer's bytes as small choices; past the end every read gives 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Past the end of the input every read gives 0, so any input, even an empty one, builds a
  // complete table and options.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // below(40) on byte 85 gives 5; n of 0 gives 0 without reading a byte.
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : byte() % n; }
  bool flag() { return byte() & 1; }
  // Big-endian from the next eight bytes; past the end zeros fill the low bytes, so a single
  // remaining 0x01 gives 0x0100000000000000.
  std::int64_t int64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return static_cast<std::int64_t>(v);
  }
  // Mostly small numbers, sometimes any 64-bit pattern.
  std::int64_t number() {
    const std::uint8_t b = byte();
    // Bytes below 200 give -2 to 9 (13 gives -1); any other byte is followed by a full 64-bit
    // read.
    if (b < 200) return static_cast<std::int64_t>(b % 12) - 2;
    return int64();
  }
  std::string text() {
    const std::uint8_t b = byte();
    if (b < 224) {
      const char* t = kTexts[b % std::size(kTexts)];
      // A length count that stops at the NUL would cut the "a\0b" entry to 1, so that entry gets
      // its full length of 3.
      return std::string(t, t[0] == 'a' && t[1] == '\0' ? 3 : std::char_traits<char>::length(t));
    }
    // Any characters, encoded as valid UTF-8 as every Arrow string column must be.
    std::wstring out;
    // Zero to eleven characters, each from one byte.
    for (std::uint32_t n = below(12); n > 0; --n) {
      const std::uint8_t c = byte();
      // ASCII bytes stay as they are, 0x80 to 0xBF map to 0x80 + 7c (0x80 gives 0x400, 0xBF gives
      // 0x5B9), and 0xC0 and above go past the 16-bit range at 0x1F000 + c; no result falls among
      // the surrogates, so the UTF-8 stays valid.
      out += static_cast<wchar_t>(c < 0x80 ? c : c < 0xC0 ? 0x80 + c * 7 : 0x1F000 + c);
    }
    return wide_to_utf8(out);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::shared_ptr<arrow::DataType> pickType(Bytes& in) {
  // Cases 0 to 20 name one type each; 21, the only value left, splits between a list of int32 and
  // a dictionary of strings on one more byte.
  switch (in.below(22)) {
    case 0: return arrow::float64();
    case 1: return arrow::int32();
    case 2: return arrow::boolean();
    case 3: return arrow::utf8();
    case 4: return arrow::timestamp(arrow::TimeUnit::SECOND);
    case 5: return arrow::timestamp(arrow::TimeUnit::MILLI);
    case 6: return arrow::timestamp(arrow::TimeUnit::MICRO, "UTC");
    case 7: return arrow::timestamp(arrow::TimeUnit::NANO);
    case 8: return arrow::large_utf8();
    case 9: return arrow::int8();
    case 10: return arrow::int16();
    case 11: return arrow::int64();
    case 12: return arrow::uint8();
    case 13: return arrow::uint16();
    case 14: return arrow::uint32();
    case 15: return arrow::uint64();
    case 16: return arrow::float32();
    case 17: return arrow::date32();
    case 18: return arrow::date64();
    case 19:
      // Precision 1 to 38, scale 0 to 9.
      return arrow::decimal128(static_cast<std::int32_t>(1 + in.below(38)), static_cast<std::int32_t>(in.below(10)));
    case 20: return arrow::null();
    default: return in.flag() ? arrow::list(arrow::int32()) : arrow::dictionary(arrow::int32(), arrow::utf8());
  }
}

// Every Arrow call here must succeed for any choice of bytes; a failing status aborts like any
// other broken check.
#define FUZZ_OK(expr) FUZZ_CHECK((expr).ok())

// One chunk of `rows` cells of `type`.
std::shared_ptr<arrow::Array> makeChunk(Bytes& in, const std::shared_ptr<arrow::DataType>& type, std::int64_t rows) {
  std::unique_ptr<arrow::ArrayBuilder> builder;
  // A dictionary chunk is made from two arrays rather than one builder: a dictionary of rows texts
  // and int32 indices into it.
  if (type->id() == arrow::Type::DICTIONARY) {
    arrow::StringBuilder values;
    for (std::int64_t r = 0; r < rows; ++r) FUZZ_OK(values.Append(in.text()));
    auto dictionary = values.Finish().ValueOrDie();
    arrow::Int32Builder indices;
    for (std::int64_t r = 0; r < rows; ++r) {
      // One index in four is null.
      if (in.below(4) == 0) {
        FUZZ_OK(indices.AppendNull());
      } else {
        // An index below rows always points into the dictionary, which has rows entries; with zero
        // rows no index is drawn.
        FUZZ_OK(indices.Append(static_cast<std::int32_t>(in.below(static_cast<std::uint32_t>(rows)))));
      }
    }
    return arrow::DictionaryArray::FromArrays(type, indices.Finish().ValueOrDie(), dictionary).ValueOrDie();
  }
  FUZZ_OK(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder));
  for (std::int64_t r = 0; r < rows; ++r) {
    // A null column holds only nulls; every other cell is null one time in five.
    if (type->id() == arrow::Type::NA || in.below(5) == 0) {
      FUZZ_OK(builder->AppendNull());
      continue;
    }
    // Drawn for every non-null cell, even where the type then reads its own bytes, as strings do.
    const std::int64_t v = in.number();
    switch (type->id()) {
      case arrow::Type::DOUBLE: {
        const double specials[] = {0.5,
                                   -1e300,
                                   std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   2147483647.6,
                                   -2147483648.6};
        // On a set flag the cell is a special: infinity, NaN, a huge negative, or a value just
        // beyond the 32-bit integer range, e.g. 2147483647.6 rounds to 2147483648.
        const double d = in.flag() ? specials[in.below(6)] : static_cast<double>(v) / 2;
        FUZZ_OK(static_cast<arrow::DoubleBuilder&>(*builder).Append(d));
        break;
      }
      case arrow::Type::FLOAT:
        FUZZ_OK(static_cast<arrow::FloatBuilder&>(*builder).Append(static_cast<float>(v) / 4));
        break;
      case arrow::Type::INT32:
        // Narrowing casts keep the low bits, so a 64-bit pattern wraps into the column's range.
        FUZZ_OK(static_cast<arrow::Int32Builder&>(*builder).Append(static_cast<std::int32_t>(v)));
        break;
      case arrow::Type::INT8:
        FUZZ_OK(static_cast<arrow::Int8Builder&>(*builder).Append(static_cast<std::int8_t>(v)));
        break;
      case arrow::Type::INT16:
        FUZZ_OK(static_cast<arrow::Int16Builder&>(*builder).Append(static_cast<std::int16_t>(v)));
        break;
      case arrow::Type::INT64: FUZZ_OK(static_cast<arrow::Int64Builder&>(*builder).Append(v)); break;
      case arrow::Type::UINT8:
        FUZZ_OK(static_cast<arrow::UInt8Builder&>(*builder).Append(static_cast<std::uint8_t>(v)));
        break;
      case arrow::Type::UINT16:
        FUZZ_OK(static_cast<arrow::UInt16Builder&>(*builder).Append(static_cast<std::uint16_t>(v)));
        break;
      case arrow::Type::UINT32:
        FUZZ_OK(static_cast<arrow::UInt32Builder&>(*builder).Append(static_cast<std::uint32_t>(v)));
        break;
      case arrow::Type::UINT64:
        FUZZ_OK(static_cast<arrow::UInt64Builder&>(*builder).Append(static_cast<std::uint64_t>(v)));
        break;
      case arrow::Type::BOOL: FUZZ_OK(static_cast<arrow::BooleanBuilder&>(*builder).Append((v & 1) != 0)); break;
      case arrow::Type::STRING: FUZZ_OK(static_cast<arrow::StringBuilder&>(*builder).Append(in.text())); break;
      case arrow::Type::LARGE_STRING:
        FUZZ_OK(static_cast<arrow::LargeStringBuilder&>(*builder).Append(in.text()));
        break;
      case arrow::Type::TIMESTAMP: {
        // Around the model's calendar (2024-01-01 is 1704067200 s) or anywhere.
        const auto& unit = static_cast<const arrow::TimestampType&>(*type).unit();
        // Units per second, e.g. 1000 for milliseconds.
        const std::int64_t scale = unit == arrow::TimeUnit::SECOND  ? 1
                                   : unit == arrow::TimeUnit::MILLI ? 1000
                                   : unit == arrow::TimeUnit::MICRO ? 1000000
                                                                    : 1000000000;
        // v % 64 runs from -63 to 63, so t lands within about two months either side of 2024-01-01
        // at midnight; v = 2 gives 1704240000 s, 2024-01-03.
        const std::int64_t t = in.flag() ? (1704067200 + (v % 64) * 86400) * scale : in.int64();
        FUZZ_OK(static_cast<arrow::TimestampBuilder&>(*builder).Append(t));
        break;
      }
      case arrow::Type::DATE32:
        // 19723 is 1704067200 / 86400, the day number of 2024-01-01; a full 64-bit pattern is
        // truncated to 32 bits.
        FUZZ_OK(static_cast<arrow::Date32Builder&>(*builder).Append(
            static_cast<std::int32_t>(in.flag() ? 19723 + v % 64 : in.int64())));
        break;
      case arrow::Type::DATE64:
        FUZZ_OK(static_cast<arrow::Date64Builder&>(*builder).Append(
            (in.flag() ? 19723 + v % 64 : in.int64() / 86400000) * 86400000));
        break;
      case arrow::Type::DECIMAL128: {
        const auto& decimal = static_cast<const arrow::Decimal128Type&>(*type);
        // v is the unscaled integer, so with scale 2 a value of 7 reads as 0.07.
        arrow::Decimal128 value(v);
        // Keep the value within the precision, as Arrow requires of valid arrays.
        if (!value.FitsInPrecision(decimal.precision())) value = arrow::Decimal128(0);
        FUZZ_OK(static_cast<arrow::Decimal128Builder&>(*builder).Append(value));
        break;
      }
      case arrow::Type::LIST: {
        // Each list cell holds exactly one int32.
        auto& list = static_cast<arrow::ListBuilder&>(*builder);
        FUZZ_OK(list.Append());
        FUZZ_OK(static_cast<arrow::Int32Builder&>(*list.value_builder()).Append(static_cast<std::int32_t>(v)));
        break;
      }
      default: FUZZ_OK(builder->AppendNull());
    }
  }
  std::shared_ptr<arrow::Array> array;
  FUZZ_OK(builder->Finish(&array));
  return array;
}

std::shared_ptr<arrow::Table> makeTable(Bytes& in) {
  // Zero to six columns and zero to 39 rows.
  const std::uint32_t columns = in.below(7);
  const std::int64_t rows = in.below(40);
  std::vector<std::int64_t> chunks;  // row counts of the chunks, adding up to rows
  for (std::int64_t left = rows; left > 0;) {
    // On a set flag the rest of the rows go into one chunk, otherwise 1 to 8 rows: 10 rows may
    // split as 3 and then, on a flag, 7.
    const std::int64_t n = in.flag() ? left : std::min<std::int64_t>(left, 1 + in.below(8));
    chunks.push_back(n);
    left -= n;
  }
  // A zero-row chunk is added when there are no rows, so every column has a chunk, and one time in
  // four otherwise.
  if (chunks.empty() || in.below(4) == 0) chunks.push_back(0);  // empty chunks are valid too
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector data;
  for (std::uint32_t c = 0; c < columns; ++c) {
    // One name in sixteen is free text; names may repeat, giving duplicate columns.
    const std::string name = in.below(16) == 0 ? in.text() : kColumnNames[in.below(std::size(kColumnNames))];
    const auto type = pickType(in);
    arrow::ArrayVector arrays;
    // All columns share one chunk layout, so their chunk boundaries line up.
    for (const std::int64_t n : chunks) arrays.push_back(makeChunk(in, type, n));
    fields.push_back(arrow::field(name, type));
    data.push_back(std::make_shared<arrow::ChunkedArray>(arrays, type));
  }
  // The row count is passed explicitly, so a table with no columns still has rows rows.
  return arrow::Table::Make(arrow::schema(fields), data, rows);
}

ormix_tables::ExchangeOptions makeOptions(Bytes& in) {
  using ormix_tables::ExtendType;
  ormix_tables::ExchangeOptions options = ormix_tables::ExchangeOptions::Defaults();
  // The first byte is a mask of the options to change; bits 1, 2, 4, 8 and 16 read further bytes,
  // while 32, 64 and 128 each set one fixed choice.
  const std::uint8_t which = in.byte();
  if (which & 1) options.update = in.flag();
  if (which & 2) {
    // Extend is listed twice, so it comes up for half of the byte values.
    const ExtendType kinds[] = {ExtendType::Extend, ExtendType::Filter, ExtendType::Error, ExtendType::Extend};
    options.extendType = kinds[in.below(4)];
  }
  if (which & 4)
    options.validationType = in.flag() ? ormix_tables::ValidationType::Skip : ormix_tables::ValidationType::Error;
  if (which & 8) options.writeDefaults = in.flag();
  if (which & 32) options.nulls = ormix_tables::NullCells::Error;
  if (which & 64) options.duplicates = ormix_tables::DuplicateRows::Error;
  if (which & 128) options.integers = ormix_tables::IntegerValues::Exact;
  if (which & 16) {
    // One to three pairs, both sides drawn from the column names, so a mapping may name a missing
    // column or something that is no identifier.
    for (std::uint32_t n = 1 + in.below(3); n > 0; --n) {
      const char* column = kColumnNames[in.below(std::size(kColumnNames))];
      const char* identifier = kColumnNames[in.below(std::size(kColumnNames))];
      options.mapping.add(utf8_to_wide(column), utf8_to_wide(identifier));
    }
  }
  return options;
}

int (*liveHandles)(int) = nullptr;
std::string standinDir;

}  // namespace

// Runs once before any input: unless ORMIX_STANDIN_DIR names a non-empty folder it exits with
// status 2.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("ORMIX_STANDIN_DIR");
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr, "fuzz_table_import: set ORMIX_STANDIN_DIR to the folder of the stand-in runtime\n");
    std::exit(2);
  }
  standinDir = dir;
  // The same library file that the API object loads, so the count is of its handles.
  void* lib = dlopen((standinDir + "/libormix3.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  FUZZ_CHECK(lib != nullptr);
  liveHandles = reinterpret_cast<int (*)(int)>(dlsym(lib, "standin_live_handles"));
  FUZZ_CHECK(liveHandles != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  // The table is drawn first and the options from the bytes left, so the same input always yields
  // the same pair.
  const std::shared_ptr<arrow::Table> table = makeTable(in);
  // A table that fails ValidateFull points at the builders here, not at the import, so its Arrow
  // message is printed before the run aborts.
  if (const arrow::Status valid = table->ValidateFull(); !valid.ok()) {
    std::fprintf(stderr, "fuzz_table_import: invalid table: %s\n", valid.ToString().c_str());
    FUZZ_CHECK(valid.ok());
  }
  const ormix_tables::ExchangeOptions options = makeOptions(in);
  // Widening byte by byte is exact because kModel is plain ASCII.
  const std::wstring text(kModel, kModel + std::char_traits<char>::length(kModel));
  OrmixAPI api(standinDir, text, false);
  // The baseline is taken after the API object opened the project, so only handles made from here
  // on must be gone at the end.
  const int opened = liveHandles(-1);
  // Handles made while walking the model count too, so they must also be released before the final
  // comparison.
  api.walk_model(0, L"ExposedIdentifiers");
  try {
    // Any other exception type escapes this handler and libFuzzer reports it as a crash.
    ormix_tables::copyDataframeToOrmix(api, table, options);
  } catch (const OrmixException& e) {
    // Whatever fails must say why: an empty message breaks the check.
    FUZZ_CHECK(e.what()[0] != '\0');
  } catch (const std::runtime_error& e) {
    // Text cells that are no numbers: RuntimeError in Python.
    FUZZ_CHECK(e.what()[0] != '\0');
  }
  // The model still answers after a failed import, and the import left no handle behind.
  FUZZ_CHECK(ormix_project::value_count(api, L"Cities") >= 3);
  // Releases the handles the API object keeps per identifier, which the comparison with the
  // baseline below requires.
  api.clear_identifier_info_map();
  FUZZ_CHECK(liveHandles(-1) == opened);
  return 0;
}
