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

// The compound statements start at the card after their keyword; each gives the
// status and leaves *slot after the statement.

static int ExecuteIf(const Walk& w, CodeCard** slot, int mask) {
  Walk spare;
  bool searching = w.Searching();
  bool cond = EvaluateCondition(w.In(w.Execute && !searching, &spare), slot);
  if (!cond && w.Ctx->State != RUN_OK) return w.Ctx->State;
  int r = ExecuteStatements(w.In(searching || (w.Execute && cond), &spare), slot, mask | STMT_DONE);
  if (r != STMT_DONE) return r & mask;
  CodeCard* c = Significant(*slot);
  if (Kind(c) == CARD_ELSE) {
    *slot = c->Next;
    bool elseExec = searching ? w.Searching() : (w.Execute && !cond);
    r = ExecuteStatements(w.In(elseExec, &spare), slot, mask | STMT_DONE);
  }
  return r & mask;
}

static int ExecuteWhile(const Walk& w, CodeCard** slot, int mask) {
  Walk spare;
  int bodyMask = mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK;
  CodeCard* condition = *slot;
  bool exec = w.Execute;
  int status;
  bool cond;
  do {
    *slot = condition;
    bool searching = w.Searching();
    cond = EvaluateCondition(w.In(exec && !searching, &spare), slot);
    if (!cond && w.Ctx->State != RUN_OK) return w.Ctx->State;
    status = ExecuteStatements(w.In(searching || (exec && cond), &spare), slot, bodyMask);
    if (searching && !w.Searching()) cond = true;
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

static int ExecuteDo(const Walk& w, CodeCard** slot, int mask) {
  Walk spare;
  CallContext* ctx = w.Ctx;
  int bodyMask = mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK;
  CodeCard* body = *slot;
  CodeCard* whileCard = nullptr;
  int status;
  for (;;) {
    *slot = body;
    status = ExecuteStatements(w, slot, bodyMask);
    bool broke = status == STMT_BREAK;
    if (!whileCard && (status == STMT_BREAK || status == STMT_CONTINUE)) {
      *slot = body;
      if (ExecuteStatements(w.In(false, &spare), slot, bodyMask) == STMT_ERROR) return ctx->State;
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
    bool cond = EvaluateCondition(w.In(w.Execute && !broke && !w.Searching(), &spare), slot);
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

// One round of a for loop that executes: the condition after test, the body after
// close and the increment. Gives true to go on; otherwise *loop is the status that
// ended the loop, left STMT_NEXT when the condition, a break or a label search did.
// *after is left where the last complete walk of the body ended.
static bool ForRound(const Walk& w, CodeCard* test, CodeCard* close, int mask, int* loop, CodeCard** after) {
  Walk spare;
  CodeCard* cur = Significant(test);
  if (Kind(cur) != CARD_STATEMENT_END) {
    bool searching = w.Searching();
    bool cond = EvaluateCondition(w.In(!searching, &spare), &cur);
    if (w.Ctx->State != RUN_OK || !(cond || searching)) return false;
    cur = Significant(cur);
  }
  if (Kind(cur) != CARD_STATEMENT_END) {
    ForFormat(w.Ctx);
    return false;
  }
  CodeCard* increment = Significant(cur->Next);
  CodeCard* b = close->Next;
  int r = ExecuteStatements(w, &b, mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK);
  if (r == STMT_BREAK) return false;
  if (r == STMT_CONTINUE) r = STMT_DONE;
  if (r != STMT_DONE) {
    *loop = r;
    return false;
  }
  *after = b;
  if (increment != close) {
    CodeCard* inc = increment;
    r = ExecuteStatements(w, &inc, 0xF03);
    if (r != STMT_DONE) {
      *loop = r;
      return false;
    }
  }
  return !w.Searching();
}

static int ExecuteFor(const Walk& w, CodeCard** slot, int mask) {
  Walk spare;
  CallContext* ctx = w.Ctx;
  CodeCard* open = Significant(*slot);
  if (Kind(open) != CARD_GROUP_OPEN || !open->Pair) return ForFormat(ctx);
  CodeCard* close = open->Pair;
  int status = STMT_DONE;
  CodeCard* after = nullptr;  // where the last complete walk of the body ended
  if (w.Execute) {
    CodeCard* test = open->Next;
    int r = ExecuteStatements(w, &test, mask | STMT_DONE);
    if (r != STMT_DONE) return ctx->State != RUN_OK ? ctx->State : (r & mask);
    if (Kind(PrevSignificant(test)) != CARD_STATEMENT_END) return ForFormat(ctx);
    int loop = STMT_NEXT;
    while (ForRound(w, test, close, mask, &loop, &after)) {}
    if (ctx->State != RUN_OK) return ctx->State;
    status = (loop & mask) ? (loop & mask) : STMT_DONE;
  }
  if (!(status & (STMT_ERROR | STMT_EXIT | STMT_RETURN | STMT_GOTO)) && !w.Searching()) {
    // The body walked once more without effects, only to find where it ends.
    CodeCard* b = close->Next;
    if (ExecuteStatements(w.In(false, &spare), &b, mask | STMT_DONE | STMT_CONTINUE | STMT_BREAK) == STMT_ERROR)
      status = STMT_ERROR;
    *slot = b;
  } else if (after) {
    *slot = after;
  }
  return status & mask;
}

// A case label at *cur, whose value is computed and compared with the switch's value
// only while no case has matched and no label is searched for; *cur is left after its
// colon. False after a failure.
static bool SwitchCase(const Walk& w, CodeCard** cur, ValueStack* own, Var* value, bool* matched) {
  CallContext* ctx = w.Ctx;
  CodeCard* c = *cur;
  ctx->Position = c;
  c = c->Next;
  bool p = false;
  bool run = !*matched && !w.Searching();
  if (!Evaluate(w.On(own, run), &c, nullptr, EVAL_COMMA, &p) || !p) {
    StackClear(own);
    RaiseErrorOnce(ctx, E1208);
    return false;
  }
  CodeCard* colon = Significant(c);
  if (Kind(colon) == CARD_CASE_COLON) c = colon->Next;
  *cur = c;
  if (run) {
    Var* caseValue = StackVar(own, 1);
    int r = 1;
    if (!VarIsDefined(ctx, caseValue) || !VarCompare(ctx, value, caseValue, &r)) {
      StackClear(own);
      return false;
    }
    if (r == 0) *matched = true;
  }
  StackDrop(own, 1, 1);
  return true;
}

// The body of a switch that executes, from open: its statements from the case that
// matches value, or else from default, until a break or the body's end.
static int SwitchBody(const Walk& w, CodeCard* open, ValueStack* own, Var* value, int mask) {
  Walk spare;
  CodeCard* close = open->Pair;
  int bodyMask = mask | STMT_DONE | STMT_BREAK;
  bool matched = false;
  CodeCard* defaultAt = nullptr;
  CodeCard* cur = open->Next;
  for (;;) {
    cur = Significant(cur);
    if (cur == close) {
      if (!matched && defaultAt) {
        matched = true;
        cur = defaultAt;
        continue;
      }
      return STMT_DONE;
    }
    if (Kind(cur) == CARD_DEFAULT) {
      cur = Significant(cur->Next);
      if (Kind(cur) == CARD_CASE_COLON) cur = cur->Next;
      defaultAt = cur;
      continue;
    }
    if (Kind(cur) == CARD_CASE) {
      if (!SwitchCase(w, &cur, own, value, &matched)) return w.Ctx->State;
      continue;
    }
    bool wasSearching = w.Searching();
    int r = ExecuteStatements(w.In(matched || wasSearching, &spare), &cur, bodyMask);
    if (wasSearching && !w.Searching()) matched = true;
    if (r == STMT_BREAK) return STMT_DONE;
    if (r != STMT_DONE) return r;
  }
}

static int ExecuteSwitch(const Walk& w, CodeCard** slot, int mask) {
  CallContext* ctx = w.Ctx;
  ValueStack own;
  bool searching = w.Searching();
  bool produced = false;
  CodeCard* c = *slot;
  if (!Evaluate(w.On(&own, w.Execute && !searching), &c, nullptr, EVAL_COMMA, &produced) || !produced) {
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
  int status = STMT_DONE;
  if (w.Execute) {
    Var* value = StackVar(&own, 1);
    if (!searching && !VarIsDefined(ctx, value)) {
      StackClear(&own);
      return ctx->State;
    }
    status = SwitchBody(w, open, &own, value, mask);
  }
  StackClear(&own);
  *slot = open->Pair->Next;
  return status & mask;
}

// The simple statements start at their first card; each gives the status and leaves
// *slot after the statement.

static int BlockStatement(const Walk& w, CodeCard** slot, int mask) {
  CodeCard* c = *slot;
  int status = mask & STMT_DONE ? STMT_DONE : STMT_NEXT;
  if (w.Execute) {
    CodeCard* inner = c->Next;
    int r = ExecuteStatements(w, &inner, mask & ~STMT_DONE);
    if (r != STMT_BLOCK_END) status = r;
  }
  *slot = c->Pair ? c->Pair->Next : c->Next;
  return status;
}

// A label met by the search for it turns the walk to executing from there.
static int LabelStatement(const Walk& w, CodeCard** slot) {
  CodeCard* c = *slot;
  if (w.Searching() && NameEqual(c->Payload.Name, *w.Pending)) *w.Pending = nullptr;
  *slot = c->Next;
  return STMT_NEXT;
}

// break, continue and goto: a status that the enclosing loop, switch or function takes;
// a goto leaves its label pending for the search from the function's top.
static int JumpStatement(const Walk& w, CodeCard** slot, int mask) {
  CallContext* ctx = w.Ctx;
  CodeCard* c = *slot;
  bool run = w.Runs();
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
  *w.Pending = c->Payload.Name;
  return STMT_GOTO;
}

// The value a return statement left on the stack becomes the function's result.
static bool SetReturnValue(const Walk& w) {
  CallContext* ctx = w.Ctx;
  ValueStack* stack = w.Stack;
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

static int ReturnStatement(const Walk& w, CodeCard** slot, int mask) {
  Walk spare;
  CallContext* ctx = w.Ctx;
  CodeCard* c = *slot;
  bool run = w.Runs();
  CodeCard* e = c->Next;
  bool produced = false;
  bool ok = Evaluate(w.In(run, &spare), &e, nullptr, EVAL_STATEMENT | EVAL_COMMA, &produced);
  *slot = e;
  if (ctx->State != RUN_OK) return ctx->State;
  // "return" directly before a closing brace or another statement.
  if (!ok && !produced) *slot = Significant(c->Next);
  if (!run) return mask & STMT_DONE;
  if (produced && !SetReturnValue(w)) return ctx->State;
  return STMT_RETURN;
}

static int ExpressionStatement(const Walk& w, CodeCard** slot, int mask) {
  Walk spare;
  CodeCard* c = *slot;
  bool produced = false;
  if (!Evaluate(w.In(w.Runs(), &spare), slot, nullptr, EVAL_STATEMENT | EVAL_COMMA, &produced)) {
    RaiseErrorOnce(w.Ctx, E0002, c->Kind, CardKindText(c->Kind));
    return w.Ctx->State;
  }
  return mask & STMT_DONE;
}

// One statement from *slot, by its first card.
static int Statement(const Walk& w, CodeCard** slot, int mask) {
  CodeCard* c = *slot;
  switch (c->Kind) {
    case CARD_BLOCK_OPEN: return BlockStatement(w, slot, mask);
    case CARD_BLOCK_CLOSE: return STMT_BLOCK_END;
    case CARD_LABEL: return LabelStatement(w, slot);
    case CARD_BREAK:
    case CARD_CONTINUE:
    case CARD_GOTO: return JumpStatement(w, slot, mask);
    case CARD_RETURN: return ReturnStatement(w, slot, mask);
    case CARD_IF: *slot = c->Next; return ExecuteIf(w, slot, mask);
    case CARD_SWITCH: *slot = c->Next; return ExecuteSwitch(w, slot, mask);
    case CARD_WHILE: *slot = c->Next; return ExecuteWhile(w, slot, mask);
    case CARD_DO: *slot = c->Next; return ExecuteDo(w, slot, mask);
    case CARD_FOR: *slot = c->Next; return ExecuteFor(w, slot, mask);
    default: return ExpressionStatement(w, slot, mask);
  }
}

int ExecuteStatements(const Walk& w, CodeCard** slot, int mask) {
  CallContext* ctx = w.Ctx;
  int status = STMT_NEXT;
  CodeCard* globalEnd = (w.Fn->Code && w.Fn->Name[0] == ':') ? w.Fn->Code->Pair : nullptr;
  while (status == STMT_NEXT) {
    CodeCard* c = Significant(*slot);
    *slot = c;
    if (!c) return STMT_BLOCK_END;
    ctx->Position = c;
    if (EngineStackLow()) {
      if (ctx->State == RUN_OK) ReportMessage(ctx, E8000);
      return ctx->State;
    }
    if (w.Execute && c != globalEnd && !Polled(ctx)) return ctx->State;
    status = Statement(w, slot, mask);
    // A value left on the stack by the statement is dropped.
    StackClear(w.Stack);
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
  const Walk w = {fn, ctx, &stack, true, &pending};
  for (;;) {
    CodeCard* slot = fn->Code->Next;
    int status = ExecuteStatements(w, &slot, FUNCTION_MASK);
    if (status == STMT_GOTO && ctx->State == RUN_OK) continue;
    if (pending && ctx->State == RUN_OK) RaiseErrorOnce(ctx, E1405, pending);
    if (status & 3) ctx->State = uint16_t(status & 3);
    break;
  }
  StackClear(&stack);
}
