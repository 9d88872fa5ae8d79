// math.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterMathGroup(CallContext* ctx) { (void)ctx; }
