// interpret.h - the built-ins of the language group that run more code: Interpret,
// function and suspend (their rows are in the group's table in language.cpp).
#pragma once

struct CallContext;

int BuiltinInterpret(CallContext* ctx);
int BuiltinFunction(CallContext* ctx);
int BuiltinSuspend(CallContext* ctx);

// Calls the function named by argument `at` with the arguments after it, passed by
// reference; its value, when it gives one, becomes the caller's result as a copy.
void CallNamedFunction(CallContext* ctx, int at);
