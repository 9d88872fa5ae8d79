// expression.cpp - the expression evaluator: precedence climbing straight from the
// card chain onto a ValueStack.
//
// Operands and operator cards are pushed on the stack, and an operator is applied as
// soon as the operator to its right binds no tighter. The same routine walks an
// expression without effects (skip mode), pushing undefined placeholders where values
// would have been, so that statements that are not taken can be passed card by card.
// Call arguments, groupings, indexes and the branches of "?" use stacks of their own
// on the machine stack; entries and value cards come from the engine's pools.
#include <cstring>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/value.h"

static inline CodeCard* Significant(CodeCard* c) {
  while (c && c->Kind <= 3) c = c->Next;
  return c;
}

static inline int Kind(CodeCard* c) { return c ? c->Kind : 0; }

static bool StackLow(CallContext* ctx) {
  if (!EngineStackLow()) return false;
  if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
  return true;
}

// What a call that gives no value leaves where its value would be.
static void PushUndefined(const Walk& w) {
  StackPushVar(w.Ctx, w.Stack, VarCreate(w.Ctx, VEK_UNKNOWN, 0), OWN_CARD_AND_VAR);
}

// Skip mode leaves the engine's undefined placeholder where a value would be, so the
// stack keeps its shape without making a Var for every operand walked over.
static void Skipped(const Walk& w, int drop) {
  if (drop) StackDrop(w.Stack, drop, 1);
  StackPushVar(w.Ctx, w.Stack, w.Ctx->Eng->Placeholder, OWN_CARD);
}

static void ReplaceTop(const Walk& w, Var* v) {
  StackDrop(w.Stack, 1, 1);
  StackPushVar(w.Ctx, w.Stack, v, OWN_CARD_AND_VAR);
}

// The operator waiting to the left of the operand on top (0 when there is none).
static int WaitingLevel(ValueStack* stack) {
  if (stack->Count < 2) return 0;
  return CardLevel(StackAt(stack, 2)->Card->Kind);
}

static bool WaitingIsAssign(ValueStack* stack) {
  return stack->Count >= 2 && StackAt(stack, 2)->Card->Kind == OP_ASSIGN;
}

// Whether the card after a lone operand ends the right operand of operator op: the
// nested evaluation would stop there at once.
static inline bool SimpleOperandEnds(CodeCard* next, int op) {
  int kind = Kind(next);
  return CardLevel(kind) <= CardLevel(op) && !(kind == OP_ASSIGN && op == OP_ASSIGN);
}

static FunctionTable* CallTable(FunctionDef* fn, CallContext* ctx) {
  return fn && fn->Table ? fn->Table : ctx->Functions;
}

// One argument from *c on the stack one, which it leaves after the argument; false
// when the argument gives no value.
static bool Argument(const Walk& w, CodeCard** c, CodeCard* close, ValueStack* one) {
  CodeCard* a = *c;
  CodeCard* after = (Kind(a) == CARD_LOCAL || Kind(a) == CARD_VALUE) ? Significant(a->Next) : nullptr;
  if (after && (after == close || Kind(after) == CARD_ARG_COMMA)) {
    // A lone variable or literal: what the evaluation would push, without it.
    w.Ctx->Position = a;
    if (a->Kind == CARD_VALUE) {
      StackPush(w.Ctx, one, a, OWN_NONE);
    } else {
      Var* v = LocalVar(w.Ctx, a->Payload.Local);
      if (v) StackPushVar(w.Ctx, one, v, OWN_CARD);
    }
    *c = after;
    return one->Count == 1;
  }
  bool produced = false;
  bool ok = Evaluate(w.On(one, true), c, close, EVAL_COMMA, &produced);
  *c = Significant(*c);
  return ok && produced;
}

// Hands the argument on one over to args: named variables and elements by reference,
// values written with a leading "=" and temporaries as copies, but a literal as it is
// when the callee only reads it (readOnly).
static void PassArgument(CallContext* ctx, ValueStack* one, ValueStack* args, bool byValue, bool readOnly) {
  Var* v = StackVar(one, 1);
  if (v->IsLiteral && readOnly && !byValue) {
    StackMoveTop(one, args);
    StackClear(one);
  } else if (VarIsTemporary(v) && StackAt(one, 1)->Ownership == OWN_CARD_AND_VAR) {
    // A temporary the argument's own stack owns is seen by nobody else: handing it
    // over is the same as handing over a copy of it.
    StackMoveTop(one, args);
  } else if (byValue || VarIsTemporary(v) || v->IsLiteral) {
    Var* copy;
    if (VarDataType(v) == VEK_UNKNOWN)
      copy = VarCreate(ctx, VEK_UNKNOWN, 0);
    else if (v->IsLiteral) {
      copy = VarCreate(ctx, VEK_UNKNOWN, 0);
      VarCopyString(ctx, copy, v);
    } else
      copy = VarCopy(ctx, v);
    StackPushVar(ctx, args, copy, OWN_CARD_AND_VAR);
    StackClear(one);
  } else {
    StackMoveTop(one, args);
    StackClear(one);
  }
}

// Evaluates the arguments between callCard and its partner, each on a stack of its
// own, and calls def, whose value goes on w.Stack.
static bool EvaluateArguments(const Walk& w, CodeCard* callCard, FunctionDef* def) {
  ValueStack args;
  CodeCard* close = callCard->Pair;
  CodeCard* c = Significant(callCard->Next);
  int n = 0;
  if (c != close) {
    for (;;) {
      n++;
      bool byValue = Kind(c) == OP_ASSIGN;
      if (byValue) c = Significant(c->Next);
      ValueStack one;
      if (!Argument(w, &c, close, &one) || (c != close && Kind(c) != CARD_ARG_COMMA)) {
        StackClear(&one);
        StackClear(&args);
        RaiseErrorOnce(w.Ctx, E1501, n);
        return false;
      }
      PassArgument(w.Ctx, &one, &args, byValue, BuiltinReadsOnly(def, n - 1));
      if (c == close) break;
      c = Significant(c->Next);
    }
  }
  bool value = CallFunction(def, w.Ctx, &args, n);
  if (value) StackMoveTop(&args, w.Stack);
  StackClear(&args);
  return value;
}

FunctionDef* ResolveCall(FunctionDef* fn, CallContext* ctx, CodeCard* card) {
  if (card->Kind == CARD_CALL_FUNC) {
    FunctionDef* def = FunctionFromHandle(ctx, CardCallHandle(ctx->Eng->Cards, card));
    if (def) return def;
  }
  FunctionDef* def = FunctionFindIn(ctx, CallTable(fn, ctx), CardCallName(ctx->Eng->Cards, card), true);
  if (!def) return nullptr;
  card->Kind = CARD_CALL_FUNC;
  CardSetCallHandle(ctx->Eng->Cards, card, FunctionHandle(ctx, def));
  return def;
}

FunctionDef* ResolveCallValue(FunctionDef* fn, CallContext* ctx, Var* v) {
  if (VarDataType(v) != VEK_BYTE || VarDimension(v) != 1) {
    RaiseErrorOnce(ctx, E1511);
    return nullptr;
  }
  VarMarkString(v);
  int32_t count = 0;
  const uint8_t* bytes = VarSpan(ctx, v, &count);
  char small[128];
  size_t len = bytes ? strnlen(reinterpret_cast<const char*>(bytes), size_t(count)) : 0;
  char* name = len < sizeof small ? small : static_cast<char*>(MemAlloc(len + 1));
  if (len) memcpy(name, bytes, len);
  name[len] = 0;
  FunctionDef* def = FunctionFindIn(ctx, CallTable(fn, ctx), name, true);
  if (name != small) MemFree(name);
  return def;
}

static bool CallThroughValue(const Walk& w, CodeCard* card) {
  FunctionDef* def = ResolveCallValue(w.Fn, w.Ctx, StackVar(w.Stack, 1));
  if (!def) return false;
  StackDrop(w.Stack, 1, 1);
  if (!EvaluateArguments(w, card, def)) PushUndefined(w);
  return w.Ctx->State == RUN_OK;
}

bool StoreInitializerElement(CallContext* ctx, Var* array, int32_t index, Var* element) {
  if (index == 0 && VarDataType(array) == VEK_UNKNOWN &&
      (!VarIsDefined(ctx, element) || !VarSetTypeDim(ctx, array, VarDataType(element), VarDimension(element) + 1)))
    return false;
  if (VarDimension(element) + 1 != VarDimension(array) && !(VarIsNull(ctx, element) && VarDimension(array) != 0)) {
    RaiseErrorOnce(ctx, E1611);
    return false;
  }
  Var* slot = VarCreateElement(ctx, array, index);
  bool ok = true;
  if (element->IsLiteral)
    VarCopyString(ctx, slot, element);
  else
    ok = VarAssign(ctx, slot, element);
  VarRelease(slot);
  return ok;
}

Var* ElementOf(CallContext* ctx, Var* array, int32_t index) {
  if (VarDataType(array) != VEK_UNKNOWN && VarDimension(array) == 0) {
    RaiseError(ctx, E1601);
    return nullptr;
  }
  // An index far outside an array makes the new elements in pieces with the poll
  // between, so a break stops a growth of gigabytes at once.
  if (!VarGrowPolled(ctx, array, index)) return nullptr;
  Var* element = VarCreateElement(ctx, array, index);
  if (element && VarIsTemporary(array)) {
    Var* copy = VarCopy(ctx, element);
    VarRelease(element);
    element = copy;
  }
  return element;
}

static bool Index(const Walk& w, CodeCard* open) {
  ValueStack sub;
  CodeCard* c = Significant(open->Next);
  bool produced = false;
  bool ok = Evaluate(w.On(&sub, true), &c, open->Pair, EVAL_COMMA, &produced);
  Var* iv = produced ? StackVar(&sub, 1) : nullptr;
  if (!ok || !iv || VarDataType(iv) == VEK_UNKNOWN || VarDimension(iv) != 0) {
    StackClear(&sub);
    RaiseErrorOnce(w.Ctx, E1502);
    return false;
  }
  int32_t index = VarGetLong(iv);
  StackClear(&sub);
  Var* element = ElementOf(w.Ctx, StackVar(w.Stack, 1), index);
  if (!element) return false;
  ReplaceTop(w, element);
  return true;
}

Var* MemberSelect(CallContext* ctx, Var* v, CodeCard* card, bool* bound) {
  const char* name = card->Payload.Name;
  if (!name || !name[0]) {
    RaiseErrorOnce(ctx, E1602);
    return nullptr;
  }
  unsigned d = card->Kind == OP_ARROW ? 1 : 0;
  *bound = !VarIsTemporary(v);
  if (VarDataType(v) == VEK_UNKNOWN) {
    if (!VarSetTypeDim(ctx, v, VEK_STRUCT, int(d))) return nullptr;
  } else if (VarDataType(v) != VEK_STRUCT || unsigned(VarDimension(v)) != d) {
    RaiseErrorOnce(ctx, E1603, d);
    return nullptr;
  }
  Var* holder = d ? VarCreateElement(ctx, v, 0) : v;
  Var* member = MemberFind(ctx, VarMembers(ctx, holder), name, true, VEK_UNKNOWN, 0);
  if (holder != v) VarRelease(holder);
  return member;
}

static bool MemberAccess(const Walk& w, CodeCard* card) {
  bool bound = false;
  Var* member = MemberSelect(w.Ctx, StackVar(w.Stack, 1), card, &bound);
  if (!member) return false;
  if (bound) {
    VarBind(member);
    StackDrop(w.Stack, 1, 1);
    StackPushVar(w.Ctx, w.Stack, member, OWN_BIND);
  } else {
    ReplaceTop(w, VarCopy(w.Ctx, member));
  }
  return true;
}

static bool Postfix(const Walk& w, int op) {
  CallContext* ctx = w.Ctx;
  Var* v = StackVar(w.Stack, 1);
  if (VarIsTemporary(v)) {
    RaiseError(ctx, E1704);
    return false;
  }
  if (!VarIsDefined(ctx, v)) return false;
  Var* old = VarCopy(ctx, v);
  if (!AddToVar(ctx, v, op == OP_INC ? 1 : -1)) {
    VarRelease(old);
    return false;
  }
  ReplaceTop(w, old);
  return true;
}

static Var* BuildArrayInit(const Walk& w, CodeCard* open, int type, int dimension);

// One element of an initializer of array from *c, a nested initializer or an
// expression, pushed on sub; *c is left after it. Null after a failure.
static Var* InitializerElement(const Walk& w, CodeCard** c, CodeCard* close, Var* array, ValueStack* sub) {
  CodeCard* e = *c;
  if (Kind(e) == CARD_BLOCK_OPEN) {
    int dim = VarDimension(array);
    Var* element = BuildArrayInit(w, e, VarDataType(array), dim > 0 ? dim - 1 : 0);
    if (!element) return nullptr;
    StackPushVar(w.Ctx, sub, element, OWN_CARD_AND_VAR);
    *c = Significant(e->Pair->Next);
    return element;
  }
  bool produced = false;
  if (!Evaluate(w.On(sub, true), c, close, 0, &produced) || !produced) {
    StackClear(sub);
    RaiseErrorOnce(w.Ctx, E1509);
    return nullptr;
  }
  *c = Significant(*c);
  return StackVar(sub, 1);
}

// The array an initializer between open and its partner makes.
static Var* BuildArrayInit(const Walk& w, CodeCard* open, int type, int dimension) {
  CallContext* ctx = w.Ctx;
  if (StackLow(ctx)) return nullptr;
  Var* array = VarCreate(ctx, type, dimension);
  CodeCard* close = open->Pair;
  CodeCard* c = Significant(open->Next);
  if (c == close) {
    RaiseErrorOnce(ctx, E1504);
    VarRelease(array);
    return nullptr;
  }
  for (int32_t index = 0;; index++) {
    ValueStack sub;
    Var* element = InitializerElement(w, &c, close, array, &sub);
    if (!element) {
      VarRelease(array);
      return nullptr;
    }
    bool ok = StoreInitializerElement(ctx, array, index, element);
    StackClear(&sub);
    if (!ok || ctx->State != RUN_OK) {
      VarRelease(array);
      return nullptr;
    }
    if (c == close) break;
    if (Kind(c) != CARD_COMMA) {
      RaiseErrorOnce(ctx, E1106);
      VarRelease(array);
      return nullptr;
    }
    c = Significant(c->Next);
    if (c == close) break;
  }
  return array;
}

// "(" with the expression up to its partner, on a stack of its own.
static bool Grouping(const Walk& w, CodeCard** slot) {
  CodeCard* c = *slot;
  ValueStack sub;
  CodeCard* inner = Significant(c->Next);
  bool produced = false;
  bool ok = Evaluate(w.On(&sub, w.Execute), &inner, c->Pair, EVAL_COMMA, &produced);
  if (!ok || Significant(inner) != c->Pair || !produced) {
    StackClear(&sub);
    if (w.Ctx->State == RUN_OK) RaiseErrorOnce(w.Ctx, E1505);
    return false;
  }
  StackMoveTop(&sub, w.Stack);
  StackClear(&sub);
  *slot = c->Pair->Next;
  return true;
}

// A call by name with its arguments.
static bool CallOperand(const Walk& w, CodeCard** slot) {
  CodeCard* c = *slot;
  if (w.Execute) {
    FunctionDef* def = ResolveCall(w.Fn, w.Ctx, c);
    if (!def) return false;
    if (!EvaluateArguments(w, c, def)) PushUndefined(w);
    if (w.Ctx->State != RUN_OK) return false;
    w.Ctx->Position = c;
  } else {
    Skipped(w, 0);
  }
  *slot = c->Pair->Next;
  return true;
}

// A prefix operator with its operand, which binds tighter than any binary operator.
static bool Unary(const Walk& w, CodeCard** slot, CodeCard* stop) {
  CodeCard* c = *slot;
  StackPush(w.Ctx, w.Stack, c, OWN_NONE);
  CodeCard* next = Significant(c->Next);
  *slot = next;
  bool produced = false;
  if (!next || !Evaluate(w, slot, stop, 0, &produced) || !produced) {
    RaiseErrorOnce(w.Ctx, E1506, CardKindText(Kind(next)));
    return false;
  }
  if (!w.Execute) {
    Skipped(w, 2);
    return true;
  }
  w.Ctx->Position = c;
  return ApplyOperator(w.Ctx, w.Stack);
}

// Takes one operand at *slot (step 2 of an evaluation); gives false on failure and
// sets *consumed when an operand was taken.
static bool Operand(const Walk& w, CodeCard** slot, CodeCard* stop, bool* consumed) {
  CodeCard* c = *slot;
  w.Ctx->Position = c;
  switch (c->Kind) {
    case CARD_VALUE:
      if (w.Execute)
        StackPush(w.Ctx, w.Stack, c, OWN_NONE);
      else
        Skipped(w, 0);
      *slot = c->Next;
      break;
    case CARD_LOCAL:
      if (w.Execute) {
        Var* v = LocalVar(w.Ctx, c->Payload.Local);
        if (!v) return false;
        StackPushVar(w.Ctx, w.Stack, v, OWN_CARD);
      } else {
        Skipped(w, 0);
      }
      *slot = c->Next;
      break;
    case CARD_GROUP_OPEN:
      if (!Grouping(w, slot)) return false;
      break;
    case CARD_CALL_NAME:
    case CARD_CALL_FUNC:
      if (!CallOperand(w, slot)) return false;
      break;
    case OP_NOT:
    case OP_COMPL:
    case OP_PLUS:
    case OP_NEG:
    case OP_INC:
    case OP_DEC:
      if (!Unary(w, slot, stop)) return false;
      break;
    default: return true;
  }
  *consumed = true;
  return true;
}

// "?" with its two branches, each on a stack of its own; *c is left after the second.
static bool Conditional(const Walk& w, CodeCard** c) {
  CallContext* ctx = w.Ctx;
  bool truth = false;
  if (w.Execute && !VarToBool(ctx, StackVar(w.Stack, 1), &truth)) return false;
  StackDrop(w.Stack, 1, 1);
  ValueStack first, second;
  CodeCard* b = Significant((*c)->Next);
  bool p1 = false, p2 = false;
  bool ok1 = Evaluate(w.On(&first, w.Execute && truth), &b, nullptr, EVAL_COMMA, &p1);
  b = Significant(b);
  if (ok1 && p1 && Kind(b) != CARD_COND_COLON) {
    StackClear(&first);
    RaiseErrorOnce(ctx, E1203);
    return false;
  }
  bool ok2 = false;
  if (ok1 && p1) {
    b = Significant(b->Next);
    ok2 = Evaluate(w.On(&second, w.Execute && !truth), &b, nullptr, EVAL_COMMA, &p2);
  }
  if (!ok1 || !p1 || !ok2 || !p2) {
    StackClear(&first);
    StackClear(&second);
    RaiseErrorOnce(ctx, E1507);
    return false;
  }
  StackMoveTop(w.Execute && !truth ? &second : &first, w.Stack);
  StackClear(&first);
  StackClear(&second);
  *c = Significant(b);
  return true;
}

// "&&" and "||": the right side runs only when the left one does not decide.
static bool Logical(const Walk& w, CodeCard** c) {
  Walk spare;
  CallContext* ctx = w.Ctx;
  int kind = (*c)->Kind;
  bool truth = false;
  if (w.Execute && !VarToBool(ctx, StackVar(w.Stack, 1), &truth)) return false;
  bool runRight = w.Execute && (kind == OP_LAND ? truth : !truth);
  StackPush(ctx, w.Stack, *c, OWN_NONE);
  CodeCard* r = Significant((*c)->Next);
  bool p = false;
  if (!Evaluate(w.In(runRight, &spare), &r, nullptr, EVAL_COMMA, &p) || !p) {
    RaiseErrorOnce(ctx, E1508);
    return false;
  }
  if (runRight && !VarToBool(ctx, StackVar(w.Stack, 1), &truth)) return false;
  StackDrop(w.Stack, 3, 1);
  StackPushVar(ctx, w.Stack, VarCreateLong(ctx, w.Execute && truth ? 1 : 0), OWN_CARD_AND_VAR);
  *c = Significant(r);
  return true;
}

// The operators of level 0xE on the value on top: index, call through a value, member.
static bool Selector(const Walk& w, CodeCard** c) {
  CodeCard* card = *c;
  bool ok = true;
  if (card->Kind == OP_INDEX) {
    ok = !w.Execute || Index(w, card);
    *c = Significant(card->Pair->Next);
  } else if (card->Kind == OP_CALL_VALUE) {
    if (w.Execute)
      ok = CallThroughValue(w, card);
    else
      Skipped(w, 1);
    *c = Significant(card->Pair->Next);
  } else {
    if (w.Execute)
      ok = MemberAccess(w, card);
    else
      Skipped(w, 1);
    *c = Significant(card->Next);
  }
  return ok;
}

// Postfix "++" and "--" on the value on top.
static bool Step(const Walk& w, CodeCard** c) {
  if (w.Execute) {
    if (!Postfix(w, (*c)->Kind)) return false;
  } else {
    Skipped(w, 1);
  }
  *c = Significant((*c)->Next);
  return true;
}

// A lone variable or literal: the Var the nested evaluation would push (null after
// 1404).
static Var* LoneOperand(const Walk& w, CodeCard* r) {
  w.Ctx->Position = r;
  return r->Kind == CARD_VALUE ? r->Payload.Value : LocalVar(w.Ctx, r->Payload.Local);
}

// The right operand of the operator just pushed, from r: an array initializer, a lone
// operand, or an evaluation up to stop; *c is left after it.
static bool RightOperand(const Walk& w, CodeCard** c, CodeCard* stop, CodeCard* r, bool lone) {
  CallContext* ctx = w.Ctx;
  if ((*c)->Kind == OP_ASSIGN && Kind(r) == CARD_BLOCK_OPEN) {
    if (w.Execute) {
      Var* array = BuildArrayInit(w, r, VEK_UNKNOWN, 0);
      if (!array) return false;
      StackPushVar(ctx, w.Stack, array, OWN_CARD_AND_VAR);
    } else {
      Skipped(w, 0);
    }
    *c = Significant(r->Pair->Next);
  } else if (lone) {
    // What the nested evaluation of a lone operand would do, without it.
    Var* v = LoneOperand(w, r);
    if (!v) return false;
    if (r->Kind == CARD_VALUE)
      StackPush(ctx, w.Stack, r, OWN_NONE);
    else
      StackPushVar(ctx, w.Stack, v, OWN_CARD);
    *c = Significant(r->Next);
  } else {
    bool p = false;
    if (!Evaluate(w, &r, stop, EVAL_COMMA, &p) || !p) {
      RaiseErrorOnce(ctx, E1504);
      return false;
    }
    *c = Significant(r);
  }
  return true;
}

// A binary or assignment operator with its right operand.
static bool Binary(const Walk& w, CodeCard** c, CodeCard* stop) {
  CodeCard* op = *c;
  int kind = op->Kind;
  CodeCard* r = Significant(op->Next);
  bool lone = w.Execute && r != stop && (Kind(r) == CARD_VALUE || Kind(r) == CARD_LOCAL) &&
              SimpleOperandEnds(Significant(r->Next), kind);
  if (lone && kind != OP_ASSIGN) {
    // Numeric scalars on both sides of an arithmetic operator: computed at once,
    // without putting the operator and its right operand on the stack.
    Var* right = LoneOperand(w, r);
    if (!right) return false;
    int direct = ApplyDirect(w.Ctx, w.Stack, kind, right);
    if (direct == 0) return false;
    if (direct == 1) {
      *c = Significant(r->Next);
      return true;
    }
  }
  StackPush(w.Ctx, w.Stack, op, OWN_NONE);
  if (!RightOperand(w, c, stop, r, lone)) return false;
  if (!w.Execute) {
    Skipped(w, 3);
    return true;
  }
  return ApplyOperator(w.Ctx, w.Stack);
}

// The operator loop: applies every operator binding tighter than the one waiting to
// the left of the operand on top; *c is left at the card that ends it.
static bool Operators(const Walk& w, CodeCard** c, CodeCard* stop) {
  int left = WaitingLevel(w.Stack);
  while (*c && (CardLevel((*c)->Kind) > left || ((*c)->Kind == OP_ASSIGN && WaitingIsAssign(w.Stack)))) {
    int kind = (*c)->Kind;
    w.Ctx->Position = *c;
    bool ok;
    if ((kind >= OP_BOR && kind <= OP_MOD) || kind <= OP_SHR_ASSIGN)
      ok = Binary(w, c, stop);
    else if (kind == OP_NOT || kind == OP_COMPL || kind == OP_PLUS || kind == OP_NEG)
      break;
    else if (kind == OP_COND)
      ok = Conditional(w, c);
    else if (kind == OP_LAND || kind == OP_LOR)
      ok = Logical(w, c);
    else if (kind == OP_INC || kind == OP_DEC)
      ok = Step(w, c);
    else
      ok = Selector(w, c);
    if (!ok) return false;
  }
  return true;
}

// A comma at the bottom of the stack: the value before it is dropped and the rest
// evaluated in its place.
static bool Comma(const Walk& w, CodeCard** slot, CodeCard* comma, CodeCard* stop, int flags, bool* produced) {
  if (*produced) StackDrop(w.Stack, 1, 1);
  *produced = false;
  CodeCard* rest = Significant(comma->Next);
  bool p = false;
  bool ok = Evaluate(w, &rest, stop, flags, &p);
  if (!ok && w.Ctx->State != RUN_OK) return false;
  *produced = ok && p;
  *slot = rest;
  return w.Ctx->State == RUN_OK;
}

bool Evaluate(const Walk& w, CodeCard** slot, CodeCard* stop, int flags, bool* produced) {
  *produced = false;
  CodeCard* c = Significant(*slot);
  if (!c || c == stop) {
    RaiseErrorOnce(w.Ctx, E1504);
    return false;
  }
  if (StackLow(w.Ctx)) return false;
  bool consumed = false;
  *slot = c;
  if (!Operand(w, slot, stop, &consumed)) return false;
  c = Significant(*slot);
  if (consumed) {
    *produced = true;
    if (!Operators(w, &c, stop)) return false;
  }
  if (Kind(c) == CARD_COMMA && (flags & EVAL_COMMA) && WaitingLevel(w.Stack) == 0)
    return Comma(w, slot, c, stop, flags, produced);
  if ((flags & EVAL_STATEMENT) && Kind(c) == CARD_STATEMENT_END) {
    c = c->Next;
    consumed = true;
  }
  *slot = c;
  return w.Ctx->State == RUN_OK && consumed;
}

bool EvaluateCondition(const Walk& w, CodeCard** slot) {
  CallContext* ctx = w.Ctx;
  CodeCard* c = Significant(*slot);
  CodeCard* stop = nullptr;
  CodeCard* after = nullptr;
  if (Kind(c) == CARD_GROUP_OPEN && c->Pair) {
    // The parenthesis followed by "++" or "--": those begin the statement that the
    // condition governs, and are no postfix step of the condition.
    CodeCard* next = Significant(c->Pair->Next);
    if (Kind(next) == OP_INC || Kind(next) == OP_DEC) {
      stop = c->Pair;
      after = next;
      c = Significant(c->Next);
    }
  }
  if (w.Execute) {
    ctx->Position = c;
    int (*poll)(CallContext*) = ctx->Eng->Callbacks.Poll;
    if (poll && !poll(ctx)) {
      SetExitCode(ctx, 0);
      return false;
    }
  }
  bool produced = false;
  bool ok = Evaluate(w, &c, stop, EVAL_COMMA, &produced);
  if (!ok || !produced) {
    StackClear(w.Stack);
    RaiseErrorOnce(ctx, E1503);
    *slot = c;
    return false;
  }
  bool truth = false;
  if (w.Execute && !VarToBool(ctx, StackVar(w.Stack, 1), &truth)) truth = false;
  StackClear(w.Stack);
  *slot = after ? after : c;
  return truth;
}
