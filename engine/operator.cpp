// operator.cpp - ApplyOperator: every arithmetic, bitwise, comparison, assignment and
// increment operator, applied to the operands on top of the value stack.
//
// A table gives each operator code its handler and operand rules; the dispatcher checks
// the operands against the rules with the standard messages, runs the handler (which
// pushes its result as a new temporary) and removes the operands it consumed. The
// shift semantics are the one place where the two build profiles differ.
#include <climits>
#include <cmath>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/executor.h"
#include "engine/message.h"
#include "engine/profile.h"
#include "engine/value.h"

// Two kinds of flag share this word. The UNDEFINED, ARRAY and STRUCT bits permit something that is
// refused without them, while LVALUE and NO_FLOAT demand something. A row holding just OPF_DROP
// therefore takes defined operands that are neither arrays nor structs. CheckOperand reads all the
// bits except OPF_DROP, which ApplyOperator reads once the handler has run.
enum OperandRule : uint16_t {
  OPF_DROP = 0x001,
  OPF_LEFT_UNDEFINED = 0x002,
  OPF_LEFT_LVALUE = 0x004,
  OPF_RIGHT_LVALUE = 0x008,
  OPF_LEFT_ARRAY = 0x010,
  OPF_RIGHT_ARRAY = 0x020,
  OPF_LEFT_STRUCT = 0x040,
  OPF_RIGHT_STRUCT = 0x080,
  OPF_NO_FLOAT = 0x100,
};

// A handler leaves the operands where they are and pushes one result above them; Assign is the
// exception, as it pushes nothing and drops entries itself. For a unary operator left is null.
// Returning false makes ApplyOperator stop at once, with the operands still on the stack.
typedef bool (*OperatorHandler)(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op);

static bool IsArray(Var* v) { return VarDimension(v) != 0; }
static bool IsStruct(Var* v) { return VarDataType(v) == VEK_STRUCT && VarDimension(v) == 0; }
static bool IsFloatScalar(Var* v) { return VarDataType(v) == VEK_FLOAT && VarDimension(v) == 0; }

// OWN_CARD_AND_VAR hands v to the stack, so a handler must pass a Var made for this result and not
// one of its operands.
static void PushResult(CallContext* ctx, ValueStack* stack, Var* v) { StackPushVar(ctx, stack, v, OWN_CARD_AND_VAR); }

static void PushLong(CallContext* ctx, ValueStack* stack, int32_t value) {
  PushResult(ctx, stack, VarCreateLong(ctx, value));
}

// Only one of whole and real is used, depending on type. The casts keep the low bits, so a
// negative int may arrive as its unsigned 32-bit pattern: 4294967291 comes out as -5.
static Var* NumberOfType(CallContext* ctx, int type, int64_t whole, double real) {
  switch (type) {
    case VEK_BYTE: return VarCreateByte(ctx, uint8_t(whole));
    case VEK_FLOAT: return VarCreateFloat(ctx, real);
    default: return VarCreateLong(ctx, int32_t(uint32_t(whole)));
  }
}

// The operation a handler carries out: compound assignments act as their plain form.
int PlainOp(int op) {
  // FastCore takes op != PlainOp(op) as its test for a compound assignment, so a new compound
  // operator has to be listed here as well as in RowFor. OP_ASSIGN maps to itself.
  switch (op) {
    case OP_MUL_ASSIGN: return OP_MUL;
    case OP_DIV_ASSIGN: return OP_DIV;
    case OP_MOD_ASSIGN: return OP_MOD;
    case OP_ADD_ASSIGN: return OP_ADD;
    case OP_SUB_ASSIGN: return OP_SUB;
    case OP_AND_ASSIGN: return OP_BAND;
    case OP_XOR_ASSIGN: return OP_BXOR;
    case OP_OR_ASSIGN: return OP_BOR;
    case OP_SHL_ASSIGN: return OP_SHL;
    case OP_SHR_ASSIGN: return OP_SHR;
    default: return op;
  }
}

static bool Assign(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int) {
  // A literal on the right is copied by VarCopyString instead of going through VarAssign.
  if (right->IsLiteral)
    VarCopyString(ctx, left, right);
  else if (!VarAssign(ctx, left, right))
    return false;
  // Drops the right operand and the operator, two entries counted from the top, and leaves the
  // left operand as the value of the expression. The row for OP_ASSIGN has neither OPF_DROP nor
  // Compound, so the dispatcher removes nothing more.
  StackDrop(stack, 2, 1);
  return true;
}

static uint32_t Shift(uint32_t value, uint32_t count, bool left) {
  // Outside the DOS16 profile the count is taken modulo 32 and a right shift fills with zeros: 1
  // << 33 gives 2, and -8 >> 1 gives 2147483644.
  if (!PROFILE_DOS16) return left ? value << (count & 31) : value >> (count & 31);
  // In the DOS16 profile just the low 16 bits of the count matter and larger counts are not
  // reduced modulo 32: 1 << 33 gives 0. The explicit limits are needed because C++ leaves a shift
  // of a 32-bit value by 32 or more undefined.
  count &= 0xFFFF;
  if (left) return count >= 32 ? 0 : value << count;
  int32_t s = int32_t(value);
  // The right shift works on the signed value, so the sign is kept: -8 >> 1 gives -4. From a count
  // of 31 on, the result is all sign bits, -1 or 0.
  return uint32_t(count >= 31 ? (s < 0 ? -1 : 0) : (s >> count));
}

// Whether comparison operator op holds for a three-way result (below, at or above 0).
static bool OrderHolds(int op, int c) {
  switch (op) {
    case OP_LT: return c < 0;
    case OP_LE: return c <= 0;
    case OP_GT: return c > 0;
    case OP_GE: return c >= 0;
    case OP_EQ: return c == 0;
    default: return c != 0;  // OP_NE
  }
}

// Reads a number without creating a Var. False means that v is not a numeric scalar; no error is
// raised here, so the caller can try another route or report it.
bool ScalarRead(Var* v, Scalar* n) {
  VarMem* m = v->Mem;
  int type = m->DataType;
  if (type < VEK_BYTE) return false;
  // The value can be taken straight from Mem only for a plain scalar. A Var flagged VAR_ELEMENT
  // has to go through VarDimension and the VarGet functions below.
  if (m->Dimension == 0 && !(v->Flags & VAR_ELEMENT)) {
    n->Type = type;
    if (type == VEK_FLOAT)
      n->Real = m->Value.Float;
    else
      n->Whole = type == VEK_BYTE ? m->Value.Byte : uint32_t(m->Value.Long);
    return true;
  }
  if (VarDimension(v) != 0) return false;
  n->Type = type;
  if (type == VEK_FLOAT)
    n->Real = VarGetFloat(v);
  else
    n->Whole = uint32_t(VarGetLong(v));
  return true;
}

// Whole holds raw 32 bits, so the type decides how to read them: a byte is 0 to 255, while an int
// is signed and 0xFFFFFFFF becomes -1.0.
double RealOf(const Scalar& n) {
  if (n.Type == VEK_FLOAT) return n.Real;
  return n.Type == VEK_BYTE ? double(n.Whole) : double(int32_t(n.Whole));
}

static uint32_t WholeOf(Var* v, const Scalar& n) {
  if (n.Type != VEK_FLOAT) return n.Whole;
  return uint32_t(v ? VarGetLong(v) : VarFloatToLong(n.Real));
}

static Var* ScalarVar(CallContext* ctx, const Scalar& r) {
  switch (r.Type) {
    case VEK_BYTE: return VarCreateByte(ctx, uint8_t(r.Whole));
    case VEK_FLOAT: return VarCreateFloat(ctx, r.Real);
    default: return VarCreateLong(ctx, int32_t(r.Whole));
  }
}

// left op right on numeric scalars; the result has the wider type (comparisons give
// an int 1 or 0). Fails only on division by zero.
bool ScalarArith(CallContext* ctx, int op, Var* lv, const Scalar& a, Var* rv, const Scalar& b, Scalar* r) {
  // Taking the larger code as the wider type relies on the type codes rising in the order byte,
  // int, float. A byte and an int give an int, and a float on either side gives a float.
  int type = a.Type > b.Type ? a.Type : b.Type;
  r->Type = type;
  switch (op) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
      if (type == VEK_FLOAT) {
        double x = RealOf(a), y = RealOf(b);
        r->Real = op == OP_ADD ? x + y : op == OP_SUB ? x - y : x * y;
      } else {
        // Unsigned arithmetic makes overflow wrap, where signed overflow would be undefined. Two
        // bytes wrap at 256: 200 + 100 is 300, stored as 44, and 3 - 5 gives 254.
        r->Whole = op == OP_ADD ? a.Whole + b.Whole : op == OP_SUB ? a.Whole - b.Whole : a.Whole * b.Whole;
        if (type == VEK_BYTE) r->Whole &= 0xFF;
      }
      return true;
    case OP_DIV:
    case OP_MOD: {
      bool mod = op == OP_MOD;
      // This branch computes a quotient whatever mod says. Callers must keep floats away from
      // OP_MOD, as OPF_NO_FLOAT does on the general path and noFloat does in FastCore.
      if (type == VEK_FLOAT) {
        double y = RealOf(b);
        // Each break in this case leaves the switch for the E1702 report at the end. A float
        // divisor that is NaN is reported just like zero.
        if (y == 0.0 || std::isnan(y)) break;
        r->Real = RealOf(a) / y;
        return true;
      }
      if (type == VEK_BYTE) {
        uint8_t x = uint8_t(a.Whole), y = uint8_t(b.Whole);
        if (y == 0) break;
        r->Whole = mod ? x % y : x / y;
        return true;
      }
      int32_t x = int32_t(a.Whole), y = int32_t(b.Whole);
      if (y == 0) break;
      // INT32_MIN / -1 does not fit in an int, and both / and % are undefined for that pair in
      // C++, so it is answered before the division.
      if (x == INT32_MIN && y == -1)
        r->Whole = mod ? 0 : uint32_t(INT32_MIN);  // the quotient wraps, as 32-bit negation does
      else
        r->Whole = uint32_t(mod ? x % y : x / y);
      return true;
    }
    case OP_BAND:
    case OP_BXOR:
    case OP_BOR:
    case OP_SHL:
    case OP_SHR: {
      uint32_t x = WholeOf(lv, a), y = WholeOf(rv, b);
      uint32_t v = op == OP_BAND ? x & y : op == OP_BXOR ? x ^ y : op == OP_BOR ? x | y : Shift(x, y, op == OP_SHL);
      // The result is a byte only if both operands are bytes: 0x81 << 1 is 0x102 and is cut to
      // 0x02, but with an int count it stays 0x102 as an int.
      bool bytes = a.Type == VEK_BYTE && b.Type == VEK_BYTE;
      r->Type = bytes ? VEK_BYTE : VEK_INT;
      r->Whole = bytes ? (v & 0xFF) : v;
      return true;
    }
    // Every operator code not listed above is treated as a comparison, so callers must filter what
    // they pass. Ints compare as signed values, and bytes as 0 to 255 because they were widened
    // without a sign.
    default: {
      int c;
      if (type == VEK_FLOAT) {
        double x = RealOf(a), y = RealOf(b);
        c = x < y ? -1 : x > y ? 1 : 0;
      } else {
        int32_t x = int32_t(a.Whole), y = int32_t(b.Whole);
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      r->Type = VEK_INT;
      r->Whole = OrderHolds(op, c) ? 1 : 0;
      return true;
    }
  }
  RaiseError(ctx, E1702);
  return false;
}

// The general-path wrapper around ScalarArith. It computes the plain form and pushes a new Var
// even for a compound operator; the write into the left operand follows in ApplyOperator.
static bool ScalarHandler(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  Scalar a, b, r;
  if (!ScalarRead(left, &a) || !ScalarRead(right, &b)) return false;
  if (!ScalarArith(ctx, PlainOp(op), left, a, right, b, &r)) return false;
  PushResult(ctx, stack, ScalarVar(ctx, r));
  return true;
}

static bool AddSub(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  // Subtraction is handled as addition of the negated offset, so the array case below needs one
  // formula for both operators.
  int amount = PlainOp(op) == OP_ADD ? 1 : -1;
  bool la = IsArray(left), ra = IsArray(right);
  if (la && ra) {
    if (amount > 0) {
      RaiseError(ctx, E1701);
      return false;
    }
    // Array minus array gives an int from VarDifference, whereas adding two arrays was refused
    // above with E1701.
    int32_t d;
    if (!VarDifference(ctx, left, right, &d)) return false;
    PushLong(ctx, stack, d);
    return true;
  }
  if (la || ra) {
    Var* array = la ? left : right;
    Var* scalar = la ? right : left;
    // The multiplication is unsigned so that it wraps. For array - 3 it is 3 * 0xFFFFFFFF =
    // 0xFFFFFFFD, which reads back as -3. For += and -= the view made from this offset is then
    // assigned to the left operand by ApplyOperator.
    int32_t offset = int32_t(uint32_t(VarGetLong(scalar)) * uint32_t(amount));
    PushResult(ctx, stack, VarCreateView(ctx, array, offset));
    return true;
  }
  return ScalarHandler(ctx, stack, left, right, op);
}

static bool Compare(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  Scalar a, b;
  // Two numeric scalars take the numeric comparison; anything else the rules let through, such as
  // arrays, goes to VarCompare, whose three-way result OrderHolds turns into 1 or 0.
  if (ScalarRead(left, &a) && ScalarRead(right, &b)) return ScalarHandler(ctx, stack, left, right, op);
  int r;
  if (!VarCompare(ctx, left, right, &r)) return false;
  PushLong(ctx, stack, OrderHolds(op, r) ? 1 : 0);
  return true;
}

static bool Not(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  bool b;
  if (!VarToBool(ctx, right, &b)) return false;
  PushLong(ctx, stack, b ? 0 : 1);
  return true;
}

static bool Complement(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  // The result keeps the operand's type, so the complement of a byte is stored in a byte and not
  // widened to an int.
  Var* v = VarCreate(ctx, VarDataType(right), 0);
  VarPutLong(v, ~VarGetLong(right));
  PushResult(ctx, stack, v);
  return true;
}

static bool Plus(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  // A copy is pushed because the stack will own the result, while the operand may be a variable
  // that lives on.
  PushResult(ctx, stack, VarCopy(ctx, right));
  return true;
}

static bool Negate(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  int type = VarDataType(right);
  // Floats are negated directly. The others are subtracted from 0 in unsigned arithmetic, so
  // INT32_MIN gives itself and a byte 1 becomes 255.
  if (type == VEK_FLOAT)
    PushResult(ctx, stack, VarCreateFloat(ctx, -VarGetFloat(right)));
  else
    PushResult(ctx, stack, NumberOfType(ctx, type, 0u - uint32_t(VarGetLong(right)), 0));
  return true;
}

static bool PreStep(CallContext* ctx, ValueStack* stack, Var*, Var* right, int op) {
  // The variable is changed first and copied afterwards, so the expression yields the new value,
  // and later changes to the variable do not alter it.
  if (!AddToVar(ctx, right, op == OP_INC ? 1 : -1)) return false;
  PushResult(ctx, stack, VarCopy(ctx, right));
  return true;
}

// Compound tells ApplyOperator to assign the handler's result to the left operand and keep that
// operand as the value. Such rows leave out OPF_DROP, since the two clean-ups exclude each other.
struct OperatorRow {
  OperatorHandler Handler;
  uint16_t Rules;
  bool Compound;
};

// Operators with the same handler and rules share a row, so changing a row changes the whole
// group. Handlers tell the members apart by the op they are given. Null means that the code is not
// an operator, which ApplyOperator reports as E9202.
static const OperatorRow* RowFor(int op) {
  static const OperatorRow assign = {
      Assign,
      OPF_LEFT_UNDEFINED | OPF_LEFT_LVALUE | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY | OPF_LEFT_STRUCT | OPF_RIGHT_STRUCT,
      false};
  static const OperatorRow mulAssign = {ScalarHandler, OPF_LEFT_LVALUE, true};
  static const OperatorRow divAssign = {ScalarHandler, OPF_LEFT_LVALUE, true};
  static const OperatorRow modAssign = {ScalarHandler, OPF_LEFT_LVALUE | OPF_NO_FLOAT, true};
  static const OperatorRow addAssign = {AddSub, OPF_LEFT_LVALUE | OPF_LEFT_ARRAY, true};
  static const OperatorRow bitsAssign = {ScalarHandler, OPF_LEFT_LVALUE | OPF_NO_FLOAT, true};
  static const OperatorRow bits = {ScalarHandler, OPF_DROP | OPF_NO_FLOAT, false};
  static const OperatorRow equality = {
      Compare, OPF_DROP | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY | OPF_LEFT_STRUCT | OPF_RIGHT_STRUCT, false};
  static const OperatorRow order = {Compare, OPF_DROP | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY, false};
  static const OperatorRow add = {AddSub, OPF_DROP | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY, false};
  static const OperatorRow mul = {ScalarHandler, OPF_DROP, false};
  static const OperatorRow div = {ScalarHandler, OPF_DROP, false};
  static const OperatorRow mod = {ScalarHandler, OPF_DROP | OPF_NO_FLOAT, false};
  static const OperatorRow opNot = {Not, OPF_DROP | OPF_RIGHT_ARRAY | OPF_RIGHT_STRUCT, false};
  static const OperatorRow compl_ = {Complement, OPF_DROP, false};
  static const OperatorRow plus = {Plus, OPF_DROP, false};
  static const OperatorRow negate = {Negate, OPF_DROP, false};
  static const OperatorRow step = {PreStep, OPF_DROP | OPF_RIGHT_LVALUE | OPF_RIGHT_ARRAY, false};
  switch (op) {
    case OP_ASSIGN: return &assign;
    case OP_MUL_ASSIGN: return &mulAssign;
    case OP_DIV_ASSIGN: return &divAssign;
    case OP_MOD_ASSIGN: return &modAssign;
    case OP_ADD_ASSIGN:
    case OP_SUB_ASSIGN: return &addAssign;
    case OP_AND_ASSIGN:
    case OP_XOR_ASSIGN:
    case OP_OR_ASSIGN:
    case OP_SHL_ASSIGN:
    case OP_SHR_ASSIGN: return &bitsAssign;
    case OP_BOR:
    case OP_BXOR:
    case OP_BAND:
    case OP_SHL:
    case OP_SHR: return &bits;
    case OP_EQ:
    case OP_NE: return &equality;
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE: return &order;
    case OP_ADD:
    case OP_SUB: return &add;
    case OP_MUL: return &mul;
    case OP_DIV: return &div;
    case OP_MOD: return &mod;
    case OP_NOT: return &opNot;
    case OP_COMPL: return &compl_;
    case OP_PLUS: return &plus;
    case OP_NEG: return &negate;
    case OP_INC:
    case OP_DEC: return &step;
    default: return nullptr;
  }
}

// The order of the tests decides which message appears when an operand breaks several rules:
// undefined comes first, then not assignable, array, struct and float.
static bool CheckOperand(CallContext* ctx, Var* v, uint16_t rules, bool left) {
  // There is no matching flag for the right side, so a right operand must be defined for every
  // operator, plain assignment included.
  uint16_t undefinedOk = left ? OPF_LEFT_UNDEFINED : 0;
  uint16_t lvalue = left ? OPF_LEFT_LVALUE : OPF_RIGHT_LVALUE;
  uint16_t array = left ? OPF_LEFT_ARRAY : OPF_RIGHT_ARRAY;
  uint16_t structure = left ? OPF_LEFT_STRUCT : OPF_RIGHT_STRUCT;
  if (!(rules & undefinedOk) && !VarIsDefined(ctx, v)) return false;
  if ((rules & lvalue) && VarIsTemporary(v)) {
    RaiseError(ctx, E1704);
    return false;
  }
  if (!(rules & array) && IsArray(v)) {
    RaiseError(ctx, E1604);
    return false;
  }
  if (!(rules & structure) && IsStruct(v)) {
    RaiseError(ctx, E1605);
    return false;
  }
  if ((rules & OPF_NO_FLOAT) && IsFloatScalar(v)) {
    RaiseError(ctx, E1612);
    return false;
  }
  return true;
}

// Stores r in v's own type, not in r's: an int 300 written to a byte variable becomes 44, and an
// int -1 written to a float becomes -1.0. Only a plain scalar is written directly; elements go
// through the VarPut functions.
void StoreScalar(Var* v, const Scalar& r) {
  VarMem* m = v->Mem;
  if (r.Type == VEK_FLOAT) {
    if (m->Dimension == 0 && !(v->Flags & VAR_ELEMENT) && m->DataType == VEK_FLOAT)
      m->Value.Float = r.Real;
    else
      VarPutFloat(v, r.Real);
    return;
  }
  if (m->Dimension == 0 && !(v->Flags & VAR_ELEMENT)) {
    switch (m->DataType) {
      case VEK_BYTE: m->Value.Byte = uint8_t(r.Whole); return;
      case VEK_INT: m->Value.Long = int32_t(r.Whole); return;
      case VEK_FLOAT: m->Value.Float = RealOf(r); return;
    }
  }
  VarPutLong(v, int32_t(r.Whole));
}

// Guards ScalarArith, whose default case would take any other operator for a comparison. OP_ASSIGN
// must stay out of this list, or an assignment of numbers would be computed as OP_NE.
static bool IsArithmetic(int plain) {
  switch (plain) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_BAND:
    case OP_BXOR:
    case OP_BOR:
    case OP_SHL:
    case OP_SHR:
    case OP_LT:
    case OP_LE:
    case OP_GT:
    case OP_GE:
    case OP_EQ:
    case OP_NE: return true;
    default: return false;
  }
}

// Both operands numeric scalars, the common case: no operand rule can fail, so the
// result is computed at once, written into a compound assignment's left operand or
// into a temporary left operand, and only otherwise into a new Var. Gives -1 when the
// operands need the general path (which also reports what the rules refuse).
// Two plain int scalars under the most common operators: the value is computed and
// stored with no further dispatch. Gives false when the general fast path must decide.
static bool IntCore(CallContext* ctx, StackEntry* le, Var* left, Var* right, int op) {
  VarMem* lm = left->Mem;
  VarMem* rm = right->Mem;
  // The code below reads and writes Value.Long directly, which holds only for a plain int scalar,
  // so a Var flagged VAR_ELEMENT on either side is turned away.
  if (lm->DataType != VEK_INT || rm->DataType != VEK_INT || lm->Dimension != 0 || rm->Dimension != 0 ||
      ((left->Flags | right->Flags) & VAR_ELEMENT))
    return false;
  // Both values are read before anything is written, so a += a works. The unsigned pair gives
  // wrapping arithmetic and the signed pair is for the comparisons.
  uint32_t x = uint32_t(lm->Value.Long), y = uint32_t(rm->Value.Long);
  int32_t sx = int32_t(x), sy = int32_t(y);
  uint32_t v;
  bool compound = false;
  switch (op) {
    case OP_ADD_ASSIGN: compound = true; [[fallthrough]];
    case OP_ADD: v = x + y; break;
    case OP_SUB_ASSIGN: compound = true; [[fallthrough]];
    case OP_SUB: v = x - y; break;
    case OP_MUL: v = x * y; break;
    case OP_BAND: v = x & y; break;
    case OP_BOR: v = x | y; break;
    case OP_BXOR: v = x ^ y; break;
    case OP_LT: v = sx < sy; break;
    case OP_LE: v = sx <= sy; break;
    case OP_GT: v = sx > sy; break;
    case OP_GE: v = sx >= sy; break;
    case OP_EQ: v = sx == sy; break;
    case OP_NE: v = sx != sy; break;
    // Division, modulo and shifts are left to ScalarArith, which has the zero test and the
    // profile's shift rules.
    default: return false;
  }
  if (compound) {
    if (VarIsTemporary(left)) return false;  // the general path reports 1704
    lm->Value.Long = int32_t(v);
  } else if (le->Ownership == OWN_CARD_AND_VAR && VarIsTemporary(left) && lm->RefCount == 1) {
    // The left operand's own Var is reused for the result. This needs an entry that owns the Var,
    // a temporary, and a reference count of 1, as otherwise the write would show through another
    // reference.
    lm->Value.Long = int32_t(v);
  } else {
    // The old entry is released before its fields are overwritten; the other way round, its card
    // and Var could no longer be released. The operands are no longer needed, as v is already
    // computed.
    Var* result = VarCreateLong(ctx, int32_t(v));
    StackEntryRelease(le);
    le->Card = &StackValueCard;
    le->Value = result;
    le->Ownership = OWN_CARD_AND_VAR;
  }
  return true;
}

// Gives 1 when the result is in le, 0 when an error was raised, and -1 when the general path must
// decide. Every -1 is returned before anything is written, so the operator can still be applied
// from the start.
static int FastCore(CallContext* ctx, StackEntry* le, Var* right, int op) {
  if (le->Card->Kind != CARD_VALUE) return -1;
  if (IntCore(ctx, le, le->Value, right, op)) return 1;
  int plain = PlainOp(op);
  if (!IsArithmetic(plain)) return -1;
  Var* left = le->Value;
  Scalar a, b, r;
  if (!ScalarRead(left, &a) || !ScalarRead(right, &b)) return -1;
  bool noFloat =
      plain == OP_MOD || plain == OP_BAND || plain == OP_BXOR || plain == OP_BOR || plain == OP_SHL || plain == OP_SHR;
  // Not an error here: -1 sends the operands to CheckOperand, which reports E1612. A temporary on
  // the left of a compound assignment likewise goes there for E1704.
  if (noFloat && (a.Type == VEK_FLOAT || b.Type == VEK_FLOAT)) return -1;
  bool compound = op != plain;
  if (compound && VarIsTemporary(left)) return -1;
  if (!ScalarArith(ctx, plain, left, a, right, b, &r)) return 0;
  VarMem* m = left->Mem;
  // A temporary is reused only if its type equals the result's, because StoreScalar converts to
  // the target's type: a temporary byte 200 plus an int 100 must give int 300, not 44. For a
  // compound assignment that conversion is what is wanted, so the type is not compared.
  if (compound || (le->Ownership == OWN_CARD_AND_VAR && VarIsTemporary(left) && m->RefCount == 1 && m->Dimension == 0 &&
                   m->DataType == r.Type)) {
    StoreScalar(left, r);
    return 1;
  }
  // The result takes the left operand's entry.
  Var* result = ScalarVar(ctx, r);
  StackEntryRelease(le);
  le->Card = &StackValueCard;
  le->Value = result;
  le->Ownership = OWN_CARD_AND_VAR;
  return 1;
}

// Both operands numeric scalars, the common case: no operand rule can fail, so the
// result is computed at once, written into a compound assignment's left operand or
// into a temporary left operand, and only otherwise into a new Var. Gives -1 when the
// operands need the general path (which also reports what the rules refuse).
static int FastBinary(CallContext* ctx, ValueStack* stack, int op) {
  // Entries are counted from the top: the right operand is 1, the operator 2 and the left operand
  // 3.
  StackEntry* le = StackAt(stack, 3);
  if (!le) return -1;
  int done = FastCore(ctx, le, StackVar(stack, 1), op);
  // The left entry already holds the result, so just the two entries above it go. After 0 or -1
  // the stack keeps its three entries.
  if (done == 1) StackDrop(stack, 2, 1);
  return done;
}

// For a caller that has the left operand on top of the stack and the right one in hand, with no
// operator entry between them. Nothing is pushed or popped, and on -1 the caller still has to
// apply the operator another way.
int ApplyDirect(CallContext* ctx, ValueStack* stack, int op, Var* right) {
  StackEntry* le = StackAt(stack, 1);
  return le ? FastCore(ctx, le, right, op) : -1;
}

bool ApplyOperator(CallContext* ctx, ValueStack* stack) {
  StackEntry* opEntry = StackAt(stack, 2);
  if (!opEntry) {
    RaiseError(ctx, E1705);
    return false;
  }
  int op = opEntry->Card->Kind;
  bool unary = CardLevel(op) == 0xD;
  // With fewer than three entries there is no left operand to try; the general path below then
  // reports E1705.
  if (!unary && stack->Count >= 3) {
    int fast = FastBinary(ctx, stack, op);
    if (fast >= 0) return fast == 1;
  }
  const OperatorRow* row = RowFor(op);
  if (!row) {
    RaiseError(ctx, E9202, op, CardKindText(op));
    return false;
  }
  Var* left = nullptr;
  Var* right = StackVar(stack, 1);
  if (!unary) {
    StackEntry* l = StackAt(stack, 3);
    if (!l || l->Card->Kind != CARD_VALUE) {
      RaiseError(ctx, E1705);
      return false;
    }
    left = l->Value;
    // The left operand is checked first, so its error is the one reported when both are wrong.
    if (!CheckOperand(ctx, left, row->Rules, true)) return false;
  }
  if (!CheckOperand(ctx, right, row->Rules, false)) return false;
  if (!row->Handler(ctx, stack, left, right, op)) return false;
  if (row->Compound) {
    // The handler's result is on top at this point. Assigning it gives it the left operand's type,
    // and then the result, the right operand and the operator are dropped, leaving the left
    // operand as the value.
    if (!VarAssign(ctx, left, StackVar(stack, 1))) return false;
    StackDrop(stack, 3, 1);
  } else if (row->Rules & OPF_DROP) {
    // Counting starts at position 2 to keep the result on top: the right operand and the operator
    // go, and for a binary operator the left operand too.
    StackDrop(stack, unary ? 2 : 3, 2);
  }
  return true;
}

bool AddToVar(CallContext* ctx, Var* var, int32_t amount) {
  // Numeric scalars are stepped in place and wrap in their own type: a byte 255 plus 1 becomes 0.
  // Other operands, arrays among them, fall through to a real += below.
  if (VarDimension(var) == 0) {
    switch (VarDataType(var)) {
      case VEK_BYTE: VarPutByte(var, uint8_t(VarGetByte(var) + amount)); return true;
      case VEK_INT: VarPutLong(var, int32_t(uint32_t(VarGetLong(var)) + uint32_t(amount))); return true;
      case VEK_FLOAT: VarPutFloat(var, VarGetFloat(var) + amount); return true;
      default: break;
    }
  }
  // The card is static and shared by all calls, hence OWN_NONE when it is pushed, so that
  // StackClear does not release it.
  static CodeCard addAssign = {OP_ADD_ASSIGN, 0, 0, {}, {}, {}};
  ValueStack stack;
  // OWN_CARD leaves var with the caller, so it outlives StackClear. The amount is a fresh Var and
  // is pushed with OWN_CARD_AND_VAR for the stack to release.
  StackPushVar(ctx, &stack, var, OWN_CARD);
  StackPush(ctx, &stack, &addAssign, OWN_NONE);
  StackPushVar(ctx, &stack, VarCreateLong(ctx, amount), OWN_CARD_AND_VAR);
  bool ok = ApplyOperator(ctx, &stack);
  // Runs on failure too, since ApplyOperator may then leave its operands on this local stack.
  StackClear(&stack);
  return ok;
}
