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
#include <type_traits>
#include <utility>

#include "engine/engine.h"
#include "engine/profile.h"
#include "library/stream.h"

// ---------------------------------------------------------------- text buffer

FormatText::~FormatText() {
  if (Data != Inline) MemFree(Data);
}

char* FormatText::Grow(size_t extra) {
  size_t need = Length + extra + 1;
  if (need > Capacity) {
    size_t grown = Capacity * 2;
    while (grown < need) grown *= 2;
    if (Data == Inline) {
      char* block = static_cast<char*>(MemAlloc(grown));
      memcpy(block, Inline, Length + 1);
      Data = block;
    } else {
      Data = static_cast<char*>(MemRealloc(Data, grown));
    }
    Capacity = grown;
  }
  return Data + Length;
}

void FormatText::AppendGrowing(const char* bytes, size_t count) {
  char* at = Reserve(count);
  if (count) memcpy(at, bytes, count);
  Length += count;
  Data[Length] = 0;
}

// Pieces of a streamed text, and the stride of the poll while text is produced.
static constexpr size_t FORMAT_PIECE = 1 << 16;

bool FormatText::Spill() {
  if (Stream && Length >= FORMAT_PIECE) {
    if (fwrite(Data, 1, Length, Stream) != Length) WriteFailed = true;
    StreamNoteOutput(Stream, Data, Length);
    Written += Length;
    Length = 0;
    Data[0] = 0;
  }
  // The host's poll only when its word is set: a short format pays for one test.
  if (Ctx && Ctx->State == RUN_OK && !*Ctx->Eng->PollTest) return true;
  return EnginePoll(Ctx);
}

bool FormatText::AppendPieces(const char* bytes, size_t count) {
  while (count) {
    size_t n = count < FORMAT_PIECE ? count : FORMAT_PIECE;
    Append(bytes, n);
    bytes += n;
    count -= n;
    if (count && !Spill()) return false;
  }
  return true;
}

bool FormatText::Repeat(char c, size_t count) {
  while (count) {
    size_t n = count < FORMAT_PIECE ? count : FORMAT_PIECE;
    memset(Reserve(n), c, n);
    Length += n;
    Data[Length] = 0;
    count -= n;
    if (!Spill()) return false;
  }
  return true;
}

// ---------------------------------------------------------------- VaList

// The record's context reference cannot hold a pointer in four bytes. It holds the
// depth of the function's context below the root (low 20 bits) and a 12-bit check of
// that context's serial (high 12 bits), numbered when the reference is made: the
// function is running exactly when the ancestor of the current context at that depth
// is the same context, so a list that has outlived its function is found stale instead
// of being followed. The serial, not the context's address, tells a later context at
// the same depth apart: an address is often the same, and a hash of it matched by
// chance once in 4096 runs. A later context never numbered has the check 0, which no
// reference holds.
enum { VALIST_DEPTH_BITS = 20 };

static uint32_t ContextDepth(CallContext* ctx) {
  uint32_t depth = 0;
  for (CallContext* c = ctx->Parent; c; c = c->Parent) depth++;
  return depth;
}

// 1 to 4095 for a numbered context; 0, which no reference holds, for one never numbered.
static uint32_t ContextCheck(uint32_t serial) { return serial ? (serial - 1) % 0xFFF + 1 : 0; }

static uint32_t ContextReference(CallContext* ctx) {
  return (ContextDepth(ctx) & ((1u << VALIST_DEPTH_BITS) - 1)) |
         (ContextCheck(ContextSerial(ctx)) << VALIST_DEPTH_BITS);
}

static CallContext* ContextFromReference(CallContext* from, uint32_t ref) {
  uint32_t depth = ref & ((1u << VALIST_DEPTH_BITS) - 1);
  uint32_t here = ContextDepth(from);
  if (here < depth) return nullptr;
  CallContext* c = from;
  for (uint32_t i = here; i > depth; i--) c = c->Parent;
  if (!c || ContextCheck(c->Serial) != (ref >> VALIST_DEPTH_BITS)) return nullptr;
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
    ReportMessage(ctx, E5109);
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
    ReportMessage(ctx, E5108);
    return false;
  }
  return true;
}

Var* FormatTake(FormatSource* source, int check) {
  if (!source->List) return ParamChecked(source->Ctx, source->Next++, check);
  Var* v = VaListArgument(source->Ctx, source->List, source->Index, source->Next++);
  if (v && check && !CheckVar(source->Ctx, v, check)) return nullptr;
  return v;
}

const uint8_t* FormatArgument(CallContext* ctx, int i, size_t* length) {
  // A plain string passes the check as it is.
  int32_t count = 0;
  Var* v = ParamAt(ctx, i);
  const uint8_t* bytes = v ? VarPlainString(v, &count) : nullptr;
  if (!bytes) {
    v = ParamChecked(ctx, i, CHECK_STRING);
    if (!v) return nullptr;
    bytes = VarSpan(ctx, v, &count);
  }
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
static bool IsFlag(uint8_t c) { return c == '-' || c == '+' || c == ' ' || c == '#'; }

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
// A text longer than the language's integers can count is refused, as C refuses one
// longer than its int.
static constexpr size_t FORMAT_TEXT_LIMIT = INT32_MAX - 1;

// Widths and precisions up to this are handed to C as they are; beyond it C's text is
// only a run of one repeated character longer (blanks or zeros of a width, zeros of a
// precision past a double's exact digits), which the job writes itself in pieces.
static constexpr int64_t FORMAT_DIRECT = 4096;

struct ConversionSpec {
  bool Minus, Plus, Space, Hash, Zero;
  int64_t Width;      // -1: none
  int64_t Precision;  // -1: none
  char Letter;
};

static void SpecText(char* spec, size_t size, const ConversionSpec& c, int64_t width, int64_t precision) {
  int n = 0;
  spec[n++] = '%';
  if (c.Minus) spec[n++] = '-';
  if (c.Plus) spec[n++] = '+';
  if (c.Space) spec[n++] = ' ';
  if (c.Hash) spec[n++] = '#';
  if (c.Zero) spec[n++] = '0';
  if (width >= 0) n += snprintf(spec + n, size - size_t(n), "%d", int(width));
  if (precision >= 0) n += snprintf(spec + n, size - size_t(n), ".%d", int(precision));
  spec[n++] = c.Letter;
  spec[n] = 0;
}

// The decimal digits of u, written backwards from end, two at a time.
static char* Decimal(char* end, uint32_t u) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  while (u >= 100) {
    uint32_t r = u % 100;
    u /= 100;
    p -= 2;
    memcpy(p, pairs + 2 * r, 2);
  }
  if (u >= 10) {
    p -= 2;
    memcpy(p, pairs + 2 * u, 2);
  } else {
    *--p = char('0' + u);
  }
  return p;
}

// The conversions of an int that most formats use, without flags, width or precision,
// written here as C writes them; false for any other.
static bool PlainInteger(FormatText* text, const ConversionSpec& c, int64_t width, int64_t precision, int value) {
  if (c.Minus || c.Plus || c.Space || c.Hash || c.Zero || width >= 0 || precision >= 0) return false;
  char digits[16];
  char* end = digits + sizeof digits;
  char* p = end;
  uint32_t u = uint32_t(value);
  switch (c.Letter) {
    case 'd':
    case 'i':
      if (value < 0) u = 0u - u;
      p = Decimal(p, u);
      if (value < 0) *--p = '-';
      break;
    case 'u': p = Decimal(p, u); break;
    case 'x':
    case 'X': {
      const char* hex = c.Letter == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      do {
        *--p = hex[u & 15];
        u >>= 4;
      } while (u);
      break;
    }
    case 'o':
      do {
        *--p = char('0' + (u & 7));
        u >>= 3;
      } while (u);
      break;
    default: return false;
  }
  text->Append(p, size_t(end - p));
  return true;
}

// A conversion as C writes it, the way for everything Formatted does not do itself.
template <typename T>
[[gnu::noinline]] static bool FormattedByC(FormatText* text, const ConversionSpec& c, int64_t width, int64_t precision,
                                           T value) {
  char spec[64];
  SpecText(spec, sizeof spec, c, width, precision);
  // Most texts fit the room already there, and C is asked once; a longer one again.
  char* at = text->Reserve(64);
  size_t room = text->Capacity - text->Length;
  int n = snprintf(at, room, spec, value);
  if (n < 0) {
    *at = 0;
    return false;
  }
  if (size_t(n) >= room) snprintf(text->Reserve(size_t(n)), size_t(n) + 1, spec, value);
  text->Length += size_t(n);
  return true;
}

// The common conversions are written here, in their caller's frame; the rest by C.
template <typename T>
[[gnu::always_inline]] static inline bool Formatted(FormatText* text, const ConversionSpec& c, int64_t width,
                                                    int64_t precision, T value) {
  if constexpr (std::is_same_v<T, int>) {
    if (PlainInteger(text, c, width, precision, value)) return true;
  } else if constexpr (std::is_same_v<T, const char*>) {
    // A text without flags or width is its first precision characters.
    if (!c.Minus && !c.Plus && !c.Space && !c.Hash && !c.Zero && width < 0 && precision >= 0) {
      text->Append(value, strnlen(value, size_t(precision)));
      return true;
    }
  }
  return FormattedByC(text, c, width, precision, value);
}

// Where b is a one character longer than a: the position and the character.
static void Insertion(const FormatText& a, const FormatText& b, size_t* at, char* c) {
  size_t i = 0;
  while (i < a.Length && a.Data[i] == b.Data[i]) i++;
  *at = i;
  *c = b.Data[i];
}

enum EmitResult { EMIT_OK, EMIT_REFUSED, EMIT_STOPPED };

template <typename T>
static EmitResult EmitConversion(FormatText* out, const ConversionSpec& c, T value) {
  if (c.Width <= FORMAT_DIRECT && c.Precision <= FORMAT_DIRECT) {
    if (!Formatted(out, c, c.Width, c.Precision, value) || out->Total() > FORMAT_TEXT_LIMIT) return EMIT_REFUSED;
    return out->Spill() ? EMIT_OK : EMIT_STOPPED;
  }
  // The text at a small precision, and where one more digit of precision goes.
  int64_t p0 = c.Precision > FORMAT_DIRECT ? FORMAT_DIRECT : c.Precision;
  FormatText base, wider;
  if (!Formatted(&base, c, -1, p0, value)) return EMIT_REFUSED;
  size_t digitsAt = base.Length, digits = 0;
  char digit = '0';
  if (c.Precision > FORMAT_DIRECT) {
    if (!Formatted(&wider, c, -1, p0 + 1, value)) return EMIT_REFUSED;
    if (wider.Length == base.Length + 1) {
      Insertion(base, wider, &digitsAt, &digit);
      digits = size_t(c.Precision - p0);
    }
  }
  size_t length = base.Length + digits;
  size_t padAt = 0, pad = 0;
  char padding = ' ';
  if (c.Width > int64_t(length)) {
    wider.Length = 0;
    if (!Formatted(&wider, c, int64_t(base.Length) + 1, p0, value)) return EMIT_REFUSED;
    Insertion(base, wider, &padAt, &padding);
    pad = size_t(c.Width) - length;
  }
  if (out->Total() + length + pad > FORMAT_TEXT_LIMIT) return EMIT_REFUSED;
  struct Run {
    size_t At, Count;
    char C;
  } runs[2] = {{padAt, pad, padding}, {digitsAt, digits, digit}};
  // Padding of a left-justified text follows everything, its digits included.
  if (runs[1].At < runs[0].At || (runs[1].At == runs[0].At && c.Minus)) std::swap(runs[0], runs[1]);
  size_t from = 0;
  for (const Run& r : runs) {
    out->Append(base.Data + from, r.At - from);
    from = r.At;
    if (!out->Repeat(r.C, r.Count)) return EMIT_STOPPED;
  }
  out->Append(base.Data + from, base.Length - from);
  return out->Spill() ? EMIT_OK : EMIT_STOPPED;
}

static void PrintfUnknown(CallContext* ctx, uint8_t c) { ReportMessage(ctx, E5103, c); }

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
    while (i < length && IsFlag(f[i])) {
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
    ConversionSpec spec = {minus, plus, space, hash, zero, width, letter == 's' ? -1 : precision, char(letter)};
    EmitResult emitted = EMIT_OK;
    switch (letter) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        Var* v = FormatTake(source, CHECK_NUMERIC);
        if (!v) return false;
        int32_t n;
        if (!VarScalarLong(v, &n)) n = VarGetLong(v);
        if (ok) emitted = EmitConversion(out, spec, int(n));
        break;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'E':
      case 'G': {
        Var* v = FormatTake(source, CHECK_NUMERIC);
        if (!v) return false;
        if (ok) emitted = EmitConversion(out, spec, VarGetFloat(v));
        break;
      }
      case 'c': {
        Var* v = FormatTake(source, CHECK_NUMERIC);
        if (!v) return false;
        if (ok) emitted = EmitConversion(out, spec, int(VarGetByte(v)));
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
        if (ok && int64_t(chars) > FORMAT_DIRECT) {
          // A long text goes out as it is; only its padding needs the C library.
          spec.Precision = 0;
          int64_t w = spec.Width;
          spec.Width = w > int64_t(chars) ? w - int64_t(chars) : -1;
          bool after = minus;
          if (after && (!out->AppendPieces(text, chars) || !out->Spill())) return false;
          if (spec.Width >= 0) emitted = EmitConversion(out, spec, "");
          if (emitted == EMIT_OK && !after) {
            if (out->Total() + chars > FORMAT_TEXT_LIMIT) {
              emitted = EMIT_REFUSED;
            } else if (!out->AppendPieces(text, chars) || !out->Spill()) {
              emitted = EMIT_STOPPED;
            }
          }
        } else {
          spec.Precision = int64_t(chars);
          if (ok) emitted = EmitConversion(out, spec, text);
        }
        break;
      }
      default: PrintfUnknown(ctx, letter); return false;
    }
    if (emitted == EMIT_STOPPED) return false;
    if (emitted == EMIT_REFUSED) ok = false;
  }
  if (!ok || out->Total() > FORMAT_TEXT_LIMIT) {
    out->Length = 0;
    out->Failed = true;
  }
  return true;
}

// ---------------------------------------------------------------- input

namespace {

enum SlotKind { FA_CHAR, FA_LONG, FA_DOUBLE, FA_STRING, FA_CHARS };

struct ScanSlot {
  int Kind;
  Var* Target;
  size_t Capacity;  // FA_STRING: longest field; FA_CHARS: exact byte count
  int32_t Long;
  double Double;
  uint8_t Byte;
  uint8_t* Buffer;  // FA_STRING, FA_CHARS
  size_t BufferSize;
  size_t Used;
  bool Assigned;
};

enum DirectiveKind { D_BLANK, D_LITERAL, D_PERCENT, D_CONVERSION };

struct Directive {
  int Kind;
  uint8_t Letter;  // lower case; D_LITERAL: the character
  bool Suppress;
  int64_t Width;            // -1: none
  size_t SetStart, SetEnd;  // %[: the set's characters in the format
  bool SetNegated;
  int Slot;  // -1 when suppressed
};

// The job's lists; everything they hold is released by the destructor.
struct ScanJob {
  Directive* Directives = nullptr;
  size_t DirectiveCount = 0, DirectiveCapacity = 0;
  ScanSlot* Slots = nullptr;
  size_t SlotCount = 0, SlotCapacity = 0;
  ~ScanJob() {
    for (size_t i = 0; i < SlotCount; i++) MemFree(Slots[i].Buffer);
    MemFree(Slots);
    MemFree(Directives);
  }
  Directive* AddDirective(int kind) {
    if (DirectiveCount == DirectiveCapacity) {
      DirectiveCapacity = DirectiveCapacity ? DirectiveCapacity * 2 : 16;
      Directives = static_cast<Directive*>(MemRealloc(Directives, DirectiveCapacity * sizeof(Directive)));
    }
    Directive* d = &Directives[DirectiveCount++];
    memset(d, 0, sizeof *d);
    d->Kind = kind;
    d->Width = -1;
    d->Slot = -1;
    return d;
  }
  int AddSlot(int kind, Var* target) {
    if (SlotCount == SlotCapacity) {
      SlotCapacity = SlotCapacity ? SlotCapacity * 2 : 8;
      Slots = static_cast<ScanSlot*>(MemRealloc(Slots, SlotCapacity * sizeof(ScanSlot)));
    }
    ScanSlot* s = &Slots[SlotCount];
    memset(s, 0, sizeof *s);
    s->Kind = kind;
    s->Target = target;
    return int(SlotCount++);
  }
};

// Characters with one character of push-back, as C's streams give them.
struct Reader {
  ScanInput* In;
  WorkPoll* Poll;
  bool Stopped = false;
  int Get() {
    if (!Poll->Step()) {
      Stopped = true;
      return EOF;
    }
    if (In->File) return getc(In->File);
    if (In->Position >= In->Length) {
      In->Position = In->Length + 1;  // an Unget of EOF must not step back into the text
      return EOF;
    }
    return In->Text[In->Position++];
  }
  void Unget(int c) {
    if (In->File) {
      if (c != EOF) ungetc(c, In->File);
    } else if (In->Position > 0) {
      In->Position--;
    }
  }
};

bool IsScanSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

static bool ScanUnknown(CallContext* ctx, uint8_t c) {
  ReportMessage(ctx, E5106, c);
  return false;
}

// Walks the format once: every conversion becomes a directive, and every conversion
// that assigns gets its target prepared and a slot, before any input is read.
static bool TranslateScan(FormatSource* source, const uint8_t* f, size_t length, ScanJob* job) {
  CallContext* ctx = source->Ctx;
  size_t i = 0;
  while (i < length) {
    uint8_t c = f[i];
    if (IsScanSpace(c)) {
      while (i < length && IsScanSpace(f[i])) i++;
      job->AddDirective(D_BLANK);
      continue;
    }
    if (c != '%') {
      job->AddDirective(D_LITERAL)->Letter = c;
      i++;
      continue;
    }
    i++;
    if (i >= length) break;
    if (f[i] == '%') {
      job->AddDirective(D_PERCENT);
      i++;
      continue;
    }
    bool suppress = false;
    Var* target = nullptr;
    if (f[i] == '*') {
      suppress = true;
      i++;
    } else {
      target = FormatTake(source, 0);
      if (!target) return false;
    }
    int64_t width = -1;
    if (i < length && IsDigit(f[i])) {
      width = ReadNumber(f, length, &i);
      if (width > INT32_MAX) width = INT32_MAX;  // fields are counted in language integers
      if (width == 0) {
        ReportMessage(ctx, E5104);
        return false;
      }
    }
    if (i >= length) break;
    uint8_t written = f[i++];
    uint8_t letter = (written >= 'A' && written <= 'Z') ? uint8_t(written + 32) : written;
    Directive d;
    memset(&d, 0, sizeof d);
    d.Kind = D_CONVERSION;
    d.Letter = letter;
    d.Suppress = suppress;
    d.Width = width;
    d.Slot = -1;
    int kind;
    switch (letter) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x': kind = FA_LONG; break;
      case 'e':
      case 'f':
      case 'g': kind = FA_DOUBLE; break;
      case 'c': kind = width < 0 ? FA_CHAR : FA_CHARS; break;
      case 's': kind = FA_STRING; break;
      case '[': {
        // C's rule: a `]` right after `[` or `[^` belongs to the set.
        kind = FA_STRING;
        if (i < length && f[i] == '^') {
          d.SetNegated = true;
          i++;
        }
        d.SetStart = i;
        if (i < length && f[i] == ']') i++;
        while (i < length && f[i] != ']') i++;
        if (i >= length) {
          ReportMessage(ctx, E5105);
          return false;
        }
        d.SetEnd = i++;
        break;
      }
      default: return ScanUnknown(ctx, written);
    }
    if (!suppress) {
      bool keep = VarIsNumeric(target) && VarDimension(target) == 0;
      switch (kind) {
        case FA_LONG:
          if (!keep && !VarSetTypeDim(ctx, target, VEK_INT, 0)) return false;
          break;
        case FA_DOUBLE:
          if (!keep && !VarSetTypeDim(ctx, target, VEK_FLOAT, 0)) return false;
          break;
        case FA_CHAR:
          if (!keep && !VarSetTypeDim(ctx, target, VEK_BYTE, 0)) return false;
          break;
        case FA_CHARS:
          if (!VarSetTypeDim(ctx, target, VEK_BYTE, 1)) return false;
          break;
        default:
          if (!VarSetTypeDim(ctx, target, VEK_BYTE, 1)) return false;
          VarMarkString(target);
          break;
      }
      d.Slot = job->AddSlot(kind, target);
      ScanSlot* slot = &job->Slots[d.Slot];
      if (kind == FA_STRING) slot->Capacity = width < 0 ? 1000 : size_t(width);
      if (kind == FA_CHARS) slot->Capacity = size_t(width);
      if (kind == FA_STRING || kind == FA_CHARS) {
        // Fields grow their buffer as they are read, so a large width costs nothing
        // until input fills it.
        slot->BufferSize = 64;
        slot->Buffer = static_cast<uint8_t*>(MemAlloc(slot->BufferSize));
      }
    }
    *job->AddDirective(D_CONVERSION) = d;
  }
  return true;
}

namespace {

// A field collected as text before the C conversion sees it.
struct Field {
  char Small[128];
  char* Data = Small;
  size_t Length = 0, Capacity = sizeof Small;
  Field() = default;
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
  ~Field() {
    if (Data != Small) MemFree(Data);
  }
  void Add(int c) {
    if (Length + 1 >= Capacity) {
      size_t grown = Capacity * 2;
      char* bigger = static_cast<char*>(MemAlloc(grown));
      memcpy(bigger, Data, Length);
      if (Data != Small) MemFree(Data);
      Data = bigger;
      Capacity = grown;
    }
    Data[Length++] = char(c);
    Data[Length] = 0;
  }
};

enum ScanOutcome { SCAN_OK, SCAN_MISMATCH, SCAN_INPUT };

bool InBase(int c, int base) {
  if (base == 16) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  if (base == 8) return c >= '0' && c <= '7';
  return c >= '0' && c <= '9';
}

int Lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The value of an integer field as C's long of 32 bits takes it: signed conversions
// saturate at the int32 range, unsigned ones wrap a negated value and saturate at
// 0xFFFFFFFF.
int32_t IntegerValue(const char* text, int base, bool isSigned) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  errno = 0;
  unsigned long long magnitude = strtoull(p, nullptr, base);
  bool overflow = errno == ERANGE;
  if (isSigned) {
    if (negative) {
      if (overflow || magnitude > 2147483648ULL) return INT32_MIN;
      return int32_t(-int64_t(magnitude));
    }
    if (overflow || magnitude > 2147483647ULL) return INT32_MAX;
    return int32_t(magnitude);
  }
  if (overflow || magnitude > 0xFFFFFFFFULL) return int32_t(0xFFFFFFFFu);
  uint32_t value = uint32_t(magnitude);
  return int32_t(negative ? 0u - value : value);
}

// Matches the letters of word (lower case) without regard to case.
bool MatchWord(Reader* r, Field* field, const char* word, int* c, int64_t* width) {
  for (const char* w = word; *w; w++) {
    if (*width == 0 || *c == EOF || Lower(*c) != *w) return false;
    field->Add(*c);
    if (*width > 0) --*width;
    *c = r->Get();
  }
  return true;
}

ScanOutcome ScanInteger(Reader* r, int c, const Directive& d, int32_t* value) {
  int64_t width = d.Width;
  Field field;
  int base = d.Letter == 'i' ? 0 : d.Letter == 'o' ? 8 : d.Letter == 'x' ? 16 : 10;
  if (c == '+' || c == '-') {
    field.Add(c);
    if (width > 0) width--;
    c = r->Get();
  }
  if (width != 0 && c == '0' && (base == 0 || base == 16)) {
    if (width > 0) width--;
    field.Add(c);
    c = r->Get();
    if (width != 0 && Lower(c) == 'x') {
      base = 16;
      if (width > 0) width--;
      c = r->Get();
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;
  while (c != EOF && width != 0 && InBase(c, base)) {
    field.Add(c);
    if (width > 0) width--;
    c = r->Get();
  }
  r->Unget(c);
  if (field.Length == 0 || (field.Length == 1 && (field.Data[0] == '+' || field.Data[0] == '-'))) return SCAN_MISMATCH;
  *value = IntegerValue(field.Data, base, d.Letter == 'd' || d.Letter == 'i');
  return SCAN_OK;
}

ScanOutcome ScanFloat(Reader* r, int c, const Directive& d, double* value) {
  int64_t width = d.Width;
  Field field;
  if (c == '+' || c == '-') {
    field.Add(c);
    if (width > 0) width--;
    c = r->Get();
  }
  if (width != 0 && Lower(c) == 'n') {
    bool ok = MatchWord(r, &field, "nan", &c, &width);
    r->Unget(c);
    if (!ok) return SCAN_MISMATCH;
  } else if (width != 0 && Lower(c) == 'i') {
    bool ok = MatchWord(r, &field, "inf", &c, &width);
    if (ok && width != 0 && Lower(c) == 'i') ok = MatchWord(r, &field, "inity", &c, &width);
    r->Unget(c);
    if (!ok) return SCAN_MISMATCH;
  } else {
    bool hex = false, digits = false, dot = false, exponent = false;
    if (width != 0 && c == '0') {
      field.Add(c);
      digits = true;
      if (width > 0) width--;
      c = r->Get();
      if (width != 0 && Lower(c) == 'x') {
        hex = true;
        digits = false;
        field.Add(c);
        if (width > 0) width--;
        c = r->Get();
      }
    }
    while (width != 0 && c != EOF) {
      if (hex ? InBase(c, 16) && !exponent : (c >= '0' && c <= '9')) {
        digits = true;
      } else if (exponent && c >= '0' && c <= '9') {
      } else if (c == '.' && !dot && !exponent) {
        dot = true;
      } else if (digits && !exponent && Lower(c) == (hex ? 'p' : 'e')) {
        exponent = true;
        field.Add(c);
        if (width > 0) width--;
        c = r->Get();
        if (width != 0 && (c == '+' || c == '-')) {
          field.Add(c);
          if (width > 0) width--;
          c = r->Get();
        }
        continue;
      } else {
        break;
      }
      field.Add(c);
      if (width > 0) width--;
      c = r->Get();
    }
    r->Unget(c);
    if (!digits) return SCAN_MISMATCH;
  }
  char* end = nullptr;
  double v = strtod(field.Data, &end);
  if (end == field.Data) return SCAN_MISMATCH;
  *value = v;
  return SCAN_OK;
}

bool InSet(const uint8_t* f, const Directive& d, int c) {
  bool found = false;
  size_t i = d.SetStart;
  while (i < d.SetEnd) {
    uint8_t ch = f[i];
    // A `-` between two characters in ascending order is a range; anywhere else it
    // stands for itself.
    if (ch == '-' && i > d.SetStart && i + 1 < d.SetEnd && f[i - 1] <= f[i + 1]) {
      if (c >= f[i - 1] && c <= f[i + 1]) found = true;
      i += 2;
      continue;
    }
    if (c == ch) found = true;
    i++;
  }
  return found != d.SetNegated;
}

void SlotAppend(ScanSlot* slot, int c) {
  if (slot->Used + 1 > slot->BufferSize) {
    slot->BufferSize = slot->BufferSize ? slot->BufferSize * 2 : 64;
    slot->Buffer = static_cast<uint8_t*>(MemRealloc(slot->Buffer, slot->BufferSize));
  }
  slot->Buffer[slot->Used++] = uint8_t(c);
}

}  // namespace

static int32_t RunScan(CallContext* ctx, const uint8_t* f, ScanJob* job, ScanInput* input, bool* stopped) {
  WorkPoll poll(ctx);
  Reader r{input, &poll};
  struct StopNote {
    Reader* R;
    bool* Out;
    ~StopNote() { *Out = R->Stopped; }
  } note{&r, stopped};
  int32_t done = 0;
  for (size_t k = 0; k < job->DirectiveCount; k++) {
    const Directive& d = job->Directives[k];
    int c;
    if (d.Kind == D_BLANK) {
      do c = r.Get();
      while (IsScanSpace(c));
      r.Unget(c);
      continue;
    }
    if (d.Kind == D_LITERAL || d.Kind == D_PERCENT) {
      c = r.Get();
      if (d.Kind == D_PERCENT) {
        while (IsScanSpace(c)) c = r.Get();
      }
      if (c == EOF) return done ? done : EOF;
      if (c != (d.Kind == D_PERCENT ? '%' : d.Letter)) {
        r.Unget(c);
        return done;
      }
      continue;
    }
    c = r.Get();
    if (d.Letter != 'c' && d.Letter != '[') {
      while (IsScanSpace(c)) c = r.Get();
    }
    if (c == EOF) return done ? done : EOF;
    ScanSlot* slot = d.Slot >= 0 ? &job->Slots[d.Slot] : nullptr;
    ScanOutcome outcome = SCAN_OK;
    switch (d.Letter) {
      case 'd':
      case 'i':
      case 'o':
      case 'u':
      case 'x': {
        int32_t v = 0;
        outcome = ScanInteger(&r, c, d, &v);
        if (slot) slot->Long = v;
        break;
      }
      case 'e':
      case 'f':
      case 'g': {
        double v = 0;
        outcome = ScanFloat(&r, c, d, &v);
        if (slot) slot->Double = v;
        break;
      }
      case 'c': {
        int64_t n = d.Width < 0 ? 1 : d.Width;
        int64_t got = 0;
        while (true) {
          if (slot) {
            if (slot->Kind == FA_CHAR)
              slot->Byte = uint8_t(c);
            else
              SlotAppend(slot, c);
          }
          if (++got >= n) break;
          c = r.Get();
          if (c == EOF) break;
        }
        break;
      }
      case 's': {
        int64_t width = d.Width < 0 ? 1000 : d.Width;
        while (c != EOF && !IsScanSpace(c) && width != 0) {
          if (slot) SlotAppend(slot, c);
          width--;
          c = r.Get();
        }
        r.Unget(c);
        break;
      }
      default: {  // '['
        int64_t width = d.Width < 0 ? 1000 : d.Width;
        int64_t got = 0;
        while (c != EOF && width != 0 && InSet(f, d, c)) {
          if (slot) SlotAppend(slot, c);
          width--;
          got++;
          c = r.Get();
        }
        r.Unget(c);
        if (got == 0) outcome = SCAN_MISMATCH;
        break;
      }
    }
    if (outcome != SCAN_OK) return done;
    if (slot) {
      slot->Assigned = true;
      done++;
    }
  }
  return done;
}

static void WriteBack(CallContext* ctx, ScanJob* job) {
  for (size_t i = 0; i < job->SlotCount; i++) {
    ScanSlot* s = &job->Slots[i];
    if (!s->Assigned) break;
    switch (s->Kind) {
      case FA_LONG: VarPutLong(s->Target, s->Long); break;
      case FA_DOUBLE: VarPutFloat(s->Target, s->Double); break;
      case FA_CHAR: VarPutByte(s->Target, s->Byte); break;
      case FA_CHARS:
        // A field cut short by the end of input writes what it read, as C does: the
        // width bounds the field, it does not size it.
        VarPutData(ctx, s->Target, s->Buffer, 0, int32_t(s->Used));
        break;
      default: {
        SlotAppend(s, 0);
        VarPutData(ctx, s->Target, s->Buffer, 0, int32_t(s->Used));
        break;
      }
    }
  }
}

bool FormatScan(FormatSource* source, const uint8_t* format, size_t length, ScanInput* input, int32_t* result) {
  ScanJob job;
  if (!TranslateScan(source, format, length, &job)) return false;
  bool stopped = false;
  *result = RunScan(source->Ctx, format, &job, input, &stopped);
  if (stopped) return false;
  WriteBack(source->Ctx, &job);
  return true;
}
