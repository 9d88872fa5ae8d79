// stdio.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterStdioGroup(CallContext* ctx) { (void)ctx; }
