// time.cpp - the time group: calendar times as integers, broken-down times as
// structures with the members of C's tm, formatting, and elapsed time measured from
// the start of the running interpretation.
//
// A tm structure is read member by member (missing members take their defaults) and
// written back member by member (existing members keep their types), so scripts may
// build one with only the members they care about.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/engine.h"
#include "library/library.h"
#include "platform/time_platform.h"

static const char* const TmNames[9] = {"tm_sec",  "tm_min",  "tm_hour", "tm_mday", "tm_mon",
                                       "tm_year", "tm_wday", "tm_yday", "tm_isdst"};

// The members in their order, with their places in struct tm.
static int* TmField(struct tm* t, int i) {
  int* fields[9] = {&t->tm_sec,  &t->tm_min,  &t->tm_hour, &t->tm_mday, &t->tm_mon,
                    &t->tm_year, &t->tm_wday, &t->tm_yday, &t->tm_isdst};
  return fields[i];
}

static void ReadTm(CallContext* ctx, Var* s, struct tm* t) {
  memset(t, 0, sizeof *t);
  t->tm_isdst = -1;
  MemberList* members = VarMembers(ctx, s);
  for (int i = 0; i < 9; i++) {
    Var* m = members ? MemberFind(ctx, members, TmNames[i], false, 0, 0) : nullptr;
    if (m) *TmField(t, i) = VarGetLong(m);
  }
}

static void WriteTm(CallContext* ctx, Var* s, const struct tm* t) {
  MemberList* members = VarMembers(ctx, s);
  if (!members) return;
  for (int i = 0; i < 9; i++) {
    Var* m = MemberFind(ctx, members, TmNames[i], true, VEK_INT, 0);
    if (!m) return;
    if ((!VarIsNumeric(m) || VarDimension(m) != 0) && !VarSetTypeDim(ctx, m, VEK_INT, 0)) return;
    VarPutLong(m, *TmField(const_cast<struct tm*>(t), i));
  }
}

static Var* NewTm(CallContext* ctx, const struct tm* t) {
  Var* s = VarCreate(ctx, VEK_STRUCT, 0);
  WriteTm(ctx, s, t);
  return s;
}

static void ReturnText(CallContext* ctx, const char* text) {
  ReturnVar(ctx, VarCreateString(ctx, text, strlen(text)), RETURN_NEW);
}

// The fixed form of asctime, made here so that no value of a member can overrun it.
static void FormatAsc(const struct tm* t, char* out, size_t size) {
  static const char days[] = "SunMonTueWedThuFriSat";
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* day = (t->tm_wday >= 0 && t->tm_wday < 7) ? days + 3 * t->tm_wday : "???";
  const char* month = (t->tm_mon >= 0 && t->tm_mon < 12) ? months + 3 * t->tm_mon : "???";
  snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", day, month, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec,
           1900LL + t->tm_year);
}

static int Time(CallContext* ctx) {
  Var* now = VarCreateLong(ctx, int32_t(PlatformCalendarTime()));
  if (ParamCount(ctx) > 0) {
    Var* target = GetParam(ctx, 0);
    if (!target || !VarAssign(ctx, target, now)) {
      VarRelease(now);
      return 0;
    }
  }
  ReturnVar(ctx, now, RETURN_NEW);
  return 0;
}

// The origin is the library's data; the clock counts in hundredths already.
static void* TimeInit(CallContext* ctx, void* parentData) {
  (void)ctx;
  (void)parentData;
  return reinterpret_cast<void*>(intptr_t(PlatformSteadyHundredths()));
}

static int Clock(CallContext* ctx) {
  int64_t origin = int64_t(reinterpret_cast<intptr_t>(LibraryData(ctx)));
  ReturnLong(ctx, int32_t(PlatformSteadyHundredths() - origin));
  return 0;
}

static int Difftime(CallContext* ctx) {
  Var* a = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  Var* b = a ? GetParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (b) ReturnFloat(ctx, double(VarGetLong(a)) - double(VarGetLong(b)));
  return 0;
}

// A time the 32-bit calendar cannot hold is one mktime cannot represent: -1, and the
// structure is left as it was.
static int Mktime(CallContext* ctx) {
  Var* s = GetParamChecked(ctx, 0, CHECK_STRUCT);
  if (!s) return 0;
  struct tm t;
  ReadTm(ctx, s, &t);
  time_t result = mktime(&t);
  if (result == time_t(-1) || result < INT32_MIN || result > INT32_MAX) {
    ReturnLong(ctx, -1);
    return 0;
  }
  WriteTm(ctx, s, &t);
  ReturnLong(ctx, int32_t(result));
  return 0;
}

static int Asctime(CallContext* ctx) {
  Var* s = GetParamChecked(ctx, 0, CHECK_STRUCT);
  if (!s) return 0;
  struct tm t;
  ReadTm(ctx, s, &t);
  char text[96];
  FormatAsc(&t, text, sizeof text);
  ReturnText(ctx, text);
  return 0;
}

// ctime, gmtime and localtime give NULL for a time the C library cannot convert.
static bool Convert(CallContext* ctx, bool local, struct tm* t) {
  Var* v = GetParamChecked(ctx, 0, CHECK_LONG);
  if (!v) return false;
  time_t when = time_t(VarGetLong(v));
  if (!(local ? localtime_r(&when, t) : gmtime_r(&when, t))) {
    ReturnLong(ctx, 0);
    return false;
  }
  return true;
}

static int Ctime(CallContext* ctx) {
  struct tm t;
  if (!Convert(ctx, true, &t)) return 0;
  char text[96];
  FormatAsc(&t, text, sizeof text);
  ReturnText(ctx, text);
  return 0;
}

static int Gmtime(CallContext* ctx) {
  struct tm t;
  if (Convert(ctx, false, &t)) ReturnVar(ctx, NewTm(ctx, &t), RETURN_NEW);
  return 0;
}

static int Localtime(CallContext* ctx) {
  struct tm t;
  if (Convert(ctx, true, &t)) ReturnVar(ctx, NewTm(ctx, &t), RETURN_NEW);
  return 0;
}

// The work area grows toward the maximum size only while the text does not fit, and
// never past a bound that no sensible format reaches.
static constexpr int64_t STRFTIME_DEFAULT = 1000, STRFTIME_BOUND = int64_t{1} << 20;

static int Strftime(CallContext* ctx) {
  int last = ParamCount(ctx) - 1;
  Var* buffer = GetParam(ctx, 0);
  if (!buffer || !VarSetTypeDim(ctx, buffer, VEK_BYTE, 1)) return 0;
  VarMarkString(buffer);
  Var* format = GetParamChecked(ctx, last - 1, CHECK_STRING);
  Var* s = format ? GetParamChecked(ctx, last, CHECK_STRUCT) : nullptr;
  if (!s) return 0;
  int64_t maxsize = STRFTIME_DEFAULT;
  if (last == 3) {
    Var* m = GetParamChecked(ctx, 1, CHECK_NUMERIC);
    if (!m) return 0;
    maxsize = VarGetLong(m);
  }
  struct tm t;
  ReadTm(ctx, s, &t);
#if defined(__GLIBC__) || defined(__APPLE__)
  tzset();
  t.tm_zone = tzname[t.tm_isdst > 0 ? 1 : 0];
#endif
  // A copy of the format: the buffer may share its storage.
  int32_t count;
  const char* text = reinterpret_cast<const char*>(VarSpan(ctx, format, &count));
  const void* end = text ? memchr(text, 0, size_t(count)) : nullptr;
  char* pattern = MemStrndup(text ? text : "", end ? size_t(static_cast<const char*>(end) - text) : 0);
  int64_t limit = maxsize < STRFTIME_BOUND ? maxsize : STRFTIME_BOUND;
  size_t n = 0;
  char* work = nullptr;
  if (limit > 0 && pattern[0]) {
    int64_t size = limit < 1024 ? limit : 1024;
    for (;;) {
      work = static_cast<char*>(MemRealloc(work, size_t(size)));
      n = strftime(work, size_t(size), pattern, &t);
      if (n > 0 || size >= limit) break;
      size = size * 2 < limit ? size * 2 : limit;
    }
  }
  char zero = 0;
  if (n) VarPutData(ctx, buffer, work, 0, int32_t(n));
  VarPutData(ctx, buffer, &zero, int32_t(n), 1);
  MemFree(work);
  MemFree(pattern);
  ReturnLong(ctx, int32_t(n));
  return 0;
}

static const BuiltinEntry TimeTable[] = {
    {"clock", Clock, 0, 0, 1},   {"difftime", Difftime, 2, 2, 1},   {"mktime", Mktime, 1, 1, 1},
    {"time", Time, 0, 1, 1},     {"asctime", Asctime, 1, 1, 1},     {"ctime", Ctime, 1, 1, 1},
    {"gmtime", Gmtime, 1, 1, 1}, {"localtime", Localtime, 1, 1, 1}, {"strftime", Strftime, 3, 4, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterTimeGroup(CallContext* ctx) {
  DefineLong(ctx, "CLOCKS_PER_SEC", 100);
  AddLibrary(ctx, TimeTable, TimeInit, nullptr);
}
