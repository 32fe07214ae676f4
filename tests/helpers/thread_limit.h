// A limit on threads, as a system at its limit on threads or processes has: the next starts of the
// program's own threads (std::thread) that the test asks to refuse fail with EAGAIN. Included by
// one source file of a test program, this pthread_create comes before the C library's for every
// caller in the process. The toolkit's own threads (the painter's pool workers, started whenever
// a paint first needs them) are left alone: which start comes next would otherwise be a race, and
// a pool that loses a worker waits for it for ever.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace test {
// How many of the next thread starts are refused.
inline std::atomic<int> g_refuseThreads{0};

// Whether a thread start routine is std::thread's, which lives in the C++ library.
inline bool IsStdThreadStart(void* (*f)(void*)) {
  Dl_info info;
  return dladdr(reinterpret_cast<void*>(f), &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "libstdc++") != nullptr;
}
}  // namespace test

extern "C" int pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  for (int n = test::g_refuseThreads.load(); n > 0 && test::IsStdThreadStart(f);)
    if (test::g_refuseThreads.compare_exchange_weak(n, n - 1)) return EAGAIN;
  return real(t, a, f, arg);
}
