// A stand-in host library for the host layer's own tests: every exported entry point records its
// symbol and its arguments (as 64-bit words) in a journal and returns a scripted result.
//
// Built in several flavours from recording_host.cc (see CMakeLists.txt): the 3.14 generation with
// W and A names, the 3.13 generation with plain names (wide or narrow text), a companion library
// that exports only DLLGetRelaymux, and a 3.14 library that lacks OrmixAttributeName.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

// The journal API, exported by every flavour. Tests reach it with dlsym on the library's handle.
extern "C" {
using recorder_reset_fn = void (*)();
using recorder_set_result_fn = void (*)(long long result);      // returned by the next calls
using recorder_set_message_fn = void (*)(const char* message);  // OrmixAPILastError's text
using recorder_count_fn = int (*)();                            // journal entries
using recorder_symbol_fn = const char* (*)(int entry);
using recorder_arg_count_fn = int (*)(int entry);
using recorder_arg_fn = std::uint64_t (*)(int entry, int index);
}

// One argument as the journal keeps it: integers sign-extended, pointers by address, doubles by
// their bits.
template <class T>
std::uint64_t recorderWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<std::uintptr_t>(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<std::uint64_t>(value);
  } else {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
  }
}
