// platform_test.cpp - the path mapping and name resolution of the platform layer, and
// the environment lookup, on a small directory tree made for each test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

class PlatformTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vek-platform.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = PlatformFullPath(pattern);
    Make("/Data");
    Touch("/Data/Hello.VEK");
    Touch("/Data/b.txt");
    Touch("/Data/B.TXT");
  }
  void TearDown() override {
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  void Make(const std::string& dir) { ASSERT_EQ(mkdir((root_ + dir).c_str(), 0755), 0); }
  void Touch(const std::string& file) {
    FILE* f = fopen((root_ + file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  std::string root_;
};

TEST(PlatformHostPath, MapsSeparatorsAndDrives) {
  setenv("VEK_DRIVE_C", "/srv/c/", 1);
  unsetenv("VEK_DRIVE_D");
  struct Case {
    const char* Dos;
    const char* Host;
  } cases[] = {
      {"a\\b\\c.vek", "a/b/c.vek"},
      {"C:\\DATA\\F.TXT", "/srv/c/DATA/F.TXT"},
      {"c:file", "/srv/c/file"},
      {"C:", "/srv/c/"},
      {"D:\\x", "D:/x"},
      {"/abs/path", "/abs/path"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformHostPath(c.Dos), c.Host) << c.Dos;
  unsetenv("VEK_DRIVE_C");
}

TEST_F(PlatformTree, ResolvesComponentsWithoutRegardToCase) {
  std::string resolved;
  ASSERT_TRUE(PlatformResolvePath((root_ + "/data/hello.vek").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/Hello.VEK");
  ASSERT_TRUE(PlatformResolvePath((root_ + "\\DATA\\HELLO.vek").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/Hello.VEK");
  // Several names match: the first in byte order wins; an exact name is taken as it is.
  ASSERT_TRUE(PlatformResolvePath((root_ + "/data/b.Txt").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/B.TXT");
  ASSERT_TRUE(PlatformResolvePath((root_ + "/Data/b.txt").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/b.txt");
  EXPECT_FALSE(PlatformResolvePath((root_ + "/data/nosuch").c_str(), &resolved));
  EXPECT_TRUE(PlatformIsDirectory((root_ + "/DATA").c_str()));
  EXPECT_FALSE(PlatformIsRegularFile((root_ + "/DATA").c_str()));
  EXPECT_TRUE(PlatformIsRegularFile((root_ + "/data/hello.vek").c_str()));
}

TEST_F(PlatformTree, HeldListingsServeLaterNamesBeginningWithTheFirst) {
  std::string resolved;
  std::string data = root_ + "/data/";
  PlatformHoldListings(true);
  EXPECT_FALSE(PlatformResolvePath((data + "hello").c_str(), &resolved));
  ASSERT_TRUE(PlatformResolvePath((data + "HELLO.vek").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/Hello.VEK");
  ASSERT_TRUE(PlatformResolvePath((data + "b.Txt").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/B.TXT");
  // What the held listing of "hello" answers was read before this file was made; once
  // released, the directory is read again.
  Touch("/Data/Hello.BAT");
  EXPECT_FALSE(PlatformResolvePath((data + "hello.bat").c_str(), &resolved));
  PlatformHoldListings(false);
  ASSERT_TRUE(PlatformResolvePath((data + "hello.bat").c_str(), &resolved));
  EXPECT_EQ(resolved, root_ + "/Data/Hello.BAT");
}

TEST_F(PlatformTree, FullPathIsAbsoluteAndSpelledAsOnDisk) {
  std::string saved = PlatformCurrentDirectory();
  ASSERT_TRUE(PlatformChangeDirectory((root_ + "/data").c_str()));
  EXPECT_EQ(PlatformCurrentDirectory(), root_ + "/Data");
  EXPECT_EQ(PlatformFullPath("hello.vek"), root_ + "/Data/Hello.VEK");
  EXPECT_EQ(PlatformFullPath("./x/../new.txt"), root_ + "/Data/new.txt");
  EXPECT_EQ(PlatformFullPath("/../.."), "/");
  ASSERT_TRUE(PlatformChangeDirectory(saved.c_str()));
}

// A current directory that was removed has no name: a relative path has no full path
// then (empty), while an absolute one still has.
TEST_F(PlatformTree, FullPathFailsWithoutTheCurrentDirectory) {
  std::string saved = PlatformCurrentDirectory();
  Make("/Gone");
  ASSERT_TRUE(PlatformChangeDirectory((root_ + "/Gone").c_str()));
  ASSERT_EQ(rmdir((root_ + "/Gone").c_str()), 0);
  EXPECT_EQ(PlatformFullPath("x.txt"), "");
  EXPECT_EQ(PlatformFullPath(""), "");
  EXPECT_EQ(PlatformFullPath((root_ + "/Data/../Data/hello.vek").c_str()), root_ + "/Data/Hello.VEK");
  ASSERT_TRUE(PlatformChangeDirectory(saved.c_str()));
}

TEST_F(PlatformTree, OpenFileReadsResolvedAndCreatesAsWritten) {
  FILE* f = PlatformOpenFile((root_ + "/DATA/HELLO.VEK").c_str(), "r");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(PlatformOpenFile((root_ + "/data/missing.txt").c_str(), "r"), nullptr);
  f = PlatformOpenFile((root_ + "/data/New.Txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(access((root_ + "/Data/New.Txt").c_str(), F_OK), 0);
}

TEST(PlatformGetEnv, ComparesNamesWithoutRegardToCase) {
  setenv("VekTestVariable", "value", 1);
  ASSERT_NE(PlatformGetEnv("VEKTESTVARIABLE"), nullptr);
  EXPECT_STREQ(PlatformGetEnv("vektestvariable"), "value");
  EXPECT_EQ(PlatformGetEnv("VEKTESTVARIABL"), nullptr);
  unsetenv("VekTestVariable");
}

size_t Position(const char* entry) {
  std::vector<std::string> all = PlatformEnvironment();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == entry) return i;
  return std::string::npos;
}

// The list PlatformPutEnv changes is the process environment itself, so the C library
// and child processes see it; a replacement in another spelling keeps the place of the
// old entry, and a variable changed behind its back is taken over.
TEST(PlatformPutEnv, ChangesTheProcessEnvironmentInPlace) {
  ASSERT_TRUE(PlatformPutEnv("VEK_PUT_A", "1"));
  ASSERT_TRUE(PlatformPutEnv("VEK_PUT_B", "2"));
  size_t a = Position("VEK_PUT_A=1");
  ASSERT_NE(a, std::string::npos);
  EXPECT_EQ(Position("VEK_PUT_B=2"), a + 1);
  ASSERT_TRUE(PlatformPutEnv("vek_put_a", "3"));
  EXPECT_EQ(Position("vek_put_a=3"), a);
  EXPECT_EQ(Position("VEK_PUT_A=1"), std::string::npos);
  EXPECT_STREQ(getenv("vek_put_a"), "3");
  setenv("VEK_PUT_C", "outside", 1);
  ASSERT_TRUE(PlatformPutEnv("VEK_PUT_B", ""));
  EXPECT_EQ(getenv("VEK_PUT_B"), nullptr);
  EXPECT_STREQ(PlatformGetEnv("vek_put_c"), "outside");
  EXPECT_TRUE(PlatformPutEnv("VEK_PUT_A", nullptr));
  EXPECT_TRUE(PlatformPutEnv("VEK_PUT_C", nullptr));
  EXPECT_EQ(PlatformGetEnv("VEK_PUT_A"), nullptr);
  EXPECT_FALSE(PlatformPutEnv("", "x"));
}

int Deep(void* arg) {
  // Locals of the function run on the large stack lie above its low end.
  char here;
  const char* low = static_cast<const char*>(PlatformStackLow());
  return low && &here > low && static_cast<size_t>(&here - low) > (size_t{60} << 20) ? *static_cast<int*>(arg) : -1;
}

TEST(PlatformRunOnStack, RunsOnAStackOfTheGivenSize) {
  int value = 42;
  EXPECT_EQ(PlatformRunOnStack(size_t{64} << 20, Deep, &value), 42);
  EXPECT_EQ(PlatformStackLow(), nullptr);
}

}  // namespace
