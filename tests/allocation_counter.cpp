// Counts the heap allocations one chosen thread makes, for the tests that hold a steady path to no allocation.
#include "allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// The allocator's entry points are replaced by counting ones that hand over to the C library's
// (operator new comes through malloc). The sanitizer builds bring allocators of their own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VEXMOR_TEST_SANITIZED 1
#endif
#endif
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__) && !defined(VEXMOR_TEST_SANITIZED)
#define VEXMOR_TEST_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<pthread_t> g_thread{};
std::atomic<long> g_count{0};

#ifdef VEXMOR_TEST_COUNT_ALLOCATIONS
void Note() {
  if (g_counting.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), g_thread.load(std::memory_order_relaxed)))
    g_count.fetch_add(1, std::memory_order_relaxed);
}
#endif
}  // namespace

void CountAllocationsOf(pthread_t thread) {
  g_thread.store(thread);
  g_count.store(0);
  g_counting.store(true);
}

long CountedAllocations() {
#ifdef VEXMOR_TEST_COUNT_ALLOCATIONS
  return g_count.load();
#else
  return -1;
#endif
}

#ifdef VEXMOR_TEST_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
  Note();
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  Note();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  Note();
  return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
  Note();
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif
