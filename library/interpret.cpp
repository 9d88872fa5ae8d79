// interpret.cpp - the language built-ins that run more code: Interpret runs source text
// or a source file inside the running engine, function calls a function whose name is
// computed, suspend waits.
//
// Interpret turns the script's flags into the engine's (which tables the new code owns,
// whether main is called, whose locals it sees) and hands the run to the engine's
// Interpret, which restores the caller's state afterwards; so an error, exit or break
// inside ends only that interpretation. With an error variable the engine's message
// callback is replaced for the run by a capture that keeps the first report.
#include "library/interpret.h"

#include <cstring>

#include "engine/engine.h"
#include "platform/time_platform.h"

namespace {

// Captures nest with the interpretations that made them; each belongs to one engine,
// and a report goes to the innermost capture of its own engine. An engine runs on one
// thread at a time, so each thread keeps the captures of the runs on it.
struct MessageCapture {
  Engine* Eng;
  char* Text;
  void (*Previous)(CallContext*, const char*);
  MessageCapture* Outer;
};
thread_local MessageCapture* Captures;

void CaptureMessage(CallContext* ctx, const char* text) {
  for (MessageCapture* c = Captures; c; c = c->Outer) {
    if (c->Eng != ctx->Eng) continue;
    if (!c->Text) c->Text = MemStrdup(text ? text : "");
    return;
  }
}

}  // namespace

int BuiltinInterpret(CallContext* ctx) {
  int count = ParamCount(ctx);
  int32_t flags = 0;
  if (count > 1) {
    Var* f = GetParamChecked(ctx, 1, CHECK_WHOLE);
    if (!f) return 0;
    flags = VarGetLong(f);
  }
  Var* errorVar = nullptr;
  if (count > 2 && !(errorVar = GetParam(ctx, 2))) return 0;
  char* text = GetParamText(ctx, 0);
  if (!text) return 0;
  if (flags & INTERP_LOAD) flags |= INTERP_NOINHERIT_LOCAL;

  char* source = nullptr;
  char* arguments = nullptr;
  if (flags & INTERP_TEXT) {
    arguments = text;
    text = nullptr;
  } else {
    ParseCommandText(ctx, text, &source, &arguments);
    // A file was asked for: an empty name makes the loader report it as not found.
    if (!source && (flags & INTERP_FILE)) source = MemStrdup("");
  }

  HostCallbacks* callbacks = EngineCallbacks(ctx);
  MessageCapture capture = {ctx->Eng, nullptr, callbacks->ErrorMessage, Captures};
  if (errorVar) {
    Captures = &capture;
    callbacks->ErrorMessage = CaptureMessage;
  }

  bool load = (flags & INTERP_LOAD) != 0;
  int interpFlags = (flags & INTERP_NOINHERIT_GLOBAL) | (load ? 0 : INTERP_FILE);
  CallContext* caller = (flags & INTERP_NOINHERIT_LOCAL) ? nullptr : ctx;
  int code = 0;
  int completed = Interpret(ctx, source, arguments, nullptr, load ? 0 : CTX_OWN_SCRIPT, interpFlags, caller, &code);
  int32_t result = completed ? code : -1;

  if (errorVar) {
    callbacks->ErrorMessage = capture.Previous;
    Captures = capture.Outer;
    VarUndefine(ctx, errorVar);
    if (capture.Text) {
      Var* message = VarCreateString(ctx, capture.Text, strlen(capture.Text));
      VarAssign(ctx, errorVar, message);
      VarRelease(message);
      MemFree(capture.Text);
    } else if (VarSetTypeDim(ctx, errorVar, VEK_INT, 0)) {
      VarPutLong(errorVar, 0);
    }
  }
  MemFree(text);
  MemFree(source);
  MemFree(arguments);
  ReturnLong(ctx, result);
  // A termination request seen inside stops the calling run at its next poll too.
  if (QuitFlag) BreakFlag = 1;
  return 0;
}

void CallNamedFunction(CallContext* ctx, int at) {
  char* name = GetParamText(ctx, at);
  if (!name) return;
  FunctionDef* fn = FunctionFind(ctx, name, true);
  MemFree(name);
  if (!fn) return;
  ValueStack* args = ArgListCreate(ctx);
  int count = ParamCount(ctx);
  for (int i = at + 1; i < count; i++) ArgListAdd(ctx, args, GetParam(ctx, i), false);
  Var* result = nullptr;
  if (FunctionCall(ctx, fn, args, &result) && result) ReturnVar(ctx, result, RETURN_COPY);
  ArgListFree(ctx, args);
}

int BuiltinFunction(CallContext* ctx) {
  CallNamedFunction(ctx, 0);
  return 0;
}

// Sleeps rather than watching the clock, so the processor is free meanwhile; a break
// is seen by the poll after the wait.
int BuiltinSuspend(CallContext* ctx) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (v) PlatformSleepMilliseconds(VarGetLong(v));
  return 0;
}
