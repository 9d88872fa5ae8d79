// tokenizer.h - turning source into card chains: readers, preprocessor, tokenizer and
// the pairing pass that pairs brackets and registers functions.
//
// Tokenize pulls preprocessed lines from nested SourceReaders (files, program text,
// includes, replacement texts of defined names), lays code cards, pairs brackets and
// registers every function, and the global code as ":Global Initialization:", in the
// function table of the context being tokenized.
#pragma once
#include <cstddef>
#include "vek.h"

struct CallContext;

extern const char* const GLOBAL_INIT_NAME;  // ":Global Initialization:"

// source: a file name (fromFile) or the program text. On success for an opened file,
// *resolvedName receives an owned copy (MemStrdup) of the reader's resolved name, or of
// "stdin" for standard input; it is left null otherwise.
bool Tokenize(CallContext* ctx, const char* source, const BatchMarkers* markers, bool fromFile, char** resolvedName);
