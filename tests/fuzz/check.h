#pragma once
// What a fuzz target asserts: a broken property is reported like a crash,
// so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                         \
  do {                                                                 \
    if (!(cond)) {                                                     \
      std::fprintf(stderr, "[fuzz] property broken: %s\n", what);      \
      std::abort();                                                    \
    }                                                                  \
  } while (0)
