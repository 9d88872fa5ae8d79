// stdio.cpp - the stdio group: formatted and stream I/O on Vek values.
//
// The printf and scanf families hand their format to the format engine (format.h);
// the stream built-ins work on the StreamHandles of stream.h.
#include <cstdio>

#include "engine/engine.h"
#include "library/format.h"
#include "library/library.h"

static int Printf(CallContext* ctx) {
  size_t length = 0;
  const uint8_t* format = FormatArgument(ctx, 0, &length);
  if (!format) return 0;
  FormatSource source;
  FormatSourceDirect(&source, ctx, 1);
  FormatText text;
  if (!FormatOutput(&source, format, length, &text)) return 0;
  if (text.Failed) {
    ReturnLong(ctx, -1);
    return 0;
  }
  size_t written = text.Length ? fwrite(text.Data, 1, text.Length, stdout) : 0;
  fflush(stdout);
  ReturnLong(ctx, written == text.Length ? int32_t(text.Length) : -1);
  return 0;
}

static const BuiltinEntry StdioTable[] = {
    {"printf", Printf, 1, -1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterStdioGroup(CallContext* ctx) {
  DefineLong(ctx, "EOF", -1);
  DefineLong(ctx, "SEEK_SET", 0);
  DefineLong(ctx, "SEEK_CUR", 1);
  DefineLong(ctx, "SEEK_END", 2);
  DefineLong(ctx, "LOCK_EX", 2);
  DefineLong(ctx, "LOCK_SH", 1);
  DefineLong(ctx, "LOCK_UN", 8);
  DefineLong(ctx, "LOCK_NB", 4);
  AddLibrary(ctx, StdioTable, nullptr, nullptr);
}
