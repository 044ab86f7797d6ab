/*
 * Gives the fuzz targets a single assertion that prints the place and text of the failed condition
 * to stderr, then aborts, even when NDEBUG is defined.
 */
#pragma once
// A failed property ends the run with a message, so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

// The condition is evaluated once, and do/while (0) makes the macro one statement, so an unbraced
// if with FUZZ_CHECK(x); before its else still parses.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
