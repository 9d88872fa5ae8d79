// memory.cpp - accounted allocation: the single way engine and library storage is
// obtained.
//
// Every block carries a small header with its size, so MemFree and MemRealloc keep the
// running total exact without the caller remembering sizes. An allocation that would
// take the total past the host's limit is treated exactly like a failing malloc: the
// run cannot continue, so the process ends with message 0003 instead of returning null.
#include "engine/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef VEK_MEM_POISON
#include <sanitizer/lsan_interface.h>
#endif

struct MemAccount {
  std::atomic<size_t> InUse{0};
  std::atomic<size_t> Allocations{0};  // calls that took memory from the system
  std::atomic<size_t> Limit{0};        // an engine's 0: the process's limit
  std::atomic<bool> Closed{false};     // its engine has ended; freed with its last block
};

namespace {

// The header keeps the payload aligned as malloc would, and names the account the
// block is charged to, so a block freed after its engine changed hands (or ended)
// still leaves the right total.
struct alignas(std::max_align_t) BlockHeader {
  size_t Size;
  MemAccount* Account;
};
constexpr size_t HEADER = sizeof(BlockHeader);

// Requests beyond this are never satisfiable and would only upset the allocator.
constexpr size_t MAX_BLOCK = (SIZE_MAX >> 2) - HEADER;

// Blocks taken while no engine runs on the thread (start-up, the host's own records).
MemAccount g_process;
thread_local MemAccount* t_account = nullptr;
int g_exhaustionExit = 255;

MemAccount* Current() { return t_account ? t_account : &g_process; }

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

// True when growing the account's total by `grow` bytes stays within its limit.
bool Fits(const MemAccount* account, size_t grow) {
  if (grow > MAX_BLOCK) return false;
  size_t limit = account->Limit.load(std::memory_order_relaxed);
  if (limit == 0 && account != &g_process) limit = g_process.Limit.load(std::memory_order_relaxed);
  if (limit == 0) return true;
  size_t used = account->InUse.load(std::memory_order_relaxed);
  return used <= limit && grow <= limit - used;
}

void Uncharge(MemAccount* account, size_t bytes) {
  size_t before = account->InUse.fetch_sub(bytes, std::memory_order_relaxed);
  if (before == bytes && account->Closed.load(std::memory_order_relaxed)) delete account;
}

}  // namespace

[[noreturn]] void OutOfMemory() {
  fprintf(stderr, "\a\a%s\n", MessageText(E0003));
  fflush(stderr);
  // Output the script already produced must not be lost; destructors of static state
  // are skipped because the engine may be in the middle of changing it.
  fflush(nullptr);
  std::_Exit(g_exhaustionExit);
}

namespace {

constexpr size_t SMALL_CLEARED = 512;

// The account a new block of size bytes is charged to, and its cost: the process ends
// with 0003 when the block would pass the account's limit. Inlined, since every
// allocation passes here.
[[gnu::always_inline]] inline MemAccount* Reserve(size_t size, size_t* cost) {
  if (size > MAX_BLOCK) OutOfMemory();
  MemAccount* account = Current();
  *cost = Cost(size);
  if (!Fits(account, *cost)) OutOfMemory();
  return account;
}

[[gnu::always_inline]] inline void Charge(MemAccount* account, size_t cost) {
  account->Allocations.fetch_add(1, std::memory_order_relaxed);
  account->InUse.fetch_add(cost, std::memory_order_relaxed);
}

template <bool Clear>
void* Allocate(size_t size) {
  size_t cost;
  MemAccount* account = Reserve(size, &cost);
  // A small cleared block is cleared here: the system's calloc takes its slow path for
  // every block, while malloc takes a recently freed one of the size at once.
  bool clearHere = Clear && size <= SMALL_CLEARED;
  void* raw = Clear && !clearHere ? calloc(1, size + HEADER) : malloc(size + HEADER);
  if (!raw) OutOfMemory();
  Charge(account, cost);
  BlockHeader* h = static_cast<BlockHeader*>(raw);
  h->Size = size;
  h->Account = account;
  if (clearHere) memset(h + 1, 0, size);
  return h + 1;
}

}  // namespace

void* MemAlloc(size_t size) { return Allocate<true>(size); }

void* MemAllocUncleared(size_t size) { return Allocate<false>(size); }

void* MemRealloc(void* block, size_t size) {
  if (!block) return MemAlloc(size);
  if (size > MAX_BLOCK) OutOfMemory();
  BlockHeader* h = HeaderOf(block);
  MemAccount* account = h->Account;
  size_t old = Cost(h->Size), cost = Cost(size);
  if (cost > old && !Fits(account, cost - old)) OutOfMemory();
  void* raw = realloc(h, size + HEADER);
  if (!raw) OutOfMemory();
  account->Allocations.fetch_add(1, std::memory_order_relaxed);
  h = static_cast<BlockHeader*>(raw);
  h->Size = size;
  if (cost >= old)
    account->InUse.fetch_add(cost - old, std::memory_order_relaxed);
  else
    account->InUse.fetch_sub(old - cost, std::memory_order_relaxed);
  return h + 1;
}

void MemFree(void* block) {
  if (!block) return;
  BlockHeader* h = HeaderOf(block);
  MemAccount* account = h->Account;
  size_t cost = Cost(h->Size);
  free(h);
  Uncharge(account, cost);
}

void* MemAllocAligned(size_t size, size_t align, MemAccount** charged) {
  size_t cost;
  MemAccount* account = Reserve(size, &cost);
  void* block = nullptr;
  if (posix_memalign(&block, align, size) != 0 || !block) OutOfMemory();
  Charge(account, cost);
  *charged = account;
  return block;
}

void MemFreeAligned(void* block, size_t size, MemAccount* account) {
  if (!block) return;
  free(block);
  Uncharge(account, Cost(size));
}

size_t MemCost(size_t size) { return Cost(size); }

namespace {
std::atomic<bool> g_ending{false};
}

bool MemEnding() { return g_ending.load(std::memory_order_relaxed); }

void MemSetEnding() { g_ending.store(true, std::memory_order_relaxed); }

void MemKeep(void* block) {
#ifdef VEK_MEM_POISON
  if (block) __lsan_ignore_object(HeaderOf(block));
#else
  (void)block;
#endif
}

void MemExpect(uint64_t records, size_t bytesEach) {
  if (records == 0 || bytesEach == 0) return;
  if (records > MAX_BLOCK / bytesEach || !Fits(Current(), size_t(records) * bytesEach)) OutOfMemory();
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

size_t MemInUse() { return Current()->InUse.load(std::memory_order_relaxed); }

size_t MemAllocations() { return Current()->Allocations.load(std::memory_order_relaxed); }

void MemSetLimit(size_t bytes) { Current()->Limit.store(bytes, std::memory_order_relaxed); }

void MemSetExhaustionExitCode(int code) { g_exhaustionExit = code; }

MemAccount* MemAccountCreate() { return new MemAccount(); }

void MemAccountClose(MemAccount* account) {
  if (!account) return;
  if (t_account == account) t_account = nullptr;
  account->Closed.store(true, std::memory_order_relaxed);
  if (account->InUse.load(std::memory_order_relaxed) == 0) delete account;
}

MemAccount* MemAccountUse(MemAccount* account) {
  MemAccount* previous = t_account;
  t_account = account;
  return previous;
}
