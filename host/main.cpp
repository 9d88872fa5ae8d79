// main.cpp - the process entry of vndos32 and vndos.
//
// Sets the memory limit, locates the program, starts the engine library, installs the
// signal handlers and runs the command text rebuilt from the arguments on a large
// machine stack, so that deep recursion in a script is caught by the poll instead of
// overflowing the process stack.
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "platform/platform.h"
#include "vek.h"

namespace {

size_t MemoryLimit() {
  const char* text = PlatformGetEnv("VEK_MEMORY_LIMIT");
  if (text && *text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (*end == '\0' && text[0] >= '0' && text[0] <= '9') return static_cast<size_t>(value);
  }
  return PlatformPhysicalMemory() / 2;
}

// Inline code that the command text cannot hold quoted (it has both kinds of quote).
std::string g_inlineCode;

int RunCommandLine(void*) {
  return HostRunCommandText(HostCommandText(), g_inlineCode.empty() ? nullptr : g_inlineCode.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  PlatformSaveStandardDescriptors();
  MemSetLimit(MemoryLimit());

  std::string programPath = PlatformProgramPath(argc > 0 ? argv[0] : "");
  HostSetProgramLocation(programPath.c_str());
  if (EngineStartup(programPath.c_str()) != ENGINE_VERSION) {
    HostWriteEngineFailure();
    return 255;
  }
  PlatformInstallSignals(&BreakFlag, &QuitFlag, &SignalFlag);
  // The run's own search for its source reads the directory that the first word was
  // looked for in once, here (HostRunCommandText lets go).
  PlatformHoldListings(true);
  HostSetCommandText(BuildCommandText(argc, argv, &g_inlineCode));
  HostRememberEnvironment();

  int code = PlatformRunOnStack(HOST_STACK_SIZE, RunCommandLine, nullptr, false);

  EngineShutdown();
  return code & 0xFF;
}
