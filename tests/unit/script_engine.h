// script_engine.h - an engine with the whole built-in library for unit tests: created
// with an optional security file, poll and test group of its own, running program text,
// reading globals back, and the test built-ins that several tests share.
//
// The engine's host record is the ScriptEngine itself, so a test built-in finds its
// engine through ScriptEngine::Of(ctx) instead of a global of its test file.
#pragma once
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "library/library.h"

struct ScriptEngineSetup {
  const char* SecurityFile = nullptr;
  int (*Poll)(CallContext* ctx) = nullptr;
  const BuiltinEntry* Builtins = nullptr;  // a test group, searched before the library
};

class ScriptEngine {
 public:
  explicit ScriptEngine(const char* securityFile = nullptr) : ScriptEngine(Setup(securityFile)) {}
  explicit ScriptEngine(const ScriptEngineSetup& setup) : setup_(setup) { Create(); }
  ~ScriptEngine() { Destroy(); }
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  static ScriptEngine* Of(CallContext* ctx) { return static_cast<ScriptEngine*>(EngineHost(ctx)); }

  // Ends the engine (the security file's term hook runs); errors stay readable.
  void Destroy() {
    if (Root) EngineDestroy(Root);
    Root = nullptr;
  }
  // A fresh engine of the same setup, with no errors yet (the next case of a table).
  void Reset() {
    Destroy();
    Errors.clear();
    Create();
  }

  // Runs text as a program (main is called); gives the exit code.
  int Run(const std::string& text) { return RunWith(text, INTERP_FILE); }
  // Runs text with the given interpretation flags in the engine's own tables.
  int RunWith(const std::string& text, int flags) {
    int code = -1;
    ::Interpret(Root, nullptr, text.c_str(), nullptr, 0, flags, nullptr, &code);
    return code;
  }

  Var* Global(const char* name) { return GlobalFind(Root, name); }
  int32_t Long(const char* name) {
    Var* v = Global(name);
    return v ? VarGetLong(v) : -9999;
  }
  std::string Text(const char* name) { return TextOf(Root, Global(name)); }

  // The text of a string value up to its zero (empty for no value).
  static std::string TextOf(CallContext* ctx, Var* v) {
    int32_t count = 0;
    const char* bytes = v ? reinterpret_cast<const char*>(VarSpan(ctx, v, &count)) : nullptr;
    return bytes ? std::string(bytes, strnlen(bytes, size_t(count))) : std::string();
  }

  CallContext* Root = nullptr;
  std::string Errors;

 private:
  void Create() {
    HostCallbacks callbacks = {};
    callbacks.ErrorMessage = Capture;
    callbacks.Poll = setup_.Poll;
    callbacks.SecurityFile = setup_.SecurityFile;
    Root = EngineCreate(this, &callbacks);
    RegisterLibraries(Root);
    if (setup_.Builtins) AddLibrary(Root, setup_.Builtins, nullptr, nullptr);
  }
  static ScriptEngineSetup Setup(const char* securityFile) {
    ScriptEngineSetup setup;
    setup.SecurityFile = securityFile;
    return setup;
  }
  static void Capture(CallContext* ctx, const char* text) { Of(ctx)->Errors += std::string(text) + "\n"; }

  ScriptEngineSetup setup_;
};

// Test built-ins for what scripts cannot do by themselves:
//   redefine()        replaces f in the engine's own function table with one giving 2
//   run(text[, flags]) interprets text in the calling function's context, as the
//                     language's interpretation built-in does, with the flags given
inline int TestRedefine(CallContext* ctx) {
  int code = 0;
  Interpret(ScriptEngine::Of(ctx)->Root, nullptr, "f() { return 2; }", nullptr, 0, 0, nullptr, &code);
  ReturnLong(ctx, code);
  return 0;
}

inline int TestRun(CallContext* ctx) {
  Var* text = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!text) return 0;
  std::string source = ScriptEngine::TextOf(ctx, text);
  int flags = ParamCount(ctx) > 1 ? VarGetLong(GetParam(ctx, 1)) : 0;
  int code = 0;
  Interpret(ContextParent(ctx), nullptr, source.c_str(), nullptr, 0, flags, ContextParent(ctx), &code);
  ReturnLong(ctx, code);
  return 0;
}

inline const BuiltinEntry TestCallBuiltins[] = {
    {"redefine", TestRedefine, 0, 0, 1},
    {"run", TestRun, 1, 2, 1},
    {nullptr, nullptr, 0, 0, 0},
};
