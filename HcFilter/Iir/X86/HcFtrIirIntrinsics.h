// The x86-64 intrinsics for the lanes of the wider paths.
#pragma once

// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" register, which its own
// uninitialised-use warnings then report wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
