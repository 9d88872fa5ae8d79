// engine.h - everything a built-in library or the host needs from the engine.
#pragma once
#include "call.h"
#include "card.h"
#include "context.h"
#include "memory.h"
#include "message.h"
#include "tokenizer.h"
#include "value.h"
