/* The counting allocator (see alloc_counter.h). glibc's own entry points do
 * the work, so nothing here allocates or needs the dynamic linker. */
#include "alloc_counter.h"

#include <stdatomic.h>
#include <stddef.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void *__libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void *block);

static __thread int role;
static atomic_int armed;
static atomic_uint_fast64_t counts[3];

void bench_alloc_role(int r) { role = r; }

void bench_alloc_arm(int on) {
  if (on)
    for (int i = 0; i < 3; i++) atomic_store(&counts[i], 0);
  atomic_store(&armed, on);
}

uint64_t bench_alloc_count(int r) { return atomic_load(&counts[r]); }

/* The replacements must be visible to the shared libraries too (operator new
 * in libstdc++ calls malloc), whatever visibility the build gives by default. */
#define REPLACEMENT __attribute__((visibility("default")))

static inline void count(void) {
  if (atomic_load_explicit(&armed, memory_order_relaxed)) atomic_fetch_add(&counts[role], 1);
}

REPLACEMENT void *malloc(size_t size) {
  count();
  return __libc_malloc(size);
}

REPLACEMENT void *calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}

REPLACEMENT void *realloc(void *block, size_t size) {
  count();
  return __libc_realloc(block, size);
}

REPLACEMENT void *memalign(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

REPLACEMENT void *aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

REPLACEMENT int posix_memalign(void **out, size_t alignment, size_t size) {
  count();
  void *p = __libc_memalign(alignment, size);
  if (!p) return 12; /* ENOMEM */
  *out = p;
  return 0;
}

REPLACEMENT void free(void *block) { __libc_free(block); }
