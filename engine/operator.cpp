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

typedef bool (*OperatorHandler)(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op);

static bool IsArray(Var* v) { return VarDimension(v) != 0; }
static bool IsStruct(Var* v) { return VarDataType(v) == VEK_STRUCT && VarDimension(v) == 0; }
static bool IsFloatScalar(Var* v) { return VarDataType(v) == VEK_FLOAT && VarDimension(v) == 0; }
static int Wider(Var* a, Var* b) { return VarDataType(a) > VarDataType(b) ? VarDataType(a) : VarDataType(b); }

static void PushResult(CallContext* ctx, ValueStack* stack, Var* v) { StackPushVar(ctx, stack, v, OWN_CARD_AND_VAR); }

static void PushLong(CallContext* ctx, ValueStack* stack, int32_t value) {
  PushResult(ctx, stack, VarCreateLong(ctx, value));
}

static Var* NumberOfType(CallContext* ctx, int type, int64_t whole, double real) {
  switch (type) {
    case VEK_BYTE: return VarCreateByte(ctx, uint8_t(whole));
    case VEK_FLOAT: return VarCreateFloat(ctx, real);
    default: return VarCreateLong(ctx, int32_t(uint32_t(whole)));
  }
}

// The operation a handler carries out: compound assignments act as their plain form.
static int PlainOp(int op) {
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
  if (right->IsLiteral)
    VarCopyString(ctx, left, right);
  else if (!VarAssign(ctx, left, right))
    return false;
  StackDrop(stack, 2, 1);
  return true;
}

static bool AddSub(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  int amount = PlainOp(op) == OP_ADD ? 1 : -1;
  bool la = IsArray(left), ra = IsArray(right);
  if (la && ra) {
    if (amount > 0) {
      RaiseError(ctx, E1701);
      return false;
    }
    int32_t d;
    if (!VarDifference(ctx, left, right, &d)) return false;
    PushLong(ctx, stack, d);
    return true;
  }
  if (la || ra) {
    Var* array = la ? left : right;
    Var* scalar = la ? right : left;
    int32_t offset = int32_t(uint32_t(VarGetLong(scalar)) * uint32_t(amount));
    PushResult(ctx, stack, VarCreateView(ctx, array, offset));
    return true;
  }
  int type = Wider(left, right);
  if (type == VEK_FLOAT) {
    PushResult(ctx, stack, VarCreateFloat(ctx, VarGetFloat(left) + amount * VarGetFloat(right)));
  } else {
    uint32_t l = uint32_t(VarGetLong(left)), r = uint32_t(VarGetLong(right));
    PushResult(ctx, stack, NumberOfType(ctx, type, amount > 0 ? l + r : l - r, 0));
  }
  return true;
}

static bool Mul(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int) {
  int type = Wider(left, right);
  if (type == VEK_FLOAT)
    PushResult(ctx, stack, VarCreateFloat(ctx, VarGetFloat(left) * VarGetFloat(right)));
  else
    PushResult(ctx, stack, NumberOfType(ctx, type, uint32_t(VarGetLong(left)) * uint32_t(VarGetLong(right)), 0));
  return true;
}

static bool DivMod(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  bool mod = PlainOp(op) == OP_MOD;
  int type = Wider(left, right);
  if (type == VEK_FLOAT) {
    double r = VarGetFloat(right);
    if (r == 0.0 || std::isnan(r)) {
      RaiseError(ctx, E1702);
      return false;
    }
    PushResult(ctx, stack, VarCreateFloat(ctx, VarGetFloat(left) / r));
    return true;
  }
  int32_t l = VarGetLong(left), r = VarGetLong(right);
  if (r == 0) {
    RaiseError(ctx, E1702);
    return false;
  }
  int64_t q;
  if (type == VEK_BYTE) {
    uint8_t bl = uint8_t(l), br = uint8_t(r);
    if (br == 0) {
      RaiseError(ctx, E1702);
      return false;
    }
    q = mod ? bl % br : bl / br;
  } else if (l == INT32_MIN && r == -1) {
    q = mod ? 0 : INT32_MIN;  // the quotient wraps, as 32-bit negation does
  } else {
    q = mod ? l % r : l / r;
  }
  PushResult(ctx, stack, NumberOfType(ctx, type, q, 0));
  return true;
}

static uint32_t Shift(uint32_t value, uint32_t count, bool left) {
  if (!PROFILE_DOS16) return left ? value << (count & 31) : value >> (count & 31);
  count &= 0xFFFF;
  if (left) return count >= 32 ? 0 : value << count;
  int32_t s = int32_t(value);
  return uint32_t(count >= 31 ? (s < 0 ? -1 : 0) : (s >> count));
}

static bool Bits(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  uint32_t l = uint32_t(VarGetLong(left)), r = uint32_t(VarGetLong(right)), v = 0;
  switch (PlainOp(op)) {
    case OP_BAND: v = l & r; break;
    case OP_BXOR: v = l ^ r; break;
    case OP_BOR: v = l | r; break;
    case OP_SHL: v = Shift(l, r, true); break;
    case OP_SHR: v = Shift(l, r, false); break;
  }
  bool bytes = VarDataType(left) == VEK_BYTE && VarDataType(right) == VEK_BYTE;
  PushResult(ctx, stack, bytes ? VarCreateByte(ctx, uint8_t(v)) : VarCreateLong(ctx, int32_t(v)));
  return true;
}

static bool Compare(CallContext* ctx, ValueStack* stack, Var* left, Var* right, int op) {
  int r;
  if (!VarCompare(ctx, left, right, &r)) return false;
  bool v = false;
  switch (op) {
    case OP_LT: v = r < 0; break;
    case OP_LE: v = r <= 0; break;
    case OP_GT: v = r > 0; break;
    case OP_GE: v = r >= 0; break;
    case OP_EQ: v = r == 0; break;
    case OP_NE: v = r != 0; break;
  }
  PushLong(ctx, stack, v ? 1 : 0);
  return true;
}

static bool Not(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  bool b;
  if (!VarToBool(ctx, right, &b)) return false;
  PushLong(ctx, stack, b ? 0 : 1);
  return true;
}

static bool Complement(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  Var* v = VarCreate(ctx, VarDataType(right), 0);
  VarPutLong(v, ~VarGetLong(right));
  PushResult(ctx, stack, v);
  return true;
}

static bool Plus(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  PushResult(ctx, stack, VarCopy(ctx, right));
  return true;
}

static bool Negate(CallContext* ctx, ValueStack* stack, Var*, Var* right, int) {
  int type = VarDataType(right);
  if (type == VEK_FLOAT)
    PushResult(ctx, stack, VarCreateFloat(ctx, -VarGetFloat(right)));
  else
    PushResult(ctx, stack, NumberOfType(ctx, type, 0u - uint32_t(VarGetLong(right)), 0));
  return true;
}

static bool PreStep(CallContext* ctx, ValueStack* stack, Var*, Var* right, int op) {
  if (!AddToVar(ctx, right, op == OP_INC ? 1 : -1)) return false;
  PushResult(ctx, stack, VarCopy(ctx, right));
  return true;
}

struct OperatorRow {
  OperatorHandler Handler;
  uint16_t Rules;
  bool Compound;
};

static const OperatorRow* RowFor(int op) {
  static const OperatorRow assign = {Assign,
                                     OPF_LEFT_UNDEFINED | OPF_LEFT_LVALUE | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY |
                                         OPF_LEFT_STRUCT | OPF_RIGHT_STRUCT,
                                     false};
  static const OperatorRow mulAssign = {Mul, OPF_LEFT_LVALUE, true};
  static const OperatorRow divAssign = {DivMod, OPF_LEFT_LVALUE, true};
  static const OperatorRow modAssign = {DivMod, OPF_LEFT_LVALUE | OPF_NO_FLOAT, true};
  static const OperatorRow addAssign = {AddSub, OPF_LEFT_LVALUE | OPF_LEFT_ARRAY, true};
  static const OperatorRow bitsAssign = {Bits, OPF_LEFT_LVALUE | OPF_NO_FLOAT, true};
  static const OperatorRow bits = {Bits, OPF_DROP | OPF_NO_FLOAT, false};
  static const OperatorRow equality = {
      Compare, OPF_DROP | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY | OPF_LEFT_STRUCT | OPF_RIGHT_STRUCT, false};
  static const OperatorRow order = {Compare, OPF_DROP | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY, false};
  static const OperatorRow add = {AddSub, OPF_DROP | OPF_LEFT_ARRAY | OPF_RIGHT_ARRAY, false};
  static const OperatorRow mul = {Mul, OPF_DROP, false};
  static const OperatorRow div = {DivMod, OPF_DROP, false};
  static const OperatorRow mod = {DivMod, OPF_DROP | OPF_NO_FLOAT, false};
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

static bool CheckOperand(CallContext* ctx, Var* v, uint16_t rules, bool left) {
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

bool ApplyOperator(CallContext* ctx, ValueStack* stack) {
  StackEntry* opEntry = StackAt(stack, 2);
  if (!opEntry) {
    RaiseError(ctx, E1705);
    return false;
  }
  int op = opEntry->Card->Kind;
  const OperatorRow* row = RowFor(op);
  if (!row) {
    RaiseError(ctx, E9202, op, CardKindText(op));
    return false;
  }
  bool unary = CardLevel(op) == 0xD;
  Var* left = nullptr;
  Var* right = StackVar(stack, 1);
  if (!unary) {
    StackEntry* l = StackAt(stack, 3);
    if (!l || l->Card->Kind != CARD_VALUE) {
      RaiseError(ctx, E1705);
      return false;
    }
    left = l->Card->Payload.Value;
    if (!CheckOperand(ctx, left, row->Rules, true)) return false;
  }
  if (!CheckOperand(ctx, right, row->Rules, false)) return false;
  if (!row->Handler(ctx, stack, left, right, op)) return false;
  if (row->Compound) {
    if (!VarAssign(ctx, left, StackVar(stack, 1))) return false;
    StackDrop(stack, 3, 1);
  } else if (row->Rules & OPF_DROP) {
    StackDrop(stack, unary ? 2 : 3, 2);
  }
  return true;
}

bool AddToVar(CallContext* ctx, Var* var, int32_t amount) {
  if (VarDimension(var) == 0) {
    switch (VarDataType(var)) {
      case VEK_BYTE: VarPutByte(var, uint8_t(VarGetByte(var) + amount)); return true;
      case VEK_INT: VarPutLong(var, int32_t(uint32_t(VarGetLong(var)) + uint32_t(amount))); return true;
      case VEK_FLOAT: VarPutFloat(var, VarGetFloat(var) + amount); return true;
      default: break;
    }
  }
  static CodeCard addAssign = {nullptr, OP_ADD_ASSIGN, {nullptr}, 0, nullptr, nullptr, nullptr};
  ValueStack stack = {0, nullptr};
  StackPushVar(ctx, &stack, var, OWN_CARD);
  StackPush(ctx, &stack, &addAssign, OWN_NONE);
  StackPushVar(ctx, &stack, VarCreateLong(ctx, amount), OWN_CARD_AND_VAR);
  bool ok = ApplyOperator(ctx, &stack);
  StackClear(&stack);
  return ok;
}
