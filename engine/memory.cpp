// memory.cpp - accounted allocation: the single way engine and library storage is
// obtained.
//
// Every block carries a small header with its size, so MemFree and MemRealloc keep the
// running total exact without the caller remembering sizes. An allocation that would
// take the total past the host's limit is treated exactly like a failing malloc: the
// run cannot continue, so the process ends with message 0003 instead of returning null.
#include "memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The header keeps the payload aligned as malloc would.
struct alignas(std::max_align_t) BlockHeader {
  size_t Size;
};
constexpr size_t HEADER = sizeof(BlockHeader);

// Requests beyond this are never satisfiable and would only upset the allocator.
constexpr size_t MAX_BLOCK = (SIZE_MAX >> 2) - HEADER;

size_t g_inUse = 0;
size_t g_allocations = 0;  // calls that took memory from the system
size_t g_limit = 0;
int g_exhaustionExit = 255;

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// What the system allocator really takes for a block of `size` payload bytes: the
// header, the allocator's own size word, rounding to 16 bytes with a smallest chunk of
// 32, and whole pages for the large blocks it maps on their own. Counting this instead
// of the payload keeps the limit true for scripts made of many small records.
size_t Cost(size_t size) {
  size_t n = size + HEADER + sizeof(size_t);
  n = (n + 15) & ~size_t(15);
  if (n < 32) n = 32;
  if (n >= (size_t(128) << 10)) n = (n + 4095) & ~size_t(4095);
  return n;
}

// True when growing the total by `grow` bytes stays within the limit.
bool Fits(size_t grow) {
  if (grow > MAX_BLOCK) return false;
  if (g_limit == 0) return true;
  return g_inUse <= g_limit && grow <= g_limit - g_inUse;
}

}  // namespace

[[noreturn]] void OutOfMemory() {
  fputs("\a\a0003: Insufficient Memory to continue operation.\n", stderr);
  fflush(stderr);
  // Output the script already produced must not be lost; destructors of static state
  // are skipped because the engine may be in the middle of changing it.
  fflush(nullptr);
  std::_Exit(g_exhaustionExit);
}

void* MemAlloc(size_t size) {
  if (size > MAX_BLOCK) OutOfMemory();
  size_t cost = Cost(size);
  if (!Fits(cost)) OutOfMemory();
  void* raw = calloc(1, size + HEADER);
  if (!raw) OutOfMemory();
  g_allocations++;
  BlockHeader* h = static_cast<BlockHeader*>(raw);
  h->Size = size;
  g_inUse += cost;
  return h + 1;
}

void* MemRealloc(void* block, size_t size) {
  if (!block) return MemAlloc(size);
  if (size > MAX_BLOCK) OutOfMemory();
  BlockHeader* h = HeaderOf(block);
  size_t old = Cost(h->Size), cost = Cost(size);
  if (cost > old && !Fits(cost - old)) OutOfMemory();
  void* raw = realloc(h, size + HEADER);
  if (!raw) OutOfMemory();
  g_allocations++;
  h = static_cast<BlockHeader*>(raw);
  h->Size = size;
  g_inUse = g_inUse - old + cost;
  return h + 1;
}

void MemFree(void* block) {
  if (!block) return;
  BlockHeader* h = HeaderOf(block);
  g_inUse -= Cost(h->Size);
  free(h);
}

size_t MemCost(size_t size) { return Cost(size); }

void MemExpect(uint64_t records, size_t bytesEach) {
  if (records == 0 || bytesEach == 0) return;
  if (records > MAX_BLOCK / bytesEach || !Fits(size_t(records) * bytesEach)) OutOfMemory();
}

char* MemStrdup(const char* text) {
  if (!text) text = "";
  return MemStrndup(text, strlen(text));
}

char* MemStrndup(const char* text, size_t length) {
  if (!text) length = 0;
  size_t n = length ? strnlen(text, length) : 0;
  if (n >= MAX_BLOCK) OutOfMemory();
  char* copy = static_cast<char*>(MemAlloc(n + 1));
  if (n) memcpy(copy, text, n);
  return copy;
}

size_t MemInUse() { return g_inUse; }

size_t MemAllocations() { return g_allocations; }

void MemSetLimit(size_t bytes) { g_limit = bytes; }

void MemSetExhaustionExitCode(int code) { g_exhaustionExit = code; }
