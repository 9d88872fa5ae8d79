// ctype.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterCtypeGroup(CallContext* ctx) { (void)ctx; }
