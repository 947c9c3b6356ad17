#pragma once

// For loops over arrays that do not overlap: a version for processors with
// AVX2 (eight floats at a time) beside the plain one, chosen when the
// program starts. Not under the sanitizers: the choice is made while the
// program is being linked, before their run-time is ready for instrumented
// code, and the program would crash before main.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_WIDE_LOOP
#else
#define ZEL_WIDE_LOOP __attribute__((target_clones("avx2", "default")))
#endif
