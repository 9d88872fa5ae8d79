// string.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterStringGroup(CallContext* ctx) { (void)ctx; }
