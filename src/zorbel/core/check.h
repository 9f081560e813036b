// Failure spellings at the two kinds of boundaries that cannot return an error to our own code.
//
//  ZB_CHECK(cond): a system call that must not fail (thread, mutex or condition creation, lock,
//    unlock, join...). A failure logs the condition with its place and ends the process.
//  ZB_ASSERT(cond): a caller error that costs too much to look for in every shipped build (a
//    record shared by two threads at once). Checked like ZB_CHECK in debug and sanitizer
//    builds; compiled out of release builds.
//  ZB_HOST_CHECK_RETURN(cond, value): host misuse at an ABI boundary. A failure is logged through
//    debugLogf and the entry returns `value` (the format's error value; leave it out in a
//    function returning void). Never a crash: the host keeps running and so does the instance.
#pragma once

#include "zorbel/core/log.h"

namespace zorbel {
[[noreturn]] void fatalCheckFailed(const char* condition, const char* file, int line);
}

#define ZB_CHECK(cond)                                                         \
  do {                                                                         \
    if (__builtin_expect(!(cond), 0)) ::zorbel::fatalCheckFailed(#cond, __FILE__, __LINE__); \
  } while (0)

#if !defined(NDEBUG) || defined(ZB_ASAN) || defined(ZB_TSAN)
#define ZB_ASSERTS_ENABLED 1
#define ZB_ASSERT(cond) ZB_CHECK(cond)
#else
#define ZB_ASSERTS_ENABLED 0
#define ZB_ASSERT(cond) \
  do {                  \
  } while (0)
#endif

#define ZB_HOST_CHECK_RETURN(cond, ...)                                                  \
  do {                                                                                   \
    if (__builtin_expect(!(cond), 0)) {                                                  \
      ::zorbel::debugLogf("host misuse: %s failed (%s:%d)", #cond, __FILE__, __LINE__); \
      return __VA_ARGS__;                                                                \
    }                                                                                    \
  } while (0)
