// language.cpp - (being written)
#include "engine/engine.h"
#include "library/library.h"

void RegisterLanguageGroup(CallContext* ctx) { (void)ctx; }
