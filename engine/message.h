// message.h - the engine's message catalogue and the single path every error takes.
//
// An error is reported once: the text (a catalogue entry or a built-in's own text),
// "Error near FILE:LINE [FUNC()]." and up to five "from" lines are handed to the host's
// ErrorMessage callback and the context's RunState becomes RUN_ERROR; every executor
// and caller then unwinds by testing RunState. Catalogue indices are fixed: their names
// carry the message number they stand for.
#pragma once
#include "vek.h"

struct CallContext;

// MessageIndex, the message list and MessageText are in vek.h.

// Reports when RunState is not already RUN_ERROR (turns a pending exit into an error).
void RaiseError(CallContext* ctx, int index, ...);
// Reports only while RunState is RUN_OK.
void RaiseErrorOnce(CallContext* ctx, int index, ...);
// ReportError (any text, shown even while an error is pending) and AbortRun are declared
// in vek.h.
