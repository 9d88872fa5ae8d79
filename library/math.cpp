// math.cpp - the math group: the floating-point functions of the C library on numbers.
//
// Every argument is read as a double and every result is a new float. A domain or range
// error of a routine never stops the script: the routine's own result is returned, the
// C error number says EDOM or ERANGE, and one line naming the kind of error and the
// routine goes to standard error.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "engine/engine.h"
#include "library/library.h"
#include "platform/platform.h"

namespace {

// Runs one routine, a pure function of its arguments, with errno cleared, then reports
// what it signalled. The script's error number is kept when the routine succeeds. Only
// the kind of a range error needs the floating-point flags: the routine then runs once
// more with the flags cleared, which gives the same result and signals the same, so a
// call that succeeds never touches the flags.
template <typename Routine>
double Run(const char* name, Routine routine) {
  int saved = errno;
  errno = 0;
  double r = routine();
  int error = errno;
  if (error != EDOM && error != ERANGE) [[likely]] {
    errno = saved;
    return r;
  }
  const char* kind = "Domain error";
  if (error == ERANGE) {
    feclearexcept(FE_ALL_EXCEPT);
    r = routine();
    if (fetestexcept(FE_DIVBYZERO))
      kind = "Argument singularity";
    else if (fetestexcept(FE_UNDERFLOW) && !fetestexcept(FE_OVERFLOW))
      kind = "Underflow range error";
    else
      kind = "Overflow range error";
  }
  char line[96];
  int n = snprintf(line, sizeof line, "%s in %s\n", kind, name);
  PlatformWriteStderr(line, size_t(n));
  errno = error;
  return r;
}

}  // namespace

// A numeric scalar passes the check as it is and is read in place; anything else goes
// through the check and the general reading.
static bool Argument(CallContext* ctx, int i, double* x) {
  Var* a = ParamAt(ctx, i);
  if (a && VarScalarFloat(a, x)) return true;
  Var* v = ParamChecked(ctx, i, CHECK_NUMERIC);
  if (!v) return false;
  if (!VarScalarFloat(v, x)) *x = VarGetFloat(v);
  return true;
}

template <typename F>
static int Unary(CallContext* ctx, const char* routine, F fn) {
  double x;
  if (!Argument(ctx, 0, &x)) return 0;
  ResultFloat(ctx, Run(routine, [&] { return fn(x); }));
  return 0;
}

template <typename F>
static int Binary(CallContext* ctx, const char* routine, F fn) {
  double x, y;
  if (!Argument(ctx, 0, &x) || !Argument(ctx, 1, &y)) return 0;
  ResultFloat(ctx, Run(routine, [&] { return fn(x, y); }));
  return 0;
}

#define MATH_UNARY(name)                                             \
  static int Math_##name(CallContext* ctx) {                         \
    return Unary(ctx, #name, [](double x) { return std::name(x); }); \
  }
#define MATH_BINARY(name)                                                          \
  static int Math_##name(CallContext* ctx) {                                       \
    return Binary(ctx, #name, [](double x, double y) { return std::name(x, y); }); \
  }

MATH_UNARY(acos)
MATH_UNARY(asin)
MATH_UNARY(atan)
MATH_BINARY(atan2)
MATH_UNARY(cos)
MATH_UNARY(sin)
MATH_UNARY(tan)
MATH_UNARY(cosh)
MATH_UNARY(sinh)
MATH_UNARY(tanh)
MATH_UNARY(exp)
MATH_UNARY(log)
MATH_UNARY(log10)
MATH_BINARY(pow)
MATH_UNARY(sqrt)
MATH_UNARY(ceil)
MATH_UNARY(fabs)
MATH_UNARY(floor)
MATH_BINARY(fmod)

static int Ldexp(CallContext* ctx) {
  double x;
  if (!Argument(ctx, 0, &x)) return 0;
  Var* n = ParamChecked(ctx, 1, CHECK_NUMERIC);
  if (!n) return 0;
  int32_t e = VarGetLong(n);
  ReturnFloat(ctx, Run("ldexp", [&] { return std::ldexp(x, e); }));
  return 0;
}

// The second result of frexp and modf: a numeric scalar keeps its type, anything else
// first becomes a scalar of the given type.
static Var* SecondResult(CallContext* ctx, int type) {
  Var* v = GetParam(ctx, 1);
  if (!v) return nullptr;
  if (VarIsNumeric(v) && VarDimension(v) == 0) return v;
  return VarSetTypeDim(ctx, v, type, 0) ? v : nullptr;
}

static int Frexp(CallContext* ctx) {
  double x;
  if (!Argument(ctx, 0, &x)) return 0;
  int exponent = 0;
  ReturnFloat(ctx, std::frexp(x, &exponent));
  if (Var* e = SecondResult(ctx, VEK_INT)) VarPutLong(e, exponent);
  return 0;
}

static int Modf(CallContext* ctx) {
  double x;
  if (!Argument(ctx, 0, &x)) return 0;
  double whole = 0;
  ReturnFloat(ctx, std::modf(x, &whole));
  if (Var* ip = SecondResult(ctx, VEK_FLOAT)) VarPutFloat(ip, whole);
  return 0;
}

static const BuiltinEntry MathTable[] = {
    {"acos", Math_acos, 1, 1, 1},   {"asin", Math_asin, 1, 1, 1}, {"atan", Math_atan, 1, 1, 1},
    {"atan2", Math_atan2, 2, 2, 1}, {"cos", Math_cos, 1, 1, 1},   {"sin", Math_sin, 1, 1, 1},
    {"tan", Math_tan, 1, 1, 1},     {"cosh", Math_cosh, 1, 1, 1}, {"sinh", Math_sinh, 1, 1, 1},
    {"tanh", Math_tanh, 1, 1, 1},   {"exp", Math_exp, 1, 1, 1},   {"frexp", Frexp, 2, 2, 1},
    {"ldexp", Ldexp, 2, 2, 1},      {"log", Math_log, 1, 1, 1},   {"log10", Math_log10, 1, 1, 1},
    {"modf", Modf, 2, 2, 1},        {"pow", Math_pow, 2, 2, 1},   {"sqrt", Math_sqrt, 1, 1, 1},
    {"ceil", Math_ceil, 1, 1, 1},   {"fabs", Math_fabs, 1, 1, 1}, {"floor", Math_floor, 1, 1, 1},
    {"fmod", Math_fmod, 2, 2, 1},   {nullptr, nullptr, 0, 0, 0},
};

void RegisterMathGroup(CallContext* ctx) { AddLibrary(ctx, MathTable, nullptr, nullptr); }
