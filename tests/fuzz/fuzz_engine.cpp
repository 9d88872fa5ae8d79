// fuzz_engine.cpp - a libFuzzer target that runs any byte string as program text
// through the whole engine: reader and preprocessor, tokenizer, pairing, executors and
// every built-in group.
//
// Each input gets a fresh engine with a bounded budget: the poll stops the run after a
// fixed number of statements and conditions, script storage is limited as
// VEK_MEMORY_LIMIT limits it, every path stays inside a private temporary directory,
// standard input is empty and the built-ins that start processes are replaced.
// Running out of memory ends the process as it must; it does so with the exit code that
// libFuzzer's fork mode counts as an out-of-memory child, so fuzzing goes on.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/engine.h"
#include "library/library.h"
#include "platform/platform.h"

namespace {

constexpr long STATEMENT_BUDGET = 10000;
constexpr size_t MEMORY_BUDGET = size_t{64} << 20;
constexpr int FORK_MODE_OOM_EXIT = 71;

// Polls come at statements, after every so many units of work in long operations and
// every so many blocks of machine code; one such stretch can still take long under the
// sanitizers, so time counts too (a machine is made only for inputs that use it).
constexpr auto TIME_BUDGET = std::chrono::milliseconds(250);

long g_polls = 0;
std::chrono::steady_clock::time_point g_start;

int FuzzPoll(CallContext* ctx) {
  if (EngineStackLow() || ++g_polls > STATEMENT_BUDGET || std::chrono::steady_clock::now() - g_start > TIME_BUDGET) {
    SetExitCode(ctx, 0);
    return 0;
  }
  return 1;
}

void FuzzErrorMessage(CallContext*, const char*) {}

// Only files in the temporary directory are found; no search lists.
int FuzzFindSourceFile(CallContext*, const char* name, char* buffer, int size, int) {
  if (!name || !PlatformIsRegularFile(name) || size <= 0) return 0;
  snprintf(buffer, size_t(size), "%s", name);
  return 1;
}

int Refused(CallContext* ctx) {
  ReturnLong(ctx, -1);
  return 0;
}

// Added after the standard groups, so these are found first.
const BuiltinEntry NO_PROCESSES[] = {
    {"system", Refused, 0, -1, 1},
    {"spawn", Refused, 0, -1, 1},
    {"suspend", Refused, 0, -1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

// Scripts work in VEK_FUZZ_DIR (made by the runner, which removes it), or in a fresh
// directory. The change of directory waits for the first input: libFuzzer itself keeps
// working in the directory it was started in.
bool EnterWorkDirectory() {
  static bool entered = false;
  if (entered) return true;
  const char* dir = getenv("VEK_FUZZ_DIR");
  char pattern[] = "/tmp/vek-fuzz.XXXXXX";
  if (!dir || !*dir) dir = mkdtemp(pattern);
  if (!dir || chdir(dir) != 0) return false;
  setenv("TMPDIR", dir, 1);
  PlatformConfinePaths();
  entered = true;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int empty = open("/dev/null", O_RDWR);
  if (empty >= 0) {
    dup2(empty, 0);
    dup2(empty, 1);
    close(empty);
  }
  PlatformSaveStandardDescriptors();
  MemSetLimit(MEMORY_BUDGET);
  MemSetExhaustionExitCode(FORK_MODE_OOM_EXIT);
  EngineStartup("/fuzz/vndos32");
  int frame;
  // The stack libFuzzer runs on is the process's own: stop well before its end.
  EngineSetStackFloor(reinterpret_cast<char*>(&frame) - (size_t{6} << 20));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!EnterWorkDirectory()) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  HostCallbacks callbacks = {FuzzFindSourceFile, FuzzErrorMessage, FuzzPoll, nullptr, nullptr, nullptr};
  CallContext* root = EngineCreate(nullptr, &callbacks);
  if (!root) return 0;
  RegisterLibraries(root);
  AddLibrary(root, NO_PROCESSES, nullptr, nullptr);
  g_polls = 0;
  g_start = std::chrono::steady_clock::now();
  int code = 0;
  Interpret(root, nullptr, text.c_str(), nullptr, 0, INTERP_FILE, nullptr, &code);
  EngineDestroy(root);
  return 0;
}
