// directory_test.cpp - a break during a long Directory scan: the scan asks the host's
// poll once per directory, stops at the first "stop", and the built-in gives 0 while
// the run ends as a break ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/unit/script_engine.h"

namespace {

int g_scanPolls = 0;
int g_stopAt = 0;

// Answers stop at the g_stopAt-th poll that comes from inside Directory; statements
// between them always continue.
int ScanPoll(CallContext* ctx) {
  if (ctx && ctx->Function && NameEqual(ctx->Function->Name, "Directory") && ++g_scanPolls == g_stopAt) {
    SetExitCode(ctx, 0);
    return 0;
  }
  return 1;
}

class DirectoryScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vek-scan.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Ten subdirectories, each with a file: eleven directories to scan.
    for (int i = 0; i < 10; i++) {
      std::string dir = root_ + "/d" + std::to_string(i);
      ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
      FILE* f = std::fopen((dir + "/f.txt").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    g_scanPolls = 0;
  }
  void TearDown() override {
    engine.Destroy();
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  static ScriptEngineSetup EngineSetup() {
    ScriptEngineSetup setup;
    setup.Poll = ScanPoll;
    return setup;
  }
  int Run(const std::string& text) { return engine.Run(text); }
  ScriptEngine engine{EngineSetup()};
  std::string& errors = engine.Errors;
  std::string root_;
};

TEST_F(DirectoryScanTest, AFullScanPollsOncePerDirectory) {
  g_stopAt = 1000;
  EXPECT_EQ(Run("main() { d = Directory(\"" + root_ + "/*.txt\", 1); return GetArraySpan(d) + 1; }"), 10);
  EXPECT_EQ(g_scanPolls, 11);
  EXPECT_EQ(errors, "");
}

TEST_F(DirectoryScanTest, AStopEndsTheScanAtTheNextDirectoryAndTheRun) {
  g_stopAt = 3;
  EXPECT_EQ(Run("main() { d = Directory(\"" + root_ + "/*.txt\", 1); exit(DataType(d) == VEK_INT ? 40 + d : 99); }"),
            0);
  EXPECT_EQ(g_scanPolls, 3);
  EXPECT_EQ(errors, "");
}

}  // namespace
