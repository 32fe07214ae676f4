// A limit on threads, as a system at its limit on threads or processes has: the next starts the
// test asks to refuse fail with EAGAIN. Included by one source file of a test program, this
// pthread_create comes before the C library's for every caller in the process (std::thread too).
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace test {
// How many of the next thread starts are refused.
inline std::atomic<int> g_refuseThreads{0};
}  // namespace test

extern "C" int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  for (int n = test::g_refuseThreads.load(); n > 0;)
    if (test::g_refuseThreads.compare_exchange_weak(n, n - 1)) return EAGAIN;
  return real(t, a, f, arg);
}
