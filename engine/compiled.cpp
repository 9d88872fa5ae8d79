// compiled.cpp - the executor of the compiled tier and the choice of tier.
//
// A run's first function takes its registers from the machine stack; a call of a
// compiled function from compiled code runs in its caller's execution loop, its frame,
// context and registers in one piece of the slot stack (CompiledCall). Numeric scalars
// take the fast paths, computed by the same routines the operators use (ScalarArith,
// StoreScalar); anything else is boxed onto a small value stack and handed to
// ApplyOperator, the index, member and call code of the walker, with the position set
// first, so results and messages are the walker's by construction. A poll point costs a
// test of the host's signal word; the host's poll runs only when it is set, or at an
// entry deeper than any before, where the stack check is made once for the whole call.
// Calls of built-ins build the frame from the registers too (CallBuiltin); numeric
// scalar results come back unboxed.
#include <atomic>
#include <bit>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/compiled.h"
#include "engine/compiled_code.h"
#include "engine/executor.h"
#include "engine/message.h"
#include "engine/value.h"
#include "platform/platform.h"
// GCC packs a handler's neighbouring stores (a held argument's shape and value, the
// fields of a call's record) into vector stores, which here take more instructions than
// the stores themselves and made the call path slower.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace {

// From R_OWN on, the register holds something it must let go of: a Var it owns, or a
// bind on a member (R_HELD), which keeps the member while its structure lets it go.
// The two tags that hold something to let go share a bit no other tag has, so that a
// call's few registers are seen to hold nothing of the kind in one test.
enum RegTag : uint8_t { R_NONE, R_BYTE, R_INT, R_FLOAT, R_REF, R_FUNCTION, R_OWN = 8, R_HELD = 9 };
constexpr uint8_t R_OWNED_BIT = 8;
static_assert((R_OWN & R_OWNED_BIT) != 0 && (R_HELD & R_OWNED_BIT) != 0 && R_FUNCTION < R_OWNED_BIT, "one bit tells owning tags");

struct Reg {
  uint8_t Tag = R_NONE;
  union {
    int32_t I;
    double F;
    Var* V;
    FunctionDef* D;
  };
};

// Shared by every engine of the process, which may run on several threads.
std::atomic<bool> Report;  // VEK_TIER_REPORT set: every compilation's outcome goes to standard error

// A report line as snprintf counted it (n), cut to its buffer of size bytes.
void ReportLine(const char* line, int n, size_t size) {
  if (n > 0) PlatformWriteStderr(line, size_t(n) < size ? size_t(n) : size - 1);
}

void ReportOutcome(CallContext* ctx, FunctionDef* fn, const char* reason, const void* where) {
  char line[512];
  const char* file = "";
  int number = 0;
  CodeCard* saved = ctx->Position;
  if (where) ctx->Position = static_cast<CodeCard*>(const_cast<void*>(where));
  if (!ContextLocation(ctx, &file, &number)) file = "";
  ctx->Position = saved;
  int n = reason ? snprintf(line, sizeof line, "tier: refused %s: %s at %s:%d\n", fn->Name, reason, file, number)
                 : snprintf(line, sizeof line, "tier: compiled %s\n", fn->Name);
  ReportLine(line, n, sizeof line);
}

// A definition the compiled tier leaves to the walker by choice, and why.
void ReportWalked(FunctionDef* fn, const char* why) {
  char line[512];
  ReportLine(line, snprintf(line, sizeof line, "tier: walked %s: %s\n", fn->Name, why), sizeof line);
}

[[gnu::noinline]] void LetGo(Reg& r) {
  if (r.Tag == R_OWN)
    VarRelease(r.V);
  else
    VarUnbindRelease(r.V);
}
[[gnu::always_inline]] inline void Let(Reg& r) {
  if (r.Tag >= R_OWN) LetGo(r);
}
[[gnu::always_inline]] inline void Drop(Reg& r) {
  Let(r);
  r.Tag = R_NONE;
}
[[gnu::always_inline]] inline void SetInt(Reg& r, int32_t v) {
  Let(r);
  r.Tag = R_INT;
  r.I = v;
}
[[gnu::always_inline]] inline void SetFloat(Reg& r, double v) {
  Let(r);
  r.Tag = R_FLOAT;
  r.F = v;
}
[[gnu::always_inline]] inline void SetRef(Reg& r, Var* v) {
  Let(r);
  r.Tag = R_REF;
  r.V = v;
}
// Moves what src holds (ownership included) into dst.
[[gnu::always_inline]] inline void Move(Reg& dst, Reg& src) {
  if (&dst == &src) return;
  Drop(dst);
  dst = src;
  src.Tag = R_NONE;
}

[[gnu::always_inline]] inline bool IsVar(const Reg& r) { return r.Tag == R_REF || r.Tag >= R_OWN; }

// A register that holds no Var copied by what its tag says it holds: an int or a byte,
// written a moment ago as four bytes, is read as four, which the store that wrote it can
// hand on at once (a read of the whole register would wait for that store to land).
[[gnu::always_inline]] inline void CopyNumber(Reg& dst, const Reg& src) {
  dst.Tag = src.Tag;
  if (src.Tag == R_INT || src.Tag == R_BYTE)
    dst.I = src.I;
  else
    memcpy(&dst.F, &src.F, sizeof dst.F);
}

// The operands of the fast paths: int and float scalars, named ones read in place.
enum { NUM_INT = 0, NUM_FLOAT = 1, NUM_OTHER = 2 };

// The type and the dimension of a storage read in one word (the bytes from DataType to
// Dimension, those between masked), so that "an int scalar" is one comparison.
static_assert(offsetof(VarMem, Dimension) == offsetof(VarMem, DataType) + 3, "type and dimension share a word");
constexpr uint32_t SHAPE_MASK = 0xFF0000FFu;
constexpr uint32_t ScalarShape(uint8_t type) {
  return std::endian::native == std::endian::little ? type : uint32_t(type) << 24;
}
[[gnu::always_inline]] inline uint32_t ShapeOf(const VarMem* m) {
  uint32_t word;
  memcpy(&word, reinterpret_cast<const char*>(m) + offsetof(VarMem, DataType), sizeof word);
  return word & SHAPE_MASK;
}

[[gnu::always_inline]] inline int VarNum(const Var* v, int32_t* i, double* f) {
  const VarMem* m = v->Mem;
  uint32_t shape = ShapeOf(m);
  if (v->Flags & VAR_ELEMENT) return NUM_OTHER;
  if (shape == ScalarShape(VEK_INT)) {
    *i = m->Value.Long;
    return NUM_INT;
  }
  if (shape == ScalarShape(VEK_FLOAT)) {
    *f = m->Value.Float;
    return NUM_FLOAT;
  }
  return NUM_OTHER;
}

[[gnu::always_inline]] inline int RegNum(const Reg& r, int32_t* i, double* f) {
  switch (r.Tag) {
    case R_INT: *i = r.I; return NUM_INT;
    case R_FLOAT: *f = r.F; return NUM_FLOAT;
    case R_REF:
    case R_OWN:
    case R_HELD: return VarNum(r.V, i, f);
    default: return NUM_OTHER;
  }
}

// An int argument in its parameter's slot itself (CompiledCode::Immediate): the value in
// the low half of the word, the mark (SlotIsImmediate) in the sign bit. Every form that
// reads such a slot takes its number by SLOT_NUM, and a general way its Var (SlotSettled).
[[gnu::always_inline]] inline Var* SlotImmediate(int32_t i) {
  return reinterpret_cast<Var*>(uintptr_t(IMMEDIATE_MARK | uint32_t(i)));
}
[[gnu::always_inline]] inline int32_t ImmediateValue(const Var* slot) {
  return int32_t(uint32_t(reinterpret_cast<uintptr_t>(slot)));
}
// A slot that names a Var: neither a parameter not passed (or a local not made yet) nor
// an immediate, told apart by one signed comparison.
[[gnu::always_inline]] inline bool SlotHasVar(const Var* v) { return reinterpret_cast<intptr_t>(v) > 0; }
// The int bound of a loop's step in a slot, which may be an immediate; false for no int.
[[gnu::always_inline]] inline bool BoundNum(const Var* w, int32_t* i) {
  double f;
  if (SlotHasVar(w)) return VarNum(w, i, &f) == NUM_INT;
  *i = ImmediateValue(w);
  return w != nullptr;
}

// The remainder by a constant of a hot form, which is neither 0 nor -1 (HotForm): a code
// of the handlers only, never an operator card's.
constexpr int OP_MOD_BY_CONSTANT = 0x7C03;
constexpr int ByConstant(int op) { return op == OP_MOD ? OP_MOD_BY_CONSTANT : op; }

// The int operators that need no check: the value, or false.
[[gnu::always_inline]] inline bool IntArith(int op, int32_t x, int32_t y, int32_t* r) {
  uint32_t ux = uint32_t(x), uy = uint32_t(y);
  switch (op) {
    case OP_MOD_BY_CONSTANT: *r = x % y; return true;
    case OP_ADD: *r = int32_t(ux + uy); return true;
    case OP_SUB: *r = int32_t(ux - uy); return true;
    case OP_MUL: *r = int32_t(ux * uy); return true;
    case OP_DIV:
      if (y == 0 || (x == INT32_MIN && y == -1)) return false;
      *r = x / y;
      return true;
    case OP_MOD:
      if (y == 0 || (x == INT32_MIN && y == -1)) return false;
      *r = x % y;
      return true;
    case OP_BAND: *r = x & y; return true;
    case OP_BOR: *r = x | y; return true;
    case OP_BXOR: *r = x ^ y; return true;
    case OP_LT: *r = x < y; return true;
    case OP_LE: *r = x <= y; return true;
    case OP_GT: *r = x > y; return true;
    case OP_GE: *r = x >= y; return true;
    case OP_EQ: *r = x == y; return true;
    case OP_NE: *r = x != y; return true;
    default: return false;
  }
}

[[gnu::always_inline]] inline bool IsComparison(int op) {
  return op == OP_LT || op == OP_LE || op == OP_GT || op == OP_GE || op == OP_EQ || op == OP_NE;
}
[[gnu::always_inline]] inline bool IntCompare(int op, int32_t x, int32_t y) {
  switch (op) {
    case OP_LT: return x < y;
    case OP_LE: return x <= y;
    case OP_GT: return x > y;
    case OP_GE: return x >= y;
    case OP_EQ: return x == y;
    default: return x != y;
  }
}

// A compound assignment's operator, known at once for the hot ones.
[[gnu::always_inline]] inline int PlainOf(int kind) {
  switch (kind) {
    case OP_ADD_ASSIGN: return OP_ADD;
    case OP_SUB_ASSIGN: return OP_SUB;
    case OP_MUL_ASSIGN: return OP_MUL;
    default: return PlainOp(kind);
  }
}

// op on int and float scalars as ScalarArith computes it, into out; false where it
// would fail or where the operator takes no floats (the general way reports those).
[[gnu::always_inline]] inline bool NumValue(int op, int ta, int32_t ia, double fa, int tb, int32_t ib, double fb,
                                            int* t, int32_t* ri, double* rf) {
  int k = ta | tb;
  if (k == NUM_INT) {
    *t = NUM_INT;
    return IntArith(op, ia, ib, ri);
  }
  if (k != NUM_FLOAT) return false;
  double x = ta == NUM_FLOAT ? fa : double(ia), y = tb == NUM_FLOAT ? fb : double(ib);
  int c;
  *t = NUM_FLOAT;
  switch (op) {
    case OP_ADD: *rf = x + y; return true;
    case OP_SUB: *rf = x - y; return true;
    case OP_MUL: *rf = x * y; return true;
    case OP_DIV:
      if (y == 0.0 || std::isnan(y)) return false;
      *rf = x / y;
      return true;
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE:
    case OP_EQ:
    case OP_NE: c = x < y ? -1 : x > y ? 1 : 0; break;
    default: return false;
  }
  bool holds = op == OP_LT   ? c < 0
               : op == OP_LE ? c <= 0
               : op == OP_GT ? c > 0
               : op == OP_GE ? c >= 0
               : op == OP_EQ ? c == 0
                             : c != 0;
  *t = NUM_INT;
  *ri = holds ? 1 : 0;
  return true;
}

// The same into the register out.
[[gnu::always_inline]] inline bool NumArith(int op, int ta, int32_t ia, double fa, int tb, int32_t ib, double fb,
                                            Reg& out) {
  int t;
  int32_t i;
  double f;
  if (!NumValue(op, ta, ia, fa, tb, ib, fb, &t, &i, &f)) return false;
  if (t == NUM_INT)
    SetInt(out, i);
  else
    SetFloat(out, f);
  return true;
}

inline bool RegScalar(const Reg& r, Scalar* s) {
  switch (r.Tag) {
    case R_INT:
      s->Type = VEK_INT;
      s->Whole = uint32_t(r.I);
      return true;
    case R_BYTE:
      s->Type = VEK_BYTE;
      s->Whole = uint32_t(r.I);
      return true;
    case R_FLOAT:
      s->Type = VEK_FLOAT;
      s->Real = r.F;
      return true;
    case R_REF:
    case R_OWN:
    case R_HELD: return ScalarRead(r.V, s);
    default: return false;
  }
}

inline void SetScalar(Reg& r, const Scalar& s) {
  Drop(r);
  switch (s.Type) {
    case VEK_BYTE:
      r.Tag = R_BYTE;
      r.I = int32_t(s.Whole & 0xFF);
      break;
    case VEK_FLOAT:
      r.Tag = R_FLOAT;
      r.F = s.Real;
      break;
    default:
      r.Tag = R_INT;
      r.I = int32_t(s.Whole);
      break;
  }
}

Var* Boxed(CallContext* ctx, const Reg& r) {
  switch (r.Tag) {
    case R_BYTE: return VarCreateByte(ctx, uint8_t(r.I));
    case R_FLOAT: return VarCreateFloat(ctx, r.F);
    default: return VarCreateLong(ctx, r.I);
  }
}

// Moves the register onto a value stack with what it owns; unboxed values become
// temporaries the stack owns.
void PushReg(CallContext* ctx, ValueStack* stack, Reg& r) {
  if (r.Tag == R_REF)
    StackPushVar(ctx, stack, r.V, OWN_CARD);
  else if (r.Tag == R_OWN)
    StackPushVar(ctx, stack, r.V, OWN_CARD_AND_VAR);
  else if (r.Tag == R_HELD)
    StackPushVar(ctx, stack, r.V, OWN_BIND);
  else
    StackPushVar(ctx, stack, Boxed(ctx, r), OWN_CARD_AND_VAR);
  r.Tag = R_NONE;
}

// Takes the top entry of a stack into the register, with what the entry owned.
void PopReg(ValueStack* stack, Reg& r) {
  StackEntry* e = StackAt(stack, 1);
  r.V = e->Value;
  r.Tag = e->Ownership == OWN_CARD_AND_VAR ? R_OWN : e->Ownership == OWN_BIND ? R_HELD : R_REF;
  if (--stack->Count == 0 && stack->Items) StackStorageRelease(stack);
}

bool Truth(CallContext* ctx, Reg& r, CodeCard* pos, bool* truth) {
  switch (r.Tag) {
    case R_INT:
    case R_BYTE: *truth = r.I != 0; break;
    case R_FLOAT: *truth = !std::isnan(r.F) && r.F != 0.0; break;
    default:
      ctx->Position = pos;
      if (!VarToBool(ctx, r.V, truth)) return false;
      break;
  }
  Drop(r);
  return true;
}

bool NoFloat(int op) {
  return op == OP_MOD || op == OP_BAND || op == OP_BXOR || op == OP_BOR || op == OP_SHL || op == OP_SHR;
}

// The operator dispatcher reads only the kind of the operator card it is handed, so one
// card per operator stands for every card of that operator.
struct OperatorCards {
  CodeCard Cards[256];
  OperatorCards() {
    for (int i = 0; i < 256; i++) {
      Cards[i] = CodeCard{};
      Cards[i].Kind = int16_t(((i >> 4) << 8) | (i & 15));
    }
  }
};
CodeCard* OpCard(int kind) {
  static OperatorCards cards;
  return &cards.Cards[((kind >> 8) << 4 | (kind & 15)) & 255];
}

// The operator applied by the walker's dispatcher: left (none for a unary operator) and
// right go onto a stack of their own, the result comes back into left.
bool Slow(CallContext* ctx, Reg* left, Reg& right, int op) {
  ValueStack stack;
  if (left) PushReg(ctx, &stack, *left);
  StackPush(ctx, &stack, OpCard(op), OWN_NONE);
  PushReg(ctx, &stack, right);
  bool ok = ApplyOperator(ctx, &stack);
  if (ok) PopReg(&stack, left ? *left : right);
  StackClear(&stack);
  return ok;
}

// a = a op b the general way: numeric scalars by ScalarArith, the rest by the operator.
// The general ways take an operand of a slot (B for a left one, I for a right one) as a
// Var: an immediate argument (SLOT_NUM) becomes one first, where it would be held.
[[gnu::noinline]] Var* SlotSettled(CallContext* ctx, int slot) {
  CompiledFrameSettle(ctx);
  return ctx->Frame[slot];
}
[[gnu::always_inline]] inline void OperandSettled(CallContext* ctx, const Ins& in, Reg& b) {
  if (b.Tag == R_REF && SlotIsImmediate(b.V)) b.V = SlotSettled(ctx, in.X.I);
}

[[gnu::noinline]] bool BinaryGeneral(CallContext* ctx, const Ins& in, Reg& a, Reg& b) {
  Scalar x, y, r;
  int op = in.Kind;
  ctx->Position = in.Pos;
  OperandSettled(ctx, in, b);
  if (RegScalar(a, &x) && RegScalar(b, &y) && !(NoFloat(op) && (x.Type == VEK_FLOAT || y.Type == VEK_FLOAT))) {
    if (!ScalarArith(ctx, op, nullptr, x, nullptr, y, &r)) return false;
    Drop(b);
    SetScalar(a, r);
    return true;
  }
  return Slow(ctx, &a, b, op);
}

// An int or float assigned to a named plain scalar that is still undefined (a local or a
// member at its first assignment): the storage takes the type and the value in place, as
// the assignment's retyping and store leave it.
inline bool StoreUndefined(Var* v, const Reg& b) {
  VarMem* m = v->Mem;
  if (!v->Flags || (v->Flags & VAR_ELEMENT) || m->Dimension != 0 || m->DataType != VEK_UNKNOWN || m->Parents)
    return false;
  int32_t i = 0;
  double f = 0.0;
  int t = RegNum(b, &i, &f);
  if (t == NUM_OTHER) return false;
  memset(&m->Value, 0, sizeof m->Value);
  if (t == NUM_INT) {
    m->DataType = VEK_INT;
    m->ElementSize = sizeof(int32_t);
    m->Value.Long = i;
  } else {
    m->DataType = VEK_FLOAT;
    m->ElementSize = sizeof(double);
    m->Value.Float = f;
  }
  return true;
}

// a = b (op is OP_ASSIGN) or a op= b the general way; a stays the value.
[[gnu::noinline]] bool StoreGeneral(CallContext* ctx, const Ins& in, Reg& a, Reg& b) {
  Scalar x, y, r;
  ctx->Position = in.Pos;
  if (in.Kind == OP_ASSIGN) {
    if (IsVar(a) && a.V->Flags && RegScalar(a, &x) && RegScalar(b, &y)) {
      StoreScalar(a.V, y);
      Drop(b);
      return true;
    }
    if (IsVar(a) && StoreUndefined(a.V, b)) {
      Drop(b);
      return true;
    }
    return Slow(ctx, &a, b, in.Kind);
  }
  int op = PlainOp(in.Kind);
  if (IsVar(a) && a.V->Flags && RegScalar(a, &x) && RegScalar(b, &y) &&
      !(NoFloat(op) && (x.Type == VEK_FLOAT || y.Type == VEK_FLOAT))) {
    if (!ScalarArith(ctx, op, nullptr, x, nullptr, y, &r)) return false;
    StoreScalar(a.V, r);
    Drop(b);
    return true;
  }
  return Slow(ctx, &a, b, in.Kind);
}

// The general ways with the named slot v as the left operand, its result into a.
[[gnu::noinline]] bool SlotBinaryGeneral(CallContext* ctx, const Ins& in, Var* v, Reg& b, Reg& a) {
  if (SlotIsImmediate(v)) v = SlotSettled(ctx, int16_t(in.B));
  OperandSettled(ctx, in, b);
  Reg l;
  l.Tag = R_REF;
  l.V = v;
  if (!BinaryGeneral(ctx, in, l, b)) return false;
  Move(a, l);
  return true;
}
[[gnu::noinline]] bool SlotStoreGeneral(CallContext* ctx, const Ins& in, Var* v, Reg& b, Reg& a) {
  OperandSettled(ctx, in, b);
  // A local's first assignment, in every call of a function: what StoreGeneral's retyping
  // does, without the reads that find the slot undefined first.
  if (in.Kind == OP_ASSIGN && StoreUndefined(v, b)) {
    Drop(b);
    SetRef(a, v);
    return true;
  }
  Reg l;
  l.Tag = R_REF;
  l.V = v;
  if (!StoreGeneral(ctx, in, l, b)) return false;
  Move(a, l);
  return true;
}

// A named int scalar, which a fast store may write in place.
[[gnu::always_inline]] inline bool IntScalar(const Var* v) {
  uint16_t flags = v->Flags;
  return flags && !(flags & VAR_ELEMENT) && ShapeOf(v->Mem) == ScalarShape(VEK_INT);
}

// The fast store of b into the named scalar v: assignment or compound assignment (Kind).
[[gnu::always_inline]] inline bool StoreFast(int kind, Var* v, int tb, int32_t ib, double fb) {
  VarMem* m = v->Mem;
  uint32_t shape = ShapeOf(m);
  uint16_t flags = v->Flags;
  if (!flags || (flags & VAR_ELEMENT)) return false;
  if (kind == OP_ASSIGN) {
    if (shape == ScalarShape(VEK_INT) && tb == NUM_INT) {
      m->Value.Long = ib;
      return true;
    }
    if (shape == ScalarShape(VEK_FLOAT) && tb != NUM_OTHER) {
      m->Value.Float = tb == NUM_FLOAT ? fb : double(ib);
      return true;
    }
    return false;
  }
  int op = PlainOf(kind);
  if (shape == ScalarShape(VEK_INT) && tb == NUM_INT) {
    int32_t r;
    if (!IntArith(op, m->Value.Long, ib, &r)) return false;
    m->Value.Long = r;
    return true;
  }
  if (shape == ScalarShape(VEK_FLOAT) && tb != NUM_OTHER) {
    double x = m->Value.Float, y = tb == NUM_FLOAT ? fb : double(ib);
    switch (op) {
      case OP_ADD: m->Value.Float = x + y; return true;
      case OP_SUB: m->Value.Float = x - y; return true;
      case OP_MUL: m->Value.Float = x * y; return true;
      case OP_DIV:
        if (y == 0.0 || std::isnan(y)) return false;
        m->Value.Float = x / y;
        return true;
      default: return false;
    }
  }
  return false;
}

// The float stores' fast way writes a float straight into a bound variable (neither an
// element nor a Var no name holds) that holds a float scalar, as StoreFast would.
[[gnu::always_inline]] inline bool FloatDestination(const Var* d) {
  return d && int16_t(d->Flags) > 0 && ShapeOf(d->Mem) == ScalarShape(VEK_FLOAT);
}

// A store's register after it has stored into d (the register holding nothing it must
// let go of): nothing when the value is unused, else d. False when the store ends an
// evaluation with an error pending.
[[gnu::always_inline]] inline bool StoredInto(const CallContext* ctx, Reg& a, Var* d, int mode) {
  if (mode & STORE_UNUSED) {
    a.Tag = R_NONE;
  } else {
    a.Tag = R_REF;
    a.V = d;
  }
  return !(mode & STORE_CHECK) || ctx->State == RUN_OK;
}

// The assignment an update instruction makes (its Mode's UPDATE_FORM).
inline int UpdateKind(int mode) {
  static const int16_t kinds[] = {OP_ASSIGN, OP_ADD_ASSIGN, OP_SUB_ASSIGN, OP_MUL_ASSIGN};
  return kinds[mode & UPDATE_FORM];
}

// The value of a numeric scalar that is neither an element nor a view, into r.
[[gnu::always_inline]] inline bool PlainScalar(const Var* v, Reg* r) {
  const VarMem* m = v->Mem;
  uint32_t shape = ShapeOf(m);
  if (v->Flags & VAR_ELEMENT) return false;
  if (shape == ScalarShape(VEK_INT)) {
    r->Tag = R_INT;
    r->I = m->Value.Long;
    return true;
  }
  if (shape == ScalarShape(VEK_FLOAT)) {
    r->Tag = R_FLOAT;
    r->F = m->Value.Float;
    return true;
  }
  if (shape == ScalarShape(VEK_BYTE)) {
    r->Tag = R_BYTE;
    r->I = m->Value.Byte;
    return true;
  }
  return false;
}

// One of the engine's spare scalars: a scalar of its own, bound once as a frame binds it,
// its storage's extents cleared; the caller gives it its type and value.
[[gnu::always_inline]] inline Var* SpareTake(Engine* eng) {
  Var* v = eng->SpareScalars[--eng->SpareCount];
  VarMem* m = v->Mem;
  m->ElementCnt = 0;
  m->Capacity = 0;
  m->ZeroIndex = 0;
  m->Front = 0;
  m->ZeroTerminated = 0;
  return v;
}

// An unboxed argument becomes a Var as Boxed makes it, bound as the frame binds its
// arguments, from the engine's spare scalars when there is one; after the call a
// temporary argument that is still a numeric scalar of its own, bound by its frame only,
// goes back there with that bind instead of to the pools.
[[gnu::always_inline]] inline Var* BoxArgument(CallContext* ctx, const Reg& r) {
  Engine* eng = ctx->Eng;
  if (!eng->SpareCount) {
    Var* made = Boxed(ctx, r);
    VarBind(made);
    return made;
  }
  Var* v = SpareTake(eng);
  VarMem* m = v->Mem;
  switch (r.Tag) {
    case R_BYTE:
      m->DataType = VEK_BYTE;
      m->ElementSize = 1;
      m->Value.Float = 0;
      m->Value.Byte = uint8_t(r.I);
      break;
    case R_FLOAT:
      m->DataType = VEK_FLOAT;
      m->ElementSize = sizeof(double);
      m->Value.Float = r.F;
      break;
    default:
      m->DataType = VEK_INT;
      m->ElementSize = sizeof(int32_t);
      m->Value.Float = 0;
      m->Value.Long = r.I;
      break;
  }
  return v;
}

static_assert(offsetof(Var, Flags) == offsetof(Var, Offset) + 4 && offsetof(Var, Orphan) == offsetof(Var, Flags) + 2 &&
                  offsetof(Var, IsMember) == offsetof(Var, Orphan) + 1,
              "a Var's offset, flags, orphan and member marks make one word");
// Offset 0, one bind, no marks.
constexpr uint64_t PLAIN_ARGUMENT = std::endian::native == std::endian::little ? uint64_t(1) << 32 : uint64_t(1) << 16;

// A Var its frame is done with goes to the engine's spare scalars when it is still a
// numeric scalar of its own that only the frame binds (a temporary argument, a local);
// false when it does not.
[[gnu::always_inline]] inline bool SpareGive(Engine* eng, Var* v) {
  VarMem* m = v->Mem;
  // No view, bound once (by the frame), neither orphan nor member: one word.
  uint64_t plain;
  memcpy(&plain, &v->Offset, sizeof plain);
  if (eng->SpareCount < int(sizeof eng->SpareScalars / sizeof(Var*)) && plain == PLAIN_ARGUMENT && !v->IsLiteral &&
      m->RefCount == 1 && m->Dimension == 0 && m->DataType >= VEK_BYTE && !m->Parents) {
    eng->SpareScalars[eng->SpareCount++] = v;
    return true;
  }
  return false;
}

// An argument after its call: the frame's bind let go, and what the register held.
[[gnu::always_inline]] inline void ArgumentDone(Engine* eng, Reg& r) {
  // A number the callee held in its own piece (see HeldVar) stays: a number is nothing
  // to let go, and the register is written before it is read again.
  if (r.Tag < R_REF) return;
  Var* v = r.V;
  if (r.Tag != R_OWN) {
    VarUnbind(v);
    Drop(r);
    return;
  }
  if (!SpareGive(eng, v)) {
    VarUnbind(v);
    VarRelease(v);
  }
  r.Tag = R_NONE;
}

// A call's locals after it, each made at its first use (SlotVar): a numeric scalar that
// only its frame still binds goes to the spares, for the next local or argument, and
// anything else goes as LocalsRelease lets it go.
[[gnu::noinline]] void LocalsGive(Engine* eng, Var** locals, int count) {
  for (int k = 0; k < count; k++) {
    Var* v = locals[k];
    if (!v || SpareGive(eng, v)) continue;
    VarUnbind(v);
    VarRelease(v);
  }
}

Var* ArgumentCopy(CallContext* ctx, Var* v) {
  if (VarDataType(v) == VEK_UNKNOWN) return VarCreate(ctx, VEK_UNKNOWN, 0);
  if (v->IsLiteral) {
    Var* copy = VarCreate(ctx, VEK_UNKNOWN, 0);
    VarCopyString(ctx, copy, v);
    return copy;
  }
  return VarCopy(ctx, v);
}

bool Polled(CallContext* ctx) {
  int (*poll)(CallContext*) = ctx->Eng->Callbacks.Poll;
  if (!poll) return true;
  CompiledFrameSettle(ctx);
  if (!poll(ctx)) {
    SetExitCode(ctx, 0);
    return false;
  }
  return true;
}

// The host's code may have changed the poll's word wherever it ran (a poll, a built-in,
// a call through the value stack), so the word is read again there; a compiled function
// called from compiled code takes it as its caller left it. Every change goes through
// EngineSetPollWord, which makes the engine's test word anew (PollTestMake).
[[gnu::always_inline]] inline volatile int* WordOf(Engine* eng) { return eng->PollTest; }

// 1-D numeric arrays read and written in place: the storage and the slot of element
// index of array, or null when the element is not present.
[[gnu::always_inline]] inline uint8_t* ElementSlot(Var* array, int32_t index, VarMem** storage) {
  VarMem* m = array->Mem;
  if (m->Dimension != 1 || (array->Flags & VAR_ELEMENT) || m->DataType < VEK_BYTE || !m->Value.Data) return nullptr;
  int64_t at = int64_t(array->Offset) + index - m->ZeroIndex;
  if (at < 0 || at >= int64_t(m->ElementCnt)) return nullptr;
  *storage = m;
  return m->Value.Data + size_t(at) * m->ElementSize;
}

[[gnu::always_inline]] inline bool ReadElement(Var* array, int32_t index, Reg& out) {
  VarMem* m;
  const uint8_t* p = ElementSlot(array, index, &m);
  if (!p) return false;
  if (m->DataType == VEK_FLOAT) {
    double f;
    memcpy(&f, p, sizeof f);
    SetFloat(out, f);
  } else if (m->DataType == VEK_INT) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    SetInt(out, v);
  } else {
    Let(out);
    out.Tag = R_BYTE;
    out.I = *p;
  }
  return true;
}

// An int or float stored into element index of a 1-D int or float array when present,
// or appended within the storage's spare room, as the element assignment converts it.
[[gnu::always_inline]] inline bool WriteElement(Var* array, int32_t index, int tb, int32_t ib, double fb) {
  if (tb == NUM_OTHER) return false;
  VarMem* m = array->Mem;
  if (m->Dimension != 1 || (array->Flags & VAR_ELEMENT) || m->ZeroTerminated || !m->Value.Data) return false;
  if (m->DataType != VEK_INT && m->DataType != VEK_FLOAT) return false;
  int64_t at = int64_t(array->Offset) + index - m->ZeroIndex;
  if (at < 0 || at > int64_t(m->ElementCnt)) return false;
  if (at == int64_t(m->ElementCnt)) {
    if (at >= int64_t(m->Capacity)) return false;
    m->ElementCnt++;
  }
  uint8_t* p = m->Value.Data + size_t(at) * m->ElementSize;
  if (m->DataType == VEK_FLOAT) {
    double f = tb == NUM_FLOAT ? fb : double(ib);
    memcpy(p, &f, sizeof f);
  } else {
    int32_t v = tb == NUM_INT ? ib : VarFloatToLong(fb);
    memcpy(p, &v, sizeof v);
  }
  return true;
}

// The index operand of the index operator as an int (1502 for one that is no scalar).
bool IndexOf(CallContext* ctx, Reg& b, int32_t* index) {
  switch (b.Tag) {
    case R_INT:
    case R_BYTE: *index = b.I; break;
    case R_FLOAT: *index = VarFloatToLong(b.F); break;
    default:
      if (VarDataType(b.V) == VEK_UNKNOWN || VarDimension(b.V) != 0) {
        RaiseErrorOnce(ctx, E1502);
        return false;
      }
      *index = VarGetLong(b.V);
      break;
  }
  Drop(b);
  return true;
}

// a = element b of a the general way.
[[gnu::noinline]] bool IndexGeneral(CallContext* ctx, const Ins& in, Reg& a, Reg& b, bool valueOnly) {
  int32_t index;
  ctx->Position = in.Pos;
  OperandSettled(ctx, in, b);
  if (!IndexOf(ctx, b, &index)) return false;
  if (!IsVar(a)) {
    RaiseError(ctx, E1601);
    return false;
  }
  if (valueOnly && ReadElement(a.V, index, a)) return true;
  Var* element = ElementOf(ctx, a.V, index);
  if (!element) return false;
  Drop(a);
  a.Tag = R_OWN;
  a.V = element;
  return true;
}

// ---- members

// Member names compare as the language compares them; a script usually spells a name
// the same way each time, which the byte loop settles at once.
[[gnu::always_inline]] inline bool SameName(const char* a, const char* b) {
  for (;; a++, b++) {
    if (*a != *b) return NameEqual(a, b);
    if (!*a) return true;
  }
}

// The member list of v when v is a structure whose list is there: a plain one, or a
// present element of a 1-D structure array. Null otherwise: the general way then
// retypes, makes or reports as the walker does.
[[gnu::always_inline]] inline MemberList* PresentMembers(const Var* v) {
  const VarMem* m = v->Mem;
  if (m->DataType != VEK_STRUCT) return nullptr;
  if (!(v->Flags & VAR_ELEMENT)) return m->Dimension == 0 ? m->Value.Members : nullptr;
  if (m->Dimension != 1 || !m->Value.Data) return nullptr;
  int64_t at = int64_t(v->Offset) - m->ZeroIndex;
  if (at < 0 || at >= int64_t(m->ElementCnt)) return nullptr;
  return *reinterpret_cast<MemberList* const*>(m->Value.Data + size_t(at) * m->ElementSize);
}

// The member list of element index of array, a named 1-D structure array, when the
// element is present.
static_assert(VAR_ELEMENT == 0x8000, "a Var's flags read as a signed word are above 0 for a named non-element");
constexpr uint32_t StructArrayShape() {
  return std::endian::native == std::endian::little ? VEK_STRUCT | 1u << 24 : uint32_t(VEK_STRUCT) << 24 | 1u;
}
[[gnu::always_inline]] inline MemberList* ElementMembers(const Var* array, int32_t index) {
  const VarMem* m = array->Mem;
  if (int16_t(array->Flags) <= 0 || ShapeOf(m) != StructArrayShape()) return nullptr;
  uint64_t at = uint64_t(int64_t(array->Offset) + index - m->ZeroIndex);
  if (at >= m->ElementCnt || !m->Value.Data) return nullptr;
  return reinterpret_cast<MemberList* const*>(m->Value.Data)[at];
}

// Positions past this are not kept: a list that long has its index by name.
constexpr int MEMBER_CACHE_SPAN = 16;

// The member by the list's own lookup; the instruction keeps its position for the next
// time. Null when there is none (the general way makes it).
[[gnu::noinline]] Var* MemberLookUp(CallContext* ctx, MemberList* list, const Ins& in) {
  const char* name = in.Pos->Payload.Name;
  if (!name || !name[0]) return nullptr;
  Var* v = MemberFind(ctx, list, name, false, VEK_UNKNOWN, 0);
  if (!v) return nullptr;
  int k = 0;
  Member* m = list->First;
  while (m && m->Value != v && k < MEMBER_CACHE_SPAN) {
    m = m->Next;
    k++;
  }
  const_cast<Ins&>(in).Kind = int16_t(m && m->Value == v ? k : -1);
  return v;
}

// The member the instruction names in list: at the position it was found last when the
// name there is still the same (names are unique in a list), else by the lookup. A name
// shorter than a word is compared as the word X.I holds, its spelling with zeros after.
static_assert(MEMBER_NAME_WORD == sizeof(uint32_t), "a short member name is one 32-bit word");
// The walk to the position is unrolled, one test and one load a link (the lookup keeps
// positions 0 to MEMBER_CACHE_SPAN).
static_assert(MEMBER_CACHE_SPAN == 16, "the walk has a step for each position kept");
[[gnu::always_inline]] inline Var* CachedMember(CallContext* ctx, MemberList* list, const Ins& in) {
  Member* m = list->First;
#define VEK_MEMBER_STEP(n) \
  case n:                  \
    if (!m) break;         \
    m = m->Next;           \
    [[fallthrough]];
  switch (in.Kind) {
    VEK_MEMBER_STEP(16)
    VEK_MEMBER_STEP(15)
    VEK_MEMBER_STEP(14)
    VEK_MEMBER_STEP(13)
    VEK_MEMBER_STEP(12)
    VEK_MEMBER_STEP(11)
    VEK_MEMBER_STEP(10)
    VEK_MEMBER_STEP(9)
    VEK_MEMBER_STEP(8)
    VEK_MEMBER_STEP(7)
    VEK_MEMBER_STEP(6)
    VEK_MEMBER_STEP(5)
    VEK_MEMBER_STEP(4)
    VEK_MEMBER_STEP(3)
    VEK_MEMBER_STEP(2)
    VEK_MEMBER_STEP(1)
    case 0:
      if (m) {
        uint32_t word;
        memcpy(&word, m->Name, sizeof word);
        if ((in.X.I && word == uint32_t(in.X.I)) || SameName(m->Name, in.Pos->Payload.Name)) return m->Value;
      }
      break;
    default: break;
  }
#undef VEK_MEMBER_STEP
  return MemberLookUp(ctx, list, in);
}

// The member into a as the mode asks, a's former content let go after: bound first, so
// that a structure a held (an orphan among them) cannot take the member with it.
[[gnu::always_inline]] inline void SetMember(Reg& a, Var* member, int mode) {
  const VarMem* m = member->Mem;
  if (mode == MEMBER_VALUE && !(member->Flags & VAR_ELEMENT)) {
    uint32_t shape = ShapeOf(m);
    if (shape == ScalarShape(VEK_FLOAT)) {
      SetFloat(a, m->Value.Float);
      return;
    }
    if (shape == ScalarShape(VEK_INT)) {
      SetInt(a, m->Value.Long);
      return;
    }
    if (shape == ScalarShape(VEK_BYTE)) {
      int32_t byte = m->Value.Byte;
      Let(a);
      a.Tag = R_BYTE;
      a.I = byte;
      return;
    }
  }
  if (mode == MEMBER_BORROW) {
    Let(a);
    a.Tag = R_REF;
  } else {
    VarBind(member);
    Let(a);
    a.Tag = R_HELD;
  }
  a.V = member;
}

// a = member of a the general way, by the walker's member selection: the structure made
// or checked, the member made when missing, a temporary's member copied.
[[gnu::noinline]] bool MemberGeneral(CallContext* ctx, const Ins& in, Reg& a, int mode) {
  ctx->Position = in.Pos;
  if (!IsVar(a)) {
    Var* v = Boxed(ctx, a);
    a.Tag = R_OWN;
    a.V = v;
  }
  bool bound = false;
  Var* member = MemberSelect(ctx, a.V, in.Pos, &bound);
  if (!member) return false;
  if (bound) {
    SetMember(a, member, mode == MEMBER_VALUE ? MEMBER_VALUE : MEMBER_HOLD);
    return true;
  }
  member = VarCopy(ctx, member);
  Drop(a);
  a.Tag = R_OWN;
  a.V = member;
  return true;
}

// a = member of element iv of array the general way: the element made as the index
// operator makes it, then the member selected from it.
[[gnu::noinline]] bool ElementMemberGeneral(CallContext* ctx, const Ins& in, Reg& a, Var* array, Var* iv) {
  Reg base, index;
  base.Tag = R_REF;
  base.V = array;
  index.Tag = R_REF;
  index.V = iv;
  bool ok = IndexGeneral(ctx, in, base, index, false) && MemberGeneral(ctx, in, base, in.Mode);
  Move(a, base);
  return ok;
}

[[gnu::noinline]] bool UnaryGeneral(CallContext* ctx, const Ins& in, Reg& a) {
  Scalar x, r;
  int op = in.Kind;
  ctx->Position = in.Pos;
  if (op == OP_INC || op == OP_DEC) {
    if (IsVar(a) && a.V->Flags && RegScalar(a, &x)) {
      if (!AddToVar(ctx, a.V, op == OP_INC ? 1 : -1) || !ScalarRead(a.V, &r)) return false;
      SetScalar(a, r);
      return true;
    }
  } else if (RegScalar(a, &x)) {
    r = x;
    if (op == OP_NEG) {
      if (x.Type == VEK_FLOAT)
        r.Real = -x.Real;
      else
        r.Whole = 0u - x.Whole;
    } else if (op == OP_COMPL) {
      if (x.Type == VEK_FLOAT)
        r.Real = double(~VarFloatToLong(x.Real));
      else
        r.Whole = ~x.Whole;
    } else if (op == OP_NOT) {
      bool t = x.Type == VEK_FLOAT ? (!std::isnan(x.Real) && x.Real != 0.0) : x.Whole != 0;
      r.Type = VEK_INT;
      r.Whole = t ? 0 : 1;
    }
    SetScalar(a, r);
    return true;
  }
  return Slow(ctx, nullptr, a, op);
}

[[gnu::noinline]] bool PostfixGeneral(CallContext* ctx, const Ins& in, Reg& a) {
  Scalar x;
  ctx->Position = in.Pos;
  int amount = in.Kind == OP_INC ? 1 : -1;
  int32_t ix;
  double fx;
  if (a.Tag == R_REF && a.V->Flags && VarNum(a.V, &ix, &fx) == NUM_INT) {
    a.V->Mem->Value.Long = int32_t(uint32_t(ix) + uint32_t(amount));
    a.Tag = R_INT;
    a.I = ix;
    return true;
  }
  if (!IsVar(a) || VarIsTemporary(a.V)) {
    RaiseError(ctx, E1704);
    return false;
  }
  if (RegScalar(a, &x)) {
    if (!AddToVar(ctx, a.V, amount)) return false;
    SetScalar(a, x);
    return true;
  }
  if (!VarIsDefined(ctx, a.V)) return false;
  Var* old = VarCopy(ctx, a.V);
  if (!AddToVar(ctx, a.V, amount)) {
    VarRelease(old);
    return false;
  }
  Drop(a);
  a.Tag = R_OWN;
  a.V = old;
  return true;
}

// Slot v stepped by the step instruction in: an int or float named scalar at once, any
// other by the operator's own code.
inline bool StepSlot(CallContext* ctx, const Ins& in, Var* v) {
  VarMem* m = v->Mem;
  if (v->Flags && !(v->Flags & VAR_ELEMENT)) {
    uint32_t shape = ShapeOf(m);
    if (shape == ScalarShape(VEK_INT)) {
      m->Value.Long = int32_t(uint32_t(m->Value.Long) + uint32_t(in.X.I));
      return true;
    }
    if (shape == ScalarShape(VEK_FLOAT)) {
      m->Value.Float += in.X.I;
      return true;
    }
  }
  Reg a;
  a.Tag = R_REF;
  a.V = v;
  bool ok = (in.Mode & STEP_PREFIX) ? UnaryGeneral(ctx, in, a) : PostfixGeneral(ctx, in, a);
  Drop(a);
  return ok;
}

// The Var of a slot the frame does not hold yet: a local made at its first use, or the
// 1404 of a parameter that was not passed, at the instruction's position.
// A local takes one of the engine's spare scalars when there is one, undefined as
// LocalVar makes it.
[[gnu::noinline]] Var* SlotVar(CallContext* ctx, const Ins& in, int32_t slot) {
  if (slot < 0) {
    ctx->Position = in.Pos;
  } else if (Engine* eng = ctx->Eng; eng->SpareCount) {
    Var* v = SpareTake(eng);
    VarMem* m = v->Mem;
    m->DataType = VEK_UNKNOWN;
    m->ElementSize = TypeSize(VEK_UNKNOWN);
    m->Value.Float = 0;
    ctx->Frame[slot] = v;
    return v;
  }
  return LocalVar(ctx, slot);
}

// Where an execution loop stands: the context of the function running (whose Function
// it is), its code, next instruction, frame and registers; and where the numeric result
// of the loop's first function goes (null: none wanted).
struct Run {
  CallContext* Ctx;
  const Ins* Base;
  const Ins* Ip;
  Var** Locals;
  Reg* Regs;
  Reg* Result;
};

// A call of a compiled function from compiled code runs in its caller's execution loop,
// so that it takes no machine stack: the call instruction takes one piece of the slot
// stack for the callee's frame, this record and the callee's registers after it, and the
// return gives it back. The record holds the callee's context (which the error trace and
// Interpret see as any call's) and the caller's run, taken again at the return.
struct CompiledCall {
  CallContext Callee;
  const CompiledCode* Code;  // the callee's
  Reg* Result;               // the caller's register of the call, which takes a numeric result
  SlotMark Mark;
  const Ins* Return;      // the caller's call instruction
  const Ins* CallerBase;  // the caller's slots are its context's Frame
  Reg* CallerRegs;
  // Some argument is bound by the frame (or owned by the caller's register): the call's
  // end lets the arguments go. A call whose arguments were all held or lent has none.
  bool Bound;
};
static_assert(offsetof(CompiledCall, Callee) == 0, "a call's context is where its record is");
static_assert(alignof(CompiledCall) <= alignof(Var*) && alignof(Reg) <= alignof(Var*) &&
                  sizeof(Reg) % sizeof(Var*) == 0,
              "the record and the registers lie in slots");
constexpr size_t CALL_SLOTS = (sizeof(CompiledCall) + sizeof(Var*) - 1) / sizeof(Var*);
constexpr size_t REG_SLOTS = sizeof(Reg) / sizeof(Var*);

// A call's registers in the slot stack: at least four, so that the few most functions
// need are cleared and let go as four, without a loop.
enum { CALL_REGISTERS_FEW = 4 };
[[gnu::always_inline]] inline size_t CallRegisters(const CompiledCode* code) {
  return size_t(code->Registers > CALL_REGISTERS_FEW ? code->Registers : CALL_REGISTERS_FEW);
}
[[gnu::always_inline]] inline void CallRegistersClear(Reg* r, int count) {
  if (count <= CALL_REGISTERS_FEW) {
    for (int i = 0; i < CALL_REGISTERS_FEW; i++) r[i].Tag = R_NONE;
    return;
  }
  for (int i = 0; i < count; i++) r[i].Tag = R_NONE;
}
[[gnu::always_inline]] inline void CallRegistersLet(Reg* r, int count) {
  if (count <= CALL_REGISTERS_FEW) {
    if (!((r[0].Tag | r[1].Tag | r[2].Tag | r[3].Tag) & R_OWNED_BIT)) return;
    for (int i = 0; i < CALL_REGISTERS_FEW; i++) Let(r[i]);
    return;
  }
  for (Reg* end = r + count; r != end; ++r) Let(*r);
}

// An unboxed argument for a parameter its callee only reads (CompiledCode::Held) is
// held in the call's own piece of the slot stack, after the registers, rather than boxed
// into a pooled Var: a whole Var and storage that nothing else can reach, so the return
// gives it back with the piece. The caller's register keeps the number. Before the callee
// calls anything but compiled code, which could reach its frame by name (Interpret) or
// by place (a variable argument list), its held arguments become pooled Vars (Unhold).
struct HeldVar {
  Var V;
  VarMem M;
};
static_assert(alignof(HeldVar) <= alignof(Var*) && sizeof(HeldVar) % sizeof(Var*) == 0, "held Vars lie in slots");
constexpr size_t HELD_SLOTS = sizeof(HeldVar) / sizeof(Var*);

[[gnu::always_inline]] inline bool Holdable(const Reg& r) { return unsigned(r.Tag - R_BYTE) <= unsigned(R_FLOAT - R_BYTE); }

// A Var as a bound argument of its frame, as BoxArgument makes one, written a word at a
// time: its offset, bind and marks (PLAIN_ARGUMENT), then the storage's count and shape.
static_assert(offsetof(VarMem, DataType) == offsetof(VarMem, RefCount) + 4 &&
                  offsetof(VarMem, ZeroTerminated) == offsetof(VarMem, RefCount) + 6 &&
                  offsetof(VarMem, Dimension) == offsetof(VarMem, RefCount) + 7,
              "a storage's count and shape make one word");
constexpr uint64_t HeldShape(uint8_t type, uint8_t size) {
  // RefCount 1, DataType, ElementSize, ZeroTerminated 0, Dimension 0.
  return std::endian::native == std::endian::little ? 1u | uint64_t(type) << 32 | uint64_t(size) << 40
                                                    : uint64_t(1) << 32 | uint64_t(type) << 24 | uint64_t(size) << 16;
}
[[gnu::always_inline]] inline void Hold(HeldVar* h, const Reg& r, Var** slot) {
  Var* v = &h->V;
  VarMem* m = &h->M;
  const uint64_t zero = 0;
  v->Pool = nullptr;
  v->Mem = m;
  memcpy(&v->Offset, &PLAIN_ARGUMENT, sizeof PLAIN_ARGUMENT);
  v->IsLiteral = 0;
  m->Pool = nullptr;
  // The shape by the tag, and the value: a register's union holds the number in its
  // first bytes, as a storage's does.
  static constexpr uint64_t shapes[] = {0, HeldShape(VEK_BYTE, 1), HeldShape(VEK_INT, sizeof(int32_t)),
                                        HeldShape(VEK_FLOAT, sizeof(double))};
  static_assert(R_BYTE == 1 && R_INT == 2 && R_FLOAT == 3, "the tables follow the tags");
  uint64_t shape = shapes[r.Tag];
  if constexpr (std::endian::native == std::endian::little) {
    // An int or a byte is read as the four bytes that were written (see CopyNumber); a
    // byte's register holds 0 to 255.
    uint64_t raw;
    if (r.Tag == R_FLOAT)
      memcpy(&raw, &r.F, sizeof raw);
    else
      raw = uint32_t(r.I);
    memcpy(&m->Value, &raw, sizeof raw);
  } else if (r.Tag == R_FLOAT) {
    m->Value.Float = r.F;
  } else {
    m->Value.Float = 0;
    if (r.Tag == R_INT)
      m->Value.Long = r.I;
    else
      m->Value.Byte = uint8_t(r.I);
  }
  memcpy(&m->RefCount, &shape, sizeof shape);
  memcpy(&m->ElementCnt, &zero, sizeof zero);
  memcpy(&m->ZeroIndex, &zero, sizeof zero);
  m->Parents = nullptr;
  m->Rank = 0;
  *slot = v;
}
[[gnu::always_inline]] inline HeldVar* HeldOf(CompiledCall* call, const CompiledCode* code) {
  return reinterpret_cast<HeldVar*>(reinterpret_cast<Var**>(call) + code->HeldAt);
}

// The held arguments of the innermost compiled call of the loop, whose context is ctx,
// become pooled Vars bound by its frame, owned by the caller's registers as boxed
// arguments are.
[[gnu::noinline]] void Unhold(CallContext* ctx) {
  CompiledCall* call = reinterpret_cast<CompiledCall*>(ctx);
  HeldVar* held = HeldOf(call, call->Code);
  Reg* at = call->CallerRegs + call->Return->A;
  call->Bound = true;
  for (int i = 0; i < ctx->ArgCount && i < HELD_MAX; i++) {
    Reg& r = at[1 + i];
    if (ctx->Frame[-1 - i] != &held[i].V && !SlotIsImmediate(ctx->Frame[-1 - i])) {
      // A lent Var (see HoldOrBind) is bound now, and let go at the call's end as any.
      if (r.Tag == R_NONE && ctx->Frame[-1 - i] == r.V) {
        VarBind(r.V);
        r.Tag = R_REF;
      }
      continue;
    }
    r.V = BoxArgument(ctx, r);
    r.Tag = R_OWN;
    ctx->Frame[-1 - i] = r.V;
  }
}

}  // namespace

// Without an allocation, so that a report of exhausted memory can take it too.
// The immediate arguments are held where held ones lie (Hold), and the slots name them.
void CompiledFrameSettle(CallContext* ctx) {
  if (!ctx || !ctx->LoopCall) return;
  CompiledCall* call = reinterpret_cast<CompiledCall*>(ctx);
  if (!call->Code->Immediate) return;
  HeldVar* held = HeldOf(call, call->Code);
  for (int i = 0; i < ctx->ArgCount && i < HELD_MAX; i++) {
    Var*& slot = ctx->Frame[-1 - i];
    if (!SlotIsImmediate(slot)) continue;
    Reg r;
    r.Tag = R_INT;
    r.I = ImmediateValue(slot);
    Hold(held + i, r, &slot);
  }
}

namespace {

// The stack check for the executor, whose own frame address it does not take: that would
// cost the executor its frame pointer, one machine register fewer for its hot paths.
[[gnu::noinline]] bool StackLow() { return EngineStackLow(); }

bool Execute(const Run& start);
[[gnu::always_inline]] inline bool CallBuiltin(FunctionDef* def, CallContext* ctx, Reg* at, int count, bool unused);

enum { REGISTERS_FEW = 8 };
// The registers of a run's first function, on the machine stack of RunCode: each lets go
// of what it holds however the run ends.
struct Registers {
  Reg* At;
  int Count;
  ~Registers() {
    for (Reg *r = At, *end = At + Count; r != end; ++r) Let(*r);
  }
};

// A function entry calls the host's poll (which also counts the machine stack against
// the memory limit) when a signal word is set or the stack is deeper than at any entry
// that called it. That depth passed the stack check when it was reached, and the floor
// only changes outside the engine (EngineScope starts the depth afresh), so an entry
// above it needs no stack check either.
// The position is the machine stack's less the slot stack in use, which holds the
// compiled calls run within execution loops, so that recursion through them reaches the
// floor as recursion on the machine stack would.
[[gnu::always_inline]] inline const char* EntryPosition(Engine* eng, const void* frame) {
  return reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(frame) - SlotDepth(eng) * sizeof(Var*));
}
// An execution loop's entries share its machine-stack position, so the test of that
// depth is made once, as the slot depth up to which an entry of the loop at frame is
// above the deepest polled one (Engine::EntryQuietDepth). EntryPolled only falls while
// the engine runs, and a loop starts the depth at -1, so a depth another loop left is
// too small for this one at worst: an entry beyond it makes the depth again first.
[[gnu::always_inline]] inline void QuietDepthMake(Engine* eng, const void* frame) {
  uintptr_t at = reinterpret_cast<uintptr_t>(frame), polled = reinterpret_cast<uintptr_t>(eng->EntryPolled);
  eng->EntryQuietDepth = at >= polled ? ptrdiff_t((at - polled) / sizeof(Var*)) : -1;
}
[[gnu::always_inline]] inline bool EntryQuiet(Engine* eng, volatile int* word) {
  return ptrdiff_t(SlotDepth(eng)) <= eng->EntryQuietDepth && !*word;
}

// An entry of the loop whose run is start that was not quiet by the depth it found.
[[gnu::noinline]] bool Entered(CallContext* ctx, const void* start, bool poll, volatile int* word) {
  Engine* eng = ctx->Eng;
  QuietDepthMake(eng, start);
  if (EntryQuiet(eng, word)) return true;
  const char* frame = EntryPosition(eng, start);
  if (EngineStackFloor && frame < static_cast<const char*>(EngineStackFloor)) {
    if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
    return false;
  }
  if (!poll) return true;
  if (frame < eng->EntryPolled) eng->EntryPolled = frame;
  bool goes = Polled(ctx);
  QuietDepthMake(eng, start);
  return goes;
}

#if defined(__GNUC__) && !defined(VEK_NO_THREADED_DISPATCH)
#define VEK_THREADED 1
#endif

// Argument b-1 of the call whose function is in regs[a - b] made ready in regs[a], as the
// stack would take it: a temporary or literal held by reference, or any value written
// with "=" (byValue), becomes a copy of its own. The call instruction does this for its
// last argument, since nothing runs between them.
[[gnu::always_inline]] inline void ArgumentReady(CallContext* ctx, Reg* regs, int at, int b, bool byValue) {
  Reg& a = regs[at];
  if (a.Tag == R_REF || a.Tag == R_HELD) {
    // A literal goes to a built-in that only reads it as it is: nothing can change it.
    if (a.V->IsLiteral && !byValue && regs[at - b].Tag == R_FUNCTION && BuiltinReadsOnly(regs[at - b].D, b - 1))
      return;
    if (!byValue && !VarIsTemporary(a.V) && !a.V->IsLiteral) return;
  } else if (a.Tag != R_OWN || !byValue || VarIsTemporary(a.V)) {
    return;
  }
  Var* copy = ArgumentCopy(ctx, a.V);
  Drop(a);
  a.Tag = R_OWN;
  a.V = copy;
}

// The count arguments in at[1]... become the parameter slots below frame, bound as
// CallFunction binds them and boxed as the stack would box them. One or two, the
// common counts, are bound without a loop.
[[gnu::always_inline]] inline void BindArgument(CallContext* ctx, Reg& r, Var** slot) {
  if (IsVar(r)) {
    // VarBind, written out: the executor is too large for the compiler to inline it.
    r.V->Flags = uint16_t((r.V->Flags & VAR_ELEMENT) | ((r.V->Flags + 1) & VAR_BIND_MASK));
  } else {
    r.V = BoxArgument(ctx, r);
    r.Tag = R_OWN;
  }
  *slot = r.V;
}
[[gnu::always_inline]] inline void BindArguments(CallContext* ctx, Reg* at, int count, Var** frame) {
  if (count <= 2) {
    if (count > 0) BindArgument(ctx, at[1], frame - 1);
    if (count > 1) BindArgument(ctx, at[2], frame - 2);
    return;
  }
  for (int i = 1; i <= count; i++) BindArgument(ctx, at[i], frame - i);
}

// A parameter the callee only reads as a number (CompiledCode::Held) takes an unboxed
// argument held (Hold), and a local or parameter of the caller by reference (bit i of
// lent) lent without a bind: the caller's frame binds that Var for as long as the call
// runs, and nothing of the callee can let it go, share it or write it. The caller's
// register is left without it (R_NONE), so the call's end has no bind to let go; Unhold
// binds it as an argument is bound (r.V still names it) before what could reach the
// frame otherwise runs.
[[gnu::always_inline]] inline void HoldOrBind(CallContext* ctx, uint32_t held, uint32_t immediate, uint32_t lent, int i,
                                              HeldVar* h, Reg& r, Var** slot, bool& bound) {
  if (held >> i & 1) {
    if (r.Tag == R_INT && (immediate >> i & 1)) {
      *slot = SlotImmediate(r.I);
      return;
    }
    if (Holdable(r)) {
      Hold(h + i, r, slot);
      return;
    }
    if (lent >> i & 1) {
      assert(r.Tag == R_REF);
      *slot = r.V;
      r.Tag = R_NONE;
      return;
    }
  }
  BindArgument(ctx, r, slot);
  bound = true;
}

// The count arguments in at[1]... (at most two) can make a quick call's frame
// (CompiledCode::IntSlots): each an int, or the caller's local or parameter by reference
// (bit i of lent), which the callee's parameter only reads.
[[gnu::always_inline]] inline bool QuickArgument(int tag, uint32_t lent, int i) {
  return tag == R_INT || (tag == R_REF && (lent >> i & 1));
}
[[gnu::always_inline]] inline bool QuickArguments(const Reg* at, int count, uint32_t lent) {
  return count == 0 || (QuickArgument(at[1].Tag, lent, 0) && (count == 1 || QuickArgument(at[2].Tag, lent, 1)));
}
[[gnu::always_inline]] inline void QuickArgument(Reg& r, Var** slot) {
  if (r.Tag == R_INT) {
    *slot = SlotImmediate(r.I);
    return;
  }
  *slot = r.V;
  r.Tag = R_NONE;
}

// The arguments in at[1]... let go of their frame's bind and of what they hold.
[[gnu::always_inline]] inline void ArgumentsDone(Engine* eng, Reg* at, int count) {
  if (count <= 2) {
    if (count > 0) ArgumentDone(eng, at[1]);
    if (count > 1) ArgumentDone(eng, at[2]);
    return;
  }
  for (int i = 1; i <= count; i++) ArgumentDone(eng, at[i]);
}

// After the call: the callee's result into at[0], which holds a number the callee gave
// unboxed (or nothing, for an undefined value).
[[gnu::always_inline]] inline void CallEnds(CallContext* ctx, CallContext* callee, Reg* at) {
  // A caller runs only while its state is RUN_OK, which a callee that ran through leaves.
  assert(ctx->State == RUN_OK);
  if (callee->State != RUN_OK) CallOutcome(ctx, callee);
  Reg& a = at[0];
  if (Var* r = callee->ReturnVar) {
    // As in the general call: a member by reference is held by a bind (see CallFunction).
    a.Tag = callee->ReturnMode != RETURN_REFERENCE ? R_OWN : r->IsMember ? R_HELD : R_REF;
    if (a.Tag == R_HELD) VarBind(r);
    a.V = r;
  } else if (a.Tag == R_NONE && !callee->ResultUnused) {
    a.Tag = R_OWN;
    a.V = VarCreate(ctx, VEK_UNKNOWN, 0);
  }
  CallContextEnd(callee);
}

// A compiled call of the loop ends: its registers let go and its locals given back
// (LocalsGive), as one test for a callee of few registers and no locals (PlainEnd).
[[gnu::always_inline]] inline void CallLetsGo(Engine* eng, CompiledCall* call, Reg* regs) {
  const CompiledCode* code = call->Code;
  if (code->PlainEnd) {
    CallRegistersLet(regs, CALL_REGISTERS_FEW);
    return;
  }
  CallRegistersLet(regs, code->Registers);
  if (code->Locals) LocalsGive(eng, call->Callee.Frame, code->Locals);
}

// The end of the innermost compiled call run within an execution loop, after CallLetsGo:
// its context, slots and arguments go as a call's do, and back takes its caller's run at
// the call instruction. False when the caller stops too.
[[gnu::always_inline]] inline bool CallReturns(Engine* eng, CompiledCall* call, Run& back) {
  CallContext* callee = &call->Callee;
  CallContext* ctx = callee->Parent;
  const Ins* ip = call->Return;
  Reg* at = call->CallerRegs + ip->A;
  CallEnds(ctx, callee, at);
  FunctionDef* def = callee->Function;
  SlotMark mark = call->Mark;
  back.Ctx = ctx;
  back.Base = call->CallerBase;
  back.Ip = ip;
  back.Locals = ctx->Frame;
  back.Regs = call->CallerRegs;
  SlotGive(eng, mark);
  FunctionCallEnds(eng, def);
  if (call->Bound) ArgumentsDone(eng, at, ip->B);
  return ctx->State == RUN_OK;
}

// Runs from start until the run's first function returns (true) or anything stops
// (false, with the innermost context of the loop's calls the one that stopped).
// locals[slot] is the Var of parameter, local or global slot (parameters negative), null
// for a parameter that was not passed or a local not used yet (LocalVar makes it). A
// numeric scalar a function returns goes unboxed into its result when there is one.
bool Execute(const Run& start) {
  CallContext* ctx = start.Ctx;
  Var** locals = start.Locals;
  Reg* regs = start.Regs;
  Engine* eng = ctx->Eng;
  const Ins* base = start.Base;
  const Ins* ip = start.Ip;
  volatile int* word = eng->PollTest;
  eng->EntryQuietDepth = -1;
  // The operands of a handler's fast path, declared in each handler that uses them so
  // that they stay in registers.
#define NUM_LOCALS()                   \
  [[maybe_unused]] int32_t ia = 0;     \
  [[maybe_unused]] int32_t ib = 0;     \
  [[maybe_unused]] double fa = 0.0;    \
  [[maybe_unused]] double fb = 0.0;    \
  [[maybe_unused]] int ta = NUM_OTHER; \
  [[maybe_unused]] int tb = NUM_OTHER
#define POLL_HERE()                   \
  do {                                \
    if (*word) {                      \
      ctx->Position = ip->Pos;        \
      if (!Polled(ctx)) return false; \
      word = WordOf(eng);             \
    }                                 \
  } while (0)
#ifdef VEK_THREADED
#define VEK_INS_LABEL(name) &&L_##name,
#define VEK_POLL_LABEL(name) &&P_##name,
#define VEK_HOT_LABEL(form, op, body) &&L_##form##_##op,
#define VEK_HOT_POLL_LABEL(form, op, body) &&P_##form##_##op,
#define VEK_CHAIN_LABEL(op) &&L_I_CHAIN_LF_##op,
#define VEK_CHAIN_POLL_LABEL(op) &&P_I_CHAIN_LF_##op,
  static void* const labels[2 * I_COUNT] = {
      VEK_INSTRUCTIONS(VEK_INS_LABEL) VEK_HOT_FORMS(VEK_HOT_LABEL) VEK_CHAIN_FORMS(VEK_CHAIN_LABEL)
          VEK_INSTRUCTIONS(VEK_POLL_LABEL) VEK_HOT_FORMS(VEK_HOT_POLL_LABEL) VEK_CHAIN_FORMS(VEK_CHAIN_POLL_LABEL)};
#undef VEK_INS_LABEL
#undef VEK_POLL_LABEL
#undef VEK_HOT_LABEL
#undef VEK_HOT_POLL_LABEL
#undef VEK_CHAIN_LABEL
#undef VEK_CHAIN_POLL_LABEL
#define CASE(name) L_##name:
#define AGAIN() goto* labels[InsOperation(ip->Op)]
#define NEXT()            \
  do {                    \
    ++ip;                 \
    goto* labels[ip->Op]; \
  } while (0)
#define GO(target)        \
  do {                    \
    ip = base + (target); \
    goto* labels[ip->Op]; \
  } while (0)
  goto* labels[ip->Op];
  {
    // The polling forms: the poll, then the operation's own handler.
#define VEK_POLL_FORM(name) \
  P_##name : POLL_HERE();   \
  goto L_##name;
#define VEK_HOT_POLL_FORM(form, op, body) VEK_POLL_FORM(form##_##op)
#define VEK_CHAIN_POLL_FORM(op) VEK_POLL_FORM(I_CHAIN_LF_##op)
    VEK_INSTRUCTIONS(VEK_POLL_FORM)
    VEK_HOT_FORMS(VEK_HOT_POLL_FORM)
    VEK_CHAIN_FORMS(VEK_CHAIN_POLL_FORM)
#undef VEK_POLL_FORM
#undef VEK_HOT_POLL_FORM
#undef VEK_CHAIN_POLL_FORM
#else
#define CASE(name) case name:
#define NEXT() \
  do {         \
    ++ip;      \
    goto top;  \
  } while (0)
#define GO(target)        \
  do {                    \
    ip = base + (target); \
    goto top;             \
  } while (0)
#define AGAIN() goto again
top:
  if (ip->Op >= I_COUNT) POLL_HERE();
again:
  switch (InsOperation(ip->Op)) {
#endif
    // The truth of register a decides the jump of a branch instruction.
#define BRANCH_ON(a)                                \
  do {                                              \
    bool truth;                                     \
    if ((a).Tag == R_INT) {                         \
      truth = (a).I != 0;                           \
    } else if (!Truth(ctx, (a), ip->Pos, &truth)) { \
      return false;                                 \
    }                                               \
    if (truth == bool(ip->Mode)) GO(ip->X.Jump);    \
    NEXT();                                         \
  } while (0)
    // A slot the frame does not hold yet is made (SlotVar fills it), and the instruction
    // starts again without its poll: the handlers keep nothing across that call.
#define SLOT(var, slot)                         \
  Var* var = locals[slot];                      \
  if (!var) {                                   \
    if (!SlotVar(ctx, *ip, slot)) return false; \
    AGAIN();                                    \
  }                                             \
  static_assert(true)
    // SLOT for a slot whose number is read (into t, i and f as VarNum gives them), which may
    // be an immediate argument: a Var costs the one test SLOT makes.
#define SLOT_NUM(var, slot, t, i, f)            \
  Var* var = locals[slot];                      \
  if (__builtin_expect(SlotHasVar(var), 1)) {   \
    t = VarNum(var, &i, &f);                    \
  } else if (var) {                             \
    i = ImmediateValue(var);                    \
    t = NUM_INT;                                \
  } else {                                      \
    if (!SlotVar(ctx, *ip, slot)) return false; \
    AGAIN();                                    \
  }                                             \
  static_assert(true)

    // A return: the end of the run, or of a compiled call of this loop (whose context is
    // the innermost such call's record).
// The compiled call of this loop that returns (null: the run's first function), and
// where its numeric result goes: the caller's register of the call, or the run's.
#define RETURNING()                                                                         \
  CompiledCall* returning = ctx->LoopCall ? reinterpret_cast<CompiledCall*>(ctx) : nullptr; \
  Reg* result = returning ? returning->Result : start.Result
#define RETURNED()                \
  do {                            \
    if (returning) goto returned; \
    return true;                  \
  } while (0)

    // A function's entry at ip, run by its own instruction or by the call of it. A word
    // other than the host's own (PollAlwaysSet) is never quiet.
    // The entry's own position is needed only by its report; the code after it sets its
    // own before anything that can fail.
#define ENTRY()                                                     \
  do {                                                              \
    if (!EntryQuiet(eng, word)) {                                   \
      ctx->Position = ip->Pos;                                      \
      if (!Entered(ctx, &start, ip->Mode == 0, word)) return false; \
      word = WordOf(eng);                                           \
    }                                                               \
    NEXT();                                                         \
  } while (0)
    CASE(I_ENTRY) { ENTRY(); }
    CASE(I_POLL) {
      POLL_HERE();
      NEXT();
    }
    CASE(I_INT) {
      SetInt(regs[ip->A], ip->X.I);
      NEXT();
    }
    CASE(I_BYTE) {
      Reg& a = regs[ip->A];
      Drop(a);
      a.Tag = R_BYTE;
      a.I = ip->X.I;
      NEXT();
    }
    CASE(I_FLOAT) {
      SetFloat(regs[ip->A], ip->X.F);
      NEXT();
    }
    CASE(I_VAR) {
      SetRef(regs[ip->A], ip->X.V);
      NEXT();
    }
    CASE(I_LOCAL) {
      SLOT(v, ip->X.I);
      SetRef(regs[ip->A], v);
      NEXT();
    }
    // The operator forms: each body is written once for an operator code OPC, which is
    // ip->Kind in the general form and a constant in the forms of the hot operators, where
    // the operator's switch folds away.
#define BINARY_BODY(OPC)                              \
  {                                                   \
    NUM_LOCALS();                                     \
    Reg& a = regs[ip->A];                             \
    Reg& b = regs[ip->B];                             \
    ta = RegNum(a, &ia, &fa);                         \
    tb = RegNum(b, &ib, &fb);                         \
    if (NumArith(OPC, ta, ia, fa, tb, ib, fb, a)) {   \
      Drop(b);                                        \
      NEXT();                                         \
    }                                                 \
    if (!BinaryGeneral(ctx, *ip, a, b)) return false; \
    NEXT();                                           \
  }
#define BINARY_K_BODY(OPC)                                           \
  {                                                                  \
    NUM_LOCALS();                                                    \
    Reg& a = regs[ip->A];                                            \
    ta = RegNum(a, &ia, &fa);                                        \
    if (NumArith(OPC, ta, ia, fa, NUM_INT, ip->X.I, 0.0, a)) NEXT(); \
    Reg b;                                                           \
    b.Tag = R_INT;                                                   \
    b.I = ip->X.I;                                                   \
    if (!BinaryGeneral(ctx, *ip, a, b)) return false;                \
    NEXT();                                                          \
  }
#define BINARY_F_BODY(OPC)                                           \
  {                                                                  \
    NUM_LOCALS();                                                    \
    Reg& a = regs[ip->A];                                            \
    ta = RegNum(a, &ia, &fa);                                        \
    if (NumArith(OPC, ta, ia, fa, NUM_FLOAT, 0, ip->X.F, a)) NEXT(); \
    Reg b;                                                           \
    b.Tag = R_FLOAT;                                                 \
    b.F = ip->X.F;                                                   \
    if (!BinaryGeneral(ctx, *ip, a, b)) return false;                \
    NEXT();                                                          \
  }
#define BINARY_L_BODY(OPC)                                \
  {                                                       \
    NUM_LOCALS();                                         \
    Reg& a = regs[ip->A];                                 \
    ta = RegNum(a, &ia, &fa);                             \
    SLOT_NUM(v, ip->X.I, tb, ib, fb);                     \
    if (NumArith(OPC, ta, ia, fa, tb, ib, fb, a)) NEXT(); \
    Reg b;                                                \
    b.Tag = R_REF;                                        \
    b.V = v;                                              \
    if (!BinaryGeneral(ctx, *ip, a, b)) return false;     \
    NEXT();                                               \
  }
#define BINARY_LK_BODY(OPC)                                          \
  {                                                                  \
    NUM_LOCALS();                                                    \
    Reg& a = regs[ip->A];                                            \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);                         \
    if (NumArith(OPC, ta, ia, fa, NUM_INT, ip->X.I, 0.0, a)) NEXT(); \
    Reg r;                                                           \
    r.Tag = R_INT;                                                   \
    r.I = ip->X.I;                                                   \
    if (!SlotBinaryGeneral(ctx, *ip, v, r, a)) return false;         \
    NEXT();                                                          \
  }
#define BINARY_LF_BODY(OPC)                                          \
  {                                                                  \
    NUM_LOCALS();                                                    \
    Reg& a = regs[ip->A];                                            \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);                         \
    if (NumArith(OPC, ta, ia, fa, NUM_FLOAT, 0, ip->X.F, a)) NEXT(); \
    Reg r;                                                           \
    r.Tag = R_FLOAT;                                                 \
    r.F = ip->X.F;                                                   \
    if (!SlotBinaryGeneral(ctx, *ip, v, r, a)) return false;         \
    NEXT();                                                          \
  }
#define BINARY_LL_BODY(OPC)                                  \
  {                                                          \
    NUM_LOCALS();                                            \
    Reg& a = regs[ip->A];                                    \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);                 \
    SLOT_NUM(w, ip->X.I, tb, ib, fb);                        \
    if (NumArith(OPC, ta, ia, fa, tb, ib, fb, a)) NEXT();    \
    Reg r;                                                   \
    r.Tag = R_REF;                                           \
    r.V = w;                                                 \
    if (!SlotBinaryGeneral(ctx, *ip, v, r, a)) return false; \
    NEXT();                                                  \
  }
    // A comparison of int scalars jumps straight on its outcome; any other result is
    // made in A and its truth decides.
#define BRANCH_K_BODY(OPC)                                      \
  {                                                             \
    NUM_LOCALS();                                               \
    Reg& a = regs[ip->A];                                       \
    ta = RegNum(a, &ia, &fa);                                   \
    if (!NumArith(OPC, ta, ia, fa, NUM_INT, ip->X.I, 0.0, a)) { \
      Reg b;                                                    \
      b.Tag = R_INT;                                            \
      b.I = ip->X.I;                                            \
      if (!BinaryGeneral(ctx, *ip, a, b)) return false;         \
    }                                                           \
    BRANCH_ON(a);                                               \
  }
#define BRANCH_L_BODY(OPC)                              \
  {                                                     \
    NUM_LOCALS();                                       \
    Reg& a = regs[ip->A];                               \
    ta = RegNum(a, &ia, &fa);                           \
    SLOT_NUM(v, ip->X.I, tb, ib, fb);                   \
    if (!NumArith(OPC, ta, ia, fa, tb, ib, fb, a)) {    \
      Reg b;                                            \
      b.Tag = R_REF;                                    \
      b.V = v;                                          \
      if (!BinaryGeneral(ctx, *ip, a, b)) return false; \
    }                                                   \
    BRANCH_ON(a);                                       \
  }
#define BRANCH_LK_BODY(OPC)                                               \
  {                                                                       \
    NUM_LOCALS();                                                         \
    Reg& a = regs[ip->A];                                                 \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);                              \
    if (ta == NUM_INT && IsComparison(OPC)) {                             \
      if (IntCompare(OPC, ia, ip->X.I) == bool(ip->Mode)) GO(ip->X.Jump); \
      NEXT();                                                             \
    }                                                                     \
    if (!NumArith(OPC, ta, ia, fa, NUM_INT, ip->X.I, 0.0, a)) {           \
      Reg r;                                                              \
      r.Tag = R_INT;                                                      \
      r.I = ip->X.I;                                                      \
      if (!SlotBinaryGeneral(ctx, *ip, v, r, a)) return false;            \
    }                                                                     \
    BRANCH_ON(a);                                                         \
  }
#define BRANCH_LL_BODY(OPC)                                          \
  {                                                                  \
    NUM_LOCALS();                                                    \
    Reg& a = regs[ip->A];                                            \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);                         \
    SLOT_NUM(w, ip->X.I, tb, ib, fb);                                \
    if ((ta | tb) == NUM_INT && IsComparison(OPC)) {                 \
      if (IntCompare(OPC, ia, ib) == bool(ip->Mode)) GO(ip->X.Jump); \
      NEXT();                                                        \
    }                                                                \
    if (!NumArith(OPC, ta, ia, fa, tb, ib, fb, a)) {                 \
      Reg r;                                                         \
      r.Tag = R_REF;                                                 \
      r.V = w;                                                       \
      if (!SlotBinaryGeneral(ctx, *ip, v, r, a)) return false;       \
    }                                                                \
    BRANCH_ON(a);                                                    \
  }
    // slot B = A or slot B op= A (KIND the assignment's operator).
#define STORE_L_BODY(KIND)                                              \
  {                                                                     \
    NUM_LOCALS();                                                       \
    Reg& a = regs[ip->A];                                               \
    SLOT(v, int16_t(ip->B));                                            \
    /* The most common store, an unboxed int into an int, before the */ \
    /* value is classified. */                                          \
    bool plain = KIND == OP_ASSIGN && a.Tag == R_INT && IntScalar(v);   \
    if (plain)                                                          \
      v->Mem->Value.Long = a.I;                                         \
    else                                                                \
      tb = RegNum(a, &ib, &fb);                                         \
    if (plain || StoreFast(KIND, v, tb, ib, fb)) {                      \
      if (ip->Mode & STORE_UNUSED)                                      \
        Drop(a);                                                        \
      else                                                              \
        SetRef(a, v);                                                   \
    } else {                                                            \
      if (!SlotStoreGeneral(ctx, *ip, v, a, a)) return false;           \
      if (ip->Mode & STORE_UNUSED) Drop(a);                             \
    }                                                                   \
    if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false; \
    NEXT();                                                             \
  }
    // slot B (op)= a constant or slot I, with b the operand as a register (FETCH sets
    // tb, ib, fb and b).
#define STORE_FORM_BODY(KIND, FETCH)                                    \
  {                                                                     \
    NUM_LOCALS();                                                       \
    Reg& a = regs[ip->A];                                               \
    SLOT(v, int16_t(ip->B));                                            \
    Reg b;                                                              \
    FETCH;                                                              \
    if (StoreFast(KIND, v, tb, ib, fb)) {                               \
      if (!(ip->Mode & STORE_UNUSED)) SetRef(a, v);                     \
    } else {                                                            \
      if (!SlotStoreGeneral(ctx, *ip, v, b, a)) return false;           \
      if (ip->Mode & STORE_UNUSED) Drop(a);                             \
    }                                                                   \
    if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false; \
    NEXT();                                                             \
  }
#define FETCH_K() \
  tb = NUM_INT;   \
  ib = ip->X.I;   \
  b.Tag = R_INT;  \
  b.I = ib
#define FETCH_F()  \
  tb = NUM_FLOAT;  \
  fb = ip->X.F;    \
  b.Tag = R_FLOAT; \
  b.F = fb
#define FETCH_L()                   \
  SLOT_NUM(w, ip->X.I, tb, ib, fb); \
  b.Tag = R_REF;                    \
  b.V = w
    // slot Jump = slot B op (constant or slot I, fetched by FETCH into tb, ib, fb, r).
#define UPDATE_BODY(OPC, DEST, LEFT, VALUE, OPERAND, GENERAL)                        \
  {                                                                                  \
    NUM_LOCALS();                                                                    \
    Reg& a = regs[ip->A];                                                            \
    SLOT(d, DEST);                                                                   \
    LEFT;                                                                            \
    VALUE;                                                                           \
    int t;                                                                           \
    int32_t ri = 0;                                                                  \
    double rf = 0.0;                                                                 \
    int form = ip->Mode & UPDATE_FORM;                                               \
    if (NumValue(OPC, ta, ia, fa, tb, ib, fb, &t, &ri, &rf) &&                       \
        (form == UPDATE_ASSIGN ? StoreFast(OP_ASSIGN, d, t, ri, rf)                  \
         : form == UPDATE_ADD  ? StoreFast(OP_ADD_ASSIGN, d, t, ri, rf)              \
                               : StoreFast(UpdateKind(form), d, t, ri, rf))) {        \
      if (ip->Mode & STORE_UNUSED)                                                   \
        Drop(a);                                                                     \
      else                                                                           \
        SetRef(a, d);                                                                \
      if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false;            \
      NEXT();                                                                        \
    }                                                                                \
    /* The operator, then the store, as the two instructions this one stands for. */ \
    if (!NumArith(OPC, ta, ia, fa, tb, ib, fb, a)) {                                 \
      Reg b;                                                                         \
      OPERAND;                                                                       \
      GENERAL;                                                                       \
    }                                                                                \
    int kind = UpdateKind(form);                                                     \
    tb = RegNum(a, &ib, &fb);                                                        \
    if (StoreFast(kind, d, tb, ib, fb)) {                                            \
      if (ip->Mode & STORE_UNUSED)                                                   \
        Drop(a);                                                                     \
      else                                                                           \
        SetRef(a, d);                                                                \
    } else {                                                                         \
      Ins assign = *ip;                                                              \
      assign.Kind = int16_t(kind);                                                   \
      if (!SlotStoreGeneral(ctx, assign, d, a, a)) return false;                     \
      if (ip->Mode & STORE_UNUSED) Drop(a);                                          \
    }                                                                                \
    if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false;              \
    NEXT();                                                                          \
  }
    // The right operand of an update: its value, then (on the general way) as a register.
#define VALUE_K() \
  tb = NUM_INT;   \
  ib = ip->X.I
#define VALUE_F() \
  tb = NUM_FLOAT; \
  fb = ip->X.F
#define VALUE_L() SLOT_NUM(w, ip->X.I, tb, ib, fb)
#define OPERAND_K() \
  b.Tag = R_INT;    \
  b.I = ip->X.I
#define OPERAND_F() \
  b.Tag = R_FLOAT;  \
  b.F = ip->X.F
#define OPERAND_L() \
  b.Tag = R_REF;    \
  b.V = w

    // The left operand of an update: a named slot (B, the destination in Jump) or the
    // register (the destination in B).
#define LEFT_SLOT() SLOT_NUM(v, int16_t(ip->B), ta, ia, fa)
#define LEFT_REG() ta = RegNum(a, &ia, &fa)
#define GENERAL_SLOT() \
  if (!SlotBinaryGeneral(ctx, *ip, v, b, a)) return false
#define GENERAL_REG() \
  if (!BinaryGeneral(ctx, *ip, a, b)) return false
#define UPDATE_LK_BODY(OPC) UPDATE_BODY(OPC, ip->X.Jump, LEFT_SLOT(), VALUE_K(), OPERAND_K(), GENERAL_SLOT())
#define UPDATE_LL_BODY(OPC) UPDATE_BODY(OPC, ip->X.Jump, LEFT_SLOT(), VALUE_L(), OPERAND_L(), GENERAL_SLOT())
#define UPDATE_RK_BODY(OPC) UPDATE_BODY(OPC, int16_t(ip->B), LEFT_REG(), VALUE_K(), OPERAND_K(), GENERAL_REG())
#define UPDATE_RF_BODY(OPC) UPDATE_BODY(OPC, int16_t(ip->B), LEFT_REG(), VALUE_F(), OPERAND_F(), GENERAL_REG())

    CASE(I_BINARY) { BINARY_BODY(ip->Kind); }
    CASE(I_BINARY_K) { BINARY_K_BODY(ip->Kind); }
    CASE(I_BINARY_F) { BINARY_F_BODY(ip->Kind); }
    CASE(I_BINARY_L) { BINARY_L_BODY(ip->Kind); }
    CASE(I_BINARY_LK) { BINARY_LK_BODY(ip->Kind); }
    CASE(I_BINARY_LF) { BINARY_LF_BODY(ip->Kind); }
    CASE(I_BINARY_LL) { BINARY_LL_BODY(ip->Kind); }
    CASE(I_BINARY_LR) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);
      tb = RegNum(a, &ib, &fb);
      if (NumArith(ip->Kind, ta, ia, fa, tb, ib, fb, a)) NEXT();
      if (!SlotBinaryGeneral(ctx, *ip, v, a, a)) return false;
      NEXT();
    }
    CASE(I_BRANCH) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      Reg& b = regs[ip->B];
      ta = RegNum(a, &ia, &fa);
      tb = RegNum(b, &ib, &fb);
      if (NumArith(ip->Kind, ta, ia, fa, tb, ib, fb, a)) {
        Drop(b);
      } else if (!BinaryGeneral(ctx, *ip, a, b)) {
        return false;
      }
      BRANCH_ON(a);
    }
    CASE(I_BRANCH_K) { BRANCH_K_BODY(ip->Kind); }
    CASE(I_BRANCH_L) { BRANCH_L_BODY(ip->Kind); }
    CASE(I_BRANCH_LK) {
    branch_lk:
      BRANCH_LK_BODY(ip->Kind);
    }
    CASE(I_BRANCH_LL) {
    branch_ll:
      BRANCH_LL_BODY(ip->Kind);
    }
    CASE(I_ASSIGN) CASE(I_COMPOUND) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      Reg fetched;
      if (ip->Mode == FETCH_INT) {
        fetched.Tag = R_INT;
        fetched.I = ip->X.I;
      } else if (ip->Mode == FETCH_LOCAL) {
        SLOT(v, ip->X.I);
        fetched.Tag = R_REF;
        fetched.V = v;
      }
      Reg& b = ip->Mode ? fetched : regs[ip->B];
      if (a.Tag == R_REF) {
        tb = RegNum(b, &ib, &fb);
        if (StoreFast(ip->Kind, a.V, tb, ib, fb)) {
          Drop(b);
          NEXT();
        }
      }
      if (!StoreGeneral(ctx, *ip, a, b)) return false;
      NEXT();
    }
    CASE(I_STORE_L) { STORE_L_BODY(ip->Kind); }
    CASE(I_STORE_LK) { STORE_FORM_BODY(ip->Kind, FETCH_K()); }
    CASE(I_STORE_LF) { STORE_FORM_BODY(ip->Kind, FETCH_F()); }
    CASE(I_STORE_LL) { STORE_FORM_BODY(ip->Kind, FETCH_L()); }
    CASE(I_UPDATE_LK) { UPDATE_LK_BODY(ip->Kind); }
    CASE(I_UPDATE_LL) { UPDATE_LL_BODY(ip->Kind); }
    CASE(I_UPDATE_RK) { UPDATE_RK_BODY(ip->Kind); }
    CASE(I_UPDATE_RF) { UPDATE_RF_BODY(ip->Kind); }
    // The forms of the hot operators.
#define HOT(form, op, body) \
  CASE(form##_##op) { HOT_##body(OP_##op); }
    // Two int registers, then two float ones (the results of calls and of other
    // operators): OPC is add, subtract or multiply, which cannot fail on either.
#define HOT_BINARY(OPC)                         \
  {                                             \
    Reg& a = regs[ip->A];                       \
    Reg& b = regs[ip->B];                       \
    if (a.Tag == R_INT && b.Tag == R_INT) {     \
      IntArith(OPC, a.I, b.I, &a.I);            \
      b.Tag = R_NONE;                           \
      NEXT();                                   \
    }                                           \
    if (a.Tag == R_FLOAT && b.Tag == R_FLOAT) { \
      a.F = FLOAT_OP(OPC, a.F, b.F);            \
      b.Tag = R_NONE;                           \
      NEXT();                                   \
    }                                           \
    BINARY_BODY(OPC);                           \
  }
#define HOT_BINARY_K(OPC) BINARY_K_BODY(ByConstant(OPC))
    // Float operands first: float code then pays for no int case (OPC is add, subtract or
    // multiply in the float forms, which cannot fail; a remainder has no float way).
#define FLOAT_SCALAR(v) (!((v)->Flags & VAR_ELEMENT) && ShapeOf((v)->Mem) == ScalarShape(VEK_FLOAT))
#define FLOAT_OP(OPC, x, y) (OPC == OP_ADD ? (x) + (y) : OPC == OP_SUB ? (x) - (y) : (x) * (y))
#define HOT_BINARY_F(OPC)                \
  {                                      \
    Reg& a = regs[ip->A];                \
    if (a.Tag == R_FLOAT) {              \
      a.F = FLOAT_OP(OPC, a.F, ip->X.F); \
      NEXT();                            \
    }                                    \
    BINARY_F_BODY(OPC);                  \
  }
#define HOT_BINARY_L(OPC)                                         \
  {                                                               \
    if (OPC != OP_MOD) {                                          \
      Reg& a = regs[ip->A];                                       \
      Var* w = locals[ip->X.I];                                   \
      if (a.Tag == R_FLOAT && SlotHasVar(w) && FLOAT_SCALAR(w)) { \
        a.F = FLOAT_OP(OPC, a.F, w->Mem->Value.Float);            \
        NEXT();                                                   \
      }                                                           \
    }                                                             \
    BINARY_L_BODY(OPC);                                           \
  }
#define HOT_BINARY_LF(OPC)                                                \
  {                                                                       \
    Var* v = locals[int16_t(ip->B)];                                      \
    if (SlotHasVar(v) && FLOAT_SCALAR(v)) {                               \
      SetFloat(regs[ip->A], FLOAT_OP(OPC, v->Mem->Value.Float, ip->X.F)); \
      NEXT();                                                             \
    }                                                                     \
    BINARY_LF_BODY(OPC);                                                  \
  }
#define HOT_BINARY_LL(OPC)                                                              \
  {                                                                                     \
    if (OPC != OP_MOD) {                                                                \
      Var* v = locals[int16_t(ip->B)];                                                  \
      Var* w = locals[ip->X.I];                                                         \
      if (SlotHasVar(v) && SlotHasVar(w) && FLOAT_SCALAR(v) && FLOAT_SCALAR(w)) {       \
        SetFloat(regs[ip->A], FLOAT_OP(OPC, v->Mem->Value.Float, w->Mem->Value.Float)); \
        NEXT();                                                                         \
      }                                                                                 \
    }                                                                                   \
    BINARY_LL_BODY(OPC);                                                                \
  }
#define HOT_BINARY_LK(OPC) BINARY_LK_BODY(ByConstant(OPC))
    // A hot branch's operator is the int comparison that jumps (HotForm); any other pair
    // of operands takes the general form, by the instruction's own operator and sense.
#define HOT_BRANCH_LK(OPC)                            \
  {                                                   \
    NUM_LOCALS();                                     \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);          \
    if (ta != NUM_INT) goto branch_lk;                \
    if (IntCompare(OPC, ia, ip->X.I)) GO(ip->X.Jump); \
    NEXT();                                           \
  }
#define HOT_BRANCH_LL(OPC)                       \
  {                                              \
    NUM_LOCALS();                                \
    SLOT_NUM(v, int16_t(ip->B), ta, ia, fa);     \
    SLOT_NUM(w, ip->X.I, tb, ib, fb);            \
    if ((ta | tb) != NUM_INT) goto branch_ll;    \
    if (IntCompare(OPC, ia, ib)) GO(ip->X.Jump); \
    NEXT();                                      \
  }
    // A float register into a float local, the common case of float code.
#define HOT_STORE_L(OPC)                                                     \
  {                                                                          \
    Reg& a = regs[ip->A];                                                    \
    Var* v = locals[int16_t(ip->B)];                                         \
    if (a.Tag == R_FLOAT && FloatDestination(v)) {                           \
      double& x = v->Mem->Value.Float;                                       \
      x = OPC == OP_ASSIGN ? a.F : OPC == OP_ADD_ASSIGN ? x + a.F : x - a.F; \
      if (!StoredInto(ctx, a, v, ip->Mode)) return false;                    \
      NEXT();                                                                \
    }                                                                        \
    STORE_L_BODY(OPC);                                                       \
  }
#define HOT_STORE_LK(OPC) STORE_FORM_BODY(OPC, FETCH_K())
#define HOT_UPDATE_LK(OPC) UPDATE_LK_BODY(ByConstant(OPC))
#define HOT_UPDATE_LL(OPC) UPDATE_LL_BODY(OPC)
#define HOT_UPDATE_RK(OPC) UPDATE_RK_BODY(ByConstant(OPC))
    // A float register and a float destination, the common case of float code, take the
    // shortest way (OPC is add, subtract or multiply, which cannot fail).
#define HOT_UPDATE_RF(OPC)                                                                      \
  {                                                                                             \
    Reg& a = regs[ip->A];                                                                       \
    Var* d = locals[int16_t(ip->B)];                                                            \
    if (a.Tag == R_FLOAT && (ip->Mode & UPDATE_FORM) == UPDATE_ASSIGN && FloatDestination(d)) { \
      d->Mem->Value.Float = FLOAT_OP(OPC, a.F, ip->X.F);                                        \
      if (!StoredInto(ctx, a, d, ip->Mode)) return false;                                       \
      NEXT();                                                                                   \
    }                                                                                           \
    UPDATE_RF_BODY(OPC);                                                                        \
  }
    VEK_HOT_FORMS(HOT)
    // A float slot's operation with a constant, then the float update after it: the
    // result between them never leaves the machine.
#define CHAIN(op)                                                                                                  \
  CASE(I_CHAIN_LF_##op) {                                                                                          \
    const Ins* update = ip + 1;                                                                                    \
    Var* v = locals[int16_t(ip->B)];                                                                               \
    Var* d = locals[int16_t(update->B)];                                                                           \
    if (v && FLOAT_SCALAR(v) && FloatDestination(d)) {                                                             \
      double x = FLOAT_OP(OP_##op, v->Mem->Value.Float, ip->X.F), c = update->X.F;                                 \
      d->Mem->Value.Float = update->Op == I_UPDATE_RF_ADD ? x + c : update->Op == I_UPDATE_RF_SUB ? x - c : x * c; \
      Reg& a = regs[ip->A];                                                                                        \
      Let(a);                                                                                                      \
      ip = update;                                                                                                 \
      if (!StoredInto(ctx, a, d, ip->Mode)) return false;                                                          \
      NEXT();                                                                                                      \
    }                                                                                                              \
    BINARY_LF_BODY(OP_##op);                                                                                       \
  }
    VEK_CHAIN_FORMS(CHAIN)
#undef CHAIN
#undef HOT
#undef HOT_BINARY
#undef HOT_BINARY_K
#undef HOT_BINARY_F
#undef HOT_BINARY_L
#undef HOT_BINARY_LK
#undef HOT_BINARY_LF
#undef HOT_BINARY_LL
#undef FLOAT_SCALAR
#undef FLOAT_OP
#undef HOT_BRANCH_LK
#undef HOT_BRANCH_LL
#undef HOT_STORE_L
#undef HOT_STORE_LK
#undef HOT_UPDATE_LK
#undef HOT_UPDATE_LL
#undef HOT_UPDATE_RK
#undef HOT_UPDATE_RF
#undef LEFT_SLOT
#undef LEFT_REG
#undef GENERAL_SLOT
#undef GENERAL_REG
#undef UPDATE_LK_BODY
#undef UPDATE_LL_BODY
#undef UPDATE_RK_BODY
#undef UPDATE_RF_BODY
#undef VALUE_K
#undef VALUE_F
#undef VALUE_L
#undef OPERAND_K
#undef OPERAND_F
#undef OPERAND_L
#undef BINARY_BODY
#undef BINARY_K_BODY
#undef BINARY_F_BODY
#undef BINARY_L_BODY
#undef BINARY_LK_BODY
#undef BINARY_LF_BODY
#undef BINARY_LL_BODY
#undef BRANCH_K_BODY
#undef BRANCH_L_BODY
#undef BRANCH_LK_BODY
#undef BRANCH_LL_BODY
#undef STORE_L_BODY
#undef STORE_FORM_BODY
#undef FETCH_K
#undef FETCH_F
#undef FETCH_L
#undef UPDATE_BODY
    CASE(I_STEP_L) {
      SLOT(v, int16_t(ip->B));
      if (!StepSlot(ctx, *ip, v)) return false;
      NEXT();
    }
    // The step of an int counter in place, into i: any other counter steps the general
    // way, and a poll due is the branch's own, at its position.
#define STEP_COUNTER(i)                                               \
  SLOT(v, int16_t(ip->B));                                            \
  VarMem* m = v->Mem;                                                 \
  if (int16_t(v->Flags) <= 0 || ShapeOf(m) != ScalarShape(VEK_INT)) { \
    if (!StepSlot(ctx, *ip, v)) return false;                         \
    NEXT();                                                           \
  }                                                                   \
  int32_t i = int32_t(uint32_t(m->Value.Long) + uint32_t(ip->X.I));   \
  m->Value.Long = i;                                                  \
  if (*word) NEXT();                                                  \
  const Ins* branch = ip + 1
    CASE(I_STEP_LT) {
      STEP_COUNTER(i);
      int32_t bound = branch->X.I;
      if (ip->Mode & STEP_BOUND_SLOT) {
        Var* w = locals[bound];
        NUM_LOCALS();
        if (!BoundNum(w, &ib)) NEXT();
        bound = ib;
      }
      if ((i < bound) == bool(branch->Mode)) GO(branch->X.Jump);
      ip = branch;
      NEXT();
    }
    CASE(I_STEP_LT_K) {
      STEP_COUNTER(i);
      if (i < branch->X.I) GO(branch->X.Jump);
      ip = branch;
      NEXT();
    }
    CASE(I_STEP_LT_L) {
      STEP_COUNTER(i);
      Var* w = locals[branch->X.I];
      NUM_LOCALS();
      if (!BoundNum(w, &ib)) NEXT();
      if (i < ib) GO(branch->X.Jump);
      ip = branch;
      NEXT();
    }
#undef STEP_COUNTER
    CASE(I_UNARY) {
      if (!UnaryGeneral(ctx, *ip, regs[ip->A])) return false;
      NEXT();
    }
    CASE(I_POSTFIX) {
      if (!PostfixGeneral(ctx, *ip, regs[ip->A])) return false;
      NEXT();
    }
    CASE(I_INDEX) {
      if (!IndexGeneral(ctx, *ip, regs[ip->A], regs[ip->B], ip->Mode != 0)) return false;
      NEXT();
    }
    CASE(I_INDEX_L) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      SLOT_NUM(v, ip->X.I, tb, ib, fb);
      if (IsVar(a) && tb == NUM_INT && ReadElement(a.V, ib, a)) NEXT();
      Reg b;
      b.Tag = R_REF;
      b.V = v;
      if (!IndexGeneral(ctx, *ip, a, b, true)) return false;
      NEXT();
    }
    CASE(I_STORE_ELEMENT) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      Reg& b = regs[ip->B];
      Reg r;
      int form = ip->Mode & ELEMENT_FORM;
      if (form == ELEMENT_INT) {
        tb = NUM_INT;
        ib = ip->X.I;
        r.Tag = R_INT;
        r.I = ib;
      } else if (form == ELEMENT_FLOAT) {
        tb = NUM_FLOAT;
        fb = ip->X.F;
        r.Tag = R_FLOAT;
        r.F = fb;
      } else {
        SLOT(w, ip->X.I);
        tb = VarNum(w, &ib, &fb);
        r.Tag = R_REF;
        r.V = w;
      }
      if (IsVar(a) && RegNum(b, &ia, &fa) == NUM_INT && WriteElement(a.V, ia, tb, ib, fb)) {
        Drop(a);
        Drop(b);
        NEXT();
      }
      // The element made first, as the walker makes it before it takes the value.
      if (!IndexGeneral(ctx, *ip, a, b, false)) return false;
      if (!StoreGeneral(ctx, *ip, a, r)) return false;
      Drop(a);
      if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false;
      NEXT();
    }
    CASE(I_MEMBER) {
      Reg& a = regs[ip->A];
      // A temporary's member is a copy, which only a read of its value may skip; only a
      // borrowed structure lends its member on (letting go of one held could free it).
      int mode = ip->Mode;
      if (IsVar(a)) {
        MemberList* list = ip->Pos->Kind == OP_ARROW ? ElementMembers(a.V, 0) : PresentMembers(a.V);
        Var* member = list ? CachedMember(ctx, list, *ip) : nullptr;
        Reg value;
        if (member && a.V->Flags) {
          SetMember(a, member, mode == MEMBER_BORROW && a.Tag != R_REF ? MEMBER_HOLD : mode);
          NEXT();
        }
        if (member && mode == MEMBER_VALUE && PlainScalar(member, &value)) {
          Let(a);
          a = value;
          NEXT();
        }
      }
      if (!MemberGeneral(ctx, *ip, a, mode)) return false;
      NEXT();
    }
    CASE(I_MEMBER_L) {
      Reg& a = regs[ip->A];
      SLOT(v, int16_t(ip->B));
      if (MemberList* list = v->Flags ? PresentMembers(v) : nullptr) {
        if (Var* member = CachedMember(ctx, list, *ip)) {
          SetMember(a, member, ip->Mode);
          NEXT();
        }
      }
      Reg base;
      base.Tag = R_REF;
      base.V = v;
      bool ok = MemberGeneral(ctx, *ip, base, ip->Mode);
      Move(a, base);
      if (!ok) return false;
      NEXT();
    }
    // MODE is the instruction's own, or a constant in the form that reads a value.
#define MEMBER_EL_BODY(MODE)                                                                          \
  {                                                                                                   \
    NUM_LOCALS();                                                                                     \
    Reg& a = regs[ip->A];                                                                             \
    SLOT(array, int16_t(ip->B));                                                                      \
    SLOT(iv, ip->X.Jump);                                                                             \
    if (VarNum(iv, &ib, &fb) == NUM_INT) {                                                            \
      if (MemberList* list = ElementMembers(array, ib)) {                                             \
        if (Var* member = CachedMember(ctx, list, *ip)) {                                             \
          SetMember(a, member, MODE);                                                                 \
          NEXT();                                                                                     \
        }                                                                                             \
      }                                                                                               \
    }                                                                                                 \
    /* The slots are read again: kept for this rare way, they would take machine registers */         \
    /* from the fast one (or be spilled on every read). */                                            \
    if (!ElementMemberGeneral(ctx, *ip, a, locals[int16_t(ip->B)], locals[ip->X.Jump])) return false; \
    NEXT();                                                                                           \
  }
    CASE(I_MEMBER_EL) { MEMBER_EL_BODY(ip->Mode); }
    CASE(I_MEMBER_EL_VALUE) { MEMBER_EL_BODY(MEMBER_VALUE); }
#undef MEMBER_EL_BODY
    CASE(I_STORE_MEMBER) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      // A float register into a borrowed float member, the common case of float code.
      if ((ip->Mode & 3) == FETCH_REGISTER && a.Tag == R_REF && regs[ip->B].Tag == R_FLOAT) {
        Var* v = a.V;
        if (int16_t(v->Flags) > 0 && ShapeOf(v->Mem) == ScalarShape(VEK_FLOAT)) {
          double& x = v->Mem->Value.Float;
          double y = regs[ip->B].F;
          bool stored = true;
          switch (ip->Kind) {
            case OP_ASSIGN: x = y; break;
            case OP_ADD_ASSIGN: x += y; break;
            case OP_SUB_ASSIGN: x -= y; break;
            case OP_MUL_ASSIGN: x *= y; break;
            default: stored = false; break;
          }
          if (stored) {
            regs[ip->B].Tag = R_NONE;
            if (ip->Mode & STORE_UNUSED) a.Tag = R_NONE;
            if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false;
            NEXT();
          }
        }
      }
      Reg fetched;
      int fetch = ip->Mode & 3;
      if (fetch == FETCH_INT) {
        fetched.Tag = R_INT;
        fetched.I = ip->X.I;
      } else if (fetch == FETCH_LOCAL) {
        SLOT(v, ip->X.I);
        fetched.Tag = R_REF;
        fetched.V = v;
      }
      Reg& b = fetch ? fetched : regs[ip->B];
      tb = RegNum(b, &ib, &fb);
      if (a.Tag == R_REF && StoreFast(ip->Kind, a.V, tb, ib, fb)) {
        Drop(b);
      } else if (!StoreGeneral(ctx, *ip, a, b)) {
        return false;
      }
      if (ip->Mode & STORE_UNUSED) Drop(a);
      if ((ip->Mode & STORE_CHECK) && ctx->State != RUN_OK) return false;
      NEXT();
    }
    CASE(I_RESOLVE) {
      Reg& a = regs[ip->A];
      // The instruction keeps a copy of its call card's handle, the cache: a live
      // definition is taken at once. The card's handle changes only when the definition
      // it names has gone, which the copy then names too.
      FunctionDef* def;
      if (__builtin_expect(FunctionHandleLive(ctx, ip->X.Handle, &def), 1)) {
        assert(def);
      } else {
        ctx->Position = ip->Pos;
        if (!(def = ResolveCall(ctx->Function, ctx, ip->Pos))) return false;
        if (ip->Pos->Kind == CARD_CALL_FUNC) const_cast<Ins*>(ip)->X.Handle = CardCallHandle(eng->Cards, ip->Pos);
      }
      Drop(a);
      a.Tag = R_FUNCTION;
      a.D = def;
      NEXT();
    }
    CASE(I_ARG) {
      Reg& a = regs[ip->A];
      if (a.Tag >= R_REF) ArgumentReady(ctx, regs, ip->A, ip->B, ip->Mode);
      NEXT();
    }
    CASE(I_CALL) {
      Reg& a = regs[ip->A];
      FunctionDef* def = a.D;
      int count = ip->B;
      ctx->Position = ip->Pos;
      if (ip->Mode && (&a)[count].Tag >= R_REF) ArgumentReady(ctx, &a, count, count, ip->Mode == CALL_LAST_BY_VALUE);
      // Only script definitions have compiled code, and those are always approved.
      if (__builtin_expect(def->Compiled != nullptr, 1)) {
        // The callee's frame is built from the registers and started from its code's
        // template; its run goes on in this loop, and its return takes this one again.
        const CompiledCode* callee = def->Compiled;
        SlotMark mark;
        Var** frame;
        CompiledCall* call;
        if (callee->IntSlots == count && QuickArguments(&a, count, uint16_t(ip->Kind))) {
          // The quick call (CompiledCode::IntSlots): each int in its slot, or the caller's
          // Var lent (see HoldOrBind), and no more.
          frame = SlotTake(eng, size_t(count) + size_t(callee->CallSpan), &mark) + count;
          call = reinterpret_cast<CompiledCall*>(frame);
          if (count > 0) QuickArgument((&a)[1], frame - 1);
          if (count > 1) QuickArgument((&a)[2], frame - 2);
          call->Bound = false;
          goto frame_made;
        }
        {
          int params = count > callee->Parameters ? count : callee->Parameters;
          int rest = callee->Rest;
          size_t slots = size_t(params) + size_t(callee->CallSpan);
          frame = SlotTake(eng, slots, &mark) + params;
          call = reinterpret_cast<CompiledCall*>(frame + rest);
          if (uint32_t held = callee->Held) {
            HeldVar* h = HeldOf(call, callee);
            uint32_t lent = uint16_t(ip->Kind);  // CALL_UNUSED lies beyond HELD_MAX
            uint32_t immediate = callee->Immediate;
            bool bound = false;
            if (count <= 2) {
              if (count > 0) HoldOrBind(ctx, held, immediate, lent, 0, h, (&a)[1], frame - 1, bound);
              if (count > 1) HoldOrBind(ctx, held, immediate, lent, 1, h, (&a)[2], frame - 2, bound);
            } else {
              for (int i = 0; i < count; i++) {
                if (i < HELD_MAX) {
                  HoldOrBind(ctx, held, immediate, lent, i, h, (&a)[1 + i], frame - 1 - i, bound);
                } else {
                  BindArgument(ctx, (&a)[1 + i], frame - 1 - i);
                  bound = true;
                }
              }
            }
            call->Bound = bound;
          } else {
            BindArguments(ctx, &a, count, frame);
            call->Bound = count > 0;
          }
          for (int j = count; j < params; j++) frame[-1 - j] = nullptr;
          if (rest) {
            Var* const* template_ = CodeFrame(callee);
            for (int k = 0; k < rest; k++) frame[k] = template_[k];
          }
        }
      frame_made:
        call->Mark = mark;
        call->Return = ip;
        call->CallerBase = base;
        call->CallerRegs = regs;
        call->Code = callee;
        call->Result = &a;
        Reg* own = reinterpret_cast<Reg*>(reinterpret_cast<Var**>(call) + CALL_SLOTS);
        CallRegistersClear(own, callee->Registers);
        CallContextInit(&call->Callee, ctx, def, frame, count);
        def->Running++;
        a.Tag = R_NONE;
        call->Callee.LoopCall = true;
        ctx = &call->Callee;
        base = callee->Code;
        locals = frame;
        regs = own;
        // The callee's entry runs here, without a dispatch of its own.
        ip = base;
        if (ip->Op != I_ENTRY) GO(0);
        ENTRY();
      }
      // What the callee runs may reach this frame: a held argument becomes a Var first.
      if (ctx->LoopCall && reinterpret_cast<CompiledCall*>(ctx)->Code->Held) Unhold(ctx);
      if (def->Approved && !def->IsScript) {
        if (!CallBuiltin(def, ctx, &a, count, uint16_t(ip->Kind) & CALL_UNUSED)) return false;
        word = WordOf(eng);
        NEXT();
      }
      ValueStack args;
      for (int i = 1; i <= count; i++) PushReg(ctx, &args, regs[ip->A + i]);
      bool value = CallFunction(def, ctx, &args, count);
      if (value) {
        PopReg(&args, a);
      } else {
        a.Tag = R_OWN;
        a.V = VarCreate(ctx, VEK_UNKNOWN, 0);
      }
      StackClear(&args);
      if (ctx->State != RUN_OK) return false;
      word = WordOf(eng);
      NEXT();
    }
    CASE(I_JUMP_FALSE)
    CASE(I_JUMP_TRUE) {
      bool truth;
      if (!Truth(ctx, regs[ip->A], ip->Pos, &truth)) return false;
      if (truth == (InsOperation(ip->Op) == I_JUMP_TRUE)) GO(ip->X.Jump);
      NEXT();
    }
    CASE(I_TRUTH) {
      bool truth;
      Reg& a = regs[ip->A];
      if (!Truth(ctx, a, ip->Pos, &truth)) return false;
      a.Tag = R_INT;
      a.I = truth ? 1 : 0;
      NEXT();
    }
    CASE(I_SET_INT) {
      SetInt(regs[ip->A], ip->X.I);
      NEXT();
    }
    CASE(I_DROP) {
      Drop(regs[ip->A]);
      NEXT();
    }
    CASE(I_CHECK) {
      if (ctx->State != RUN_OK) return false;
      NEXT();
    }
    CASE(I_JUMP) { GO(ip->X.Jump); }
    CASE(I_RETURN) {
      Reg& a = regs[ip->A];
      RETURNING();
      // A number handed back unboxed cannot fail: only the other ways need the position.
      if (!IsVar(a)) {
        if (result) {
          CopyNumber(*result, a);
          RETURNED();
        }
        ctx->Position = ip->Pos;
        ReturnVar(ctx, Boxed(ctx, a), RETURN_NEW);
        RETURNED();
      }
      if (result && PlainScalar(a.V, result)) RETURNED();
      ctx->Position = ip->Pos;
      if (a.V->IsLiteral) {
        Var* copy = VarCreate(ctx, VEK_UNKNOWN, 0);
        VarCopyString(ctx, copy, a.V);
        ReturnVar(ctx, copy, RETURN_NEW);
      } else {
        // The copy of a plain numeric scalar is that number, handed back as one above.
        if (!VarIsDefined(ctx, a.V)) return false;
        if (a.Tag == R_OWN && VarIsTemporary(a.V)) {
          a.Tag = R_NONE;
          ReturnVar(ctx, a.V, RETURN_NEW);
        } else {
          ReturnVar(ctx, a.V, RETURN_COPY);
        }
      }
      RETURNED();
    }
    CASE(I_RETURN_L) {
      // As I_LOCAL and I_RETURN of a register that borrows the slot's Var.
      Var* v = locals[ip->X.I];
      if (!SlotHasVar(v) && !v) {
        if (!SlotVar(ctx, *ip, ip->X.I)) return false;
        AGAIN();
      }
      RETURNING();
      if (!SlotHasVar(v)) {
        if (result) {
          result->Tag = R_INT;
          result->I = ImmediateValue(v);
          RETURNED();
        }
        v = SlotSettled(ctx, ip->X.I);
      }
      if (result && PlainScalar(v, result)) RETURNED();
      ctx->Position = ip->Pos;
      if (v->IsLiteral) {
        Var* copy = VarCreate(ctx, VEK_UNKNOWN, 0);
        VarCopyString(ctx, copy, v);
        ReturnVar(ctx, copy, RETURN_NEW);
        RETURNED();
      }
      if (!VarIsDefined(ctx, v)) return false;
      ReturnVar(ctx, v, RETURN_COPY);
      RETURNED();
    }
    CASE(I_RETURN_NONE)
    CASE(I_END) {
      if (ctx->LoopCall) goto returned;
      return true;
    }
    CASE(I_SWITCH) {
      Reg& a = regs[ip->A];
      if (a.Tag == R_BYTE || a.Tag == R_FLOAT) {
        // Compared as the walker compares its value: as a Var.
        Var* v = Boxed(ctx, a);
        a.Tag = R_OWN;
        a.V = v;
      } else if (IsVar(a)) {
        ctx->Position = ip->Pos;
        if (!VarIsDefined(ctx, a.V)) return false;
      }
      NEXT();
    }
    CASE(I_CASE) {
      NUM_LOCALS();
      Reg& a = regs[ip->A];
      Reg& b = regs[ip->B];
      bool equal;
      if (RegNum(a, &ia, &fa) == NUM_INT && RegNum(b, &ib, &fb) == NUM_INT) {
        equal = ia == ib;
      } else {
        ctx->Position = ip->Pos;
        if (!IsVar(b)) {
          Var* v = Boxed(ctx, b);
          b.Tag = R_OWN;
          b.V = v;
        }
        bool boxed = !IsVar(a);
        Var* value = boxed ? Boxed(ctx, a) : a.V;
        int r = 1;
        bool ok = VarIsDefined(ctx, b.V) && VarCompare(ctx, value, b.V, &r);
        if (boxed) VarRelease(value);
        if (!ok) return false;
        equal = r == 0;
      }
      Drop(b);
      if (!equal) GO(ip->X.Jump);
      NEXT();
    }
    CASE(I_CALL_VALUE) {
      Reg& a = regs[ip->A];
      ctx->Position = ip->Pos;
      Var* v = IsVar(a) ? a.V : nullptr;
      FunctionDef* def = v ? ResolveCallValue(ctx->Function, ctx, v) : nullptr;
      if (!v) RaiseErrorOnce(ctx, E1511);
      if (!def) return false;
      Drop(a);
      a.Tag = R_FUNCTION;
      a.D = def;
      NEXT();
    }
    CASE(I_INIT) {
      Reg& a = regs[ip->A];
      ctx->Position = ip->Pos;
      if (StackLow()) {
        if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
        return false;
      }
      int type = VEK_UNKNOWN, dimension = 0;
      if (ip->Mode) {
        Var* parent = regs[ip->B].V;
        type = VarDataType(parent);
        dimension = VarDimension(parent) > 0 ? VarDimension(parent) - 1 : 0;
      }
      Var* array = VarCreate(ctx, type, dimension);
      Drop(a);
      a.Tag = R_OWN;
      a.V = array;
      NEXT();
    }
    CASE(I_ELEMENT) {
      Reg& a = regs[ip->A];
      Reg& b = regs[ip->B];
      ctx->Position = ip->Pos;
      if (!IsVar(b)) {
        Var* v = Boxed(ctx, b);
        b.Tag = R_OWN;
        b.V = v;
      }
      bool ok = StoreInitializerElement(ctx, a.V, ip->X.I, b.V);
      Drop(b);
      if (!ok || ctx->State != RUN_OK) return false;
      NEXT();
    }
    CASE(I_NO_LABEL) {
      ctx->Position = ip->Pos;
      RaiseErrorOnce(ctx, E1405, ip->X.Card->Payload.Name);
      return false;
    }
  returned : {
    // A compiled call of this loop has returned: its registers let go, the call ends and
    // its caller goes on after the call.
    CompiledCall* call = reinterpret_cast<CompiledCall*>(ctx);
    CallLetsGo(eng, call, regs);
    Run back;
    bool goes = CallReturns(eng, call, back);
    ctx = back.Ctx;
    base = back.Base;
    ip = back.Ip;
    locals = back.Locals;
    regs = back.Regs;
    // The loop's poll word is the engine's: the callee ran in it and took the word
    // again wherever the host's code ran.
    if (!goes) return false;
    NEXT();
  }
  }
  return false;
#undef RETURNED
#undef RETURNING
#undef CASE
#undef NEXT
#undef GO
#undef AGAIN
#undef BRANCH_ON
#undef SLOT
#undef NUM_LOCALS
#undef POLL_HERE
#undef ENTRY
}

// Registers for one run of code in ctx, whose frame the caller has set up as far as its
// parameters; the slots from 0 on start as the code's frame template has them.
void RunCode(CallContext* ctx, const CompiledCode* code, Reg* result) {
  Var* const* start = CodeFrame(code);
  for (int k = 0; k < code->Rest; k++) ctx->Frame[k] = start[k];
  Engine* eng = ctx->Eng;
  // Most functions need few registers: those take them from this frame, cleared as four
  // or eight.
  alignas(Reg) unsigned char few[sizeof(Reg) * REGISTERS_FEW];
  Reg* regs = reinterpret_cast<Reg*>(few);
  if (code->Registers <= REGISTERS_FEW / 2) {
    for (int i = 0; i < REGISTERS_FEW / 2; i++) regs[i].Tag = R_NONE;
  } else if (code->Registers <= REGISTERS_FEW) {
    for (int i = 0; i < REGISTERS_FEW; i++) regs[i].Tag = R_NONE;
  } else {
    regs = static_cast<Reg*>(__builtin_alloca(sizeof(Reg) * size_t(code->Registers)));
    for (int i = 0; i < code->Registers; i++) regs[i].Tag = R_NONE;
  }
  Registers held{regs, code->Registers};
  Run run{ctx, code->Code, code->Code, ctx->Frame, regs, result};
  // A stop inside a compiled call of the loop ends that call as its return would (its
  // registers let go first); its caller goes on after the call when the stop is not its
  // own too, as a caller does whose callee failed without stopping it. The call that
  // stopped is the innermost of the loop's calls, which are the children of ctx, each of
  // the one before: the search goes on from the caller of the call just ended, or from
  // ctx again after a caller went on, since that run may have returned past it.
  CallContext* stopped = ctx;
  for (bool done = Execute(run); !done;) {
    while (stopped->Child && stopped->Child->LoopCall) stopped = stopped->Child;
    if (stopped == ctx) break;
    CompiledCall* call = reinterpret_cast<CompiledCall*>(stopped);
    CallLetsGo(eng, call, reinterpret_cast<Reg*>(reinterpret_cast<Var**>(call) + CALL_SLOTS));
    bool goes = CallReturns(eng, call, run);
    stopped = run.Ctx;
    if (!goes) continue;
    ++run.Ip;
    done = Execute(run);
    stopped = ctx;
  }
}

// A call of built-in def without the value stack, its frame of the count arguments in
// at[1]...; a number it gives comes back unboxed.
[[gnu::always_inline]] inline bool CallBuiltin(FunctionDef* def, CallContext* ctx, Reg* at, int count, bool unused) {
  Engine* eng = ctx->Eng;
  SlotMark mark;
  Var** frame = SlotTake(eng, size_t(count), &mark) + count;
  BindArguments(ctx, at, count, frame);
  CallContext callee;
  CallContextInit(&callee, ctx, def, frame, count);
  def->Running++;
  Reg& result = at[0];
  result.Tag = R_NONE;
  const BuiltinEntry* b = def->Entry;
  if (count < b->MinArgs || (b->MaxArgs != -1 && count > b->MaxArgs)) {
    RaiseErrorOnce(&callee, E5001, count, def->Name);
  } else {
    callee.LibraryData = def->LibraryData;
    callee.NumberWanted = true;
    callee.ResultUnused = unused;
    b->Handler(&callee);
    if (callee.NumberType == VEK_INT) {
      result.Tag = R_INT;
      result.I = callee.Number.Long;
    } else if (callee.NumberType == VEK_FLOAT) {
      result.Tag = R_FLOAT;
      result.F = callee.Number.Float;
    }
  }
  CallEnds(ctx, &callee, at);
  SlotGive(eng, mark);
  FunctionCallEnds(eng, def);
  ArgumentsDone(eng, at, count);
  return ctx->State == RUN_OK;
}

}  // namespace

int TierFromEnvironment() {
  const char* report = PlatformGetEnv("VEK_TIER_REPORT");
  Report.store(report && *report, std::memory_order_relaxed);
  const char* text = PlatformGetEnv("VEK_TIER");
  if (!text || !*text) return TIER_COMPILED;
  if (NameEqual(text, "walker")) return TIER_WALKER;
  if (NameEqual(text, "strict")) return TIER_STRICT;
  return TIER_COMPILED;
}

// An interpretation's own statements run once, and without a loop or a jump (which
// could go back) they take less time walked than compiling them would take.
static bool RunsOnceStraight(const FunctionDef* fn) {
  if (!IsGlobalInit(fn)) return false;
  for (const CodeCard* c = fn->Code; c; c = c->Next) {
    if (c->Kind == CARD_WHILE || c->Kind == CARD_DO || c->Kind == CARD_FOR || c->Kind == CARD_GOTO) return false;
  }
  return true;
}

CompiledCode* CompiledForm(FunctionDef* fn, CallContext* ctx) {
  if (!fn->CompileTried) {
    fn->CompileTried = true;
    if (ctx->Eng->Tier == TIER_COMPILED && RunsOnceStraight(fn)) {
      if (Report.load(std::memory_order_relaxed)) ReportWalked(fn, "runs once without a loop");
      return nullptr;
    }
    const char* reason = nullptr;
    const void* where = nullptr;
    fn->Compiled = CompileFunction(ctx, fn, &reason, &where);
    // A call from compiled code takes the slots of the frame above its parameters, its
    // record and its registers as one piece.
    if (CompiledCode* code = fn->Compiled) {
      code->HeldAt = int(CALL_SLOTS + REG_SLOTS * CallRegisters(code));
      code->PlainEnd = code->Registers <= CALL_REGISTERS_FEW && code->Locals == 0;
      code->IntSlots = -1;
      if (code->Parameters <= 2 && code->Rest == 0 && code->Immediate == (1u << code->Parameters) - 1)
        code->IntSlots = code->Parameters;
      size_t held = size_t(std::bit_width(code->Held));  // up to the last held parameter
      code->CallSpan = int(size_t(code->Rest) + size_t(code->HeldAt) + HELD_SLOTS * held);
    }
    // A break during the compiling stopped the run, not the function: a later call
    // compiles it again.
    if (ctx->State != RUN_OK) {
      fn->CompileTried = false;
      return nullptr;
    }
    if (Report.load(std::memory_order_relaxed)) ReportOutcome(ctx, fn, fn->Compiled ? nullptr : reason, where);
    if (!fn->Compiled && ctx->Eng->Tier == TIER_STRICT) {
      if (where) ctx->Position = static_cast<CodeCard*>(const_cast<void*>(where));
      ReportMessage(ctx, E9903_REASON, fn->Name, reason);
      return nullptr;
    }
  }
  if (!fn->Compiled && ctx->Eng->Tier == TIER_STRICT) ReportMessage(ctx, E9903, fn->Name);
  return fn->Compiled;
}

int CompiledParameters(const CompiledCode* code) { return code->Parameters; }

int CompiledLocals(const CompiledCode* code) { return code->Locals; }

int CompiledGlobals(const CompiledCode* code) { return code->Globals; }

void RunCompiled(FunctionDef*, CallContext* ctx, const CompiledCode* code) { RunCode(ctx, code, nullptr); }

void RunCompiledNumber(FunctionDef*, CallContext* ctx, const CompiledCode* code) {
  Reg result;
  RunCode(ctx, code, &result);
  switch (result.Tag) {
    case R_BYTE:
    case R_INT:
      ctx->NumberType = result.Tag == R_BYTE ? VEK_BYTE : VEK_INT;
      ctx->Number.Long = result.I;
      break;
    case R_FLOAT:
      ctx->NumberType = VEK_FLOAT;
      ctx->Number.Float = result.F;
      break;
    default: break;
  }
}
