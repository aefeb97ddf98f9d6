// FUZZ_CHECK: a property of a fuzz target that must hold for every input. A failure prints the
// condition and aborts, which libFuzzer (and the replay driver) reports with the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition) \
  do { \
    if (!(condition)) { \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort(); \
    } \
  } while (0)
