// stack_platform.cpp - the large machine stack the interpreter runs on (platform.h).
//
// The stack is a reservation of its own, switched to on the calling thread itself: a
// thread of its own would cost a start, a wake-up of the waiting caller (slow on a busy
// machine) and a memory arena of its own, on every run of a short script. Sanitizer
// builds are told of each switch, so that they check the right stack.
#if defined(__APPLE__)
// The context calls are hidden on macOS unless asked for by name.
#define _XOPEN_SOURCE 700
#define _DARWIN_C_SOURCE 1
#endif
#include "platform/platform.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VEK_STACK_ANNOTATE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_STACK_ANNOTATE 1
#endif
#endif
#ifdef VEK_STACK_ANNOTATE
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

const void* g_stackLow = nullptr;

struct StackRun {
  int (*Function)(void*);
  void* Argument;
  int Result;
  volatile bool Done;  // read again after the context of the caller resumes
  ucontext_t Caller;
  ucontext_t Run;
  void* CallerFakeStack;
  const void* CallerBottom;
  size_t CallerSize;
};

// The context entry takes no pointer argument portably, so the run it starts is found
// here; each thread starts its own.
thread_local StackRun* t_starting = nullptr;

void StartSwitch([[maybe_unused]] void** fakeStack, [[maybe_unused]] const void* bottom, [[maybe_unused]] size_t size) {
#ifdef VEK_STACK_ANNOTATE
  __sanitizer_start_switch_fiber(fakeStack, bottom, size);
#endif
}

void FinishSwitch([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom,
                  [[maybe_unused]] size_t* size) {
#ifdef VEK_STACK_ANNOTATE
  __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

void RunEntry() {
  StackRun* run = t_starting;
  FinishSwitch(nullptr, &run->CallerBottom, &run->CallerSize);
  run->Result = run->Function(run->Argument);
  run->Done = true;
  // The run's stack is finished with: no fake frames of it are kept.
  StartSwitch(nullptr, run->CallerBottom, run->CallerSize);
  setcontext(&run->Caller);
}

// Runs run->Function on the stack [base, base + size); false when no context could be made.
bool RunOn(StackRun* run, char* base, size_t size) {
  if (getcontext(&run->Run) != 0) return false;
  run->Run.uc_stack.ss_sp = base;
  run->Run.uc_stack.ss_size = size;
  run->Run.uc_link = nullptr;
  makecontext(&run->Run, RunEntry, 0);
  run->Done = false;
  if (getcontext(&run->Caller) != 0) return false;
  // getcontext returns a second time when the run has ended and switched back.
  if (!run->Done) {
    t_starting = run;
    StartSwitch(&run->CallerFakeStack, base, size);
    setcontext(&run->Run);
  }
  FinishSwitch(run->CallerFakeStack, nullptr, nullptr);
  return true;
}

}  // namespace

int PlatformRunOnStack(size_t stackSize, int (*fn)(void*), void* arg, bool release) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t guard = page * 16;
  StackRun run{};
  run.Function = fn;
  run.Argument = arg;
  // The stack is reserved, not committed: only the pages a deep run touches cost
  // memory. Where the system refuses so large a reservation, a smaller one serves.
  for (size_t size = stackSize; size >= (size_t{8} << 20); size /= 2) {
    size_t total = (size + guard + page - 1) / page * page;
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) continue;
    mprotect(base, guard, PROT_NONE);
    const void* outer = g_stackLow;
    g_stackLow = static_cast<char*>(base) + guard;
    bool ran = RunOn(&run, static_cast<char*>(base) + guard, total - guard);
    g_stackLow = outer;
    if (ran) {
      if (release) munmap(base, total);
      return run.Result;
    }
    munmap(base, total);
  }
  // No separate stack could be made: run on the process stack, whose low end is
  // estimated from its size limit.
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const void* outer = g_stackLow;
  g_stackLow = reinterpret_cast<const void*>(here - (size_t{7} << 20));
  int result = fn(arg);
  g_stackLow = outer;
  return result;
}

const void* PlatformStackLow() { return g_stackLow; }
