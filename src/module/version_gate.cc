/*
 * Compares the interpreter's version text with the build version and accepts only the same
 * major.minor release.
 */
#include "module/version_gate.h"

#include <cstring>

namespace ormixpy {

bool python_version_compatible(const char* runtime, const char* compiled) {
  const std::size_t n = std::strlen(compiled);
  if (runtime == nullptr || std::strncmp(runtime, compiled, n) != 0) return false;
  return !(runtime[n] >= '0' && runtime[n] <= '9');
}

}  // namespace ormixpy
