// A harness stops with FUZZ_CHECK when an input breaks a promise of the code under test;
// libFuzzer then keeps the input like the one of any crash.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzzCheckFailed(const char* file, int line, const char* condition,
                                         const char* what) {
    std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", file, line, condition, what);
    std::abort();
}

#define FUZZ_CHECK(condition, what)                                  \
    do {                                                             \
        if (!(condition)) {                                          \
            fuzzCheckFailed(__FILE__, __LINE__, #condition, (what)); \
        }                                                            \
    } while (false)
