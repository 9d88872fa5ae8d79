// console_test.cpp - keys from the console: escape sequences decoded into DOS keys on a
// pseudo-terminal, raw mode given back after each read, and the bytes of a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace {

// The sequence is given without its leading Esc. A positive result is the scan code, 0 means
// complete but unknown, and -1 means more bytes are needed. Modifiers don't change the code:
// "[1;5C" gives 77, as "[C" does.
TEST(ConsoleEscapeScanCode, MapsSequencesToScanCodes) {
  struct Case {
    const char* Sequence;
    int Code;
  } cases[] = {
      {"[A", 72},    {"[B", 80},    {"[C", 77},  {"[D", 75},    {"OA", 72},    {"OD", 75},   {"[H", 71},
      {"[F", 79},    {"OH", 71},    {"OF", 79},  {"[1~", 71},   {"[4~", 79},   {"[5~", 73},  {"[6~", 81},
      {"[2~", 82},   {"[3~", 83},   {"OP", 59},  {"OS", 62},    {"[15~", 63},  {"[17~", 64}, {"[21~", 68},
      {"[23~", 133}, {"[24~", 134}, {"[[A", 59}, {"[1;5C", 77}, {"[3;2~", 83}, {"[Z", 0},    {"[99~", 0},
      {"x", 0},      {"", -1},      {"[", -1},   {"[1", -1},    {"[1;5", -1},  {"O", -1},    {"[[", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleEscapeScanCode(c.Sequence, std::string(c.Sequence).size()), c.Code) << c.Sequence;
  }
}

// Standard input replaced for one test, and put back afterwards.
class ConsoleInput : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = dup(STDIN_FILENO); }
  void TearDown() override {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    // A test that closes the write end itself must set writer_ back to -1, or the descriptor would
    // be closed twice.
    if (writer_ >= 0) close(writer_);
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(writer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Counts calls, not key presses: an extended key takes two, first 0 and then its scan code.
  std::vector<int> Keys(int count) {
    std::vector<int> keys;
    for (int i = 0; i < count; ++i) keys.push_back(ConsoleGetKey());
    return keys;
  }
  int saved_ = -1;
  int writer_ = -1;
};

TEST_F(ConsoleInput, TerminalKeysAndModes) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Standard input now holds the slave side open, so the first descriptor can go; the master stays
  // as the end that types.
  dup2(slave, STDIN_FILENO);
  close(slave);
  writer_ = master;
  ASSERT_TRUE(ConsoleInputIsTerminal());

  // As the line editor does: raw mode before the keys arrive, so that the terminal's
  // line editing never sees them.
  ConsoleBeginKeys();
  Send("a\x1b[D\x1b[3~\x7f\r\x1b[1;5C\x1b[Zb");
  // Nine calls cover six keys: a, Left as 0 75, Delete as 0 83, byte 127 turned into 8, Enter, and
  // Ctrl+Right as 0 77.
  EXPECT_EQ(Keys(9), (std::vector<int>{'a', 0, 75, 0, 83, 8, 13, 0, 77}));
  EXPECT_TRUE(ConsoleKeyReady());
  EXPECT_EQ(ConsoleGetKey(), 'b');  // the unknown sequence was passed over
  Send("\x1b");
  EXPECT_EQ(ConsoleGetKey(), 27);  // nothing follows: the Esc key
  Send("\x1bx");
  EXPECT_EQ(Keys(2), (std::vector<int>{27, 'x'}));
  ConsoleEndKeys();

  struct termios mode;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &mode), 0);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_FALSE(ConsoleKeyReady());
}

TEST_F(ConsoleInput, PipeBytesAreKeys) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  dup2(ends[0], STDIN_FILENO);
  close(ends[0]);
  writer_ = ends[1];
  EXPECT_FALSE(ConsoleInputIsTerminal());
  // The explicit length keeps the zero byte, which would otherwise end the text after x. Unlike on
  // the terminal, 127 stays 127 and Esc [ D stays three keys.
  Send(std::string("x\0K\x1b[D\x7f\n", 8));
  EXPECT_EQ(Keys(8), (std::vector<int>{'x', 0, 'K', 27, '[', 'D', 127, '\n'}));
  close(writer_);
  writer_ = -1;
  // With the last write end closed, the pipe is at end of file: a key counts as ready, and reading
  // it gives -1.
  EXPECT_TRUE(ConsoleKeyReady());
  EXPECT_EQ(ConsoleGetKey(), -1);
}

TEST(ConsoleScreen, PlainOutputIsAn80By25Screen) {
  if (ConsoleOutputIsTerminal()) GTEST_SKIP() << "standard output is a terminal";
  int columns = 0, rows = 0;
  ConsoleScreenSize(&columns, &rows);
  EXPECT_EQ(columns, 80);
  EXPECT_EQ(rows, 25);
  ConsoleSetCursor(3, 4);
  ConsoleNoteOutput("ab\tc", 4);
  int column = -1, row = -1;
  ConsoleGetCursor(&column, &row);
  // From column 3, "ab" leads to 5, the tab to the next multiple of 8, and c to 9.
  EXPECT_EQ(column, 9);
  EXPECT_EQ(row, 4);
  std::string wide(85, 'x');
  ConsoleNoteOutput(wide.data(), wide.size());
  ConsoleGetCursor(&column, &row);
  // 9 + 85 = 94, which wraps once at 80 columns: column 14, one row down.
  EXPECT_EQ(column, 14);
  EXPECT_EQ(row, 5);
  ConsoleClear();
  ConsoleGetCursor(&column, &row);
  EXPECT_EQ(column + row, 0);
}

}  // namespace
