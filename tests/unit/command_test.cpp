// command_test.cpp - rebuilding the command text from process arguments, splitting it
// into source and arguments, the directory search and the error message frame.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/memory.h"
#include "host/host.h"
#include "platform/platform.h"

namespace {

std::string Build(std::vector<const char*> words, std::string* inlineCode = nullptr) {
  words.insert(words.begin(), "vndos32");
  return BuildCommandText(static_cast<int>(words.size()), words.data(), inlineCode);
}

TEST(BuildCommandText, QuotesInlineCodeAndArgumentsWithBlanks) {
  struct Case {
    std::vector<const char*> Words;
    const char* Text;
  } cases[] = {
      {{}, ""},
      {{"hello.vek", "one", "two three"}, "hello.vek one \"two three\""},
      {{"printf(\"Hello World!\\n\")"}, "'printf(\"Hello World!\\n\")'"},
      {{"exit(3)"}, "'exit(3)'"},
      {{"printf('x')"}, "\"printf('x')\""},
      {{"'already quoted;'"}, "'already quoted;'"},
      {{"x=1;", "a b"}, "'x=1;' \"a b\""},
      {{"plain", "tab\there"}, "plain \"tab\there\""},
      {{"/secure=guard.vek", "exit(1)", "x"}, "/secure=guard.vek 'exit(1)' x"},
      {{"-"}, "-"},
  };
  for (const Case& c : cases) {
    std::string inlineCode = "left over";
    EXPECT_EQ(Build(c.Words, &inlineCode), c.Text);
    EXPECT_EQ(inlineCode, "");
  }
}

// No quote can wrap inline code holding both kinds: the text keeps it as it is and the
// host is told to run it as inline code; later words stay the text after it.
TEST(BuildCommandText, HandsOverInlineCodeWithBothKindsOfQuote) {
  std::string inlineCode;
  EXPECT_EQ(Build({"c = 'x'; printf(\"%c\", c);", "a b"}, &inlineCode), "c = 'x'; printf(\"%c\", c); \"a b\"");
  EXPECT_EQ(inlineCode, "c = 'x'; printf(\"%c\", c);");
  EXPECT_EQ(Build({"'both \" kinds'"}, &inlineCode), "'both \" kinds'");
  EXPECT_EQ(inlineCode, "");
}

TEST(ParseCommandText, SplitsInlineCodeAndFirstWord) {
  struct Case {
    const char* Text;
    const char* Source;  // null: inline code or empty text
    const char* Arguments;
  } cases[] = {
      {"  ", nullptr, ""},
      {"'printf(\"hi\")'", nullptr, "printf(\"hi\")"},
      {"\"exit(3)\"", nullptr, "exit(3)"},
      {"\"printf(\"hi\")\"", "\"printf(\"hi\")\"", ""},
      {"nosuch one  two ", "nosuch", "one  two"},
      {"- a b", "-", "a b"},
  };
  for (const Case& c : cases) {
    char* source = nullptr;
    char* arguments = nullptr;
    EXPECT_FALSE(ParseCommandText(nullptr, c.Text, &source, &arguments)) << c.Text;
    if (c.Source) {
      ASSERT_NE(source, nullptr) << c.Text;
      EXPECT_STREQ(source, c.Source);
    } else {
      EXPECT_EQ(source, nullptr) << c.Text;
    }
    EXPECT_STREQ(arguments, c.Arguments) << c.Text;
    MemFree(source);
    MemFree(arguments);
  }
}

int g_searches = 0;
int CountSearch(CallContext*, const char*, char*, int, int) { return ++g_searches, 0; }

// Only prefixes that could be a path are offered to the search: a long text with many
// blanks costs a bounded number of searches, and its first word is taken as typed.
TEST(ParseCommandText, SearchesOnlyPrefixesShortEnoughForAPath) {
  HostCallbacks callbacks = {};
  callbacks.FindSourceFile = CountSearch;
  CallContext* root = EngineCreate(nullptr, &callbacks);
  std::string text;
  while (text.size() < 100000) text += "ab ";
  char* source = nullptr;
  char* arguments = nullptr;
  EXPECT_FALSE(ParseCommandText(root, text.c_str(), &source, &arguments));
  EXPECT_STREQ(source, "ab");
  EXPECT_EQ(std::strlen(arguments), text.size() - 4);
  EXPECT_GT(g_searches, 1000);
  EXPECT_LE(g_searches, SOURCE_PATH_MAX / 3 + 1);
  MemFree(source);
  MemFree(arguments);
  EngineDestroy(root);
}

class SearchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vek-search.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = PlatformFullPath(pattern);
    ASSERT_EQ(mkdir((root_ + "/one").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/two").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/two/dir.vek").c_str(), 0755), 0);
    for (const char* file : {"/one/twin.bat", "/two/twin.vek", "/two/Both.BAT", "/two/both.vek", "/two/go.bat"}) {
      FILE* f = fopen((root_ + file).c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
  }
  void TearDown() override {
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string root_;
};

TEST_F(SearchTree, TriesEachDirectoryWithCandidatesInOrder) {
  static const char* const candidates[] = {".VEK", ".BAT", nullptr};
  std::string list = root_ + "/one;" + root_ + "/two";
  std::string posixList = root_ + "/one:" + root_ + "/two";
  std::string result;
  // Directories come first, candidates second: one/twin.bat before two/twin.vek.
  ASSERT_TRUE(SearchFile("twin", list.c_str(), candidates, &result));
  EXPECT_EQ(result, root_ + "/one/twin.bat");
  ASSERT_TRUE(SearchFile("both", posixList.c_str(), candidates, &result));
  EXPECT_EQ(result, root_ + "/two/both.vek");
  ASSERT_TRUE(SearchFile("BOTH.bat", list.c_str(), candidates, &result));
  EXPECT_EQ(result, root_ + "/two/Both.BAT");
  // A directory part replaces the list; both separators count.
  std::string named = root_ + "\\two\\GO.BAT";
  ASSERT_TRUE(SearchFile(named.c_str(), "/nowhere", candidates, &result));
  EXPECT_EQ(result, root_ + "/two/go.bat");

  std::string longName(145, 'x');
  const char* failures[] = {"", "tw?n", "tw*", "dir", "dir.vek", "two words", longName.c_str()};
  for (const char* name : failures) EXPECT_FALSE(SearchFile(name, list.c_str(), candidates, &result)) << name;
  EXPECT_FALSE(SearchFile("twin", nullptr, candidates, &result));
  EXPECT_FALSE(SearchFile("twin", list.c_str(), nullptr, &result));
}

// A found path longer than the caller's buffer is not found at all, for a source as for
// a command: cut short it would name another file.
TEST_F(SearchTree, RefusesPathsThatDoNotFit) {
  std::string saved = PlatformCurrentDirectory();
  ASSERT_TRUE(PlatformChangeDirectory((root_ + "/two").c_str()));
  std::string full = root_ + "/two/go.bat";
  std::vector<char> buffer(full.size() + 1);
  for (int flag : {0, int(FIND_COMMAND)}) {
    ASSERT_EQ(HostFindSourceFile(nullptr, "go.bat", buffer.data(), int(buffer.size()), flag), 1) << flag;
    EXPECT_EQ(std::string(buffer.data()), full);
    EXPECT_EQ(HostFindSourceFile(nullptr, "go.bat", buffer.data(), int(full.size()), flag), 0) << flag;
  }
  ASSERT_TRUE(PlatformChangeDirectory(saved.c_str()));
}

TEST(HostErrorMessage, FramesTheTextAndCutsItTo1009Characters) {
  testing::internal::CaptureStderr();
  HostErrorMessage(nullptr, "1702: Cannot divide by zero.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\r1702: Cannot divide by zero.\n\r\a\a");
  std::string text(1500, 'm');
  testing::internal::CaptureStderr();
  HostErrorMessage(nullptr, text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\r" + std::string(1009, 'm') + "\n\r\a\a");
}

}  // namespace
