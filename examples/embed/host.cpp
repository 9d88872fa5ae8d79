// host.cpp - a small program that embeds the Vek engine.
//
// It starts the engine library, creates one engine, registers the standard built-ins and
// a group of its own (a counter the script can bump, and a greeting built from a string
// argument), runs a script that calls them, and reads a global the script left behind.
// It includes nothing of Vek but vek.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "vek.h"

namespace {

// The host's own record, reached from every built-in through EngineHost.
struct Counter {
  int Value;
};

// bump(n): adds n to the host's counter and gives the new value.
int Bump(CallContext* ctx) {
  Var* amount = GetParamChecked(ctx, 0, CHECK_WHOLE);
  if (!amount) return 0;
  Counter* counter = static_cast<Counter*>(EngineHost(ctx));
  counter->Value += VarGetLong(amount);
  ReturnLong(ctx, counter->Value);
  return 0;
}

// greeting(name): "Hello, NAME!" as a new string.
int Greeting(CallContext* ctx) {
  Var* name = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!name) return 0;
  int32_t count = 0;
  const char* bytes = reinterpret_cast<const char*>(VarSpan(ctx, name, &count));
  std::string text = "Hello, " + std::string(bytes ? bytes : "", bytes ? strnlen(bytes, size_t(count)) : 0) + "!";
  Var* result = VarCreateString(ctx, text.data(), text.size());
  ReturnVar(ctx, result, RETURN_NEW);
  return 0;
}

const BuiltinEntry HOST_GROUP[] = {
    {"bump", Bump, 1, 1, 1},
    {"greeting", Greeting, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void ShowError(CallContext*, const char* text) { std::fprintf(stderr, "%s\n", text); }

const char SCRIPT[] =
    "total = 0;\n"
    "main() {\n"
    "  bump(40);\n"
    "  total = bump(2);\n"
    "  printf(\"%s total=%d\\n\", greeting(\"embedder\"), total);\n"
    "  return total == 42 ? 0 : 1;\n"
    "}\n";

}  // namespace

int main(int, char** argv) {
  if (EngineStartup(argv[0]) != ENGINE_VERSION) {
    std::fprintf(stderr, "engine version mismatch\n");
    return 2;
  }
  Counter counter = {0};
  HostCallbacks callbacks = {};
  callbacks.ErrorMessage = ShowError;
  CallContext* engine = EngineCreate(&counter, &callbacks);
  if (!engine) return 2;
  RegisterLibraries(engine);
  AddLibrary(engine, HOST_GROUP, nullptr, nullptr);

  int code = 255;
  int completed = Interpret(engine, nullptr, SCRIPT, nullptr, 0, INTERP_FILE, nullptr, &code);
  Var* total = GlobalFind(engine, "total");
  std::printf("completed=%d code=%d counter=%d global=%d\n", completed, code, counter.Value,
              total ? VarGetLong(total) : -1);

  EngineDestroy(engine);
  EngineShutdown();
  return completed && code == 0 && counter.Value == 42 ? 0 : 1;
}
