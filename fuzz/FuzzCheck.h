#pragma once

#include <cstdio>
#include <cstdlib>

// A property the input broke: printed and aborted on, so libFuzzer keeps the input as a
// crash and the corpus replay fails with the line that names the property.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
