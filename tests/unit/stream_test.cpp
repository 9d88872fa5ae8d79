// stream_test.cpp - the stream registry across nested interpretations, through the
// engine's Interpret: what a nested run opens or redirects ends with it, while the
// streams of the enclosing run stay usable inside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/unit/script_engine.h"

// nested(text): runs text as a program in a context with tables of its own.
static int Nested(CallContext* ctx) {
  // Without a string argument nothing is interpreted, and nested ends before it sets a result.
  Var* text = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!text) return 0;
  int code = 0;
  // The nested text defines a main of its own, so it needs a function table apart from the one
  // that holds the enclosing main.
  const uint8_t own = CTX_OWN_DEFINES | CTX_OWN_GLOBALS | CTX_OWN_FUNCTIONS | CTX_OWN_LIBRARIES | CTX_OWN_CLEANUPS;
  // The run hangs from the engine's root context, not from ctx. Its exit code comes back through
  // code and becomes the script value of nested().
  Interpret(ScriptEngine::Of(ctx)->Root, nullptr, reinterpret_cast<const char*>(VarDataPointer(ctx, text)), nullptr,
            own, INTERP_FILE, nullptr, &code);
  ReturnLong(ctx, code);
  return 0;
}

static const BuiltinEntry TestTable[] = {
    {"nested", Nested, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

// Reads in binary so the bytes compare as written. A file that cannot be opened gives "", which
// then fails the comparison with the expected text.
static std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StreamTest : public ::testing::Test {
 protected:
  // Errors binds to a member of engine, so engine has to stay declared before it.
  StreamTest() : engine(EngineSetup()), Errors(engine.Errors) {}
  static ScriptEngineSetup EngineSetup() {
    ScriptEngineSetup setup;
    setup.Builtins = TestTable;
    return setup;
  }
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the chosen name into its argument, hence an array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/vek-stream.XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override {
    engine.Destroy();
    std::string command = "rm -rf '" + dir + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  int Run(const std::string& text) { return engine.Run(text); }
  ScriptEngine engine;
  std::string& Errors;
};

// The nested program stores its stream in h and ends without fclose. The outer fputs must then
// report 5102 and end the run with 255, and "x" must not reach the file.
TEST_F(StreamTest, AStreamOpenedByANestedRunIsClosedWhenItEnds) {
  std::string file = dir + "/nested.txt";
  EXPECT_EQ(Run("h = 0;\n"
                "main() {\n"
                "  nested(\"main() { h = fopen(\\\"" +
                file +
                "\\\", \\\"w\\\"); fputs(\\\"abc\\\", h); }\");\n"
                "  fputs(\"x\", h);\n"
                "}\n"),
            255);
  EXPECT_NE(Errors.find("5102: File variable is not valid"), std::string::npos) << Errors;
  EXPECT_EQ(ReadFile(file), "abc");  // closed, so flushed
}

TEST_F(StreamTest, ANestedRunUsesAndClosesAStreamOfItsParent) {
  std::string file = dir + "/parent.txt";
  // The nested fclose acts on the parent's own stream, so it is the parent's later fclose that
  // reports 5102. "inner" in the file shows that the nested write came through first.
  EXPECT_EQ(Run("h = 0;\n"
                "main() {\n"
                "  h = fopen(\"" +
                file +
                "\", \"w\");\n"
                "  nested(\"main() { fputs(\\\"inner\\\", h); fclose(h); }\");\n"
                "  fclose(h);\n"
                "}\n"),
            255);
  EXPECT_NE(Errors.find("5102"), std::string::npos) << Errors;
  EXPECT_EQ(ReadFile(file), "inner");
}

TEST_F(StreamTest, ARedirectionMadeByANestedRunIsUndoneWhenItEnds) {
  std::string file = dir + "/redirected.txt";
  // The return value 4 shows that the outer program goes on after the nested run, and its empty
  // printf uses standard output again without adding to the file.
  EXPECT_EQ(Run("main() {\n"
                "  nested(\"main() { freopen(\\\"" +
                file +
                "\\\", \\\"w\\\", stdout); printf(\\\"inside\\\"); }\");\n"
                "  printf(\"\");\n"
                "  return 4;\n"
                "}\n"),
            4);
  EXPECT_EQ(Errors, "");
  EXPECT_EQ(ReadFile(file), "inside");
  // Standard output is the console again: the descriptor no longer names the file.
  std::string link(4096, '\0');
  // readlink adds no terminator, so only the first n bytes count. Where /proc is missing it
  // returns -1 and the check is skipped.
  ssize_t n = readlink("/proc/self/fd/1", link.data(), link.size());
  if (n > 0) {
    EXPECT_EQ(link.substr(0, size_t(n)).find("redirected.txt"), std::string::npos);
  }
}
