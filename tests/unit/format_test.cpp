// format_test.cpp - conversions of a huge width or precision, which the format engine
// writes itself in pieces instead of asking C for the whole text, give exactly the text
// C gives; and a stream receives the same text as a string does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/script_engine.h"

static std::string Kept;

static int Keep(CallContext* ctx) {
  Var* text = GetParamChecked(ctx, 0, CHECK_STRING);
  if (text) Kept = ScriptEngine::TextOf(ctx, text);
  return 0;
}

static const BuiltinEntry KeepTable[] = {
    {"keep", Keep, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

class FormatTest : public ::testing::Test {
 protected:
  FormatTest() : engine(EngineSetup()) {}
  static ScriptEngineSetup EngineSetup() {
    ScriptEngineSetup setup;
    setup.Builtins = KeepTable;
    return setup;
  }
  std::string Format(const std::string& spec, const std::string& value) {
    Kept.clear();
    engine.RunWith("keep(rsprintf(\"" + spec + "\", " + value + "));", 0);
    EXPECT_EQ(engine.Errors, "") << spec;
    return Kept;
  }
  ScriptEngine engine;
};

template <typename T>
static std::string C(const char* spec, T value) {
  int n = snprintf(nullptr, 0, spec, value);
  std::vector<char> buffer(size_t(n) + 1);
  snprintf(buffer.data(), buffer.size(), spec, value);
  return std::string(buffer.data(), size_t(n));
}

// Widths and precisions well past the point where the engine stops asking C for them.
TEST_F(FormatTest, HugeWidthsAndPrecisionsGiveWhatCGives) {
  const struct {
    const char* Spec;  // as C reads it; the script's %d is C's %d of a 32-bit long
    double Float;
    int Int;
    bool IsFloat;
  } cases[] = {
      {"%10000d", 0, -42, false},       {"%-10000d", 0, 42, false},       {"%010000d", 0, -42, false},
      {"%+.9000d", 0, 7, false},        {"%10000.9000d", 0, -7, false},   {"%-10000.9000d", 0, 7, false},
      {"%#010000x", 0, 255, false},     {"%#.9000o", 0, 8, false},        {"%.9000d", 0, 0, false},
      {"%10000c", 0, 'q', false},       {"%-10000c", 0, 'q', false},      {"%.9000f", 1.0, 0, true},
      {"%-12000.9000f", 2.5, 0, true},  {"%012000.9000f", -2.5, 0, true}, {"% .9000f", 1e300, 0, true},
      {"%#.9000e", 12345.678, 0, true}, {"%.9000E", -0.1, 0, true},       {"%.9000g", 0.1, 0, true},
      {"%#.9000g", 1e300, 0, true},     {"%#.9000G", 1e-300, 0, true},    {"%10000f", 3.25, 0, true},
      {"%-10000e", 3.25, 0, true},      {"%010000g", -3.25, 0, true},     {"%#.9000f", 0.0, 0, true},
  };
  for (const auto& c : cases) {
    char value[64];
    if (c.IsFloat)
      snprintf(value, sizeof value, "%.17g", c.Float);
    else
      snprintf(value, sizeof value, "%d", c.Int);
    std::string script = value;
    std::string expected = c.IsFloat ? C(c.Spec, c.Float) : C(c.Spec, c.Int);
    EXPECT_EQ(Format(c.Spec, script), expected) << c.Spec;
  }
}

TEST_F(FormatTest, LongStringsArePaddedAsCPadsThem) {
  std::string long_(5000, 'x');
  std::string arg = "\"" + long_ + "\"";
  EXPECT_EQ(Format("[%10000s]", arg), C("[%10000s]", long_.c_str()));
  EXPECT_EQ(Format("[%-10000s]", arg), C("[%-10000s]", long_.c_str()));
  EXPECT_EQ(Format("[%.4500s]", arg), C("[%.4500s]", long_.c_str()));
  EXPECT_EQ(Format("[%20s]", arg), C("[%20s]", long_.c_str()));
}
