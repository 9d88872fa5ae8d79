// process_platform.cpp - child processes: starting, waiting, replacing the process.
//
// Children are started with posix_spawn, so a program that cannot be executed is
// reported to the caller (-1) instead of becoming an exit status of a forked copy. The
// child inherits the descriptors 0, 1 and 2 as they are (redirections included) and
// the process environment; the break and termination signals are reset to their
// defaults for it, whatever the interpreter's handlers are.
#include "platform/process_platform.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace {

volatile pid_t g_waitedChild = 0;
void (*g_beforeReplace)(void*) = nullptr;
void* g_beforeReplaceData = nullptr;

// A break sent to the interpreter alone (kill, not the terminal) is passed on to the
// child it waits for; one from the terminal already reached the child, which shares
// the process group. Either way the script goes on and sees the child's status.
void ForwardBreak(int signalNumber, siginfo_t* info, void*) {
  pid_t child = g_waitedChild;
  if (child > 0 && info && info->si_code <= 0 && info->si_pid != child) kill(child, signalNumber);
}

// While a child is waited for, breaks are forwarded, and the child's end is kept for
// waitpid even when the interpreter was started with SIGCHLD ignored (which would let
// the system reap the child and lose its status).
struct BreakForwarding {
  struct sigaction SavedInterrupt, SavedQuit, SavedChild;
  BreakForwarding() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = ForwardBreak;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &SavedInterrupt);
    sigaction(SIGQUIT, &action, &SavedQuit);
    struct sigaction child;
    std::memset(&child, 0, sizeof child);
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, &SavedChild);
  }
  ~BreakForwarding() {
    sigaction(SIGINT, &SavedInterrupt, nullptr);
    sigaction(SIGQUIT, &SavedQuit, nullptr);
    sigaction(SIGCHLD, &SavedChild, nullptr);
  }
};

// The argument vector and environment as the exec functions take them; the strings
// stay owned by the vectors they come from.
std::vector<char*> Pointers(const std::vector<std::string>& words) {
  std::vector<char*> list;
  list.reserve(words.size() + 1);
  for (const std::string& word : words) list.push_back(const_cast<char*>(word.c_str()));
  list.push_back(nullptr);
  return list;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int ProcessPlatformRun(const char* program, const std::vector<std::string>& argv, bool search) {
  if (!program || !*program) return -1;
  std::vector<std::string> environment = PlatformEnvironment();
  std::vector<std::string> words = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> args = Pointers(words);
  std::vector<char*> envp = Pointers(environment);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  int result = -1;
  {
    BreakForwarding forwarding;
    pid_t child = 0;
    bool usePath = search && !std::strchr(program, '/');
    int error = usePath ? posix_spawnp(&child, program, nullptr, &attributes, args.data(), envp.data())
                        : posix_spawn(&child, program, nullptr, &attributes, args.data(), envp.data());
    if (error == 0) {
      pid_t outer = g_waitedChild;
      g_waitedChild = child;
      int status = 0;
      pid_t waited;
      do {
        waited = waitpid(child, &status, 0);
      } while (waited < 0 && errno == EINTR);
      g_waitedChild = outer;
      result = waited == child ? DecodeStatus(status) : -1;
    } else {
      errno = error;
    }
  }
  posix_spawnattr_destroy(&attributes);
  return result;
}

void ProcessPlatformSetBeforeReplace(void (*function)(void*), void* data) {
  g_beforeReplace = function;
  g_beforeReplaceData = data;
}

bool ProcessPlatformReplace(const char* program, const std::vector<std::string>& argv) {
  if (!program || !*program || !PlatformIsExecutable(program)) return false;
  if (g_beforeReplace) g_beforeReplace(g_beforeReplaceData);
  std::fflush(nullptr);
  std::vector<std::string> environment = PlatformEnvironment();
  std::vector<std::string> words = argv.empty() ? std::vector<std::string>{program} : argv;
  std::vector<char*> args = Pointers(words);
  std::vector<char*> envp = Pointers(environment);
  // The interpreter's handlers must not be what the new program finds ignored or
  // blocked; handled signals are reset by exec itself.
  sigset_t mask;
  sigemptyset(&mask);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  execve(program, args.data(), envp.data());
  return false;
}

bool ProcessPlatformCanRun(const char* program) {
  if (!program || !*program) return false;
  if (std::strchr(program, '/')) return PlatformIsExecutable(program);
  return !PlatformSearchExecutable(program).empty();
}
