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

void* MemAlloc(size_t size);                 // zero-filled
void* MemRealloc(void* block, size_t size);  // new bytes are not initialised
void MemFree(void* block);                   // null is allowed
char* MemStrdup(const char* text);
char* MemStrndup(const char* text, size_t length);
// What an allocation of size bytes costs against the limit, allocator overhead included.
size_t MemCost(size_t size);
// Ends the process as running out of memory does when `records` records costing
// bytesEach (sums of MemCost) would not fit, before the first of them is made: growth
// by millions of records fails at once instead of after minutes of work.
void MemExpect(uint64_t records, size_t bytesEach);
size_t MemInUse();
size_t MemAllocations();  // allocations and reallocations so far
void MemSetLimit(size_t bytes);              // 0: no limit
[[noreturn]] void OutOfMemory();             // BEL BEL "0003: ..." LF on stderr, exit 255
// The code the process ends with after message 0003 (255 unless an embedding program
// running many scripts in one process needs to tell this end apart).
void MemSetExhaustionExitCode(int code);
