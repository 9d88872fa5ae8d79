// memory.h - accounted allocation for everything the engine and the library store.
//
// Script storage must never outgrow the limit the host sets (VEK_MEMORY_LIMIT, or half
// the physical memory): every allocation of engine records, element buffers, names and
// library buffers goes through these functions, which keep a running total and end the
// process with message 0003 when an allocation would pass the limit or fails. Callers
// therefore never see a null result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vek.h"

// MemAlloc (zero-filled), MemRealloc (new bytes not initialised), MemFree (null is
// allowed), MemStrdup and MemStrndup are declared in vek.h.

// As MemAlloc, for a block the caller writes in full at once: its bytes are not cleared.
void* MemAllocUncleared(size_t size);
//
// Each engine has an account of its own, with its own total and limit; blocks taken while
// no engine runs on the thread are charged to the process's account. MemExpect, MemInUse,
// MemAllocations and MemSetLimit act on the account in use on the calling thread.

// A block at a multiple of align (a power of two), for records found from their address
// by masking it. It is charged to the account in use, which MemAllocAligned gives back
// through account; MemFreeAligned takes the same size and account.
void* MemAllocAligned(size_t size, size_t align, struct MemAccount** account);
void MemFreeAligned(void* block, size_t size, struct MemAccount* account);

// What an allocation of size bytes costs against the limit, allocator overhead included.
size_t MemCost(size_t size);
// MemExpect is declared in vek.h.
size_t MemInUse();
size_t MemAllocations();  // allocations and reallocations so far
// MemSetLimit (0: no limit; outside any engine the limit of every engine without one)
// is declared in vek.h.
[[noreturn]] void OutOfMemory();  // BEL BEL "0003: ..." LF on stderr, exit 255
// The code the process ends with after message 0003 (255 unless an embedding program
// running many scripts in one process needs to tell this end apart).
void MemSetExhaustionExitCode(int code);

// Once the process is ending (EngineEndsWithProcess), what a script made is no longer
// taken apart block by block: a storage or a code whose last holder goes stays as it
// is, and the process's exit gives all the memory back at once, so the end takes no
// longer for millions of records than for one. MemKeep marks a block so left: leak
// checks count it, and all it reaches, as held on purpose.
bool MemEnding();
void MemSetEnding();
void MemKeep(void* block);

struct MemAccount;
MemAccount* MemAccountCreate();  // bound by the process's limit until given its own
// Its engine has ended: the account goes with its last block (the host may still hold
// some, such as texts the engine made for it).
void MemAccountClose(MemAccount* account);
// Charges the calling thread's later allocations to account (null: the process's);
// gives the account used before.
MemAccount* MemAccountUse(MemAccount* account);

// Records kept for reuse instead of freed (cards given back to their store) are poisoned
// in sanitizer builds, so a use after they were given back is reported as one after a
// free would be.
#if defined(__SANITIZE_ADDRESS__)
#define VEK_MEM_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_MEM_POISON 1
#endif
#endif
#ifdef VEK_MEM_POISON
#include <sanitizer/asan_interface.h>
inline void MemPoison(void* bytes, size_t size) { ASAN_POISON_MEMORY_REGION(bytes, size); }
inline void MemUnpoison(void* bytes, size_t size) { ASAN_UNPOISON_MEMORY_REGION(bytes, size); }
#else
inline void MemPoison(void*, size_t) {}
inline void MemUnpoison(void*, size_t) {}
#endif
