// compiled.h - the compiled execution tier: a function's prepared cards turned into
// register code once, at its first call, and run instead of walking the cards.
//
// The card walker (statement.cpp, expression.cpp) stays the reference. The compiler
// follows the walker's grouping rules card by card and accepts only what it can run
// with exactly the walker's effects, results and messages; a function it refuses runs
// on the walker. Every instruction keeps the card the walker's position would hold
// when it could fail, so error locations are the same in both tiers. Named variables
// are read and written in their Vars; only temporaries are held unboxed.
#pragma once

struct CallContext;
struct FunctionDef;
struct CompiledCode;

// VEK_TIER selects the tier: "walker", "compiled" (the default) or "strict", which
// reports 9903 for a function that does not compile instead of walking it.
enum ExecutionTier { TIER_WALKER = 0, TIER_COMPILED = 1, TIER_STRICT = 2 };
int TierFromEnvironment();

// The compiled form of fn (prepared), or null with the reason and the card where the
// compiler stopped.
CompiledCode* CompileFunction(CallContext* ctx, FunctionDef* fn, const char** reason, const void** where);
void CompiledFree(CompiledCode* code);
// The compiled form of fn (prepared) for a call in ctx, made at the first call; null
// when fn runs on the walker, and in the strict tier then with 9903 reported in ctx.
CompiledCode* CompiledForm(FunctionDef* fn, CallContext* ctx);
// Before host code that may look at ctx's frame (a poll, an error report): an argument
// a compiled call from compiled code keeps in its slot becomes a Var.
void CompiledFrameSettle(CallContext* ctx);
int CompiledParameters(const CompiledCode* code);  // parameter slots the code names
int CompiledLocals(const CompiledCode* code);      // local slots, the function's when compiled
int CompiledGlobals(const CompiledCode* code);     // slots after the locals for globals
// Runs code, fn's compiled form, in ctx, whose frame holds at least CompiledParameters
// parameter slots.
void RunCompiled(FunctionDef* fn, CallContext* ctx, const CompiledCode* code);
// The same for a caller that takes a number unboxed: a numeric scalar the function
// returns is left in ctx's Number and NumberType (VEK_BYTE, VEK_INT or VEK_FLOAT, a byte
// in Number.Long), as a built-in's ReturnLong leaves it; any other value goes to
// ctx->ReturnVar as RunCompiled gives it.
void RunCompiledNumber(FunctionDef* fn, CallContext* ctx, const CompiledCode* code);
