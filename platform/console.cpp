// console.cpp - the keyboard and text screen on a POSIX terminal (see console.h).
//
// The terminal's own modes are saved each time raw mode is entered and put back when
// it is left, at exit and from the termination signal handler. Bytes read ahead (the
// rest of an escape sequence that named no key, keys typed while the cursor position
// was asked for) wait in a small queue and are delivered first.
#include "platform/console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// How long the bytes after an escape character may take to arrive before the escape
// counts as the Esc key; terminals send a whole sequence in one write.
constexpr int ESCAPE_WAIT_MS = 40;
// How long the terminal may take to answer the cursor position request.
constexpr int CURSOR_REPLY_MS = 500;
// How often a wait for input looks at the break flag.
constexpr int BREAK_SLICE_MS = 50;
constexpr int DEFAULT_COLUMNS = 80;
constexpr int DEFAULT_ROWS = 25;

struct termios g_saved;
volatile sig_atomic_t g_raw = 0;
int g_spans = 0;
bool g_exitHook = false;
int g_pendingScan = -1;

// Bytes read ahead, in [g_queueBegin, g_queueEnd).
unsigned char g_queue[256];
size_t g_queueBegin = 0;
size_t g_queueEnd = 0;

int g_trackColumn = 0;
int g_trackRow = 0;

enum { READ_EOF = -1, READ_TIMEOUT = -2, READ_BREAK = -3 };

void QueuePush(unsigned char byte) {
  if (g_queueEnd == sizeof g_queue) {
    std::memmove(g_queue, g_queue + g_queueBegin, g_queueEnd - g_queueBegin);
    g_queueEnd -= g_queueBegin;
    g_queueBegin = 0;
  }
  if (g_queueEnd < sizeof g_queue) g_queue[g_queueEnd++] = byte;
}

// Puts bytes back in front of the queue, in their order.
void QueueUnread(const char* bytes, size_t count) {
  size_t used = g_queueEnd - g_queueBegin;
  if (count + used > sizeof g_queue) count = sizeof g_queue - used;
  if (g_queueBegin < count) {
    std::memmove(g_queue + count, g_queue + g_queueBegin, used);
    g_queueBegin = count;
    g_queueEnd = count + used;
  }
  g_queueBegin -= count;
  std::memcpy(g_queue + g_queueBegin, bytes, count);
}

void EnterRaw() {
  if (g_raw || !isatty(STDIN_FILENO)) return;
  struct termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  g_saved = mode;
  mode.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (!g_exitHook) {
    g_exitHook = true;
    std::atexit(ConsoleRestore);
  }
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) g_raw = 1;
}

// One byte of input from the queue or descriptor 0, waiting at most timeoutMs (-1:
// without limit). A break or termination signal ends the wait: the signal may be taken
// by another thread of the process, so the wait looks at the break flag in slices.
int ReadInputByte(int timeoutMs, bool useQueue = true) {
  if (useQueue && g_queueBegin < g_queueEnd) return g_queue[g_queueBegin++];
  for (;;) {
    if (PlatformBreakRequested()) return READ_BREAK;
    int slice = timeoutMs < 0 || timeoutMs > BREAK_SLICE_MS ? BREAK_SLICE_MS : timeoutMs;
    struct pollfd want = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&want, 1, slice);
    if (ready < 0) {
      if (errno != EINTR) return READ_EOF;
      continue;
    }
    if (ready == 0) {
      if (timeoutMs < 0) continue;
      timeoutMs -= slice;
      if (timeoutMs <= 0) return READ_TIMEOUT;
      continue;
    }
    unsigned char byte;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) return READ_EOF;
    if (errno == EINTR) {
      if (PlatformBreakRequested()) return READ_BREAK;
      continue;
    }
    if (errno != EAGAIN) return READ_EOF;
  }
}

int TildeScanCode(int number) {
  switch (number) {
    case 1:
    case 7: return 71;
    case 2: return 82;
    case 3: return 83;
    case 4:
    case 8: return 79;
    case 5: return 73;
    case 6: return 81;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return 59 + (number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return 64 + (number - 17);
    case 23: return 133;
    case 24: return 134;
    default: return 0;
  }
}

int LetterScanCode(char letter) {
  switch (letter) {
    case 'A': return 72;
    case 'B': return 80;
    case 'C': return 77;
    case 'D': return 75;
    case 'H': return 71;
    case 'F': return 79;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return 59 + (letter - 'P');
    default: return 0;
  }
}

// The key after an escape character read from a terminal.
int ReadEscapeKey(bool* skip) {
  char sequence[16];
  size_t length = 0;
  *skip = false;
  for (;;) {
    int byte = ReadInputByte(ESCAPE_WAIT_MS);
    if (byte < 0) {
      QueueUnread(sequence, length);
      if (byte == READ_BREAK) return 3;
      return 27;
    }
    sequence[length++] = char(byte);
    if (length == 1 && byte != '[' && byte != 'O') {
      QueueUnread(sequence, length);  // Alt and a key: the Esc key, then that key
      return 27;
    }
    int code = ConsoleEscapeScanCode(sequence, length);
    if (code > 0) {
      g_pendingScan = code;
      return 0;
    }
    if (code == 0 || length == sizeof sequence) {
      *skip = true;  // a key DOS has no code for
      return 0;
    }
  }
}

void WriteTerminal(const char* text) {
  std::fflush(stdout);
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t put = write(STDOUT_FILENO, text, length);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text += put;
    length -= size_t(put);
  }
}

// Asks the terminal where its cursor is; keys that arrive meanwhile join the queue.
bool QueryCursor(int* column, int* row) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  ConsoleBeginKeys();
  if (!g_raw) {
    ConsoleEndKeys();
    return false;
  }
  WriteTerminal("\x1b[6n");
  char reply[32];
  size_t length = 0;
  bool found = false;
  int remaining = CURSOR_REPLY_MS;
  while (!found && remaining > 0) {
    int byte = ReadInputByte(50, false);
    if (byte == READ_TIMEOUT) {
      remaining -= 50;
      continue;
    }
    if (byte < 0) break;
    if (length == 0 && byte != 0x1b) {
      QueuePush(static_cast<unsigned char>(byte));
      continue;
    }
    reply[length++] = char(byte);
    bool fits = (length == 1) || (length == 2 && byte == '[') ||
                (length > 2 && ((byte >= '0' && byte <= '9') || byte == ';' || byte == 'R'));
    if (fits && byte == 'R') {
      int r = 0, c = 0;
      reply[length] = 0;
      if (std::sscanf(reply + 2, "%d;%dR", &r, &c) == 2 && r > 0 && c > 0) {
        *row = r - 1;
        *column = c - 1;
        found = true;
      }
      length = 0;
    } else if (!fits || length == sizeof reply - 1) {
      for (size_t i = 0; i < length; ++i) QueuePush(static_cast<unsigned char>(reply[i]));
      length = 0;
    }
  }
  for (size_t i = 0; i < length; ++i) QueuePush(static_cast<unsigned char>(reply[i]));
  ConsoleEndKeys();
  return found;
}

}  // namespace

bool ConsoleInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool ConsoleOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int ConsoleEscapeScanCode(const char* sequence, size_t length) {
  if (length == 0) return -1;
  if (sequence[0] == 'O') {
    if (length < 2) return -1;
    return LetterScanCode(sequence[1]);
  }
  if (sequence[0] != '[') return 0;
  if (length < 2) return -1;
  if (sequence[1] == '[') {  // the Linux console's F1-F5
    if (length < 3) return -1;
    return sequence[2] >= 'A' && sequence[2] <= 'E' ? 59 + (sequence[2] - 'A') : 0;
  }
  // Parameters (digits and ";"), then one final byte; modifiers after ";" are ignored.
  int first = 0;
  bool inFirst = true;
  for (size_t i = 1; i < length; ++i) {
    char c = sequence[i];
    if (c >= '0' && c <= '9') {
      if (inFirst && first < 1000) first = first * 10 + (c - '0');
      continue;
    }
    if (c == ';') {
      inFirst = false;
      continue;
    }
    if (i != length - 1) return 0;
    if (c == '~') return TildeScanCode(first);
    return LetterScanCode(c);
  }
  return -1;
}

int ConsoleGetKey() {
  if (g_pendingScan >= 0) {
    int scan = g_pendingScan;
    g_pendingScan = -1;
    return scan;
  }
  if (PlatformBreakRequested()) return 3;
  bool terminal = isatty(STDIN_FILENO) == 1;
  ConsoleBeginKeys();
  int key;
  for (;;) {
    int byte = ReadInputByte(-1);
    if (byte == READ_BREAK) {
      key = 3;
    } else if (byte < 0) {
      key = -1;
    } else if (!terminal) {
      key = byte;
    } else if (byte == 27) {
      bool skip = false;
      key = ReadEscapeKey(&skip);
      if (skip) continue;
    } else {
      key = byte == 127 ? 8 : byte;
    }
    break;
  }
  ConsoleEndKeys();
  return key;
}

bool ConsoleKeyReady() {
  if (g_pendingScan >= 0 || g_queueBegin < g_queueEnd) return true;
  ConsoleBeginKeys();
  struct pollfd want = {STDIN_FILENO, POLLIN, 0};
  bool ready = poll(&want, 1, 0) > 0;
  ConsoleEndKeys();
  return ready;
}

void ConsoleBeginKeys() {
  if (g_spans++ == 0) EnterRaw();
}

void ConsoleEndKeys() {
  if (g_spans > 0 && --g_spans == 0) ConsoleRestore();
}

void ConsoleRestore() {
  if (g_raw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_raw = 0;
  }
}

void ConsoleScreenSize(int* columns, int* rows) {
  struct winsize size;
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    *columns = size.ws_col;
    *rows = size.ws_row;
    return;
  }
  *columns = DEFAULT_COLUMNS;
  *rows = DEFAULT_ROWS;
}

void ConsoleGetCursor(int* column, int* row) {
  int c = 0, r = 0;
  if (QueryCursor(&c, &r)) {
    g_trackColumn = c;
    g_trackRow = r;
  }
  *column = g_trackColumn;
  *row = g_trackRow;
}

void ConsoleSetCursor(int column, int row) {
  g_trackColumn = column < 0 ? 0 : column;
  g_trackRow = row < 0 ? 0 : row;
  if (!isatty(STDOUT_FILENO)) return;
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", g_trackRow + 1, g_trackColumn + 1);
  WriteTerminal(text);
}

void ConsoleClear() {
  g_trackColumn = 0;
  g_trackRow = 0;
  if (isatty(STDOUT_FILENO)) WriteTerminal("\x1b[H\x1b[2J");
}

void ConsoleNoteOutput(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    switch (bytes[i]) {
      case '\n':
        g_trackColumn = 0;
        ++g_trackRow;
        break;
      case '\r': g_trackColumn = 0; break;
      case '\b':
        if (g_trackColumn > 0) --g_trackColumn;
        break;
      case '\t': g_trackColumn = (g_trackColumn / 8 + 1) * 8; break;
      case '\a': break;
      default: ++g_trackColumn; break;
    }
    if (g_trackColumn >= DEFAULT_COLUMNS) {
      g_trackColumn = 0;
      ++g_trackRow;
    }
    if (g_trackRow >= DEFAULT_ROWS) g_trackRow = DEFAULT_ROWS - 1;
  }
}
