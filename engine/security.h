// security.h - the security guard: a security file whose hook functions approve every
// call of a guarded built-in.
//
// The host may name a security file (/SECURE=). It is ordinary source that may define
// VekSecurityInit, VekSecurityGuard and VekSecurityTerm. While one is in force, every
// call of a built-in whose table entry has secure byte 0 is first submitted to
// VekSecurityGuard with the built-in's name and its arguments. The hooks live in a
// function table of their own that the script sees only while a hook runs. The root
// context owns the one state; interpretations share it, so nested runs are guarded too.
#pragma once

struct CallContext;
struct ValueStack;
struct Var;
struct SecurityState;

// A state for the owning context; active when fileName is not null.
SecurityState* SecurityCreate(CallContext* owner, const char* fileName);
void SecurityDestroy(SecurityState* state, CallContext* ctx);
bool SecurityIsActive(const SecurityState* state);

// Loads the file, once per state, before the first source of a run is read; false (the
// file does not tokenize, now or before) makes the run fail with exit code 255.
bool SecurityLoad(SecurityState* state, CallContext* ctx);

// Calls VekSecurityInit, once per state, before a program run's global code; false
// makes the run fail with exit code 255.
bool SecurityInit(SecurityState* state, CallContext* ctx);

// Asks VekSecurityGuard whether the call of name with the top argc entries of stack
// may proceed; reports 8100, 8102 or 8103 and gives false when it may not.
bool SecurityGuard(SecurityState* state, CallContext* ctx, ValueStack* stack, int argc, const char* name, Var* extra);

// Calls VekSecurityTerm when the file was loaded; run when the owning context ends.
void SecurityTerm(SecurityState* state, CallContext* ctx);

// Calls VekSecurityInit with var as its second argument; false when no security file
// is in force.
bool SecurityInSecurity(CallContext* ctx, Var* var);
