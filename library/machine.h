// machine.h - the handlers of the language group's memory and screen rows, which live
// with the machine access group in machine.cpp.
#pragma once

struct CallContext;

int BuiltinPeek(CallContext* ctx);
int BuiltinPoke(CallContext* ctx);
int BuiltinPointer(CallContext* ctx);
int BuiltinScreenClear(CallContext* ctx);
int BuiltinScreenCursor(CallContext* ctx);
int BuiltinScreenSize(CallContext* ctx);
