// script_engine.h - an engine with the whole built-in library for unit tests: created
// with an optional security file, running program text, and reading globals back.
#pragma once
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "library/library.h"

class ScriptEngine {
 public:
  explicit ScriptEngine(const char* securityFile = nullptr) {
    HostCallbacks callbacks = {};
    callbacks.ErrorMessage = Capture;
    callbacks.SecurityFile = securityFile;
    Root = EngineCreate(this, &callbacks);
    RegisterLibraries(Root);
  }
  ~ScriptEngine() { Destroy(); }
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Ends the engine (the security file's term hook runs); errors stay readable.
  void Destroy() {
    if (Root) EngineDestroy(Root);
    Root = nullptr;
  }

  // Runs text as a program (main is called); gives the exit code.
  int Run(const char* text) {
    int code = -1;
    Interpret(Root, nullptr, text, nullptr, 0, INTERP_FILE, nullptr, &code);
    return code;
  }

  Var* Global(const char* name) { return GlobalFind(Root, name); }
  int32_t Long(const char* name) {
    Var* v = Global(name);
    return v ? VarGetLong(v) : -9999;
  }
  std::string Text(const char* name) {
    Var* v = Global(name);
    int32_t count = 0;
    const char* bytes = v ? reinterpret_cast<const char*>(VarSpan(Root, v, &count)) : nullptr;
    return bytes ? std::string(bytes, strnlen(bytes, size_t(count))) : std::string();
  }

  CallContext* Root = nullptr;
  std::string Errors;

 private:
  static void Capture(CallContext* ctx, const char* text) {
    static_cast<ScriptEngine*>(EngineHost(ctx))->Errors += std::string(text) + "\n";
  }
};
