#pragma once
// A failed property stops the target with the expression that failed, so a
// crash report says which one without a debugger.
#include <cstdio>
#include <cstdlib>

#define OX_FUZZ_CHECK(condition)                                                                        \
    do {                                                                                                \
        if (!(condition)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);         \
            std::abort();                                                                               \
        }                                                                                               \
    } while (false)
