#pragma once

// For loops over arrays that do not overlap: a version for processors with
// AVX2 (eight floats at a time) beside the plain one, chosen when the
// program starts. Not under the sanitizers: the choice is made while the
// program is being linked, before their run-time is ready for instrumented
// code (the thread sanitizer's crashes the program before main). GCC names
// them with macros, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_PLAIN_LOOPS_ONLY
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_PLAIN_LOOPS_ONLY
#endif
#endif

#ifdef ZEL_PLAIN_LOOPS_ONLY
#define ZEL_WIDE_LOOP
#else
#define ZEL_WIDE_LOOP __attribute__((target_clones("avx2", "default")))
#endif
