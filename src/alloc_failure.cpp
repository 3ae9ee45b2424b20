// Running out of memory ends the host at once, after one line naming the size
// of the allocation that failed; nothing unwinds and no exit code is chosen.
// Linked into the host executables only, never into the libraries.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// Builds the line in a stack buffer and sends it with one write call, so reporting the failure
// asks for no more heap; std::abort then stops the process without unwinding.
[[noreturn]] void allocation_failed(std::size_t size) {
  char line[96];
  int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
  if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(n));
  std::abort();
}

void* allocate(std::size_t size, std::size_t alignment, bool may_fail) {
  // A zero-byte request still gets a distinct, non-null block, as operator new must give.
  if (size == 0) size = 1;
  for (;;) {
    void* p = nullptr;
    // Alignment 0 (the plain forms) or any alignment up to alignof(std::max_align_t) is met by
    // malloc; a larger one, say 64 where that bound is smaller, goes to posix_memalign.
    if (alignment <= alignof(std::max_align_t)) {
      p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
      p = nullptr;
    }
    if (p) return p;
    // With a new handler installed, the loop calls it and tries again, since the handler may free
    // memory or throw; without one, the nothrow forms return null and the others end the host
    // instead of throwing std::bad_alloc.
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      if (may_fail) return nullptr;
      allocation_failed(size);
    }
    handler();
  }
}

}  // namespace

// The throwing forms pass may_fail as false, so they never return null.
void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a), false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0, true); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a), true);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a), true);
}

// Every form frees with std::free, which releases blocks from malloc and posix_memalign alike, so
// the size and alignment arguments go unused.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
