// engine.h - everything the built-in library and the virtual machine need from the
// engine beyond vek.h: its records, tables, value model, messages and accounting. The
// host and embedding programs never include it; they have vek.h alone.
#pragma once
#include "engine/call.h"
#include "engine/card.h"
#include "engine/context.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/tokenizer.h"
#include "engine/value.h"
