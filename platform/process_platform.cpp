// process_platform.cpp - child processes: starting, waiting, replacing the process.
//
// Children are started with posix_spawn, so a program that cannot be executed is
// reported to the caller (-1) instead of becoming an exit status of a forked copy. The
// child inherits the descriptors 0, 1 and 2 as they are (redirections included) and
// the process environment; the break and termination signals are reset to their
// defaults for it, whatever the interpreter's handlers are. Each child runs in a process
// group of its own, which holds the terminal while the child runs when the interpreter
// held it, as a shell runs a foreground job: every break or termination signal then
// reaches the child exactly once, either from the terminal or passed on by the
// interpreter, whether it was sent to the interpreter alone or to its whole group.
#include "platform/process_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

namespace {

// The process group of the child waited for (its own pid), 0 while none is.
volatile pid_t g_waitedGroup = 0;
void (*g_beforeReplace)(void*) = nullptr;
void* g_beforeReplaceData = nullptr;

constexpr int FORWARDED[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int FORWARDED_COUNT = int(sizeof FORWARDED / sizeof FORWARDED[0]);
struct sigaction g_savedActions[FORWARDED_COUNT];

int ForwardedIndex(int signalNumber) {
  for (int i = 0; i < FORWARDED_COUNT; i++) {
    if (FORWARDED[i] == signalNumber) return i;
  }
  return -1;
}

bool IsTermination(int signalNumber) { return signalNumber == SIGTERM || signalNumber == SIGHUP; }

// A signal the interpreter gets while it waits is passed on to the child's group, as
// the terminal would deliver it, unless the child itself sent it. A break leaves the
// script going (it sees the child's status); a termination request also does what it
// does to the interpreter at any other time, so the script stops once the child ends.
void ForwardSignal(int signalNumber, siginfo_t* info, void* context) {
  pid_t group = g_waitedGroup;
  if (group > 0 && !(info && info->si_code <= 0 && info->si_pid == group)) kill(-group, signalNumber);
  if (!IsTermination(signalNumber)) return;
  int index = ForwardedIndex(signalNumber);
  const struct sigaction& saved = g_savedActions[index];
  if (saved.sa_flags & SA_SIGINFO) {
    saved.sa_sigaction(signalNumber, info, context);
  } else if (saved.sa_handler == SIG_DFL) {
    // Taken when the handler returns (the signal is blocked until then).
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
  } else if (saved.sa_handler != SIG_IGN) {
    saved.sa_handler(signalNumber);
  }
}

// While a child is waited for, signals are forwarded, and the child's end is kept for
// waitpid even when the interpreter was started with SIGCHLD ignored (which would let
// the system reap the child and lose its status). A signal the interpreter ignores
// stays ignored; a one-shot handler stays one-shot.
struct SignalForwarding {
  bool Installed[FORWARDED_COUNT] = {};
  struct sigaction SavedChild;
  SignalForwarding() {
    for (int i = 0; i < FORWARDED_COUNT; i++) {
      sigaction(FORWARDED[i], nullptr, &g_savedActions[i]);
      if (!(g_savedActions[i].sa_flags & SA_SIGINFO) && g_savedActions[i].sa_handler == SIG_IGN) continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_sigaction = ForwardSignal;
      action.sa_flags = SA_SIGINFO | SA_RESTART | (g_savedActions[i].sa_flags & SA_RESETHAND);
      sigemptyset(&action.sa_mask);
      sigaction(FORWARDED[i], &action, nullptr);
      Installed[i] = true;
    }
    struct sigaction child;
    std::memset(&child, 0, sizeof child);
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    sigaction(SIGCHLD, &child, &SavedChild);
  }
  ~SignalForwarding() {
    for (int i = 0; i < FORWARDED_COUNT; i++) {
      if (!Installed[i]) continue;
      struct sigaction now;
      sigaction(FORWARDED[i], nullptr, &now);
      // A one-shot handler that was used up stays at the default.
      bool usedUp =
          (g_savedActions[i].sa_flags & SA_RESETHAND) && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
      if (!usedUp) sigaction(FORWARDED[i], &g_savedActions[i], nullptr);
    }
    sigaction(SIGCHLD, &SavedChild, nullptr);
  }
};

// The controlling terminal as a shell hands it to its foreground job. Calls made while
// the interpreter's group is in the background must not stop it, so SIGTTOU is held.
struct Terminal {
  int Fd = -1;
  Terminal() { Fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }
  ~Terminal() {
    if (Fd >= 0) close(Fd);
  }
  bool HeldBy(pid_t group) const { return Fd >= 0 && tcgetpgrp(Fd) == group; }
  void GiveTo(pid_t group) const {
    if (Fd < 0) return;
    sigset_t hold, saved;
    sigemptyset(&hold);
    sigaddset(&hold, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &hold, &saved);
    tcsetpgrp(Fd, group);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
};

// The child's group stopped. A stop by the terminal (its suspend key, or a read or
// write from the background) stops the interpreter's own group as well, as it would
// have stopped a job holding both; once continued, the child gets the terminal back if
// the interpreter has it, and is continued too. A stop the child got while the
// terminal was being handed to it is only undone.
void ChildStopped(const Terminal& terminal, pid_t child, int stopSignal) {
  bool jobControl = stopSignal == SIGTSTP || stopSignal == SIGTTIN || stopSignal == SIGTTOU;
  if (!jobControl) return;  // a plain SIGSTOP is undone by whoever sent it
  if (stopSignal != SIGTSTP && terminal.HeldBy(child)) {
    kill(-child, SIGCONT);
    return;
  }
  if (terminal.HeldBy(child)) terminal.GiveTo(getpgrp());
  kill(0, stopSignal);
  if (terminal.HeldBy(getpgrp())) terminal.GiveTo(child);
  kill(-child, SIGCONT);
}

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

  Terminal terminal;
  bool foreground = terminal.HeldBy(getpgrp());
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return -1;
  }
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
  // The child takes the terminal itself before it runs, so it can never read it from
  // the background; elsewhere a stop in that short gap is undone (ChildStopped).
  if (foreground) posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminal.Fd);
#endif

  int result = -1;
  {
    SignalForwarding forwarding;
    pid_t child = 0;
    bool usePath = search && !std::strchr(program, '/');
    int error = usePath ? posix_spawnp(&child, program, &actions, &attributes, args.data(), envp.data())
                        : posix_spawn(&child, program, &actions, &attributes, args.data(), envp.data());
    if (error == 0) {
      pid_t outer = g_waitedGroup;
      g_waitedGroup = child;
      if (foreground) terminal.GiveTo(child);
      int status = 0;
      pid_t waited;
      for (;;) {
        waited = waitpid(child, &status, WUNTRACED);
        if (waited < 0 && errno == EINTR) continue;
        if (waited == child && WIFSTOPPED(status)) {
          ChildStopped(terminal, child, WSTOPSIG(status));
          continue;
        }
        break;
      }
      g_waitedGroup = outer;
      if (terminal.HeldBy(child)) terminal.GiveTo(getpgrp());
      result = waited == child ? DecodeStatus(status) : -1;
    } else {
      errno = error;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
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
