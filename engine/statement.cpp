// statement.cpp - statement execution straight from the card chain.
//
// ExecuteStatements runs statements from a card until something ends the sequence; one
// routine per compound statement handles if, switch, while, do and for. Every routine
// works in three modes: executing, skipping (walking over a statement that is not
// taken, to find its end) and label search (walking without effects until the label of
// a pending goto is met, then executing from there). A mask of statuses tells each
// routine what may end the sequence it was asked for, which is also how break and
// continue know whether a loop or switch encloses them.
#include <cstring>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/compiled.h"
#include "engine/executor.h"
#include "engine/message.h"
#include "engine/tokenizer.h"
#include "engine/value.h"

static inline CodeCard* Significant(CodeCard* c) {
  while (c && c->Kind <= 3) c = c->Next;
  return c;
}

static inline int Kind(CodeCard* c) { return c ? c->Kind : 0; }

static bool Polled(CallContext* ctx) {
  int (*poll)(CallContext*) = ctx->Eng->Callbacks.Poll;
  if (poll && !poll(ctx)) {
    SetExitCode(ctx, 0);
    return false;
  }
  return true;
}

static int ExecuteIf(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                     const char** pending) {
  bool searching = *pending != nullptr;
  bool cond = EvaluateCondition(fn, ctx, stack, slot, execute && !searching);
  if (!cond && ctx->State != RUN_OK) return ctx->State;
  int r = ExecuteStatements(fn, ctx, slot, stack, mask | STMT_DONE, searching || (execute && cond), pending);
  if (r != STMT_DONE) return r & mask;
  CodeCard* c = Significant(*slot);
  if (Kind(c) == CARD_ELSE) {
    *slot = c->Next;
    bool elseExec = searching ? *pending != nullptr : (execute && !cond);
    r = ExecuteStatements(fn, ctx, slot, stack, mask | STMT_DONE, elseExec, pending);
  }
  return r & mask;
}

static int ExecuteWhile(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                        const char** pending) {
  int bodyMask = mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK;
  CodeCard* condition = *slot;
  bool exec = execute;
  int status;
  bool cond;
  do {
    *slot = condition;
    bool searching = *pending != nullptr;
    cond = EvaluateCondition(fn, ctx, stack, slot, exec && !searching);
    if (!cond && ctx->State != RUN_OK) return ctx->State;
    status = ExecuteStatements(fn, ctx, slot, stack, bodyMask, searching || (exec && cond), pending);
    if (searching && !*pending) cond = true;
    if (status == STMT_BREAK) {
      // Walk condition and body once more without effects, only to find the body's end.
      status = STMT_NEXT;
      exec = false;
    } else if (status == STMT_CONTINUE) {
      status = STMT_DONE;
    }
  } while (cond && !(status & (mask & ~STMT_DONE)));
  return status & mask;
}

static int ExecuteDo(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                     const char** pending) {
  int bodyMask = mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK;
  CodeCard* body = *slot;
  CodeCard* whileCard = nullptr;
  int status;
  for (;;) {
    *slot = body;
    status = ExecuteStatements(fn, ctx, slot, stack, bodyMask, execute, pending);
    bool broke = status == STMT_BREAK;
    if (!whileCard && (status == STMT_BREAK || status == STMT_CONTINUE)) {
      *slot = body;
      if (ExecuteStatements(fn, ctx, slot, stack, bodyMask, false, pending) == STMT_ERROR) return ctx->State;
    }
    if (status == STMT_CONTINUE || status == STMT_BREAK) status = STMT_DONE;
    if (status != STMT_DONE) return status & mask;
    if (!whileCard) {
      CodeCard* c = Significant(*slot);
      if (Kind(c) != CARD_WHILE) {
        RaiseErrorOnce(ctx, E1204);
        return ctx->State;
      }
      whileCard = c;
    }
    *slot = whileCard->Next;
    if (ctx->State != RUN_OK) break;
    bool cond = EvaluateCondition(fn, ctx, stack, slot, execute && !broke && !*pending);
    if (!cond || broke) break;
  }
  if (ctx->State != RUN_OK) return ctx->State;
  CodeCard* c = Significant(*slot);
  if (status == STMT_DONE && Kind(c) == CARD_STATEMENT_END) *slot = c->Next;
  return status & mask;
}

static int ForFormat(CallContext* ctx) {
  RaiseErrorOnce(ctx, E1205);
  return ctx->State;
}

static int ExecuteFor(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                      const char** pending) {
  CodeCard* open = Significant(*slot);
  if (Kind(open) != CARD_GROUP_OPEN || !open->Pair) return ForFormat(ctx);
  CodeCard* close = open->Pair;
  CodeCard* bodyStart = close->Next;
  int bodyMask = mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK;
  int status = STMT_DONE;
  CodeCard* after = nullptr;  // where the last complete walk of the body ended
  if (execute) {
    CodeCard* cur = open->Next;
    int r = ExecuteStatements(fn, ctx, &cur, stack, mask | STMT_DONE, true, pending);
    if (r != STMT_DONE) return ctx->State != RUN_OK ? ctx->State : (r & mask);
    if (Kind(PrevSignificant(cur)) != CARD_STATEMENT_END) return ForFormat(ctx);
    CodeCard* test = cur;
    int loop = STMT_NEXT;
    for (;;) {
      cur = Significant(test);
      bool cond = true;
      if (Kind(cur) != CARD_STATEMENT_END) {
        bool searching = *pending != nullptr;
        cond = EvaluateCondition(fn, ctx, stack, &cur, !searching);
        if (ctx->State != RUN_OK) return ctx->State;
        if (searching) cond = true;
      }
      if (!cond) break;
      cur = Significant(cur);
      if (Kind(cur) != CARD_STATEMENT_END) return ForFormat(ctx);
      CodeCard* increment = Significant(cur->Next);
      CodeCard* b = bodyStart;
      r = ExecuteStatements(fn, ctx, &b, stack, bodyMask, true, pending);
      if (r == STMT_BREAK) {
        loop = STMT_NEXT;
        break;
      }
      if (r == STMT_CONTINUE) r = STMT_DONE;
      if (r != STMT_DONE) {
        loop = r;
        break;
      }
      after = b;
      if (increment != close) {
        CodeCard* inc = increment;
        r = ExecuteStatements(fn, ctx, &inc, stack, 0xF03, true, pending);
        if (r != STMT_DONE) {
          loop = r;
          break;
        }
      }
      if (*pending) break;
    }
    if (ctx->State != RUN_OK) return ctx->State;
    status = (loop & mask) ? (loop & mask) : STMT_DONE;
  }
  if (!(status & (STMT_ERROR | STMT_EXIT | STMT_RETURN | STMT_GOTO)) && !*pending) {
    CodeCard* b = bodyStart;
    if (ExecuteStatements(fn, ctx, &b, stack, bodyMask, false, pending) == STMT_ERROR) status = STMT_ERROR;
    *slot = b;
  } else if (after) {
    *slot = after;
  }
  return status & mask;
}

static int ExecuteSwitch(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                         const char** pending) {
  (void)stack;
  ValueStack own;
  bool searching = *pending != nullptr;
  bool produced = false;
  CodeCard* c = *slot;
  if (!Evaluate(fn, ctx, &own, &c, nullptr, &produced, execute && !searching, false, true) || !produced) {
    StackClear(&own);
    RaiseErrorOnce(ctx, E1206);
    return ctx->State;
  }
  CodeCard* open = Significant(c);
  if (Kind(open) != CARD_BLOCK_OPEN || !open->Pair) {
    StackClear(&own);
    RaiseErrorOnce(ctx, E1207);
    return ctx->State;
  }
  CodeCard* close = open->Pair;
  if (!execute) {
    StackClear(&own);
    *slot = close->Next;
    return STMT_DONE & mask;
  }
  Var* value = StackVar(&own, 1);
  if (!searching && !VarIsDefined(ctx, value)) {
    StackClear(&own);
    return ctx->State;
  }
  int bodyMask = mask | STMT_DONE | STMT_BREAK;
  bool matched = false;
  CodeCard* defaultAt = nullptr;
  int status = STMT_DONE;
  CodeCard* cur = open->Next;
  for (;;) {
    cur = Significant(cur);
    if (cur == close) {
      if (!matched && defaultAt) {
        matched = true;
        cur = defaultAt;
        continue;
      }
      status = STMT_DONE;
      break;
    }
    if (Kind(cur) == CARD_DEFAULT) {
      cur = Significant(cur->Next);
      if (Kind(cur) == CARD_CASE_COLON) cur = cur->Next;
      defaultAt = cur;
      continue;
    }
    if (Kind(cur) == CARD_CASE) {
      ctx->Position = cur;
      cur = cur->Next;
      bool p = false;
      bool run = !matched && !*pending;
      if (!Evaluate(fn, ctx, &own, &cur, nullptr, &p, run, false, true) || !p) {
        StackClear(&own);
        RaiseErrorOnce(ctx, E1208);
        return ctx->State;
      }
      CodeCard* colon = Significant(cur);
      if (Kind(colon) == CARD_CASE_COLON) cur = colon->Next;
      if (run) {
        Var* caseValue = StackVar(&own, 1);
        int r = 1;
        if (!VarIsDefined(ctx, caseValue) || !VarCompare(ctx, value, caseValue, &r)) {
          StackClear(&own);
          return ctx->State;
        }
        if (r == 0) matched = true;
      }
      StackDrop(&own, 1, 1);
      continue;
    }
    bool wasSearching = *pending != nullptr;
    int r = ExecuteStatements(fn, ctx, &cur, stack, bodyMask, matched || wasSearching, pending);
    if (wasSearching && !*pending) matched = true;
    if (r == STMT_BREAK) {
      status = STMT_DONE;
      break;
    }
    if (r != STMT_DONE) {
      status = r;
      break;
    }
  }
  StackClear(&own);
  *slot = close->Next;
  return status & mask;
}

// The statements below share ExecuteStatements' parameters in its order, with c the
// statement's first card; each gives the status and leaves *slot after the statement.

static int BlockStatement(FunctionDef* fn, CallContext* ctx, CodeCard* c, CodeCard** slot, ValueStack* stack, int mask,
                          bool execute, const char** pending) {
  int status = mask & STMT_DONE ? STMT_DONE : STMT_NEXT;
  if (execute) {
    CodeCard* inner = c->Next;
    int r = ExecuteStatements(fn, ctx, &inner, stack, mask & ~STMT_DONE, true, pending);
    if (r != STMT_BLOCK_END) status = r;
  }
  *slot = c->Pair ? c->Pair->Next : c->Next;
  return status;
}

// break, continue and goto: a status that the enclosing loop, switch or function takes.
static int JumpStatement(CallContext* ctx, CodeCard* c, CodeCard** slot, int mask, bool run) {
  CodeCard* next = Significant(c->Next);
  if (c->Kind != CARD_GOTO) {
    int bit = c->Kind == CARD_BREAK ? STMT_BREAK : STMT_CONTINUE;
    if (!(mask & bit)) {
      RaiseErrorOnce(ctx, E0002, c->Kind, CardKindText(c->Kind));
      return ctx->State;
    }
    *slot = Kind(next) == CARD_STATEMENT_END ? next->Next : c->Next;
    return run ? bit : (mask & STMT_DONE);
  }
  *slot = Kind(next) == CARD_STATEMENT_END ? next->Next : c->Next;
  if (!run) return mask & STMT_DONE;
  if (!c->Payload.Name || !c->Payload.Name[0]) {
    RaiseErrorOnce(ctx, E1209);
    return ctx->State;
  }
  return STMT_GOTO;
}

// The value a return statement left on the stack becomes the function's result.
static bool SetReturnValue(CallContext* ctx, ValueStack* stack) {
  Var* v = StackVar(stack, 1);
  if (v->IsLiteral) {
    Var* copy = VarCreate(ctx, VEK_UNKNOWN, 0);
    VarCopyString(ctx, copy, v);
    ReturnVar(ctx, copy, RETURN_NEW);
  } else if (!VarIsDefined(ctx, v)) {
    return false;
  } else if (VarIsTemporary(v) && StackAt(stack, 1)->Ownership == OWN_CARD_AND_VAR) {
    // The statement's own temporary: returned as it is instead of as a copy.
    StackAt(stack, 1)->Ownership = OWN_CARD;
    ReturnVar(ctx, v, RETURN_NEW);
  } else {
    ReturnVar(ctx, v, RETURN_COPY);
  }
  return true;
}

static int ReturnStatement(FunctionDef* fn, CallContext* ctx, CodeCard* c, CodeCard** slot, ValueStack* stack, int mask,
                           bool run) {
  CodeCard* e = c->Next;
  bool produced = false;
  bool ok = Evaluate(fn, ctx, stack, &e, nullptr, &produced, run, true, true);
  *slot = e;
  if (ctx->State != RUN_OK) return ctx->State;
  // "return" directly before a closing brace or another statement.
  if (!ok && !produced) *slot = Significant(c->Next);
  if (!run) return mask & STMT_DONE;
  if (produced && !SetReturnValue(ctx, stack)) return ctx->State;
  return STMT_RETURN;
}

static int ExpressionStatement(FunctionDef* fn, CallContext* ctx, CodeCard* c, CodeCard** slot, ValueStack* stack,
                               int mask, bool run) {
  bool produced = false;
  if (!Evaluate(fn, ctx, stack, slot, nullptr, &produced, run, true, true)) {
    RaiseErrorOnce(ctx, E0002, c->Kind, CardKindText(c->Kind));
    return ctx->State;
  }
  return mask & STMT_DONE;
}

// One statement from c, by its first card.
static int Statement(FunctionDef* fn, CallContext* ctx, CodeCard* c, CodeCard** slot, ValueStack* stack, int mask,
                     bool execute, const char** pending) {
  bool searching = *pending != nullptr;
  bool run = execute && !searching;
  switch (c->Kind) {
    case CARD_BLOCK_OPEN: return BlockStatement(fn, ctx, c, slot, stack, mask, execute, pending);
    case CARD_BLOCK_CLOSE: return STMT_BLOCK_END;
    case CARD_LABEL:
      if (searching && NameEqual(c->Payload.Name, *pending)) *pending = nullptr;
      *slot = c->Next;
      return STMT_NEXT;
    case CARD_BREAK:
    case CARD_CONTINUE:
    case CARD_GOTO: {
      int status = JumpStatement(ctx, c, slot, mask, run);
      if (status == STMT_GOTO) *pending = c->Payload.Name;
      return status;
    }
    case CARD_RETURN: return ReturnStatement(fn, ctx, c, slot, stack, mask, run);
    case CARD_IF: *slot = c->Next; return ExecuteIf(fn, ctx, slot, stack, mask, execute, pending);
    case CARD_SWITCH: *slot = c->Next; return ExecuteSwitch(fn, ctx, slot, stack, mask, execute, pending);
    case CARD_WHILE: *slot = c->Next; return ExecuteWhile(fn, ctx, slot, stack, mask, execute, pending);
    case CARD_DO: *slot = c->Next; return ExecuteDo(fn, ctx, slot, stack, mask, execute, pending);
    case CARD_FOR: *slot = c->Next; return ExecuteFor(fn, ctx, slot, stack, mask, execute, pending);
    default: return ExpressionStatement(fn, ctx, c, slot, stack, mask, run);
  }
}

int ExecuteStatements(FunctionDef* fn, CallContext* ctx, CodeCard** slot, ValueStack* stack, int mask, bool execute,
                      const char** pending) {
  int status = STMT_NEXT;
  CodeCard* globalEnd = (fn->Code && fn->Name[0] == ':') ? fn->Code->Pair : nullptr;
  while (status == STMT_NEXT) {
    CodeCard* c = Significant(*slot);
    *slot = c;
    if (!c) return STMT_BLOCK_END;
    ctx->Position = c;
    if (EngineStackLow()) {
      if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
      return ctx->State;
    }
    if (execute && c != globalEnd && !Polled(ctx)) return ctx->State;
    status = Statement(fn, ctx, c, slot, stack, mask, execute, pending);
    // A value left on the stack by the statement is dropped.
    StackClear(stack);
  }
  return status;
}

Var* LocalVar(CallContext* ctx, int32_t slot) {
  if (slot < 0) {
    int j = -slot - 1;
    if (j >= ctx->ArgCount) {
      RaiseError(ctx, E1404, j + 1, ctx->Function ? ctx->Function->Name : "");
      return nullptr;
    }
    return ctx->Frame[slot];
  }
  Var*& v = ctx->Frame[slot];
  if (!v) {
    v = VarCreate(ctx, VEK_UNKNOWN, 0);
    VarBind(v);
  }
  return v;
}

void RunScriptFunction(FunctionDef* fn, CallContext* ctx) {
  ValueStack stack;
  const char* pending = nullptr;
  for (;;) {
    CodeCard* slot = fn->Code->Next;
    int status = ExecuteStatements(fn, ctx, &slot, &stack, FUNCTION_MASK, true, &pending);
    if (status == STMT_GOTO && ctx->State == RUN_OK) continue;
    if (pending && ctx->State == RUN_OK) RaiseErrorOnce(ctx, E1405, pending);
    if (status & 3) ctx->State = uint16_t(status & 3);
    break;
  }
  StackClear(&stack);
}
