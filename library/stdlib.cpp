// stdlib.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterStdlibGroup(CallContext* ctx) { (void)ctx; }
