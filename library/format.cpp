// format.cpp - the format engine of the printf and scanf families, and the VaList.
//
// Output: each conversion of the format is checked against its value and rebuilt as a
// short C conversion with explicit numbers (flags, width, precision, letter); the C
// library formats the machine value into the job's text, so every conversion gives
// exactly what C gives, and the text has no length limit. Integers are the C type long
// of the DOS builds, 32 bits: the value is an int32_t formatted with the int-sized
// conversion, so %u and %x of -1 give 4294967295 and ffffffff.
//
// Input: the scanner below walks the format and the input together with the rules of
// C's scanf (one character of push-back, leading blanks skipped, widths counted in
// characters), collects each field into a slot and writes the first assigned slots
// back into their targets once the scan has ended.
#include "library/format.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/profile.h"

// ---------------------------------------------------------------- text buffer

FormatText::~FormatText() { MemFree(Data); }

char* FormatText::Reserve(size_t extra) {
  size_t need = Length + extra + 1;
  if (need > Capacity) {
    size_t grown = Capacity ? Capacity * 2 : 256;
    while (grown < need) grown *= 2;
    Data = static_cast<char*>(MemRealloc(Data, grown));
    Capacity = grown;
  }
  return Data + Length;
}

void FormatText::Append(const char* bytes, size_t count) {
  char* at = Reserve(count);
  if (count) memcpy(at, bytes, count);
  Length += count;
  Data[Length] = 0;
}

// ---------------------------------------------------------------- VaList

// The record's context reference cannot hold a pointer in four bytes. It holds the
// depth of the function's context below the root (low 20 bits) and a check value of
// that context (high 12 bits): the function is running exactly when the ancestor of
// the current context at that depth is the same context, so a list that has outlived
// its function is found stale instead of being followed.
enum { VALIST_DEPTH_BITS = 20 };

static uint32_t ContextDepth(CallContext* ctx) {
  uint32_t depth = 0;
  for (CallContext* c = ctx->Parent; c; c = c->Parent) depth++;
  return depth;
}

static uint32_t ContextCheck(CallContext* ctx) {
  uint64_t h = reinterpret_cast<uintptr_t>(ctx) ^ (reinterpret_cast<uintptr_t>(ctx->Function) << 7) ^
               (uint64_t(uint32_t(ctx->ArgCount)) << 29);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 29;
  return uint32_t(h & 0xFFF);
}

static uint32_t ContextReference(CallContext* ctx) {
  return (ContextDepth(ctx) & ((1u << VALIST_DEPTH_BITS) - 1)) | (ContextCheck(ctx) << VALIST_DEPTH_BITS);
}

static CallContext* ContextFromReference(CallContext* from, uint32_t ref) {
  uint32_t depth = ref & ((1u << VALIST_DEPTH_BITS) - 1);
  uint32_t here = ContextDepth(from);
  if (here < depth) return nullptr;
  CallContext* c = from;
  for (uint32_t i = here; i > depth; i--) c = c->Parent;
  if (!c || ContextCheck(c) != (ref >> VALIST_DEPTH_BITS)) return nullptr;
  return c;
}

bool VaListRead(CallContext* ctx, Var* var, CallContext** function, uint32_t* index) {
  if (!var || VarDataType(var) != VEK_BYTE || VarDimension(var) != 1) return false;
  int32_t count = 0;
  uint8_t* bytes = VarSpan(ctx, var, &count);
  if (!bytes || count < PROFILE_VALIST_SIZE) return false;
  uint32_t ref = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  uint32_t i = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8;
  if (!PROFILE_DOS16) i |= uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
  CallContext* fn = ContextFromReference(ctx, ref);
  if (!fn) return false;
  *function = fn;
  *index = i;
  return true;
}

void VaListWrite(CallContext* ctx, Var* var, CallContext* function, uint32_t index) {
  uint8_t record[8];
  uint32_t ref = ContextReference(function);
  for (int i = 0; i < 4; i++) record[i] = uint8_t(ref >> (8 * i));
  for (int i = 0; i < 4; i++) record[4 + i] = uint8_t(index >> (8 * i));
  if (!VarSetTypeDim(ctx, var, VEK_BYTE, 1)) return;
  VarPutData(ctx, var, record, 0, PROFILE_VALIST_SIZE);
}

Var* VaListArgument(CallContext* ctx, CallContext* function, uint32_t index, int32_t k) {
  uint32_t at = index + uint32_t(k);
  if (PROFILE_DOS16) at &= 0xFFFF;
  if (at >= uint32_t(ParamCount(function))) {
    ReportError(ctx, "5109: variable not in va_xxx parameter list");
    return nullptr;
  }
  return GetParam(function, int(at));
}

// ---------------------------------------------------------------- values

void FormatSourceDirect(FormatSource* source, CallContext* ctx, int firstArg) {
  source->Ctx = ctx;
  source->Next = firstArg;
  source->List = nullptr;
  source->Index = 0;
}

bool FormatSourceList(FormatSource* source, CallContext* ctx, Var* list) {
  source->Ctx = ctx;
  source->Next = 0;
  if (!VaListRead(ctx, list, &source->List, &source->Index)) {
    ReportError(ctx, "5108: Invalid VA_LIST.");
    return false;
  }
  return true;
}

Var* FormatTake(FormatSource* source, int check) {
  if (!source->List) return GetParamChecked(source->Ctx, source->Next++, check);
  Var* v = VaListArgument(source->Ctx, source->List, source->Index, source->Next++);
  if (v && check && !CheckVar(source->Ctx, v, check)) return nullptr;
  return v;
}

const uint8_t* FormatArgument(CallContext* ctx, int i, size_t* length) {
  Var* v = GetParamChecked(ctx, i, CHECK_STRING);
  if (!v) return nullptr;
  int32_t count = 0;
  const uint8_t* bytes = VarSpan(ctx, v, &count);
  static const uint8_t empty[1] = {0};
  if (!bytes || count <= 0) {
    *length = 0;
    return empty;
  }
  const void* zero = memchr(bytes, 0, size_t(count));
  *length = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : size_t(count);
  return bytes;
}

// ---------------------------------------------------------------- output

static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads a run of digits as a number that saturates above INT_MAX (C refuses such a
// width, and so does the job).
static int64_t ReadNumber(const uint8_t* f, size_t length, size_t* i) {
  int64_t n = 0;
  while (*i < length && IsDigit(f[*i])) {
    if (n <= INT_MAX) n = n * 10 + (f[*i] - '0');
    (*i)++;
  }
  return n;
}

// One conversion, formatted by the C library into out. The C call is given a format
// made of explicit numbers only, so it needs no variable arguments besides the value.
template <typename T>
static bool EmitConversion(FormatText* out, const char* spec, T value) {
  int n = snprintf(nullptr, 0, spec, value);
  if (n < 0) return false;
  char* at = out->Reserve(size_t(n));
  snprintf(at, size_t(n) + 1, spec, value);
  out->Length += size_t(n);
  return true;
}

static void PrintfUnknown(CallContext* ctx, uint8_t c) {
  ReportError(ctx, "5103: Unknown Format Type Specifier \"%c\" in ?printf string.", c);
}

// Takes the value of a `*` and turns it into a width or precision. A negative width is
// the `-` flag with its magnitude; a negative precision counts as none.
static bool TakeStar(FormatSource* source, int64_t* number) {
  Var* v = FormatTake(source, CHECK_NUMERIC);
  if (!v) return false;
  *number = VarGetLong(v);
  return true;
}

bool FormatOutput(FormatSource* source, const uint8_t* f, size_t length, FormatText* out) {
  CallContext* ctx = source->Ctx;
  out->Reserve(length);
  bool ok = true;
  size_t i = 0;
  while (i < length) {
    size_t start = i;
    while (i < length && f[i] != '%') i++;
    if (i > start) out->Append(reinterpret_cast<const char*>(f + start), i - start);
    if (i >= length) break;
    size_t percent = i++;
    if (i < length && f[i] == '%') {
      out->Append("%", 1);
      i++;
      continue;
    }
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    while (i < length && f[i] && strchr("+- #", f[i])) {
      switch (f[i]) {
        case '-': minus = true; break;
        case '+': plus = true; break;
        case ' ': space = true; break;
        default: hash = true; break;
      }
      i++;
    }
    int64_t width = -1, precision = -1;
    if (i < length && f[i] == '*') {
      i++;
      if (!TakeStar(source, &width)) return false;
      if (width < 0) {
        minus = true;
        width = -width;
      }
    } else if (i < length && IsDigit(f[i])) {
      if (f[i] == '0') zero = true;
      width = ReadNumber(f, length, &i);
    }
    if (i < length && f[i] == '.') {
      i++;
      if (i < length && f[i] == '*') {
        i++;
        if (!TakeStar(source, &precision)) return false;
        if (precision < 0) precision = -1;
      } else {
        precision = ReadNumber(f, length, &i);
      }
    }
    if (i >= length) {
      // The format ends inside a conversion: what there is of it stays as text.
      out->Append(reinterpret_cast<const char*>(f + percent), length - percent);
      break;
    }
    uint8_t letter = f[i++];
    if (width > INT_MAX || precision > INT_MAX) ok = false;
    char spec[64];
    int n = 0;
    spec[n++] = '%';
    if (minus) spec[n++] = '-';
    if (plus) spec[n++] = '+';
    if (space) spec[n++] = ' ';
    if (hash) spec[n++] = '#';
    if (zero) spec[n++] = '0';
    if (width >= 0) n += snprintf(spec + n, sizeof spec - size_t(n), "%d", int(width > INT_MAX ? 0 : width));
    if (precision >= 0 && letter != 's')
      n += snprintf(spec + n, sizeof spec - size_t(n), ".%d", int(precision > INT_MAX ? 0 : precision));
    switch (letter) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
        Var* v = FormatTake(source, CHECK_NUMERIC);
        if (!v) return false;
        spec[n++] = char(letter);
        spec[n] = 0;
        if (ok) ok = EmitConversion(out, spec, int(VarGetLong(v)));
        break;
      }
      case 'e': case 'f': case 'g': case 'E': case 'G': {
        Var* v = FormatTake(source, CHECK_NUMERIC);
        if (!v) return false;
        spec[n++] = char(letter);
        spec[n] = 0;
        if (ok) ok = EmitConversion(out, spec, VarGetFloat(v));
        break;
      }
      case 'c': {
        Var* v = FormatTake(source, CHECK_NUMERIC);
        if (!v) return false;
        spec[n++] = 'c';
        spec[n] = 0;
        if (ok) ok = EmitConversion(out, spec, int(VarGetByte(v)));
        break;
      }
      case 's': {
        Var* v = FormatTake(source, CHECK_STRING);
        if (!v) return false;
        int32_t count = 0;
        const char* text = reinterpret_cast<const char*>(VarSpan(ctx, v, &count));
        if (!text) {
          text = "";
          count = 0;
        }
        // The precision bounds what C reads, so the characters need no terminator.
        size_t chars = strnlen(text, size_t(count > 0 ? count : 0));
        if (precision >= 0 && size_t(precision) < chars) chars = size_t(precision);
        n += snprintf(spec + n, sizeof spec - size_t(n), ".%ds", int(chars));
        if (ok) ok = EmitConversion(out, spec, text);
        break;
      }
      default:
        PrintfUnknown(ctx, letter);
        return false;
    }
  }
  if (!ok) {
    out->Length = 0;
    out->Failed = true;
  }
  return true;
}
