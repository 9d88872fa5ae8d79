// process_platform.cpp - child processes: starting, waiting, replacing the process.
//
// Children are started with posix_spawn, so a program that cannot be executed is
// reported to the caller (-1) instead of becoming an exit status of a forked copy. The
// child inherits the descriptors 0, 1 and 2 as they are (redirections included) and
// the process environment; the break and termination signals are reset to their
// defaults for it, whatever the interpreter's handlers are.
//
// When the interpreter runs in the foreground of a terminal, the child shares its
// process group, so that the terminal's keys (break, suspend) reach both as they reach
// any foreground job, and whatever else shares the job (a pager the output is piped
// to) keeps the terminal. Otherwise (no terminal, or in the background) the child runs
// in a process group of its own, and every break or termination signal the interpreter
// gets is passed on to that group: the child gets each one once, whether it was sent to
// the interpreter alone or to its whole group.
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

// The child waited for (0 while none is), and whether it leads a group of its own.
volatile pid_t g_waitedChild = 0;
volatile sig_atomic_t g_ownGroup = 0;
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

// A signal the interpreter gets while it waits is passed on, unless the child itself
// sent it: to the child's own group, as a terminal would deliver it; to a child in the
// interpreter's group only when a process sent it (what the terminal sends reached the
// child already). A break leaves the script going (it sees the child's status); a
// termination request also does what it does to the interpreter at any other time, so
// the script stops once the child ends.
void ForwardSignal(int signalNumber, siginfo_t* info, void* context) {
  pid_t child = g_waitedChild;
  bool fromChild = info && info->si_code <= 0 && info->si_pid == child;
  if (child > 0 && !fromChild) {
    if (g_ownGroup)
      kill(-child, signalNumber);
    else if (info && info->si_code <= 0)
      kill(child, signalNumber);
  }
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

// The controlling terminal, as a job-control shell hands it to a job. Calls made while
// the interpreter's group is in the background must not stop it, so SIGTTOU is held.
struct Terminal {
  int Fd = -1;
  Terminal() { Fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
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

// A child in a group of its own stopped. A read or write of the terminal from the
// background: when the interpreter has the terminal now (its job was brought to the
// foreground), the child gets it and goes on, as a shell gives it to a job; when the
// child has it already (just handed over), it only goes on. Otherwise a stop by the
// terminal stops the interpreter's own group as well, as it would have stopped a job
// holding both; once continued, the child gets the terminal if the interpreter has it,
// and is continued too.
void ChildStopped(const Terminal& terminal, pid_t child, int stopSignal) {
  bool jobControl = stopSignal == SIGTSTP || stopSignal == SIGTTIN || stopSignal == SIGTTOU;
  if (!jobControl) return;  // a plain SIGSTOP is undone by whoever sent it
  if (stopSignal != SIGTSTP) {
    if (terminal.HeldBy(getpgrp())) terminal.GiveTo(child);
    if (terminal.HeldBy(child)) {
      kill(-child, SIGCONT);
      return;
    }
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
  bool ownGroup = !terminal.HeldBy(getpgrp());
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (ownGroup ? POSIX_SPAWN_SETPGROUP : 0));

  int result = -1;
  {
    SignalForwarding forwarding;
    pid_t child = 0;
    bool usePath = search && !std::strchr(program, '/');
    int error = usePath ? posix_spawnp(&child, program, nullptr, &attributes, args.data(), envp.data())
                        : posix_spawn(&child, program, nullptr, &attributes, args.data(), envp.data());
    if (error == 0) {
      pid_t outerChild = g_waitedChild;
      sig_atomic_t outerOwnGroup = g_ownGroup;
      g_ownGroup = ownGroup;
      g_waitedChild = child;
      int status = 0;
      pid_t waited;
      // A child in the interpreter's group stops and goes on with it; only one in a
      // group of its own needs its stops handled.
      for (;;) {
        waited = waitpid(child, &status, ownGroup ? WUNTRACED : 0);
        if (waited < 0 && errno == EINTR) continue;
        if (waited == child && WIFSTOPPED(status)) {
          ChildStopped(terminal, child, WSTOPSIG(status));
          continue;
        }
        break;
      }
      g_waitedChild = outerChild;
      g_ownGroup = outerOwnGroup;
      if (ownGroup && terminal.HeldBy(child)) terminal.GiveTo(getpgrp());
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
