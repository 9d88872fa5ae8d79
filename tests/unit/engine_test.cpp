// engine_test.cpp - what scripts cannot reach by themselves: replacing a function while
// it runs and while call cards elsewhere hold it, through the engine's Interpret; the
// memory and processor time that interpretations and waits leave or take.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/unit/script_engine.h"

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : engine(EngineSetup()), Root(engine.Root), Errors(engine.Errors) {}
  static ScriptEngineSetup EngineSetup() {
    ScriptEngineSetup setup;
    setup.Builtins = TestCallBuiltins;
    return setup;
  }
  int Run(const char* text) { return engine.Run(text); }
  ScriptEngine engine;
  CallContext* Root;
  std::string& Errors;
};

TEST_F(EngineTest, ReplacingARunningFunctionKeepsItAliveUntilItReturns) {
  EXPECT_EQ(Run("f() { redefine(); return 1; }\nmain() { a = f(); b = f(); return a * 10 + b; }"), 12);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, CachedCallsFollowARedefinition) {
  EXPECT_EQ(Run("f() { return 1; }\ng() { return f(); }\nmain() { a = g(); redefine(); return a * 10 + g(); }"), 12);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, ASecondProgramWithoutMainDoesNotRunTheFirstMainAgain) {
  EXPECT_EQ(Run("main() { return 7; }"), 7);
  EXPECT_EQ(Run("x = 1;"), 0);
  EXPECT_EQ(Run("main() { return 8; }"), 8);
}

TEST_F(EngineTest, AnErrorInsideANestedRunEndsOnlyThatRun) {
  EXPECT_EQ(Run("x = ;"), 255);
  EXPECT_NE(Errors.find("1504"), std::string::npos);
  Errors.clear();
  EXPECT_EQ(Run("main() { return 3; }"), 3);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, DefineLongGivesTheDecimalText) {
  struct Case {
    long Value;
    const char* Text;
  } cases[] = {{0, "0"},
               {7, "7"},
               {-1, "-1"},
               {1234567890, "1234567890"},
               {-2147483648L, "-2147483648"},
               {LONG_MAX, "9223372036854775807"},
               {LONG_MIN, "-9223372036854775808"}};
  for (const Case& c : cases) {
    DefineLong(Root, "VALUE", c.Value);
    const char* text = DefineFind(Root->Defines, "VALUE", 5);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.Text) << c.Value;
  }
}

// A loop in its steady state takes every record from the pools: running it twice as
// often costs no further allocation. The body touches the hot paths: operators on
// every type, assignments, elements, members, views, comparisons and script calls.
TEST_F(EngineTest, LoopsAllocateNothingInTheirSteadyState) {
  auto allocationsFor = [&](int n) {
    std::string text =
        "add(a, b) { return a + b; }\n"
        "main() { a[0] = 0; a[9] = 0; s = \"text\"; p.x = 1; f = 1.5; b = byte(1); t = 0;\n"
        "  for (i = 0; i < COUNT; i++) {\n"
        "    t = add(t, i % 7); a[i & 7] = t * 2 - 1; f = f * 0.5 + a[3]; b += 3;\n"
        "    p.x = p.x + (i << 2) / 3; v = a + 2; k = v[1] != 0 && s == \"text\";\n"
        "    if (t > 100) t = -t; else t++; switch (i & 3) { case 1: b = b ^ 5; break; default: t--; }\n"
        "    x = -i; y = !x; z = ~i; w = k ? t : x; s[0] = 'T'; s = \"text\";\n"
        "  }\n  return 0; }";
    // The same text every time, so that tokenizing costs the same: only the count differs.
    DefineLong(Root, "COUNT", n);
    size_t before = MemAllocations();
    EXPECT_EQ(Run(text.c_str()), 0);
    return MemAllocations() - before;
  };
  // The first run takes every path once and fills the pools; the second is the first
  // to replace the functions of an earlier run.
  allocationsFor(3000);
  allocationsFor(1000);
  size_t shorter = allocationsFor(1000);
  size_t longer = allocationsFor(3000);
  EXPECT_EQ(shorter, longer);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, TextInterpretedInAFunctionSeesAndChangesItsLocals) {
  EXPECT_EQ(Run("f(p) { x = 1; run(\"x = x + p + 40;\"); return x; }\nmain() { return f(1); }"), 42);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, TextInterpretedWithoutInheritedGlobalsSeesNoGlobals) {
  EXPECT_EQ(Run("g = 5;\nmain() { return run(\"exit(defined(g));\") * 10 + run(\"exit(defined(g));\", 1); }"), 10);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, ALaterProgramWritesItsArgumentsOverTheOldOnesWithoutShortening) {
  char path[] = "/tmp/vek-engine-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "main() { }\n", 11), 11);
  close(fd);
  int code = -1;
  Interpret(Root, path, "longer words", nullptr, 0, INTERP_FILE, nullptr, &code);
  unlink(path);
  EXPECT_EQ(Errors, "");
  Var* argv = GlobalFind(Root, "_argv");
  ASSERT_NE(argv, nullptr);
  Interpret(Root, nullptr, "main() { }", nullptr, 0, INTERP_FILE, nullptr, &code);
  Var* second = VarCreateElement(Root, argv, 2);
  int32_t count = 0;
  const char* bytes = reinterpret_cast<const char*>(VarSpan(Root, second, &count));
  EXPECT_EQ(std::string(bytes), "words");
  VarRelease(second);
}

// Each interpretation, also a failing one with an error variable, gives back all it
// took: a loop of many leaves exactly as much in use as a loop of few.
TEST_F(EngineTest, InterpretationsInALoopLeaveNothingBehind) {
  auto inUseAfter = [&](int n) {
    DefineLong(Root, "COUNT", n);
    EXPECT_EQ(Run("main() { for (i = 0; i < COUNT; i++) {\n"
                  "  Interpret(\"x = i;\", INTERP_TEXT); Interpret(\"'exit(2);'\");\n"
                  "  Interpret(\"y = ;\", INTERP_TEXT, message); Interpret(\"f() { } g = f;\", INTERP_LOAD);\n"
                  "} return 0; }"),
              0);
    return MemInUse();
  };
  // Counts of one length, so the define holding them takes the same room.
  inUseAfter(1000);
  size_t few = inUseAfter(1000);
  size_t many = inUseAfter(5000);
  EXPECT_EQ(few, many);
}

static double ProcessorSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// suspend waits at least its time, sleeping: the processor is hardly used meanwhile.
TEST_F(EngineTest, SuspendSleepsForAtLeastItsTime) {
  for (int milliseconds : {0, 15, 200}) {
    DefineLong(Root, "WAIT", milliseconds);
    double processor = ProcessorSeconds();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("suspend(WAIT);"), 0);
    double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, milliseconds);
    // One clock tick (10 ms) more at most, and room for a machine busy with others.
    EXPECT_LT(waited, milliseconds + 10 + 150);
    EXPECT_LT(ProcessorSeconds() - processor, 0.02);
  }
  EXPECT_EQ(Errors, "");
}

// A poll that stops the run at its tenth call, inside the built-in under test.
static int g_pollCalls = 0;
static int StopAtTenth(CallContext*) { return ++g_pollCalls < 10; }

// A destination that a stop interrupts while it is being made keeps what it held: its
// new elements count only once all are made.
TEST(EngineStopTest, AStoppedGrowthLeavesTheDestinationAsItWas) {
  const char* cases[] = {"memset(t, 65, 10000000);", "strcpy(t, big);", "SetArraySpan(t, 9999999);",
                         "BLObSize(t, 10000000);"};
  for (const char* operation : cases) {
    ScriptEngineSetup setup;
    setup.Poll = StopAtTenth;
    ScriptEngine engine(setup);
    g_pollCalls = -1000000;  // the set-up runs in full
    ASSERT_EQ(engine.RunWith("t = \"abc\"; memset(big, 66, 20000000); big[19999999] = 0;", INTERP_LOAD), 0);
    g_pollCalls = 0;
    EXPECT_EQ(engine.RunWith(operation, INTERP_LOAD), 0) << operation;
    EXPECT_GE(g_pollCalls, 10) << operation;
    int32_t min = 0;
    EXPECT_EQ(VarArrayMax(engine.Root, engine.Global("t"), &min), 3) << operation;
    EXPECT_EQ(engine.Text("t"), "abc") << operation;
    EXPECT_EQ(engine.Errors, "") << operation;
  }
}
