// tier_test.cpp - the compiled tier against the card walker where scripts cannot show
// it: allocation in compiled loops, functions replaced while they run, interpreted
// text changing a caller's locals, a break seen by a compiled loop's poll, the stack
// running low in compiled recursion. Each runs in strict mode, so a function that
// falls back to the walker fails the test, and then under the walker for comparison.
// A compiled function's frame keeps its locals as its code counts them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/call.h"
#include "engine/compiled.h"
#include "tests/unit/script_engine.h"

namespace {

volatile int StopWord;
int PollCalls;
int Ticks;

int StopPoll(CallContext*) {
  PollCalls++;
  if (!StopWord) return 1;
  StopWord = 0;
  return 0;
}

// Counts its calls; the thousandth sets the word a signal handler would set.
int Tick(CallContext* ctx) {
  if (++Ticks == 1000) StopWord = 1;
  ReturnLong(ctx, Ticks);
  return 0;
}

const BuiltinEntry TickTable[] = {
    {"tick", Tick, 0, 0, 1},
    {nullptr, nullptr, 0, 0, 0},
};

ScriptEngineSetup TierSetup() {
  StopWord = 0;
  PollCalls = 0;
  Ticks = 0;
  ScriptEngineSetup setup;
  setup.Poll = StopPoll;
  setup.Builtins = TestCallBuiltins;
  return setup;
}

class TierTest : public ::testing::TestWithParam<int> {
 protected:
  TierTest() : engine(TierSetup()), Root(engine.Root), Errors(engine.Errors) {
    Root->Eng->Tier = GetParam();
    EngineSetPollWord(Root, &StopWord);
    AddLibrary(Root, TickTable, nullptr, nullptr);
  }
  int Run(const char* text) { return engine.Run(text); }
  // An engine of this test's tier in place of the fixture's, whose host polls with poll
  // while word is set.
  std::unique_ptr<ScriptEngine> EngineWithPoll(int (*poll)(CallContext*), volatile int* word) {
    engine.Destroy();
    ScriptEngineSetup setup = TierSetup();
    setup.Poll = poll;
    auto made = std::make_unique<ScriptEngine>(setup);
    made->Root->Eng->Tier = GetParam();
    EngineSetPollWord(made->Root, word);
    AddLibrary(made->Root, TickTable, nullptr, nullptr);
    return made;
  }
  ScriptEngine engine;
  CallContext* Root;
  std::string& Errors;
};

TEST_P(TierTest, CompiledLoopsAllocateNothingInTheirSteadyState) {
  auto allocationsFor = [&](int n) {
    std::string text =
        "add(a, b) { return a + b; }\n"
        "main() { a[0] = 0; a[9] = 0; s = \"text\"; p.x = 1; f = 1.5; b = byte(1); t = 0;\n"
        "  for (i = 0; i < COUNT; i++) {\n"
        "    t = add(t, i % 7); a[i & 7] = t * 2 - 1; f = f * 0.5 + a[3]; b += 3;\n"
        "    p.x = p.x + (i << 2) / 3; v = a + 2; k = v[1] != 0 && s == \"text\";\n"
        "    if (t > 100) t = -t; else t++; if ((i & 3) == 1) b = b ^ 5; else t--;\n"
        "    x = -i; y = !x; z = ~i; w = k ? t : x; s[0] = 'T'; s = \"text\"; n = strlen(s);\n"
        "    switch (i & 3) { case 0: t++; break; case 1: case 2: t--; default: t += 2; }\n"
        "    switch (s) { case \"x\": t++; case \"text\": t--; }\n"
        "    c = \"add\"; t = c(t, 1); if (i & 1) goto odd; t++; odd: t--;\n"
        "  }\n  return 0; }";
    DefineLong(Root, "COUNT", n);
    size_t before = MemAllocations();
    EXPECT_EQ(Run(text.c_str()), 0);
    return MemAllocations() - before;
  };
  allocationsFor(3000);
  allocationsFor(1000);
  size_t shorter = allocationsFor(1000);
  size_t longer = allocationsFor(3000);
  EXPECT_EQ(shorter, longer);
  EXPECT_EQ(Errors, "");
}

TEST_P(TierTest, ReplacingARunningFunctionKeepsItAliveUntilItReturns) {
  EXPECT_EQ(Run("f() { redefine(); return 1; }\nmain() { a = f(); b = f(); return a * 10 + b; }"), 12);
  EXPECT_EQ(Run("f() { return 1; }\ng() { return f(); }\nmain() { a = g(); redefine(); return a * 10 + g(); }"), 12);
  EXPECT_EQ(Errors, "");
}

TEST_P(TierTest, InterpretedTextChangesTheCallersLocals) {
  EXPECT_EQ(Run("f(p) { x = 1; for (i = 0; i < 3; i++) run(\"x = x + p + i;\"); return x; }\n"
                "main() { return f(10); }"),
            34);
  EXPECT_EQ(Errors, "");
}

// A compiled frame holds the globals the code names right after the function's locals,
// so the count of locals stays the one the code was made with, whatever text the call
// interprets (its new names go to the globals, not to the function).
TEST_P(TierTest, AFunctionsLocalsStayAsItsCodeCountsThem) {
  EXPECT_EQ(Run("g = 5;\n"
                "f(p) { x = 1; run(\"y = x + p; z = y * 2; x = z;\"); return x + g; }\n"
                "main() { a = f(1); b = f(2); return a * 100 + b; }"),
            911);
  EXPECT_EQ(Errors, "");
  FunctionDef* f = FunctionFindIn(Root, Root->Functions, "f", false);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Compiled != nullptr, GetParam() != TIER_WALKER);
  if (f->Compiled) {
    EXPECT_EQ(CompiledLocals(f->Compiled), f->NameCount - f->DeclaredParams);
  }
}

TEST_P(TierTest, ABreakStopsACompiledLoopAtItsNextPoll) {
  EXPECT_EQ(Run("main() { for (i = 0; ; i++) { tick(); } return 5; }"), 0);
  EXPECT_EQ(Ticks, 1000);
  // A loop made of a backward goto, and one that keeps going round inside a switch.
  Ticks = 0;
  EXPECT_EQ(Run("main() { top: tick(); goto top; return 5; }"), 0);
  EXPECT_EQ(Ticks, 1000);
  Ticks = 0;
  EXPECT_EQ(Run("main() { for (;;) switch (tick() & 1) { case 0: continue; default: break; } return 5; }"), 0);
  EXPECT_EQ(Ticks, 1000);
  // The break comes inside a called function, which sees it at its next statement.
  Ticks = 0;
  EXPECT_EQ(Run("f(n) { tick(); return n + 1; }\nmain() { i = 0; for (;;) i = f(i); return 5; }"), 0);
  EXPECT_EQ(Ticks, 1000);
  EXPECT_EQ(Errors, "");
}

// Reports the host's message at the poll that sees the word, as the host does when the
// stack runs low, so the message names the poll's line.
int ReportingPoll(CallContext* ctx) {
  PollCalls++;
  if (!StopWord) return 1;
  StopWord = 0;
  ReportMessage(ctx, E8000);
  return 0;
}

TEST_P(TierTest, APollReportsAtItsStatementsLine) {
  std::unique_ptr<ScriptEngine> reporting = EngineWithPoll(ReportingPoll, &StopWord);
  // The word is set by the thousandth tick; the next poll is at the statement after it,
  // whose first instruction lies on its line, on a later line or on none of its own.
  const struct {
    const char* Text;
    const char* Line;
  } cases[] = {
      {"main() { x = 0; for (i = 0; ; i++) {\n tick();\n x = x + 1; } }", ":3 [main()]"},
      {"main() { for (i = 0; ; i++) {\n tick();\n x = i\n + 1; } }", ":3 [main()]"},
      {"main() { x = 0; for (i = 0; ; i++) {\n tick();\n x\n ++; } }", ":3 [main()]"},
      {"main() { for (i = 0; ; i++) {\n tick();\n y = 1; } }", ":3 [main()]"},
      {"main() { for (i = 0; ; i++) {\n tick();\n\n }\n}", ":4 [main()]"},
      {"main() { for (i = 0; ; i++)\n if (tick())\n z\n = 2; }", ":3 [main()]"},
  };
  char path[] = "/tmp/vek-tier-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  for (const auto& c : cases) {
    FILE* file = fopen(path, "w");
    ASSERT_NE(file, nullptr);
    fputs(c.Text, file);
    fclose(file);
    StopWord = 0;
    Ticks = 0;
    reporting->Errors.clear();
    int code = -1;
    Interpret(reporting->Root, path, nullptr, nullptr, 0, INTERP_FILE, nullptr, &code);
    EXPECT_NE(reporting->Errors.find("8000"), std::string::npos) << c.Text;
    EXPECT_NE(reporting->Errors.find(c.Line), std::string::npos) << c.Text << "\n" << reporting->Errors;
  }
  unlink(path);
}

// A poll that looks at the arguments of the function it stops in, as a host may: each is
// a Var of the value passed, wherever the tier keeps it.
int ArgumentsSeen;
int ArgumentsWrong;
int ArgumentPoll(CallContext* ctx) {
  if (!ctx->Function || strcmp(ctx->Function->Name, "f") != 0) return 1;
  for (int i = 0; i < ParamCount(ctx); i++) {
    Var* v = GetParam(ctx, i);
    ArgumentsSeen++;
    if (!v || VarDataType(v) != VEK_INT || VarGetLong(v) < 0 || VarGetLong(v) > 10) ArgumentsWrong++;
  }
  return 1;
}

TEST_P(TierTest, AHostsPollSeesTheArgumentsAsVars) {
  static volatile int always = 1;
  std::unique_ptr<ScriptEngine> looking = EngineWithPoll(ArgumentPoll, &always);
  ArgumentsSeen = ArgumentsWrong = 0;
  EXPECT_EQ(looking->Run("f(n, m) { if (n < 2) return n + m; return f(n - 1, m) + f(n - 2, m); }\n"
                         "main() { return f(10, 0); }"),
            55);
  EXPECT_GT(ArgumentsSeen, 177);
  EXPECT_EQ(ArgumentsWrong, 0);
  EXPECT_EQ(looking->Errors, "");
}

TEST_P(TierTest, DeepRecursionReports8000) {
  volatile char here = 0;
  EngineSetStackFloor(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&here) - 256 * 1024));
  EXPECT_EQ(Run("f(n) { return f(n + 1) + 1; }\nmain() { return f(0); }"), 255);
  EngineSetStackFloor(nullptr);
  EXPECT_EQ(Errors.find("8000: Stack space is too low to continue."), 0u) << Errors;
}

TEST_P(TierTest, RunningOutOfMemoryInACompiledLoopEndsWith0003) {
  EXPECT_EXIT(
      {
        MemSetLimit(MemInUse() + 4 * 1024 * 1024);
        Run("main() { for (i = 0; ; i++) a[i] = i; }");
      },
      ::testing::ExitedWithCode(255), "0003");
}

TEST_P(TierTest, TheStrictTierRefusesWhatDoesNotCompile) {
  // Where the walker's position after "?:" depends on the branch taken and the two
  // cards lie on different lines, the compiler cannot know the line of a message.
  int code = Run("main() { x = 1 ? 2 : -\n 3; return 3; }");
  if (GetParam() == TIER_STRICT) {
    EXPECT_EQ(code, 255);
    EXPECT_NE(Errors.find("9903: Function \"main\" has no compiled form: position depends on a branch."),
              std::string::npos)
        << Errors;
  } else {
    EXPECT_EQ(code, 3);
    EXPECT_EQ(Errors, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Tiers, TierTest, ::testing::Values(TIER_STRICT, TIER_WALKER),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == TIER_STRICT ? "Strict" : "Walker");
                         });

// An interpretation's own statements run once: without a loop or a jump the compiled
// tier walks them, since compiling would take longer than the walk; with one, or in
// strict mode, they compile.
TEST(TierChoice, StatementsThatRunOnceWithoutALoopAreWalked) {
  struct Case {
    int tier;
    const char* text;
    const char* line;
  } cases[] = {
      {TIER_COMPILED, "x = 2; y = x * 3;\nmain() { return y; }",
       "tier: walked :Global Initialization:: runs once without a loop\n"},
      {TIER_COMPILED, "for (i = 0; i < 3; i++) y = i * 3;\nmain() { return y; }",
       "tier: compiled :Global Initialization:\n"},
      {TIER_COMPILED, "y = 0; again: y += 2; if (y < 6) goto again;\nmain() { return y; }",
       "tier: compiled :Global Initialization:\n"},
      {TIER_STRICT, "x = 2; y = x * 3;\nmain() { return y; }", "tier: compiled :Global Initialization:\n"},
  };
  setenv("VEK_TIER_REPORT", "1", 1);
  for (const Case& c : cases) {
    ScriptEngine engine(TierSetup());
    engine.Root->Eng->Tier = c.tier;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine.Run(c.text), 6) << c.text;
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(c.line), std::string::npos) << c.text << "\n" << report;
    EXPECT_NE(report.find("tier: compiled main\n"), std::string::npos) << report;
    EXPECT_EQ(engine.Errors, "");
  }
  unsetenv("VEK_TIER_REPORT");
  ScriptEngine quiet(TierSetup());  // the report is off again for the tests after this one
}

}  // namespace
