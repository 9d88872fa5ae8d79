// memory.h - accounted allocation for everything the engine and the library store.
//
// Script storage must never outgrow the limit the host sets (VEK_MEMORY_LIMIT, or half
// the physical memory): every allocation of engine records, element buffers, names and
// library buffers goes through these functions, which keep a running total and end the
// process with message 0003 when an allocation would pass the limit or fails. Callers
// therefore never see a null result.
#pragma once
#include <cstddef>

void* MemAlloc(size_t size);                 // zero-filled
void* MemRealloc(void* block, size_t size);  // new bytes are not initialised
void MemFree(void* block);                   // null is allowed
char* MemStrdup(const char* text);
char* MemStrndup(const char* text, size_t length);
size_t MemInUse();
size_t MemAllocations();  // allocations and reallocations so far
void MemSetLimit(size_t bytes);              // 0: no limit
[[noreturn]] void OutOfMemory();             // BEL BEL "0003: ..." LF on stderr, exit 255
// The code the process ends with after message 0003 (255 unless an embedding program
// running many scripts in one process needs to tell this end apart).
void MemSetExhaustionExitCode(int code);
