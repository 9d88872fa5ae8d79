// compiled.cpp - the executor of the compiled tier and the choice of tier.
//
// Registers live on the machine stack for one call. Numeric scalars take the fast
// paths, computed by the same routines the operators use (ScalarArith, StoreScalar);
// anything else is boxed onto a small value stack and handed to ApplyOperator, the
// index, member and call code of the walker, with the position set first, so results
// and messages are the walker's by construction. A poll point costs a test of the
// host's signal words; the host's poll runs only when one is set, or at an entry
// deeper on the machine stack than any before, where the stack check is made once for
// the whole call. Calls of compiled functions and built-ins build the callee's frame
// from the registers (CallDirect); numeric scalar results come back unboxed.
#include <atomic>
#include <climits>
#include <cmath>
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

namespace {

enum RegTag : uint8_t { R_NONE, R_BYTE, R_INT, R_FLOAT, R_REF, R_OWN, R_FUNCTION };

struct Reg {
  uint8_t Tag = R_NONE;
  uint8_t Held = 0;  // an R_REF member bound by this register (see OWN_BIND)
  union {
    int32_t I;
    double F;
    Var* V;
    FunctionDef* D;
  };
};

// Shared by every engine of the process, which may run on several threads.
std::atomic<bool> Report;  // VEK_TIER_REPORT set: every compilation's outcome goes to standard error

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
  if (n > 0) PlatformWriteStderr(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

inline void Drop(Reg& r) {
  if (r.Tag == R_OWN)
    VarRelease(r.V);
  else if (r.Held)
    VarUnbindRelease(r.V);
  r.Tag = R_NONE;
  r.Held = 0;
}

inline bool IsVar(const Reg& r) { return r.Tag == R_REF || r.Tag == R_OWN; }

// Lets go of a bound member before the register is given another value.
inline void Unhold(Reg& r) {
  if (r.Held) VarUnbindRelease(r.V);
  r.Held = 0;
}

// A plain int: an unboxed one, or a named int scalar read in place.
inline bool IntOf(const Reg& r, int32_t* v) {
  if (r.Tag == R_INT) {
    *v = r.I;
    return true;
  }
  if (r.Tag != R_REF && r.Tag != R_OWN) return false;
  const VarMem* m = r.V->Mem;
  if (m->DataType != VEK_INT || m->Dimension != 0 || (r.V->Flags & VAR_ELEMENT)) return false;
  *v = m->Value.Long;
  return true;
}

// The int operators that need no check: the value, or false.
inline bool IntArith(int op, int32_t x, int32_t y, int32_t* r) {
  uint32_t ux = uint32_t(x), uy = uint32_t(y);
  switch (op) {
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
    case R_OWN: return ScalarRead(r.V, s);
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
    StackPushVar(ctx, stack, r.V, r.Held ? OWN_BIND : OWN_CARD);
  else if (r.Tag == R_OWN)
    StackPushVar(ctx, stack, r.V, OWN_CARD_AND_VAR);
  else
    StackPushVar(ctx, stack, Boxed(ctx, r), OWN_CARD_AND_VAR);
  r.Tag = R_NONE;
  r.Held = 0;
}

// Takes the top entry of a stack into the register, with what the entry owned.
void PopReg(ValueStack* stack, Reg& r) {
  StackEntry* e = StackAt(stack, 1);
  r.V = e->Value;
  r.Tag = e->Ownership == OWN_CARD_AND_VAR ? R_OWN : R_REF;
  r.Held = e->Ownership == OWN_BIND;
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

// The operator at card applied by the walker's dispatcher: left (none for a unary
// operator) and right go onto a stack of their own, the result comes back into left.
bool Slow(CallContext* ctx, Reg* left, Reg& right, CodeCard* card) {
  ValueStack stack;
  if (left) PushReg(ctx, &stack, *left);
  StackPush(ctx, &stack, card, OWN_NONE);
  PushReg(ctx, &stack, right);
  bool ok = ApplyOperator(ctx, &stack);
  if (ok) PopReg(&stack, left ? *left : right);
  StackClear(&stack);
  return ok;
}

// The value of a numeric scalar that is neither an element nor a view, into r.
inline bool PlainScalar(const Var* v, Reg* r) {
  const VarMem* m = v->Mem;
  if (m->Dimension != 0 || (v->Flags & VAR_ELEMENT)) return false;
  switch (m->DataType) {
    case VEK_BYTE:
      r->Tag = R_BYTE;
      r->I = m->Value.Byte;
      return true;
    case VEK_INT:
      r->Tag = R_INT;
      r->I = m->Value.Long;
      return true;
    case VEK_FLOAT:
      r->Tag = R_FLOAT;
      r->F = m->Value.Float;
      return true;
    default: return false;
  }
}

// An unboxed argument becomes a temporary Var as Boxed makes it, from the engine's spare
// scalars when there is one; after the call a temporary that is still a numeric scalar
// of its own goes back there instead of to the pools.
inline Var* BoxArgument(CallContext* ctx, const Reg& r) {
  Engine* eng = ctx->Eng;
  if (!eng->SpareCount) return Boxed(ctx, r);
  Var* v = eng->SpareScalars[--eng->SpareCount];
  VarMem* m = v->Mem;
  m->ElementCnt = 0;
  m->Capacity = 0;
  m->ZeroIndex = 0;
  m->Front = 0;
  m->ZeroTerminated = 0;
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

inline void ArgumentDone(Engine* eng, Reg& r) {
  if (r.Tag != R_OWN) {
    Drop(r);
    return;
  }
  Var* v = r.V;
  VarMem* m = v->Mem;
  if (eng->SpareCount < int(sizeof eng->SpareScalars / sizeof(Var*)) && v->Flags == 0 && !v->IsLiteral &&
      v->Offset == 0 && m->RefCount == 1 && m->Dimension == 0 && m->DataType >= VEK_BYTE && !m->Parents)
    eng->SpareScalars[eng->SpareCount++] = v;
  else
    VarRelease(v);
  r.Tag = R_NONE;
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
  if (poll && !poll(ctx)) {
    SetExitCode(ctx, 0);
    return false;
  }
  return true;
}

inline bool PollQuiet(Engine* eng) {
  return eng->PollWords[0] && eng->PollWordsFor == eng->Callbacks.Poll && !(*eng->PollWords[0] | *eng->PollWords[1]);
}

// Element index of a 1-D numeric array read in place when it is present.
inline bool ReadElement(Var* array, int32_t index, Reg& out) {
  VarMem* m = array->Mem;
  if (m->Dimension != 1 || (array->Flags & VAR_ELEMENT) || m->DataType < VEK_BYTE || !m->Value.Data) return false;
  int64_t at = int64_t(array->Offset) + index - m->ZeroIndex;
  if (at < 0 || at >= int64_t(m->ElementCnt)) return false;
  const uint8_t* p = m->Value.Data + size_t(at) * m->ElementSize;
  Scalar s{};
  s.Type = m->DataType;
  if (s.Type == VEK_FLOAT) {
    memcpy(&s.Real, p, sizeof s.Real);
  } else if (s.Type == VEK_INT) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    s.Whole = uint32_t(v);
  } else {
    s.Whole = *p;
  }
  SetScalar(out, s);
  return true;
}

// The right operand an operator fetches itself: a local (1404 when a parameter was not
// passed) or an int literal.
inline bool Fetch(CallContext* ctx, const Ins& in, Var** locals, Reg* r) {
  if (in.Mode == FETCH_INT) {
    r->Tag = R_INT;
    r->I = in.X.I;
    return true;
  }
  Var* v = locals[in.X.I];
  if (!v) {
    ctx->Position = in.Pos;
    v = LocalVar(ctx, in.X.I);
    if (!v) return false;
  }
  r->Tag = R_REF;
  r->V = v;
  return true;
}

bool CallDirect(FunctionDef* def, CallContext* ctx, Reg* at, int count);

// A function entry calls the host's poll (which also counts the machine stack against
// the memory limit) when a signal word is set or the stack is deeper than at any entry
// that called it; otherwise the entry costs the stack check alone.
inline bool EntryQuiet(Engine* eng, const char* frame) {
  return frame >= eng->EntryPolled && !EngineStackLow() && PollQuiet(eng);
}

bool Entered(CallContext* ctx, const char* frame, bool poll) {
  if (EngineStackLow()) {
    if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
    return false;
  }
  if (!poll) return true;
  if (frame < ctx->Eng->EntryPolled) ctx->Eng->EntryPolled = frame;
  return Polled(ctx);
}

// locals[slot] is the Var of parameter or local slot (parameters negative), null for
// a parameter that was not passed or a local not used yet (LocalVar makes it). A
// numeric scalar the function returns goes unboxed into result when there is one.
bool Execute(FunctionDef* fn, CallContext* ctx, const CompiledCode* code, Reg* regs, Var** locals, Reg* result) {
  Engine* eng = ctx->Eng;
  const Ins* base = code->Code;
  const Ins* ip = base;
  for (;; ip++) {
    const Ins& in = *ip;
    Reg& a = regs[in.A];
    switch (in.Op) {
      case I_ENTRY:
        ctx->Position = in.Pos;
        if (const char* frame = static_cast<const char*>(__builtin_frame_address(0));
            !EntryQuiet(eng, frame) && !Entered(ctx, frame, in.Mode == 0))
          return false;
        break;
      case I_POLL:
        if (!PollQuiet(eng)) {
          ctx->Position = in.Pos;
          if (!Polled(ctx)) return false;
        }
        break;
      case I_INT:
        Drop(a);
        a.Tag = R_INT;
        a.I = in.X.I;
        break;
      case I_BYTE:
        Drop(a);
        a.Tag = R_BYTE;
        a.I = in.X.I;
        break;
      case I_FLOAT:
        Drop(a);
        a.Tag = R_FLOAT;
        a.F = in.X.F;
        break;
      case I_VAR:
        Drop(a);
        a.Tag = R_REF;
        a.V = in.X.V;
        break;
      case I_LOCAL: {
        Var* v = locals[in.X.I];
        if (!v) {
          ctx->Position = in.Pos;
          v = LocalVar(ctx, in.X.I);
          if (!v) return false;
        }
        Drop(a);
        a.Tag = R_REF;
        a.V = v;
        break;
      }
      case I_BINARY: {
        Reg fetched;
        if (in.Mode && !Fetch(ctx, in, locals, &fetched)) return false;
        Reg& b = in.Mode ? fetched : regs[in.B];
        int32_t ix, iy, ir;
        if (IntOf(a, &ix) && IntOf(b, &iy) && IntArith(in.Kind, ix, iy, &ir)) {
          Drop(b);
          Drop(a);
          a.Tag = R_INT;
          a.I = ir;
          break;
        }
        Scalar x, y, r;
        int op = in.Kind;
        ctx->Position = in.Pos;
        if (RegScalar(a, &x) && RegScalar(b, &y) && !(NoFloat(op) && (x.Type == VEK_FLOAT || y.Type == VEK_FLOAT))) {
          if (!ScalarArith(ctx, op, nullptr, x, nullptr, y, &r)) return false;
          Drop(b);
          SetScalar(a, r);
        } else if (!Slow(ctx, &a, b, in.Card)) {
          return false;
        }
        break;
      }
      case I_ASSIGN: {
        Reg fetched;
        if (in.Mode && !Fetch(ctx, in, locals, &fetched)) return false;
        Reg& b = in.Mode ? fetched : regs[in.B];
        int32_t ix, iy;
        if (a.Tag == R_REF && a.V->Flags && IntOf(a, &ix) && IntOf(b, &iy)) {
          a.V->Mem->Value.Long = iy;
          Drop(b);
          break;
        }
        Scalar x, y;
        ctx->Position = in.Pos;
        if (IsVar(a) && a.V->Flags && RegScalar(a, &x) && RegScalar(b, &y)) {
          StoreScalar(a.V, y);
          Drop(b);
        } else if (!Slow(ctx, &a, b, in.Card)) {
          return false;
        }
        break;
      }
      case I_COMPOUND: {
        Reg fetched;
        if (in.Mode && !Fetch(ctx, in, locals, &fetched)) return false;
        Reg& b = in.Mode ? fetched : regs[in.B];
        int op = PlainOp(in.Kind);
        int32_t ix, iy, ir;
        if (a.Tag == R_REF && a.V->Flags && IntOf(a, &ix) && IntOf(b, &iy) && IntArith(op, ix, iy, &ir)) {
          a.V->Mem->Value.Long = ir;
          Drop(b);
          break;
        }
        Scalar x, y, r;
        ctx->Position = in.Pos;
        if (IsVar(a) && a.V->Flags && RegScalar(a, &x) && RegScalar(b, &y) &&
            !(NoFloat(op) && (x.Type == VEK_FLOAT || y.Type == VEK_FLOAT))) {
          if (!ScalarArith(ctx, op, nullptr, x, nullptr, y, &r)) return false;
          StoreScalar(a.V, r);
          Drop(b);
        } else if (!Slow(ctx, &a, b, in.Card)) {
          return false;
        }
        break;
      }
      case I_UNARY: {
        Scalar x, r;
        int op = in.Kind;
        ctx->Position = in.Pos;
        if (op == OP_INC || op == OP_DEC) {
          if (IsVar(a) && a.V->Flags && RegScalar(a, &x)) {
            if (!AddToVar(ctx, a.V, op == OP_INC ? 1 : -1) || !ScalarRead(a.V, &r)) return false;
            SetScalar(a, r);
            break;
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
          break;
        }
        if (!Slow(ctx, nullptr, a, in.Card)) return false;
        break;
      }
      case I_POSTFIX: {
        Scalar x;
        ctx->Position = in.Pos;
        int amount = in.Kind == OP_INC ? 1 : -1;
        int32_t ix;
        if (a.Tag == R_REF && a.V->Flags && IntOf(a, &ix)) {
          a.V->Mem->Value.Long = int32_t(uint32_t(ix) + uint32_t(amount));
          Unhold(a);
          a.Tag = R_INT;
          a.I = ix;
          break;
        }
        if (!IsVar(a) || VarIsTemporary(a.V)) {
          RaiseError(ctx, E1704);
          return false;
        }
        if (RegScalar(a, &x)) {
          if (!AddToVar(ctx, a.V, amount)) return false;
          SetScalar(a, x);
          break;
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
        break;
      }
      case I_INDEX: {
        Reg& b = regs[in.B];
        int32_t index;
        ctx->Position = in.Pos;
        switch (b.Tag) {
          case R_INT:
          case R_BYTE: index = b.I; break;
          case R_FLOAT: index = VarFloatToLong(b.F); break;
          default:
            if (VarDataType(b.V) == VEK_UNKNOWN || VarDimension(b.V) != 0) {
              RaiseErrorOnce(ctx, E1502);
              return false;
            }
            index = VarGetLong(b.V);
            break;
        }
        Drop(b);
        if (!IsVar(a)) {
          RaiseError(ctx, E1601);
          return false;
        }
        Var* array = a.V;
        if (in.Mode && ReadElement(array, index, a)) break;  // SetScalar let go of the array
        Var* element = ElementOf(ctx, array, index);
        if (!element) return false;
        Drop(a);
        a.Tag = R_OWN;
        a.V = element;
        break;
      }
      case I_MEMBER: {
        ctx->Position = in.Pos;
        if (!IsVar(a)) {
          Var* v = Boxed(ctx, a);
          a.Tag = R_OWN;
          a.V = v;
        }
        bool bound = false;
        Var* member = MemberSelect(ctx, a.V, in.Card, &bound);
        if (!member) return false;
        if (bound)
          VarBind(member);
        else
          member = VarCopy(ctx, member);
        Drop(a);
        a.Tag = bound ? R_REF : R_OWN;
        a.Held = bound;
        a.V = member;
        break;
      }
      case I_RESOLVE: {
        ctx->Position = in.Pos;
        // The call card's handle is the cache: a live definition is taken at once.
        FunctionDef* def =
            in.Card->Kind == CARD_CALL_FUNC ? FunctionFromHandle(ctx, CardCallHandle(eng->Cards, in.Card)) : nullptr;
        if (!def && !(def = ResolveCall(fn, ctx, in.Card))) return false;
        Drop(a);
        a.Tag = R_FUNCTION;
        a.D = def;
        break;
      }
      case I_ARG:
        if (a.Tag == R_REF) {
          if (in.Mode || VarIsTemporary(a.V)) {
            Var* copy = ArgumentCopy(ctx, a.V);
            Unhold(a);
            a.V = copy;
            a.Tag = R_OWN;
          }
        } else if (a.Tag == R_OWN && in.Mode && !VarIsTemporary(a.V)) {
          Var* copy = ArgumentCopy(ctx, a.V);
          Drop(a);
          a.Tag = R_OWN;
          a.V = copy;
        }
        break;
      case I_CALL: {
        FunctionDef* def = a.D;
        int count = in.X.I;
        ctx->Position = in.Pos;
        if (def->Approved && (def->Compiled || !def->IsScript)) {
          if (!CallDirect(def, ctx, &a, count)) return false;
          break;
        }
        ValueStack args;
        for (int i = 1; i <= count; i++) PushReg(ctx, &args, regs[in.A + i]);
        bool value = CallFunction(def, ctx, &args, count);
        if (value) {
          PopReg(&args, a);
        } else {
          a.Tag = R_OWN;
          a.V = VarCreate(ctx, VEK_UNKNOWN, 0);
        }
        StackClear(&args);
        if (ctx->State != RUN_OK) return false;
        break;
      }
      case I_JUMP_FALSE:
      case I_JUMP_TRUE: {
        bool truth;
        if (!Truth(ctx, a, in.Pos, &truth)) return false;
        if (truth == (in.Op == I_JUMP_TRUE)) ip = base + in.Jump - 1;
        break;
      }
      case I_TRUTH: {
        bool truth;
        if (!Truth(ctx, a, in.Pos, &truth)) return false;
        a.Tag = R_INT;
        a.I = truth ? 1 : 0;
        break;
      }
      case I_SET_INT:
        Drop(a);
        a.Tag = R_INT;
        a.I = in.X.I;
        break;
      case I_DROP: Drop(a); break;
      case I_CHECK:
        if (ctx->State != RUN_OK) return false;
        break;
      case I_JUMP: ip = base + in.Jump - 1; break;
      case I_RETURN: {
        ctx->Position = in.Pos;
        if (!IsVar(a)) {
          if (result) {
            *result = a;
            a.Tag = R_NONE;
            return true;
          }
          ReturnVar(ctx, Boxed(ctx, a), RETURN_NEW);
        } else if (a.V->IsLiteral) {
          Var* copy = VarCreate(ctx, VEK_UNKNOWN, 0);
          VarCopyString(ctx, copy, a.V);
          ReturnVar(ctx, copy, RETURN_NEW);
        } else {
          // The copy of a plain numeric scalar is that number: it is handed back as one.
          if (result && PlainScalar(a.V, result)) return true;
          if (!VarIsDefined(ctx, a.V)) return false;
          if (a.Tag == R_OWN && VarIsTemporary(a.V)) {
            a.Tag = R_NONE;
            ReturnVar(ctx, a.V, RETURN_NEW);
          } else {
            ReturnVar(ctx, a.V, RETURN_COPY);
          }
        }
        return true;
      }
      case I_RETURN_NONE: return true;
      case I_END: return true;
      case I_SWITCH:
        if (a.Tag == R_BYTE || a.Tag == R_FLOAT) {
          // Compared as the walker compares its value: as a Var.
          Var* v = Boxed(ctx, a);
          a.Tag = R_OWN;
          a.V = v;
        } else if (IsVar(a)) {
          ctx->Position = in.Pos;
          if (!VarIsDefined(ctx, a.V)) return false;
        }
        break;
      case I_CASE: {
        Reg& b = regs[in.B];
        int32_t x, y;
        bool equal;
        if (IntOf(a, &x) && IntOf(b, &y)) {
          equal = x == y;
        } else {
          ctx->Position = in.Pos;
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
        if (!equal) ip = base + in.Jump - 1;
        break;
      }
      case I_CALL_VALUE: {
        ctx->Position = in.Pos;
        Var* v = IsVar(a) ? a.V : nullptr;
        FunctionDef* def = v ? ResolveCallValue(fn, ctx, v) : nullptr;
        if (!v) RaiseErrorOnce(ctx, E1511);
        if (!def) return false;
        Drop(a);
        a.Tag = R_FUNCTION;
        a.D = def;
        break;
      }
      case I_INIT: {
        ctx->Position = in.Pos;
        if (EngineStackLow()) {
          if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
          return false;
        }
        int type = VEK_UNKNOWN, dimension = 0;
        if (in.Mode) {
          Var* parent = regs[in.B].V;
          type = VarDataType(parent);
          dimension = VarDimension(parent) > 0 ? VarDimension(parent) - 1 : 0;
        }
        Var* array = VarCreate(ctx, type, dimension);
        Drop(a);
        a.Tag = R_OWN;
        a.V = array;
        break;
      }
      case I_ELEMENT: {
        // As BuildArrayInit stores an element: the first one types an untyped array, a
        // string literal is copied so that the array never shares the code's storage.
        Reg& b = regs[in.B];
        ctx->Position = in.Pos;
        if (!IsVar(b)) {
          Var* v = Boxed(ctx, b);
          b.Tag = R_OWN;
          b.V = v;
        }
        Var* array = a.V;
        Var* element = b.V;
        bool ok = true;
        if (in.X.I == 0 && VarDataType(array) == VEK_UNKNOWN &&
            (!VarIsDefined(ctx, element) ||
             !VarSetTypeDim(ctx, array, VarDataType(element), VarDimension(element) + 1)))
          ok = false;
        if (ok && VarDimension(element) + 1 != VarDimension(array) &&
            !(VarIsNull(ctx, element) && VarDimension(array) != 0)) {
          RaiseErrorOnce(ctx, E1611);
          ok = false;
        }
        if (ok) {
          Var* slot = VarCreateElement(ctx, array, in.X.I);
          if (element->IsLiteral)
            VarCopyString(ctx, slot, element);
          else
            ok = VarAssign(ctx, slot, element);
          VarRelease(slot);
        }
        Drop(b);
        if (!ok || ctx->State != RUN_OK) return false;
        break;
      }
      case I_NO_LABEL:
        ctx->Position = in.Pos;
        RaiseErrorOnce(ctx, E1405, in.Card->Payload.Name);
        return false;
    }
  }
}

// Registers for one run of code in ctx, whose frame the caller has set up.
void RunCode(FunctionDef* fn, CallContext* ctx, const CompiledCode* code, Reg* result) {
  Reg* regs = static_cast<Reg*>(__builtin_alloca(sizeof(Reg) * size_t(code->Registers)));
  for (int i = 0; i < code->Registers; i++) {
    regs[i].Tag = R_NONE;
    regs[i].Held = 0;
  }
  Execute(fn, ctx, code, regs, ctx->Frame, result);
  for (int i = 0; i < code->Registers; i++)
    if (regs[i].Tag == R_OWN || regs[i].Held) Drop(regs[i]);
}

// A call of def (compiled, or a built-in) without the value stack: the count arguments
// in at[1]... become the frame's parameter slots, bound as CallFunction binds them and
// boxed as the stack would box them; the result goes into at[0], unboxed when the
// function returns a numeric scalar.
bool CallDirect(FunctionDef* def, CallContext* ctx, Reg* at, int count) {
  Engine* eng = ctx->Eng;
  const CompiledCode* code = def->Compiled;
  int params = count, locals = 0;
  if (code) {
    if (code->Parameters > params) params = code->Parameters;
    locals = def->NameCount - def->DeclaredParams;
  }
  SlotMark mark;
  Var** frame = SlotTake(eng, size_t(params + locals), &mark) + params;
  for (int i = 0; i < count; i++) {
    Reg& r = at[1 + i];
    if (!IsVar(r)) {
      r.V = BoxArgument(ctx, r);
      r.Tag = R_OWN;
    }
    VarBind(r.V);
    frame[-1 - i] = r.V;
  }
  for (int j = count; j < params; j++) frame[-1 - j] = nullptr;
  for (int k = 0; k < locals; k++) frame[k] = nullptr;
  CallContext callee;
  ContextInit(&callee, ctx, def, frame, count, 0);
  def->Running++;
  Reg result;
  result.Tag = R_NONE;
  if (code) {
    RunCode(def, &callee, code, &result);
  } else {
    const BuiltinEntry* b = def->Entry;
    if (count < b->MinArgs || (b->MaxArgs != -1 && count > b->MaxArgs)) {
      RaiseErrorOnce(&callee, E5001, count, def->Name);
    } else {
      callee.LibraryData = def->LibraryData;
      callee.NumberWanted = true;
      b->Handler(&callee);
      if (callee.NumberType == VEK_INT) {
        result.Tag = R_INT;
        result.I = callee.Number.Long;
      } else if (callee.NumberType == VEK_FLOAT) {
        result.Tag = R_FLOAT;
        result.F = callee.Number.Float;
      }
    }
  }
  CallOutcome(ctx, &callee);
  LocalsRelease(frame, locals);
  for (int i = 1; i <= count; i++) VarUnbind(at[i].V);
  SlotGive(eng, mark);
  Reg& a = at[0];
  if (callee.ReturnVar) {
    a.Tag = callee.ReturnMode == RETURN_REFERENCE ? R_REF : R_OWN;
    a.V = callee.ReturnVar;
  } else if (result.Tag != R_NONE) {
    a = result;
  } else {
    a.Tag = R_OWN;
    a.V = VarCreate(ctx, VEK_UNKNOWN, 0);
  }
  ContextEnd(&callee);
  FunctionCallEnds(eng, def);
  for (int i = 1; i <= count; i++) ArgumentDone(eng, at[i]);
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

CompiledCode* CompiledForm(FunctionDef* fn, CallContext* ctx) {
  if (!fn->CompileTried) {
    fn->CompileTried = true;
    const char* reason = nullptr;
    const void* where = nullptr;
    fn->Compiled = CompileFunction(ctx, fn, &reason, &where);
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

void RunCompiled(FunctionDef* fn, CallContext* ctx, const CompiledCode* code) { RunCode(fn, ctx, code, nullptr); }
