// engine_test.cpp - what scripts cannot reach by themselves: replacing a function while
// it runs and while call cards elsewhere hold it, through the engine's Interpret.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "library/library.h"

static std::string Errors;

static void CaptureError(CallContext*, const char* text) { Errors += text; }

// A built-in that redefines f in the shared function table of the root context.
static CallContext* Root;
static int Redefine(CallContext* ctx) {
  int code = 0;
  Interpret(Root, nullptr, "f() { return 2; }", nullptr, 0, 0, nullptr, &code);
  ReturnLong(ctx, code);
  return 0;
}

static const BuiltinEntry TestTable[] = {
    {"redefine", Redefine, 0, 0, 1},
    {nullptr, nullptr, 0, 0, 0},
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Errors.clear();
    HostCallbacks callbacks = {};
    callbacks.ErrorMessage = CaptureError;
    Root = EngineCreate(nullptr, &callbacks);
    RegisterLibraries(Root);
    AddLibrary(Root, TestTable, nullptr, nullptr);
  }
  void TearDown() override { EngineDestroy(Root); }
  int Run(const char* text) {
    int code = -1;
    Interpret(Root, nullptr, text, nullptr, 0, INTERP_FILE, nullptr, &code);
    return code;
  }
};

TEST_F(EngineTest, ReplacingARunningFunctionKeepsItAliveUntilItReturns) {
  EXPECT_EQ(Run("f() { redefine(); return 1; }\nmain() { a = f(); b = f(); return a * 10 + b; }"), 12);
  EXPECT_EQ(Errors, "");
}

TEST_F(EngineTest, CachedCallsFollowARedefinition) {
  EXPECT_EQ(Run("f() { return 1; }\ng() { return f(); }\nmain() { a = g(); redefine(); return a * 10 + g(); }"),
            12);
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
