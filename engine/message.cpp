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
#include "engine/context.h"

static const char* const Catalogue[MESSAGE_COUNT] = {
    "Resource String Not Found.",
    "block",
    "function call",
    "grouping",
    "array",
    "conditional",
    "0001: Unable to open source file \"%s\" for reading.",
    "0002: Cannot evaluate code type %04X (\"%s\") here.",
    "1001: Unrecognized Preprocessor Directive \"%s\".",
    "1002: End comment (\"*/\") found, but no begin comment (\"/*\").",
    "1003: End-comment (\"*/\") never found.",
    "1004: Initial \"<\" not found for #INCLUDE directive.",
    "1005: Terminating \"%c\" not found for #INCLUDE directive.",
    "1006: Too many arguments to #include directive.",
    "1007: Failure parsing tokenized Vek.",
    "1013: #%s must appear within conditional compilation (#if...)",
    "1014: #endif not found",
    "1101: Unmatched %s \"%c\" in function \"%s\"; \"%c\" expected.",
    "1102: Mismatched \"}\" in function \"%s\".",
    "1103: No matching \"(\" for \")\" in function \"%s\".",
    "1104: No matching array \"[\" for \"]\" in function \"%s\".",
    "1105: No terminating <%c> for string %s.",
    "1106: Comma (,) expected between elements of array initialization.",
    "1107: Invalid character data between <%c> characters.",
    "1201: CASE statement without value in function \"%s\".",
    "1202: No matching conditional \"?\" or CASE for \":\" in function \"%s\".",
    "1203: Conditional missing \":\".",
    "1204: \"while\" not found after \"do\" statement.",
    "1205: for statement must meet format \"for(initialization;test;inc/dec-crement) statement\".",
    "1206: Need expression after switch statement.",
    "1207: \"{\" must follow switch statement.",
    "1208: Could not evaluate CASE expression.",
    "1209: Need Goto Label.",
    "1401: Invalid parameter %d declaration for function: %s.",
    "1402: Function %s is unfinished.",
    "1403: Could not locate function \"%s\".",
    "1404: Expected parameter %d has not been passed to function \"%s\".",
    "1405: Label \"%s\" not found to go to.",
    "1501: Error evaluating call argument %d.",
    "1502: Could not evaluate array index",
    "1503: Could not evaluate conditional expression.",
    "1504: Could not evaluate expression. Check variables and function return values.",
    "1505: Expression in parentheses did not evaluate.",
    "1506: Code following unary operator (\"%s\") did not evaluate.",
    "1507: Conditional expression did not evaluate.",
    "1508: AND (&&) or OR (||) expression did not evaluate.",
    "1509: Element in array initialization did not evaluate.",
    "1510: Recursive structure assign (e.g. foo.x = foo)",
    "1511: Variable for name of function must be a string (or byte array).",
    "1512: Cannot compare variables of different dimension.",
    "1601: Variable is not an array.",
    "1602: Structure member name not provided.",
    "1603: Variable is not a structure (dimension %u).",
    "1604: Operation not valid on an array.",
    "1605: Operation not valid on a structure.",
    "1607: Variable \"%s\" is undefined.",
    "1608: Function returned no value (void), or variable is undefined.",
    "1609: Cannot set Array to lower dimension.",
    "1610: Cannot change variable type if it is an element of array.",
    "1611: An element of an array has a different dimension than its first element.",
    "1612: Operation not valid with floating-point number.",
    "1701: Cannot add arrays.",
    "1702: Cannot divide by zero.",
    "1703: Array differences only allowed for offsets into the same array.",
    "1704: Variable must be an Lvalue.",
    "1705: Binary Op needs first operand.",
    "8100: Security function did not approve call to \"%s\".",
    "8102: No Security! %s() not available. %s() not approved.",
    "8103: Insecure function not allowed during conditional compilation.",
    "5001: Invalid parameter count %d passed to function \"%s\".",
    "Array (or string) must not be NULL",
    "Must not be an array",
    "Must be numeric",
    "Must be LONG",
    "Must be BYTE",
    "Must be string or character array",
    "Must be an array",
    "Must be an array of dimension %u (not %u)",
    "Must be a structure",
    "5002: Error with parameter%s %sin function \"%s\": %s.",
    "Must be a whole number",
    "9000: Cannot pop %d variables deep when stack contains %d.",
    "9001: Cannot peek %d variables deep when stack contains %d.",
    "9200: Invalid Data Type.",
    "9201: Bit operation %04X (\"%s\") is unknown.",
    "9202: Operator Code %04X (\"%s\")is unsupported.",
    "9900: Unmatched code card pairs in function \"%s\".",
    "9901: Invalid varmem Index = %d, where minimum is %d.",
    "9902: Index = %d, with count = %d is too high for ZeroIndex = %d, ElementCnt = %d",
    "5118: Machine code stopped: %s at %04X:%04X.",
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
    if (Locate(ctx, &file, &line)) Append(text, &used, "\r\n%s %s:%d [%s()].", "Error near", file, line, ContextFunctionName(ctx));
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

void AbortRun(CallContext* ctx) { RaiseError(ctx, 0); }
