// The interpreter version check run by PyInit_ormixpy_cpp before anything else.
#pragma once

namespace ormixpy {

// The Python version the module is built for, "major.minor".
inline constexpr const char* kCompiledPythonVersion = "3.14";

// True when `runtime` (a Py_GetVersion() text) starts with `compiled` and the next character is
// not a decimal digit, so that "3.14.2" matches "3.14" and "3.140" does not.
bool python_version_compatible(const char* runtime, const char* compiled = kCompiledPythonVersion);

}  // namespace ormixpy
