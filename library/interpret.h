// interpret.h - the built-ins of the language group that run more code: Interpret,
// function and suspend (their rows are in the group's table in language.cpp).
#pragma once

struct CallContext;

int BuiltinInterpret(CallContext* ctx);
int BuiltinFunction(CallContext* ctx);
int BuiltinSuspend(CallContext* ctx);
