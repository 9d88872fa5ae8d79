// host.cpp - one run of a command text: creating the engine with the host's callbacks,
// choosing the run mode, running, and tearing the engine down.
//
// The callbacks defined here are what every engine of the host calls back: error
// messages to standard error, the poll for the break key and the machine stack, and
// further engines for the built-ins that need one.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/shell.h"
#include "platform/platform.h"
#include "platform/process_platform.h"
#include "vek.h"

namespace {

const char* const BATCH_BEGIN = "GOTO VN_EXIT";
const char* const BATCH_END = ":VN_EXIT";
constexpr size_t MESSAGE_LIMIT = 1009;

std::string g_programDirectory;
std::string g_commandText;

bool IsBatchFile(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  }
  const char* dot = std::strrchr(name, '.');
  return dot && EqualIgnoringCase(dot + 1, "BAT");
}

}  // namespace

void HostWriteEngineFailure() {
  std::string text = std::string(MessageText(MSG_ENGINE_FAILURE)) + "\a\n";
  PlatformWriteStderr(text.data(), text.size());
}

void HostSetProgramLocation(const char* programPath) {
  std::string path = programPath ? programPath : "";
  size_t split = path.find_last_of("/\\:");
  split = split == std::string::npos ? 0 : split + 1;
  g_programDirectory = path.substr(0, split);
}

void HostSetCommandText(const std::string& text) { g_commandText = text; }

const char* HostProgramDirectory() { return g_programDirectory.c_str(); }
const char* HostCommandText() { return g_commandText.c_str(); }

void HostErrorMessage(CallContext* ctx, const char* text) {
  (void)ctx;
  std::string message = "\n\r";
  size_t length = text ? std::strlen(text) : 0;
  message.append(text ? text : "", length < MESSAGE_LIMIT ? length : MESSAGE_LIMIT);
  message += "\n\r\a\a";
  PlatformWriteStderr(message.data(), message.size());
}

void HostRequestQuit(CallContext*) {
  BreakFlag = 1;
  QuitFlag = 1;
  SignalFlag = 1;
}

// The top of the machine stack the runs use: what deep recursion takes of it counts
// against the memory limit together with the accounted storage.
static const char* g_stackTop = nullptr;

int HostPoll(CallContext* ctx) {
  HostState* host = ctx ? static_cast<HostState*>(EngineHost(ctx)) : nullptr;
  const char* frame = static_cast<const char*>(__builtin_frame_address(0));
  if (host && host->StackFloor && frame < host->StackFloor) {
    if (ContextRunState(ctx) != RUN_ERROR) ReportMessage(ctx, E8000);
    return 0;
  }
  if (g_stackTop && frame < g_stackTop) MemExpect(1, size_t(g_stackTop - frame));
  // Cleared before the flags are read, so a signal after this sets it again; a
  // termination request keeps it set.
  SignalFlag = 0;
  if (QuitFlag) SignalFlag = 1;
  // A stop that ends the process (a termination request, or a break in the last run's
  // own code rather than in an interpretation it started) spares the engine taking
  // apart what the script made: the exit gives it all back at once.
  if (BreakFlag) {
    BreakFlag = 0;
    PlatformWriteStdout("\n^C\n", 4);
    if (ctx) SetExitCode(ctx, 0);
    if (QuitFlag || (host && host->LastRun && ctx && EngineRunDepth(ctx) == 1)) EngineEndsWithProcess();
    return 0;
  }
  // A termination request keeps stopping every run until the process ends.
  if (QuitFlag) {
    if (ctx) SetExitCode(ctx, 0);
    EngineEndsWithProcess();
    return 0;
  }
  return 1;
}

CallContext* HostCreateEngine(const char* securityFile, const void* stackFloor) {
  HostState* host = static_cast<HostState*>(MemAlloc(sizeof(HostState)));
  host->StackFloor = stackFloor;
  HostCallbacks callbacks = {HostFindSourceFile, HostErrorMessage, HostPoll,
                             HostNewEngine,      securityFile,     HostRequestQuit};
  CallContext* root = EngineCreate(host, &callbacks);
  if (!root) {
    MemFree(host);
    return nullptr;
  }
  EngineSetPollWord(root, &SignalFlag);
  RegisterLibraries(root);
  DefineLong(root, "_VNTARDEK_", 1);
  return root;
}

void HostDestroyEngine(CallContext* root) {
  if (!root) return;
  HostState* host = static_cast<HostState*>(EngineHost(root));
  EngineDestroy(root);
  if (host) {
    MemFree(host->StartDirectory);
    MemFree(host);
  }
}

CallContext* HostNewEngine(CallContext* ctx, int flag) {
  if (!ctx) return nullptr;
  if (flag == 0) {
    HostDestroyEngine(ctx);
    return nullptr;
  }
  HostState* host = static_cast<HostState*>(EngineHost(ctx));
  return HostCreateEngine(EngineSecurityFile(ctx), host ? host->StackFloor : nullptr);
}

void HostShowUsage() {
  const char* p = EngineProfileName();
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line, "%s: Varnelo interpreter version %d.%02d.%s\n", p, ENGINE_VERSION_MAJOR,
                ENGINE_VERSION_MINOR, EngineVersionText());
  text += line;
  std::snprintf(line, sizeof line, "\n\nSYNTAX: %s <Code> | <<VNFileSpec | BatchSpec> arg1 arg2 arg3 ...>\nWhere:\n",
                p);
  text += line;
  std::snprintf(line, sizeof line, "   Code          - Text code to be interpreted by %s\n", p);
  text += line;
  text += "   VNFileSpec    - Executable text file ending with the extension \"vek\"\n";
  text += "   BatchSpec     - File ending with extension \"BAT\" will be executed between\n";
  text += "                   \"GOTO VN_EXIT\" and \":VN_EXIT\".\n";
  text += "   arg1 ...      - arguments passed to main(argc,argv) in the Exec or Batch\n\n";
  std::snprintf(line, sizeof line, "Examples: %s hello.vek\n", p);
  text += line;
  std::snprintf(line, sizeof line, "          %s 'printf(\"Hello World!\\n\")'\n", p);
  text += line;
  PlatformWriteStdout(text.data(), text.size());
}

int HostRunCommandText(const char* commandText, const char* inlineCode) {
  int code = 255;
  std::string text = Trim(commandText ? commandText : "");

  std::string securityFile;
  if (text.size() > 8 && StartsWithIgnoringCase(text, "/SECURE=") && !IsBlank(text[8])) {
    size_t end = 8;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    securityFile = text.substr(8, end - 8);
    text = Trim(text.substr(end));
  }

  if (!g_stackTop) g_stackTop = static_cast<const char*>(__builtin_frame_address(0));
  // Leave a margin below the floor for the error report and the unwinding.
  const void* floor = nullptr;
  if (const char* low = static_cast<const char*>(PlatformStackLow())) floor = low + HOST_STACK_MARGIN;
  EngineSetStackFloor(floor);

  CallContext* root = HostCreateEngine(securityFile.empty() ? nullptr : securityFile.c_str(), floor);
  if (!root) {
    HostWriteEngineFailure();
    return 255;
  }
  HostState* host = static_cast<HostState*>(EngineHost(root));
  // A program that replaces the process (P_OVERLAY) ends the run: the environment goes
  // back to the parent first, as at every run's end.
  ProcessPlatformSetBeforeReplace([](void* data) { HostWriteBackEnvironment(static_cast<CallContext*>(data)); }, root);

  // Finding what the command text names reads a directory at most once; the run itself
  // may create files, so it finds afresh.
  PlatformHoldListings(true);
  if (inlineCode) {
    PlatformHoldListings(false);
    host->LastRun = true;
    host->StartDirectory = MemStrdup(PlatformCurrentDirectory().c_str());
    Interpret(root, nullptr, inlineCode, nullptr, 0, INTERP_FILE, nullptr, &code);
  } else if (text.empty() ||
             ((text.find_first_of("()'\"") == std::string::npos || PlatformExistsAsWritten(text.c_str())) &&
              PlatformIsDirectory(text.c_str()))) {
    // (Code, which holds parentheses or quotes, is tested as written, reading no directory.)
    PlatformHoldListings(false);
    if (!text.empty()) PlatformChangeDirectory(text.c_str());
    host->StartDirectory = MemStrdup(PlatformCurrentDirectory().c_str());
    code = HostRunShell(root);
  } else {
    host->LastRun = true;
    char* source = nullptr;
    char* arguments = nullptr;
    bool found = ParseCommandText(root, text.c_str(), &source, &arguments);
    PlatformHoldListings(false);
    if (!host->StartDirectory) host->StartDirectory = MemStrdup(PlatformCurrentDirectory().c_str());
    BatchMarkers markers = {nullptr, BATCH_BEGIN, BATCH_END};
    const BatchMarkers* batch = found && source && IsBatchFile(source) ? &markers : nullptr;
    Interpret(root, source, arguments, batch, 0, INTERP_FILE, nullptr, &code);
    MemFree(source);
    MemFree(arguments);
  }
  ProcessPlatformSetBeforeReplace(nullptr, nullptr);
  if (!HostWriteBackEnvironment(root)) code = 255;

  HostDestroyEngine(root);
  return code;
}
