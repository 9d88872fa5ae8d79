// embed_test.cpp - engines as an embedding program sees them through vek.h alone: two
// engines in one process keep their globals, memory totals and limits, random seeds and
// stream numbers apart, and two engines run at the same time on two threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "vek.h"

namespace {

struct Captured {
  std::string Errors;
};

void CaptureError(CallContext* ctx, const char* text) { static_cast<Captured*>(EngineHost(ctx))->Errors += text; }

CallContext* NewEngine(Captured* host) {
  HostCallbacks callbacks = {};
  callbacks.ErrorMessage = CaptureError;
  CallContext* root = EngineCreate(host, &callbacks);
  RegisterLibraries(root);
  return root;
}

// Runs text in the engine's own tables, so its globals stay readable afterwards.
int RunText(CallContext* root, const char* text) {
  int code = -1;
  Interpret(root, nullptr, text, nullptr, 0, INTERP_FILE, nullptr, &code);
  return code;
}

int32_t Global(CallContext* root, const char* name) {
  Var* v = GlobalFind(root, name);
  return v && VarIsDefined(nullptr, v) ? VarGetLong(v) : -999;
}

class TwoEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    a = NewEngine(&hostA);
    b = NewEngine(&hostB);
  }
  void TearDown() override {
    EngineDestroy(a);
    EngineDestroy(b);
    EXPECT_EQ(hostA.Errors, "");
    EXPECT_EQ(hostB.Errors, "");
  }
  Captured hostA, hostB;
  CallContext* a = nullptr;
  CallContext* b = nullptr;
};

TEST_F(TwoEngines, GlobalsAndDefinesStayInTheirEngine) {
  DefineLong(a, "WHO", 1);
  DefineLong(b, "WHO", 2);
  EXPECT_EQ(RunText(a, "x = WHO * 10; main() { return x; }"), 10);
  EXPECT_EQ(RunText(b, "x = WHO * 10 + 1; main() { return x; }"), 21);
  EXPECT_EQ(Global(a, "x"), 10);
  EXPECT_EQ(Global(b, "x"), 21);
  EXPECT_EQ(RunText(b, "main() { return defined(y); }"), 0);
  RunText(a, "y = 5;");
  EXPECT_EQ(RunText(b, "main() { return defined(y); }"), 0);
}

TEST_F(TwoEngines, MemoryIsCountedAndLimitedPerEngine) {
  size_t before = EngineMemoryInUse(a);
  EngineSetMemoryLimit(a, before + 64 * 1024);
  // Four megabytes in b, far past a's limit: b's total grows, a's does not move.
  EXPECT_EQ(RunText(b, "big[1000000] = 1; main() { return GetArraySpan(big); }"), 1000000);
  EXPECT_GT(EngineMemoryInUse(b), size_t{4000000});
  EXPECT_EQ(EngineMemoryInUse(a), before);
  EXPECT_EQ(RunText(a, "small[100] = 1; main() { return 7; }"), 7);
  EXPECT_GT(EngineMemoryInUse(a), before);
  EXPECT_LT(EngineMemoryInUse(a), before + 64 * 1024);
}

// Values the host makes between runs count against the engine they are made for.
TEST_F(TwoEngines, ValuesMadeByTheHostAreTheirEnginesOwn) {
  size_t beforeA = EngineMemoryInUse(a), beforeB = EngineMemoryInUse(b);
  std::string text(1 << 20, 'v');
  Var* value = VarCreateString(a, text.data(), text.size());
  Var* number = VarCreateLong(a, 5);
  Var* global = GlobalCreate(a, "made_by_host");
  EXPECT_GT(EngineMemoryInUse(a), beforeA + text.size());
  EXPECT_EQ(EngineMemoryInUse(b), beforeB);
  VarRelease(value);
  VarRelease(number);
  EXPECT_LT(EngineMemoryInUse(a), beforeA + 64 * 1024);
  EXPECT_NE(global, nullptr);
  EXPECT_EQ(GlobalFind(a, "made_by_host"), global);
  EXPECT_EQ(GlobalFind(b, "made_by_host"), nullptr);

  // An argument list past its inline room takes its further room from a's memory too.
  size_t beforeList = EngineMemoryInUse(a);
  ValueStack* list = ArgListCreate(a);
  for (int i = 0; i < 100; i++) ArgListAdd(a, list, VarCreateLong(a, i), true);
  EXPECT_GT(EngineMemoryInUse(a), beforeList + 100 * 8);
  EXPECT_EQ(EngineMemoryInUse(b), beforeB);
  ArgListFree(a, list);
}

TEST_F(TwoEngines, RandomSeedsAreTheirOwn) {
  Captured hostC;
  CallContext* fresh = NewEngine(&hostC);
  RunText(fresh, "first = rand(); second = rand();");
  int32_t first = Global(fresh, "first"), second = Global(fresh, "second");
  EngineDestroy(fresh);

  RunText(a, "srand(12345); r1 = rand(); r2 = rand(); r3 = rand();");
  // b starts from its own default seed, not where a left off.
  RunText(b, "s1 = rand(); s2 = rand();");
  EXPECT_EQ(Global(b, "s1"), first);
  EXPECT_EQ(Global(b, "s2"), second);
  RunText(a, "r4 = rand();");
  Captured hostD;
  CallContext* again = NewEngine(&hostD);
  RunText(again, "srand(12345); t1 = rand(); t2 = rand(); t3 = rand(); t4 = rand();");
  EXPECT_EQ(Global(a, "r4"), Global(again, "t4"));
  EngineDestroy(again);
}

TEST_F(TwoEngines, StreamNumbersStartAlikeInEach) {
  const char* text = "main() { f = tmpfile(); g = tmpfile(); h = g - f; fclose(f); fclose(g); return h; }";
  EXPECT_EQ(RunText(a, "f1 = tmpfile(); main() { return f1; }"), 16);
  EXPECT_EQ(RunText(b, "f1 = tmpfile(); main() { return f1; }"), 16);
  EXPECT_EQ(RunText(a, "f2 = tmpfile(); main() { return f2; }"), 17);
  EXPECT_EQ(RunText(b, text), 1);
}

// Work enough that the two threads overlap: function calls, strings, arrays, sorting
// with a script compare function, random numbers, an interpretation whose error is
// captured, and each engine's own virtual machine (memory and machine code), all checked
// by the script.
const char THREAD_SCRIPT[] =
    "fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
    "cmp(x, y) { return x - y; }\n"
    "main() {\n"
    "  srand(SEED);\n"
    "  for (i = 0; i < 200; i++) list[i] = rand() % 1000;\n"
    "  qsort(list, 200, \"cmp\");\n"
    "  for (i = 1; i < 200; i++) if (list[i - 1] > list[i]) return 1;\n"
    "  sprintf(text, \"%d-%s\", fib(15), \"done\");\n"
    "  if (strcmp(text, \"610-done\")) return 2;\n"
    "  Interpret(\"nosuch();\", 4, message);\n"
    "  if (!strstr(message, \"1403\")) return 3;\n"
    "  poke(0x600, SEED);\n"
    "  if (peek(0x600) != SEED) return 4;\n"
    "  if (asm(\"\\xB8\\x05\\x00\\x00\\x00\\xC3\") != 5) return 5;\n"
    "  return 0;\n"
    "}\n";

void RunMany(int seed, int rounds, int* failures, std::string* errors) {
  Captured host;
  CallContext* root = NewEngine(&host);
  DefineLong(root, "SEED", seed);
  for (int i = 0; i < rounds; i++) {
    int code = -1;
    Interpret(root, nullptr, THREAD_SCRIPT, nullptr, CTX_OWN_GLOBALS | CTX_OWN_FUNCTIONS, INTERP_FILE, nullptr, &code);
    if (code != 0) (*failures)++;
  }
  EngineDestroy(root);
  *errors = host.Errors;
}

TEST(EngineThreads, TwoEnginesRunAtTheSameTime) {
  int failuresA = 0, failuresB = 0;
  std::string errorsA, errorsB;
  std::thread first(RunMany, 1, 30, &failuresA, &errorsA);
  std::thread second(RunMany, 2, 30, &failuresB, &errorsB);
  first.join();
  second.join();
  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
  EXPECT_EQ(errorsA, "");
  EXPECT_EQ(errorsB, "");
}

}  // namespace
