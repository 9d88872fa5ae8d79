// library.cpp - the order in which the built-in groups are registered.
#include "library/library.h"

void RegisterLibraries(CallContext* ctx) {
  RegisterLanguageGroup(ctx);
  RegisterConsoleKeysGroup(ctx);
  RegisterCtypeGroup(ctx);
  RegisterMachineGroup(ctx);
  RegisterMathGroup(ctx);
  RegisterAssertGroup(ctx);
  RegisterVarargsGroup(ctx);
  RegisterStdioGroup(ctx);
  RegisterStdlibGroup(ctx);
  RegisterStringGroup(ctx);
  RegisterTimeGroup(ctx);
}
