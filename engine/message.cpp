// message.cpp - the engine's message catalogue and error reporting.
//
// A report is composed once, in a 1024-byte text: the message, the location of the
// failing context ("Error near FILE:LINE [FUNC()].") and up to five "from" lines for
// the calling contexts, then handed to the host's ErrorMessage callback. The context's
// State becomes RUN_ERROR, which is how every executor and caller learns to unwind.
#include "engine/message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/call.h"
#include "engine/compiled.h"
#include "engine/context.h"

static const char* const Catalogue[MESSAGE_COUNT] = {
#define VEK_MESSAGE_TEXT(name, text) text,
    VEK_MESSAGES(VEK_MESSAGE_TEXT)
#undef VEK_MESSAGE_TEXT
};

const char* MessageText(int index) {
  if (index < 0 || index >= MESSAGE_COUNT) return Catalogue[0];
  return Catalogue[index];
}

enum { REPORT_SIZE = 1024, MAX_TRACE = 5 };

static void Append(char* text, size_t* used, const char* format, ...) __attribute__((format(printf, 3, 4)));
static void Append(char* text, size_t* used, const char* format, ...) {
  if (*used >= REPORT_SIZE - 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text + *used, REPORT_SIZE - *used, format, args);
  va_end(args);
  if (n < 0) return;
  *used += size_t(n);
  if (*used > REPORT_SIZE - 1) *used = REPORT_SIZE - 1;
}

// Where ctx stands: while source is being read, the reader's position; otherwise the
// nearest line card before the current card and the file card before that.
static bool Locate(CallContext* ctx, const char** file, int* line) {
  Engine* eng = ctx->Eng;
  if (eng->TokenizeDepth > 0) {
    *file = eng->SourceName ? eng->SourceName : "<inline source code>";
    *line = eng->SourceLine;
    return true;
  }
  return ContextLocation(ctx, file, line);
}

static void Report(CallContext* ctx, const char* format, va_list args) {
  Engine* eng = ctx->Eng;
  if (eng->Callbacks.ErrorMessage) {
    char text[REPORT_SIZE];
    int n = vsnprintf(text, sizeof text, format, args);
    size_t used = n < 0 ? 0 : (size_t(n) >= sizeof text ? sizeof text - 1 : size_t(n));
    text[used] = 0;
    const char* file;
    int line;
    if (Locate(ctx, &file, &line))
      Append(text, &used, "\r\n%s %s:%d [%s()].", "Error near", file, line, ContextFunctionName(ctx));
    if (ctx->Function) {
      int shown = 0;
      for (CallContext* up = ctx->Parent; up && up->Function && shown < MAX_TRACE; up = up->Parent) {
        if (!Locate(up, &file, &line)) continue;
        char entry[REPORT_SIZE];
        int len = snprintf(entry, sizeof entry, "\r\n      from %s:%d [%s()]", file, line, ContextFunctionName(up));
        if (len < 0 || used + size_t(len) >= REPORT_SIZE) break;
        memcpy(text + used, entry, size_t(len) + 1);
        used += size_t(len);
        shown++;
      }
    }
    CompiledFrameSettle(ctx);
    eng->Callbacks.ErrorMessage(ctx, text);
  }
  ctx->State = RUN_ERROR;
}

void RaiseError(CallContext* ctx, int index, ...) {
  if (ctx->State == RUN_ERROR) return;
  va_list args;
  va_start(args, index);
  Report(ctx, index == 0 ? "" : MessageText(index), args);
  va_end(args);
}

void RaiseErrorOnce(CallContext* ctx, int index, ...) {
  if (index != 0 && ctx->State != RUN_OK) return;
  if (ctx->State == RUN_ERROR) return;
  va_list args;
  va_start(args, index);
  Report(ctx, index == 0 ? "" : MessageText(index), args);
  va_end(args);
}

void ReportError(CallContext* ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(ctx, format, args);
  va_end(args);
}

void ReportMessage(CallContext* ctx, int index, ...) {
  va_list args;
  va_start(args, index);
  Report(ctx, MessageText(index), args);
  va_end(args);
}

void AbortRun(CallContext* ctx) { RaiseError(ctx, 0); }
