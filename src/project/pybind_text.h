// pybind11 for the module's sources, with wide text (std::wstring, std::wstring_view) crossing
// the binding boundary exactly.
//
// Wide text is UTF-32 in the machine's byte order. pybind11's own conversion decodes it as
// "UTF-32" without a byte order, which reads a leading U+FEFF as a byte-order mark and drops it:
// a value, an element or an identifier name starting with that character would lose it. The
// casters here copy code points as they are and decode in the machine's byte order, so that no
// byte-order mark is read, added or removed; like pybind11's, they refuse a str holding a lone
// surrogate (it has no UTF-32 form).
//
// Every source of the module that includes pybind11 includes it through this header, first: the
// specialisations below must be seen wherever a wide text is converted, or another translation unit
// would use pybind11's conversion (tests/python/test_layers.py checks the includes).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ormix_project {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr int kWideByteOrder = 1;
#else
inline constexpr int kWideByteOrder = -1;
#endif

// A new reference to the str of `size` wide characters at `data`, or null with a Python error set
// (a code point that is no character). A leading U+FEFF stays.
inline PyObject* wide_text_to_str(const wchar_t* data, std::size_t size) {
  int order = kWideByteOrder;
  return PyUnicode_DecodeUTF32(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size * sizeof(wchar_t)),
                               nullptr, &order);
}

}  // namespace ormix_project

namespace pybind11::detail {

// The conversion of std::wstring and std::wstring_view (IsView: the view points into an encoded
// copy that lives as long as the call that loaded it).
template <class Text, bool IsView>
struct wide_text_caster {
  PYBIND11_TYPE_CASTER(Text, const_name("str"));

  bool load(handle src, bool /*convert*/) {
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    // The code points are copied as they are (wide text is UTF-32), into a bytes object that a
    // view can point into: no codec is looked up and no byte-order mark is read or added.
    const Py_ssize_t length = PyUnicode_GET_LENGTH(src.ptr());
    auto copy = reinterpret_steal<object>(
        PyBytes_FromStringAndSize(nullptr, (length + 1) * static_cast<Py_ssize_t>(sizeof(wchar_t))));
    if (!copy) {
      PyErr_Clear();
      return false;
    }
    auto* data = reinterpret_cast<wchar_t*>(PyBytes_AS_STRING(copy.ptr()));
    if (PyUnicode_AsWideChar(src.ptr(), data, length + 1) != length) {
      PyErr_Clear();
      return false;
    }
    // A lone surrogate has no UTF-32 form: refused, as pybind11's own conversion refuses it. A
    // str of one-byte characters holds none.
    if (PyUnicode_KIND(src.ptr()) != PyUnicode_1BYTE_KIND) {
      for (Py_ssize_t i = 0; i < length; ++i) {
        if (data[i] >= 0xD800 && data[i] <= 0xDFFF) return false;
      }
    }
    value = Text(data, static_cast<std::size_t>(length));
    if constexpr (IsView) loader_life_support::add_patient(copy);
    return true;
  }

  static handle cast(const Text& src, return_value_policy /*policy*/, handle /*parent*/) {
    PyObject* made = ormix_project::wide_text_to_str(src.data(), src.size());
    if (made == nullptr) throw error_already_set();
    return made;
  }
};

template <>
struct type_caster<std::wstring> : wide_text_caster<std::wstring, false> {};
template <>
struct type_caster<std::wstring_view> : wide_text_caster<std::wstring_view, true> {};

}  // namespace pybind11::detail
