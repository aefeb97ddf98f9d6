// How a single value (OrmixValue) crosses the binding boundary.
//
// A str (or subclass) becomes text, a float (or subclass) a double, an int (bool included) a
// signed 32-bit integer, and any other object passes through unchanged. The generic variant
// conversion cannot keep that rule: it tries the alternatives in order and lets an int satisfy the
// double before the integer is tried. An int outside the 32-bit range arrives as a double, as the
// variant conversion would give it, so that the value's own checks can report it.
#pragma once

#include "project/pybind_text.h"

#include <cstdint>
#include <string>
#include <variant>

#include "project/ormix_api.h"

namespace pybind11::detail {

template <>
struct type_caster<OrmixValue> {
  PYBIND11_TYPE_CASTER(OrmixValue, const_name("str | float | int | object"));

  bool load(handle src, bool /*convert*/) {
    if (!src) return false;
    PyObject* o = src.ptr();
    if (PyUnicode_Check(o)) {
      make_caster<std::wstring> text;
      if (!text.load(src, true)) return false;
      value = cast_op<std::wstring&&>(std::move(text));
      return true;
    }
    if (PyFloat_Check(o)) {
      value = PyFloat_AsDouble(o);
      return true;
    }
    if (PyLong_Check(o)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (overflow == 0 && v >= INT32_MIN && v <= INT32_MAX) {
        value = static_cast<std::int32_t>(v);
        return true;
      }
      const double d = PyLong_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      value = d;
      return true;
    }
    value = reinterpret_borrow<object>(src);
    return true;
  }

  static handle cast(const OrmixValue& v, return_value_policy policy, handle parent) {
    return std::visit(
        [&](const auto& alternative) {
          return make_caster<std::decay_t<decltype(alternative)>>::cast(alternative, policy, parent);
        },
        v);
  }
};

}  // namespace pybind11::detail
