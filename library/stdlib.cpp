// stdlib.cpp - the general utilities group: number conversion from text, sorting and
// searching with script compare functions, pseudo-random numbers, max and min, integer
// division, and the built-ins that end the program.
//
// Sorting works on copies of the elements, so a compare function that fails or gives a
// wrong kind of value leaves the array exactly as it was; only a completed sort writes
// the copies back.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "library/library.h"
#include "library/process.h"
#include "platform/platform.h"
#include "platform/time_platform.h"

static const char* TextOf(CallContext* ctx, Var* v, int32_t* count) {
  const char* text = reinterpret_cast<const char*>(VarSpan(ctx, v, count));
  if (!text) *count = 0;
  return text;
}

// Stores a view of text at index end into the variable of argument i.
static void StoreEnd(CallContext* ctx, Var* text, int i, int32_t end) {
  Var* target = GetParam(ctx, i);
  if (!target) return;
  Var* view = VarCreateView(ctx, text, end);
  VarAssign(ctx, target, view);
  VarRelease(view);
}

static int Atoi(CallContext* ctx) {
  Var* s = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!s) return 0;
  int32_t count;
  const char* p = TextOf(ctx, s, &count);
  const char* end = p + count;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint32_t value = 0;  // wraps like the 32-bit arithmetic it stands for
  while (p < end && *p >= '0' && *p <= '9') value = value * 10 + uint32_t(*p++ - '0');
  ReturnLong(ctx, int32_t(negative ? 0u - value : value));
  return 0;
}

// strtod and atof. The text ends within its array after the string check, so the C
// conversion stops inside it.
static int Strtod(CallContext* ctx) {
  Var* s = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!s) return 0;
  int32_t count;
  const char* text = TextOf(ctx, s, &count);
  double value = 0;
  int32_t used = 0;
  if (text && memchr(text, 0, size_t(count))) {
    char* end;
    value = strtod(text, &end);
    used = int32_t(end - text);
  }
  if (ParamCount(ctx) > 1) StoreEnd(ctx, s, 1, used);
  ReturnFloat(ctx, value);
  return 0;
}

// Hexadecimal without sign, at most 32 digits, modulo 2 to the power 32.
static uint32_t ParseHex(const char* p, const char* end, int32_t* used) {
  uint32_t value = 0;
  int32_t n = 0;
  while (n < 32 && p + n < end) {
    char c = p[n];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = uint32_t(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = uint32_t(c - 'A' + 10);
    else
      break;
    value = value * 16 + digit;
    n++;
  }
  *used = n;
  return value;
}

static int Strtol(CallContext* ctx) {
  Var* s = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!s) return 0;
  int32_t base = 0;
  if (ParamCount(ctx) > 2) {
    Var* b = GetParamChecked(ctx, 2, CHECK_NUMERIC);
    if (!b) return 0;
    base = VarGetLong(b);
  }
  int32_t count;
  const char* text = TextOf(ctx, s, &count);
  const char* limit = text ? static_cast<const char*>(memchr(text, 0, size_t(count))) : nullptr;
  int32_t value = 0, end = 0;
  if (limit) {
    const char* p = text;
    while (*p == '\t' || *p == '\r' || *p == '\n') p++;
    bool prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if ((prefix && (base == 0 || base == 16)) || base == 16) {
      if (prefix) p += 2;
      int32_t used;
      value = int32_t(ParseHex(p, limit, &used));
      end = used ? int32_t(p + used - text) : 0;
    } else {
      // The conversion is the C library's, with the range of a 32-bit long. A base it
      // refuses converts nothing; the end then stays at the start of the text.
      char* stop = const_cast<char*>(text);
      long long wide = 0;
      if (base == 1 || base < 0 || base > 36)
        errno = EINVAL;
      else
        wide = strtoll(text, &stop, base);
      if (wide > INT32_MAX) {
        wide = INT32_MAX;
        errno = ERANGE;
      } else if (wide < INT32_MIN) {
        wide = INT32_MIN;
        errno = ERANGE;
      }
      value = int32_t(wide);
      end = int32_t(stop - text);
    }
  }
  if (ParamCount(ctx) > 1) StoreEnd(ctx, s, 1, end);
  ReturnLong(ctx, value);
  return 0;
}

static int Rand(CallContext* ctx) {
  ctx->Eng->RandomSeed = ctx->Eng->RandomSeed * 1103515245u + 12345u;
  ReturnLong(ctx, int32_t((ctx->Eng->RandomSeed >> 16) & 0x7FFF));
  return 0;
}

static int Srand(CallContext* ctx) {
  if (ParamCount(ctx) > 0) {
    Var* seed = GetParamChecked(ctx, 0, CHECK_NUMERIC);
    if (seed) ctx->Eng->RandomSeed = uint32_t(VarGetLong(seed));
    return 0;
  }
  int seconds, hundredths;
  PlatformTimeOfDay(&seconds, &hundredths);
  ctx->Eng->RandomSeed = uint32_t((seconds << 8) | hundredths) ^ uint32_t(PlatformCalendarTime());
  return 0;
}

// The most negative integer has no positive counterpart; it stays as it is, as the
// 32-bit negation gives it.
static int Abs(CallContext* ctx) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!v) return 0;
  int32_t n = VarGetLong(v);
  ReturnLong(ctx, n < 0 ? int32_t(0u - uint32_t(n)) : n);
  return 0;
}

static int Div(CallContext* ctx) {
  Var* a = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  Var* b = a ? GetParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (!b) return 0;
  int32_t n = VarGetLong(a), d = VarGetLong(b);
  if (d == 0) {
    RaiseError(ctx, E1702);
    return 0;
  }
  // The one quotient that does not fit wraps to itself, with no remainder.
  int32_t quot = (d == -1) ? int32_t(0u - uint32_t(n)) : n / d;
  int32_t rem = (d == -1) ? 0 : n % d;
  Var* result = VarCreate(ctx, VEK_STRUCT, 0);
  MemberList* members = VarMembers(ctx, result);
  VarPutLong(MemberFind(ctx, members, "quot", true, VEK_INT, 0), quot);
  VarPutLong(MemberFind(ctx, members, "rem", true, VEK_INT, 0), rem);
  ReturnVar(ctx, result, RETURN_NEW);
  return 0;
}

static int Choose(CallContext* ctx, bool greatest) {
  Var* choice = GetParam(ctx, 0);
  if (!choice || !VarIsDefined(ctx, choice)) return 0;
  for (int i = 1; i < ParamCount(ctx); i++) {
    Var* v = GetParam(ctx, i);
    if (!v || !VarIsDefined(ctx, v)) return 0;
    int r;
    if (!VarCompare(ctx, choice, v, &r)) return 0;
    if (greatest ? r < 0 : r > 0) choice = v;
  }
  ReturnVar(ctx, choice, RETURN_COPY);
  return 0;
}

static int Max(CallContext* ctx) { return Choose(ctx, true); }
static int Min(CallContext* ctx) { return Choose(ctx, false); }

namespace {

// One entry of the work list: the copy of its element. A copy that is a plain number is
// held as one (V null) and lent to the compare function in one of the sorter's own
// scalars for each comparison; any other copy, or one the function kept hold of, is a Var
// of its own.
struct SortEntry {
  Var* V;
  uint8_t Type;    // VEK_BYTE, VEK_INT or VEK_FLOAT while V is null
  VarValue Value;  // as the copy's storage would hold it
};

// What one qsort or bsearch call compares with: the script function, the flag that ends
// all further comparisons and the scalars lent as its arguments. The compare function
// may be a built-in, which does not poll, so the comparisons count toward a poll too.
// The function is held as a running call holds it for the whole call: a compare
// function that replaces itself goes on sorting, and is freed when the call ends.
struct Sorter {
  CallContext* Ctx;
  FunctionDef* Compare;
  bool Stopped;
  WorkPoll Poll{nullptr};
  Var* Lent[2] = {nullptr, nullptr};
};

// Units of poll work one comparison counts for: a poll every 1024 comparisons.
constexpr size_t COMPARE_WORK = POLL_WORK / 1024;

}  // namespace

// The two values are bound as the arguments, as a list holding them would bind them,
// and a number the function gives is taken as it comes back, unboxed or not.
static int CompareValues(Sorter* s, Var* a, Var* b) {
  if (s->Stopped) return 0;
  if (!s->Poll.Step(COMPARE_WORK)) {
    s->Stopped = true;
    return 0;
  }
  Var* args[2] = {a, b};
  CallValue value;
  int32_t n = 0;
  if (!FunctionCallVars(s->Ctx, s->Compare, args, 2, &value)) {
    s->Stopped = true;  // the function's own error or exit ends the sort
  } else if (value.Type != VEK_UNKNOWN) {
    n = value.Type == VEK_FLOAT ? VarFloatToLong(value.Float) : value.Long;
  } else if (!value.Value || !VarIsNumeric(value.Value) || VarDimension(value.Value) != 0) {
    ReportMessage(s->Ctx, E5111);
    s->Stopped = true;
  } else {
    n = VarGetLong(value.Value);
  }
  CallValueRelease(&value);
  return n < 0 ? -1 : n > 0 ? 1 : 0;
}

// The Var that stands for entry e: its own, or lent scalar k set to its number, which is
// what a Var copy of the element would hold.
[[gnu::always_inline]] static inline Var* Lend(Sorter* s, SortEntry* e, int k) {
  if (e->V) return e->V;
  Var* v = s->Lent[k];
  VarSetOwnNumber(v, e->Type, e->Value);
  return v;
}

// After a comparison, what the function did to lent scalar k is done to entry e's copy:
// a number it still is comes back into the entry; one the function made anything else
// of, or kept hold of, becomes the entry's own Var.
[[gnu::always_inline]] static inline void TakeBack(Sorter* s, SortEntry* e, int k) {
  if (e->V) return;
  Var* v = s->Lent[k];
  if (!VarIsOwnNumber(v)) [[unlikely]] {
    e->V = v;
    s->Lent[k] = VarCreateLong(s->Ctx, 0);
    return;
  }
  e->Type = v->Mem->DataType;
  e->Value = v->Mem->Value;
}

static inline int CompareEntries(Sorter* s, SortEntry* a, SortEntry* b) {
  if (s->Stopped) return 0;
  int order = CompareValues(s, Lend(s, a, 0), Lend(s, b, 1));
  TakeBack(s, a, 0);
  TakeBack(s, b, 1);
  return order;
}

// Merge sort: it needs no consistency from the compare function to stay within the
// list, and it asks for fewer comparisons than a quicksort, each of which is a call.
static void MergeSort(Sorter* s, SortEntry** items, SortEntry** work, int32_t n) {
  if (n < 2) return;
  int32_t half = n / 2;
  MergeSort(s, items, work, half);
  MergeSort(s, items + half, work, n - half);
  if (s->Stopped) return;
  memcpy(work, items, sizeof(SortEntry*) * size_t(half));
  int32_t i = 0, j = half, k = 0;
  while (i < half && j < n) items[k++] = CompareEntries(s, work[i], items[j]) <= 0 ? work[i++] : items[j++];
  while (i < half) items[k++] = work[i++];
}

// The common start of qsort and bsearch: the array at argument a, the optional count
// before the last argument, the compare function named by the last argument. Gives
// false when the call is over (an error, or a count of 0).
static bool SortSetup(CallContext* ctx, int a, Var** array, int32_t* count, Sorter* s) {
  int last = ParamCount(ctx) - 1;
  *array = GetParamChecked(ctx, a, CHECK_ARRAY);
  if (!*array) return false;
  int32_t length = VarArrayMax(ctx, *array, nullptr) + 1;
  if (length < 0) length = 0;
  *count = length;
  bool counted = last > a + 1;
  if (counted) {
    Var* c = GetParamChecked(ctx, a + 1, CHECK_NUMERIC);
    if (!c) return false;
    *count = VarGetLong(c);
    if (*count == 0) return false;
  }
  Var* name = GetParamChecked(ctx, last, CHECK_STRING);
  if (!name) return false;
  int32_t n;
  const char* text = TextOf(ctx, name, &n);
  if (!text || !memchr(text, 0, size_t(n))) return false;
  s->Compare = FunctionFind(ctx, text, true);
  if (!s->Compare) return false;
  if (*count < 0 || *count > length) {
    ReportMessage(ctx, E5112);
    return false;
  }
  if (*count == 0) return false;
  s->Compare->Running++;
  s->Ctx = ctx;
  s->Stopped = false;
  s->Poll = WorkPoll(ctx);
  s->Lent[0] = VarCreateLong(ctx, 0);
  s->Lent[1] = VarCreateLong(ctx, 0);
  return true;
}

static void SortEnd(Sorter* s) {
  VarRelease(s->Lent[0]);
  VarRelease(s->Lent[1]);
  FunctionCallEnds(s->Ctx->Eng, s->Compare);
}

// The storage slot of element i of a one-dimensional numeric array, or null when the
// array is anything else or the element is not present.
static uint8_t* NumberSlot(Var* array, int32_t i) {
  VarMem* m = array->Mem;
  if (m->Dimension != 1 || (array->Flags & VAR_ELEMENT) || m->DataType < VEK_BYTE || !m->Value.Data) return nullptr;
  int64_t at = int64_t(array->Offset) + i - m->ZeroIndex;
  if (at < 0 || at >= int64_t(m->ElementCnt)) return nullptr;
  return m->Value.Data + size_t(at) * m->ElementSize;
}

// The copy of element i into e: a number read in place from a numeric array, anything
// else a Var copy (scalars copied, sub-arrays shared).
static void EntryOf(CallContext* ctx, Var* array, int32_t i, SortEntry* e) {
  if (const uint8_t* p = NumberSlot(array, i)) {
    e->V = nullptr;
    e->Type = array->Mem->DataType;
    e->Value.Float = 0;
    if (e->Type == VEK_FLOAT)
      memcpy(&e->Value.Float, p, sizeof e->Value.Float);
    else if (e->Type == VEK_INT)
      memcpy(&e->Value.Long, p, sizeof e->Value.Long);
    else
      e->Value.Byte = *p;
    return;
  }
  Var* element = VarCreateElement(ctx, array, i);
  e->V = VarDataType(element) == VEK_UNKNOWN ? VarCreate(ctx, VEK_UNKNOWN, 0) : VarCopy(ctx, element);
  VarRelease(element);
}

// Element i receives entry e as VarAssign gives it: an int or a float into an int or
// float array of its own type in place, anything else by assignment. An undefined copy
// is not stored (false).
static bool EntryStore(Sorter* s, Var* array, int32_t i, SortEntry* e) {
  if (!e->V && e->Type != VEK_BYTE && e->Type == array->Mem->DataType && !array->Mem->ZeroTerminated) {
    if (uint8_t* p = NumberSlot(array, i)) {
      if (e->Type == VEK_FLOAT)
        memcpy(p, &e->Value.Float, sizeof e->Value.Float);
      else
        memcpy(p, &e->Value.Long, sizeof e->Value.Long);
      return true;
    }
  }
  if (e->V && VarDataType(e->V) == VEK_UNKNOWN) return false;
  Var* element = VarCreateElement(s->Ctx, array, i);
  VarAssign(s->Ctx, element, Lend(s, e, 0));
  VarRelease(element);
  return true;
}

static int Qsort(CallContext* ctx) {
  Var* array;
  int32_t count;
  Sorter s;
  if (!SortSetup(ctx, 0, &array, &count, &s)) return 0;
  SortEntry* entries = static_cast<SortEntry*>(MemAlloc(sizeof(SortEntry) * size_t(count)));
  SortEntry** items = static_cast<SortEntry**>(MemAlloc(sizeof(SortEntry*) * size_t(count)));
  SortEntry** work = static_cast<SortEntry**>(MemAlloc(sizeof(SortEntry*) * size_t(count / 2 + 1)));
  // Copying the elements out and back polls as the comparisons do.
  int32_t made = 0;
  while (made < count && !s.Stopped) {
    EntryOf(ctx, array, made, &entries[made]);
    items[made] = &entries[made];
    made++;
    if (!s.Poll.Step()) s.Stopped = true;
  }
  if (!s.Stopped) MergeSort(&s, items, work, made);
  for (int32_t i = 0; i < made; i++) {
    if (!s.Stopped && EntryStore(&s, array, i, items[i]) && !s.Poll.Step()) s.Stopped = true;
    if (items[i]->V) VarRelease(items[i]->V);
  }
  MemFree(work);
  MemFree(items);
  MemFree(entries);
  SortEnd(&s);
  return 0;
}

// Only the probed elements are copied: the compare function sees the same values as
// with a copy of the whole list.
static int Bsearch(CallContext* ctx) {
  Var* key = GetParam(ctx, 0);
  Var* array;
  int32_t count;
  Sorter s;
  if (!key) return 0;
  if (!SortSetup(ctx, 1, &array, &count, &s)) {
    if (ctx->State == RUN_OK) ReturnLong(ctx, 0);
    return 0;
  }
  int32_t low = 0, high = count, found = -1;
  while (low < high && !s.Stopped) {
    int32_t middle = low + (high - low) / 2;
    SortEntry probe{};
    EntryOf(ctx, array, middle, &probe);
    int r = CompareValues(&s, key, Lend(&s, &probe, 1));
    if (probe.V) {
      VarRelease(probe.V);
    } else if (!VarIsOwnNumber(s.Lent[1])) {
      VarRelease(s.Lent[1]);  // the copy goes as a copy of its own would
      s.Lent[1] = VarCreateLong(ctx, 0);
    }
    if (s.Stopped) break;
    if (r == 0) {
      found = middle;
      break;
    }
    if (r < 0)
      high = middle;
    else
      low = middle + 1;
  }
  SortEnd(&s);
  if (s.Stopped) return 0;
  if (found >= 0)
    ReturnVar(ctx, VarCreateView(ctx, array, found), RETURN_NEW);
  else
    ReturnLong(ctx, 0);
  return 0;
}

static int Exit(CallContext* ctx) {
  Var* code = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!code) return 0;
  SetExitCode(ctx, VarGetLong(code));
  return 0;
}

// The function is held by its handle: it may be gone by the time the context ends.
static void RunAtexit(CallContext* ctx, void* data) {
  uint64_t* handle = static_cast<uint64_t*>(data);
  FunctionDef* fn = FunctionFromHandle(ctx, *handle);
  MemFree(handle);
  if (!fn) return;
  ValueStack* args = ArgListCreate(ctx);
  Var* result = nullptr;
  FunctionCall(ctx, fn, args, &result);
  ArgListFree(ctx, args);
}

static int Atexit(CallContext* ctx) {
  Var* name = GetParamChecked(ctx, 0, CHECK_STRING);
  if (!name) return 0;
  int32_t n;
  const char* text = TextOf(ctx, name, &n);
  if (!text || !memchr(text, 0, size_t(n))) return 0;
  FunctionDef* fn = FunctionFind(ctx, text, true);
  if (!fn) return 0;
  uint64_t* handle = static_cast<uint64_t*>(MemAlloc(sizeof(uint64_t)));
  *handle = FunctionHandle(ctx, fn);
  AddCleanup(ctx, RunAtexit, handle);
  return 0;
}

// A true argument stops the program as a termination request does; anything else
// stops it as an error without a message.
static int Abort(CallContext* ctx) {
  bool quit = false;
  if (ParamCount(ctx) > 0) {
    Var* v = GetParam(ctx, 0);
    if (v && VarIsDefined(nullptr, v) && !VarToBool(ctx, v, &quit)) quit = false;
  }
  if (quit) {
    EngineRequestQuit(ctx);
  } else {
    AbortRun(ctx);
  }
  return 0;
}

// Without a name: every variable name in order, in a list whose element after the
// last name is null.
static int Getenv(CallContext* ctx) {
  if (ParamCount(ctx) == 0) {
    Var* list = NameListCreate(ctx);
    int32_t count = 0;
    for (const std::string& entry : PlatformEnvironment()) {
      size_t equals = entry.find('=');
      if (equals != std::string::npos && equals > 0) NameListAdd(ctx, list, &count, entry.data(), equals);
    }
    NameListEnd(ctx, list, count);
    return 0;
  }
  char* name = GetParamText(ctx, 0);
  if (!name) return 0;
  const char* value = PlatformGetEnv(name);
  MemFree(name);
  if (value)
    ReturnVar(ctx, VarCreateString(ctx, value, strlen(value)), RETURN_NEW);
  else
    ReturnLong(ctx, 0);
  return 0;
}

static int Putenv(CallContext* ctx) {
  char* name = GetParamText(ctx, 0);
  if (!name) return 0;
  Var* v = GetParam(ctx, 1);
  char* value = nullptr;
  if (v && !VarIsNull(nullptr, v)) value = GetParamText(ctx, 1);
  if (ctx->State == RUN_OK) {
    if (!*name) {
      ReturnLong(ctx, -1);
    } else {
      if (!PlatformPutEnv(name, value)) OutOfMemory();
      ReturnLong(ctx, 0);
    }
  }
  MemFree(name);
  MemFree(value);
  return 0;
}

static const BuiltinEntry StdlibTable[] = {
    {"abort", Abort, 0, 1, 1},
    {"abs", Abs, 1, 1, 1},
    {"atexit", Atexit, 1, 1, 1},
    {"atoi", Atoi, 1, 1, 1},
    {"atol", Atoi, 1, 1, 1},
    {"bsearch", Bsearch, 3, 4, 1},
    {"div", Div, 2, 2, 1},
    {"exit", Exit, 1, 1, 1},
    {"getenv", Getenv, 0, 1, 1},
    {"putenv", Putenv, 2, 2, 0},
    {"labs", Abs, 1, 1, 1},
    {"ldiv", Div, 2, 2, 1},
    {"max", Max, 1, -1, 1},
    {"min", Min, 1, -1, 1},
    {"qsort", Qsort, 2, 3, 1},
    {"rand", Rand, 0, 0, 1},
    {"srand", Srand, 0, 1, 1},
    {"strtol", Strtol, 1, 3, 1},
    {"system", BuiltinSystem, 1, -1, 0},
    {"atof", Strtod, 1, 1, 1},
    {"strtod", Strtod, 1, 2, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterStdlibGroup(CallContext* ctx) {
  DefineLong(ctx, "NULL", 0);
  DefineLong(ctx, "FALSE", 0);
  DefineLong(ctx, "TRUE", 1);
  DefineLong(ctx, "EXIT_FAILURE", 255);
  DefineLong(ctx, "EXIT_SUCCESS", 0);
  DefineLong(ctx, "RAND_MAX", 32767);
  AddLibrary(ctx, StdlibTable, nullptr, nullptr);
}
