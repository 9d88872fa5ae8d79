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

void PushUndefined(CallContext* ctx, ValueStack* stack, int drop) {
  if (drop) StackDrop(stack, drop, 1);
  StackPushVar(ctx, stack, VarCreate(ctx, VEK_UNKNOWN, 0), OWN_CARD_AND_VAR);
}

// Skip mode leaves the engine's undefined placeholder where a value would be, so the
// stack keeps its shape without making a Var for every operand walked over.
static void Skipped(CallContext* ctx, ValueStack* stack, int drop) {
  if (drop) StackDrop(stack, drop, 1);
  StackPushVar(ctx, stack, ctx->Eng->Placeholder, OWN_CARD);
}

static void ReplaceTop(CallContext* ctx, ValueStack* stack, Var* v) {
  StackDrop(stack, 1, 1);
  StackPushVar(ctx, stack, v, OWN_CARD_AND_VAR);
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

// Evaluates the arguments between callCard and its partner, each on a stack of its
// own, and calls def. Named variables and elements are passed by reference; values
// written with a leading "=" and temporaries are passed as copies.
static bool EvaluateArguments(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard* callCard,
                              FunctionDef* def) {
  ValueStack args;
  CodeCard* close = callCard->Pair;
  CodeCard* c = Significant(callCard->Next);
  int n = 0;
  if (c != close) {
    for (;;) {
      n++;
      bool byValue = false;
      if (Kind(c) == OP_ASSIGN) {
        byValue = true;
        c = Significant(c->Next);
      }
      ValueStack one;
      bool produced = false;
      bool ok;
      CodeCard* after = (Kind(c) == CARD_LOCAL || Kind(c) == CARD_VALUE) ? Significant(c->Next) : nullptr;
      if (after && (after == close || Kind(after) == CARD_ARG_COMMA)) {
        // A lone variable or literal: what the evaluation would push, without it.
        ctx->Position = c;
        if (c->Kind == CARD_VALUE) {
          StackPush(ctx, &one, c, OWN_NONE);
        } else {
          Var* v = LocalVar(ctx, c->Payload.Local);
          if (v) StackPushVar(ctx, &one, v, OWN_CARD);
        }
        produced = ok = one.Count == 1;
        c = after;
      } else {
        ok = Evaluate(fn, ctx, &one, &c, close, &produced, true, false, true);
        c = Significant(c);
      }
      if (!ok || !produced || (c != close && Kind(c) != CARD_ARG_COMMA)) {
        StackClear(&one);
        StackClear(&args);
        RaiseErrorOnce(ctx, E1501, n);
        return false;
      }
      Var* v = StackVar(&one, 1);
      if (VarIsTemporary(v) && StackAt(&one, 1)->Ownership == OWN_CARD_AND_VAR) {
        // A temporary the argument's own stack owns is seen by nobody else: handing it
        // over is the same as handing over a copy of it.
        StackMoveTop(&one, &args);
      } else if (byValue || VarIsTemporary(v)) {
        Var* copy;
        if (VarDataType(v) == VEK_UNKNOWN)
          copy = VarCreate(ctx, VEK_UNKNOWN, 0);
        else if (v->IsLiteral) {
          copy = VarCreate(ctx, VEK_UNKNOWN, 0);
          VarCopyString(ctx, copy, v);
        } else
          copy = VarCopy(ctx, v);
        StackPushVar(ctx, &args, copy, OWN_CARD_AND_VAR);
        StackClear(&one);
      } else {
        StackMoveTop(&one, &args);
        StackClear(&one);
      }
      if (c == close) break;
      c = Significant(c->Next);
    }
  }
  bool value = CallFunction(def, ctx, &args, n);
  if (value) StackMoveTop(&args, stack);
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

static bool CallThroughValue(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard* card) {
  FunctionDef* def = ResolveCallValue(fn, ctx, StackVar(stack, 1));
  if (!def) return false;
  StackDrop(stack, 1, 1);
  if (!EvaluateArguments(fn, ctx, stack, card, def)) PushUndefined(ctx, stack, 0);
  return ctx->State == RUN_OK;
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

static bool Index(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard* open) {
  ValueStack sub;
  CodeCard* c = Significant(open->Next);
  bool produced = false;
  bool ok = Evaluate(fn, ctx, &sub, &c, open->Pair, &produced, true, false, true);
  Var* iv = produced ? StackVar(&sub, 1) : nullptr;
  if (!ok || !iv || VarDataType(iv) == VEK_UNKNOWN || VarDimension(iv) != 0) {
    StackClear(&sub);
    RaiseErrorOnce(ctx, E1502);
    return false;
  }
  int32_t index = VarGetLong(iv);
  StackClear(&sub);
  Var* element = ElementOf(ctx, StackVar(stack, 1), index);
  if (!element) return false;
  ReplaceTop(ctx, stack, element);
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

static bool MemberAccess(CallContext* ctx, ValueStack* stack, CodeCard* card) {
  bool bound = false;
  Var* member = MemberSelect(ctx, StackVar(stack, 1), card, &bound);
  if (!member) return false;
  if (bound) {
    VarBind(member);
    StackDrop(stack, 1, 1);
    StackPushVar(ctx, stack, member, OWN_BIND);
  } else {
    ReplaceTop(ctx, stack, VarCopy(ctx, member));
  }
  return true;
}

static bool Postfix(CallContext* ctx, ValueStack* stack, int op) {
  Var* v = StackVar(stack, 1);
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
  ReplaceTop(ctx, stack, old);
  return true;
}

static Var* BuildArrayInit(FunctionDef* fn, CallContext* ctx, CodeCard* open, int type, int dimension) {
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
    Var* element;
    if (Kind(c) == CARD_BLOCK_OPEN) {
      int dim = VarDimension(array);
      element = BuildArrayInit(fn, ctx, c, VarDataType(array), dim > 0 ? dim - 1 : 0);
      if (!element) {
        VarRelease(array);
        return nullptr;
      }
      StackPushVar(ctx, &sub, element, OWN_CARD_AND_VAR);
      c = Significant(c->Pair->Next);
    } else {
      bool produced = false;
      if (!Evaluate(fn, ctx, &sub, &c, close, &produced, true, false, false) || !produced) {
        StackClear(&sub);
        RaiseErrorOnce(ctx, E1509);
        VarRelease(array);
        return nullptr;
      }
      element = StackVar(&sub, 1);
      c = Significant(c);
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

// Takes one operand at *slot (step 2 of an evaluation); gives false on failure and
// sets *consumed when an operand was taken.
static bool Operand(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard** slot, CodeCard* stop, bool execute,
                    bool* consumed) {
  CodeCard* c = *slot;
  ctx->Position = c;
  switch (c->Kind) {
    case CARD_VALUE:
      if (execute)
        StackPush(ctx, stack, c, OWN_NONE);
      else
        Skipped(ctx, stack, 0);
      *slot = c->Next;
      break;
    case CARD_LOCAL:
      if (execute) {
        Var* v = LocalVar(ctx, c->Payload.Local);
        if (!v) return false;
        StackPushVar(ctx, stack, v, OWN_CARD);
      } else {
        Skipped(ctx, stack, 0);
      }
      *slot = c->Next;
      break;
    case CARD_GROUP_OPEN: {
      ValueStack sub;
      CodeCard* inner = Significant(c->Next);
      bool produced = false;
      bool ok = Evaluate(fn, ctx, &sub, &inner, c->Pair, &produced, execute, false, true);
      if (!ok || Significant(inner) != c->Pair || !produced) {
        StackClear(&sub);
        if (ctx->State == RUN_OK) RaiseErrorOnce(ctx, E1505);
        return false;
      }
      StackMoveTop(&sub, stack);
      StackClear(&sub);
      *slot = c->Pair->Next;
      break;
    }
    case CARD_CALL_NAME:
    case CARD_CALL_FUNC:
      if (execute) {
        FunctionDef* def = ResolveCall(fn, ctx, c);
        if (!def) return false;
        if (!EvaluateArguments(fn, ctx, stack, c, def)) PushUndefined(ctx, stack, 0);
        if (ctx->State != RUN_OK) return false;
        ctx->Position = c;
      } else {
        Skipped(ctx, stack, 0);
      }
      *slot = c->Pair->Next;
      break;
    case OP_NOT:
    case OP_COMPL:
    case OP_PLUS:
    case OP_NEG:
    case OP_INC:
    case OP_DEC: {
      StackPush(ctx, stack, c, OWN_NONE);
      CodeCard* next = Significant(c->Next);
      *slot = next;
      bool produced = false;
      if (!next || !Evaluate(fn, ctx, stack, slot, stop, &produced, execute, false, false) || !produced) {
        RaiseErrorOnce(ctx, E1506, CardKindText(Kind(next)));
        return false;
      }
      if (execute) {
        ctx->Position = c;
        if (!ApplyOperator(ctx, stack)) return false;
      } else {
        Skipped(ctx, stack, 2);
      }
      break;
    }
    default: return true;
  }
  *consumed = true;
  return true;
}

// The state of one evaluation, which every step of the operator loop takes: where it
// runs, on which stack, the card that stops it and whether it executes.
struct Walk {
  FunctionDef* Fn;
  CallContext* Ctx;
  ValueStack* Stack;
  CodeCard* Stop;
  bool Execute;
};

// "?" with its two branches, each on a stack of its own; *c is left after the second.
static bool Conditional(Walk& w, CodeCard** c) {
  CallContext* ctx = w.Ctx;
  bool truth = false;
  if (w.Execute && !VarToBool(ctx, StackVar(w.Stack, 1), &truth)) return false;
  StackDrop(w.Stack, 1, 1);
  ValueStack first, second;
  CodeCard* b = Significant((*c)->Next);
  bool p1 = false, p2 = false;
  bool ok1 = Evaluate(w.Fn, ctx, &first, &b, nullptr, &p1, w.Execute && truth, false, true);
  b = Significant(b);
  if (ok1 && p1 && Kind(b) != CARD_COND_COLON) {
    StackClear(&first);
    RaiseErrorOnce(ctx, E1203);
    return false;
  }
  bool ok2 = false;
  if (ok1 && p1) {
    b = Significant(b->Next);
    ok2 = Evaluate(w.Fn, ctx, &second, &b, nullptr, &p2, w.Execute && !truth, false, true);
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
static bool Logical(Walk& w, CodeCard** c) {
  CallContext* ctx = w.Ctx;
  int kind = (*c)->Kind;
  bool truth = false;
  if (w.Execute && !VarToBool(ctx, StackVar(w.Stack, 1), &truth)) return false;
  bool runRight = w.Execute && (kind == OP_LAND ? truth : !truth);
  StackPush(ctx, w.Stack, *c, OWN_NONE);
  CodeCard* r = Significant((*c)->Next);
  bool p = false;
  if (!Evaluate(w.Fn, ctx, w.Stack, &r, nullptr, &p, runRight, false, true) || !p) {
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
static bool Selector(Walk& w, CodeCard** c) {
  CallContext* ctx = w.Ctx;
  CodeCard* card = *c;
  bool ok = true;
  if (card->Kind == OP_INDEX) {
    ok = !w.Execute || Index(w.Fn, ctx, w.Stack, card);
    *c = Significant(card->Pair->Next);
  } else if (card->Kind == OP_CALL_VALUE) {
    if (w.Execute)
      ok = CallThroughValue(w.Fn, ctx, w.Stack, card);
    else
      Skipped(ctx, w.Stack, 1);
    *c = Significant(card->Pair->Next);
  } else {
    if (w.Execute)
      ok = MemberAccess(ctx, w.Stack, card);
    else
      Skipped(ctx, w.Stack, 1);
    *c = Significant(card->Next);
  }
  return ok;
}

// Postfix "++" and "--" on the value on top.
static bool Step(Walk& w, CodeCard** c) {
  if (w.Execute) {
    if (!Postfix(w.Ctx, w.Stack, (*c)->Kind)) return false;
  } else {
    Skipped(w.Ctx, w.Stack, 1);
  }
  *c = Significant((*c)->Next);
  return true;
}

// A lone variable or literal: the Var the nested evaluation would push (null after
// 1404).
static Var* LoneOperand(CallContext* ctx, CodeCard* r) {
  ctx->Position = r;
  return r->Kind == CARD_VALUE ? r->Payload.Value : LocalVar(ctx, r->Payload.Local);
}

// A binary or assignment operator with its right operand.
static bool Binary(Walk& w, CodeCard** c) {
  CallContext* ctx = w.Ctx;
  CodeCard* op = *c;
  int kind = op->Kind;
  CodeCard* r = Significant(op->Next);
  bool lone = w.Execute && r != w.Stop && (Kind(r) == CARD_VALUE || Kind(r) == CARD_LOCAL) &&
              SimpleOperandEnds(Significant(r->Next), kind);
  if (lone && kind != OP_ASSIGN) {
    // Numeric scalars on both sides of an arithmetic operator: computed at once,
    // without putting the operator and its right operand on the stack.
    Var* right = LoneOperand(ctx, r);
    if (!right) return false;
    int direct = ApplyDirect(ctx, w.Stack, kind, right);
    if (direct == 0) return false;
    if (direct == 1) {
      *c = Significant(r->Next);
      return true;
    }
  }
  StackPush(ctx, w.Stack, op, OWN_NONE);
  if (kind == OP_ASSIGN && Kind(r) == CARD_BLOCK_OPEN) {
    if (w.Execute) {
      Var* array = BuildArrayInit(w.Fn, ctx, r, VEK_UNKNOWN, 0);
      if (!array) return false;
      StackPushVar(ctx, w.Stack, array, OWN_CARD_AND_VAR);
    } else {
      Skipped(ctx, w.Stack, 0);
    }
    *c = Significant(r->Pair->Next);
  } else if (lone) {
    // What the nested evaluation of a lone operand would do, without it.
    Var* v = LoneOperand(ctx, r);
    if (!v) return false;
    if (r->Kind == CARD_VALUE)
      StackPush(ctx, w.Stack, r, OWN_NONE);
    else
      StackPushVar(ctx, w.Stack, v, OWN_CARD);
    *c = Significant(r->Next);
  } else {
    bool p = false;
    if (!Evaluate(w.Fn, ctx, w.Stack, &r, w.Stop, &p, w.Execute, false, true) || !p) {
      RaiseErrorOnce(ctx, E1504);
      return false;
    }
    *c = Significant(r);
  }
  if (!w.Execute) {
    Skipped(ctx, w.Stack, 3);
    return true;
  }
  return ApplyOperator(ctx, w.Stack);
}

// The operator loop: applies every operator binding tighter than the one waiting to
// the left of the operand on top; *c is left at the card that ends it.
static bool Operators(Walk& w, CodeCard** c) {
  int left = WaitingLevel(w.Stack);
  while (*c && (CardLevel((*c)->Kind) > left || ((*c)->Kind == OP_ASSIGN && WaitingIsAssign(w.Stack)))) {
    int kind = (*c)->Kind;
    w.Ctx->Position = *c;
    bool ok;
    if ((kind >= OP_BOR && kind <= OP_MOD) || kind <= OP_SHR_ASSIGN)
      ok = Binary(w, c);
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

bool Evaluate(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard** slot, CodeCard* stop, bool* produced,
              bool execute, bool statementMode, bool commaAllowed) {
  *produced = false;
  CodeCard* c = Significant(*slot);
  if (!c || c == stop) {
    RaiseErrorOnce(ctx, E1504);
    return false;
  }
  if (StackLow(ctx)) return false;
  Walk w = {fn, ctx, stack, stop, execute};
  bool consumed = false;
  *slot = c;
  if (!Operand(fn, ctx, stack, slot, stop, execute, &consumed)) return false;
  c = Significant(*slot);
  if (consumed) {
    *produced = true;
    if (!Operators(w, &c)) return false;
  }
  if (Kind(c) == CARD_COMMA && commaAllowed && (stack->Count < 2 || CardLevel(StackAt(stack, 2)->Card->Kind) == 0)) {
    // A comma at the bottom of the stack: the value is dropped and the rest evaluated.
    if (*produced) StackDrop(stack, 1, 1);
    *produced = false;
    CodeCard* rest = Significant(c->Next);
    bool p = false;
    bool ok = Evaluate(fn, ctx, stack, &rest, stop, &p, execute, statementMode, commaAllowed);
    if (!ok && ctx->State != RUN_OK) return false;
    *produced = ok && p;
    *slot = rest;
    return ctx->State == RUN_OK;
  }
  if (statementMode && Kind(c) == CARD_STATEMENT_END) {
    c = c->Next;
    consumed = true;
  }
  *slot = c;
  return ctx->State == RUN_OK && consumed;
}

bool EvaluateCondition(FunctionDef* fn, CallContext* ctx, ValueStack* stack, CodeCard** slot, bool execute) {
  CodeCard* c = Significant(*slot);
  CodeCard* stop = nullptr;
  CodeCard* after = nullptr;
  if (Kind(c) == CARD_GROUP_OPEN && c->Pair) {
    CodeCard* next = Significant(c->Pair->Next);
    if (Kind(next) == OP_INC || Kind(next) == OP_DEC) {
      stop = c->Pair;
      after = next;
      c = Significant(c->Next);
    }
  }
  if (execute) {
    ctx->Position = c;
    int (*poll)(CallContext*) = ctx->Eng->Callbacks.Poll;
    if (poll && !poll(ctx)) {
      SetExitCode(ctx, 0);
      return false;
    }
  }
  bool produced = false;
  bool ok = Evaluate(fn, ctx, stack, &c, stop, &produced, execute, false, true);
  if (!ok || !produced) {
    StackClear(stack);
    RaiseErrorOnce(ctx, E1503);
    *slot = c;
    return false;
  }
  bool truth = false;
  if (execute && !VarToBool(ctx, StackVar(stack, 1), &truth)) truth = false;
  StackClear(stack);
  *slot = after ? after : c;
  return truth;
}
