// pairing.cpp - the bracket-pairing pass: pairing brackets, resolving colons and argument
// commas, and cutting out and registering function definitions.
//
// The executors jump over blocks, groupings, argument lists and conditionals through
// the Pair links made here, so these links must be exact. Every search walks backward
// from the card being made and passes each finished pair in one step; pairs therefore
// nest properly and no walk revisits a card, so deep nesting costs no machine stack.
#include "engine/pairing.h"

#include "engine/call.h"
#include "engine/context.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/reader.h"
#include "engine/tokenizer.h"

namespace {

bool IsCloser(int kind) {
  return kind == CARD_GROUP_CLOSE || kind == CARD_INDEX_CLOSE || kind == CARD_BLOCK_CLOSE || kind == CARD_CALL_CLOSE ||
         kind == CARD_COND_COLON;
}

bool IsOpener(int kind) {
  return kind == CARD_GROUP_OPEN || kind == OP_INDEX || kind == CARD_BLOCK_OPEN || kind == CARD_CALL_NAME ||
         kind == CARD_CALL_FUNC || kind == OP_CALL_VALUE || kind == OP_COND;
}

// Codes that end a statement, and the postfix operators after which a name starts one.
bool IsBoundary(const CodeCard* card) { return !card || card->Kind <= 20 || card->Kind >= 0xE02; }

// The card reached from card walking backward; a finished pair is passed whole.
CodeCard* StepBack(CodeCard* card) {
  if (card->Pair && IsCloser(card->Kind)) card = card->Pair;
  return PrevSignificant(card);
}

void Pair(CodeCard* a, CodeCard* b) {
  a->Pair = b;
  b->Pair = a;
}

void Fail(TokenState* ts) { ts->Success = false; }

}  // namespace

void OpenGlobalFrame(TokenState* ts) {
  ts->Global = PairingFrame{};
  ts->Global.Name = MemStrdup(GLOBAL_INIT_NAME);
  ts->Global.FirstCard = ts->First;
  ts->Global.Blocks = 1;  // for the chain's first card
  ts->Frame = &ts->Global;
}

bool OpensDefinition(TokenState* ts) {
  if (ts->Frame != &ts->Global || ts->Global.Blocks != 1) return false;
  CodeCard* close = PrevSignificant(ts->Current);
  if (!close || close->Kind != CARD_CALL_CLOSE || !close->Pair || close->Pair->Kind != CARD_CALL_NAME) return false;
  return IsBoundary(PrevSignificant(close->Pair));
}

bool OpenFunctionFrame(TokenState* ts) {
  CallContext* ctx = ts->Ctx;
  CodeCard* close = PrevSignificant(ts->Current);
  CodeCard* callName = close->Pair;
  PairingFrame& frame = ts->Function;
  frame = PairingFrame{};
  frame.Name = MemStrdup(CardCallName(ts->Cards, callName));
  frame.FirstCard = ts->Current;
  frame.ResumeCard = callName->Prev;

  // A parameter list may span lines; its position cards carry nothing the function
  // chain needs, which gets its own position below.
  for (CodeCard* card = callName->Next; card && card != close;) {
    CodeCard* next = card->Next;
    if (card->Kind <= 3) FreeCard(ts->Cards, card);
    card = next;
  }
  bool ok = true;
  int parameter = 1;
  CodeCard* card = callName->Next;
  while (card && card->Kind == CARD_NAME) {
    CodeCard* next = card->Next;
    if (next && next->Kind == CARD_ARG_COMMA) {
      card = next->Next;
      FreeCard(ts->Cards, next);
      parameter++;
    } else {
      card = next;
      break;
    }
  }
  if (card != close) {
    RaiseError(ctx, E1401, parameter, frame.Name);
    Fail(ts);
    ok = false;
  }

  frame.ResumeCard->Next = nullptr;
  callName->Prev = nullptr;
  SourceReader* reader = ts->Reader;
  if (reader && reader->FileName) {
    CodeCard* file = NewCard(ts->Cards, nullptr);
    file->Kind = CARD_FILE;
    CardSetName(ts->Cards, file, reader->FileName);
    CodeCard* line = NewCard(ts->Cards, file);
    line->Kind = CARD_LINE;
    line->Payload.Line = ctx->Eng->SourceLine;
    line->Next = callName;
    callName->Prev = line;
  }
  ts->Frame = &frame;
  return ok;
}

bool CloseFrame(TokenState* ts, PairingFrame* frame) {
  CallContext* ctx = ts->Ctx;
  struct Check {
    int Count;
    int Word;
    char Open;
    char Close;
  };
  const Check checks[] = {
      {frame->Blocks, MSG_WORD_BLOCK, '{', '}'},
      {frame->Calls, MSG_WORD_CALL, '(', ')'},
      {frame->Groups, MSG_WORD_GROUPING, '(', ')'},
      {frame->Indexes, MSG_WORD_ARRAY, '[', ']'},
      {frame->Conditionals, MSG_WORD_CONDITIONAL, '?', ':'},
  };
  bool ok = true;
  for (const Check& check : checks) {
    if (check.Count != 0) {
      RaiseError(ctx, E1101, MessageText(check.Word), check.Open, frame->Name, check.Close);
      Fail(ts);
      ok = false;
      break;
    }
  }
  FunctionDef* def = FunctionDefCreateScript(frame->Name, frame->FirstCard);
  FunctionTableAdd(ctx, ctx->Functions, def);
  MemFree(frame->Name);
  *frame = PairingFrame{};
  return ok;
}

void DiscardFunctionFrame(TokenState* ts) {
  CodeCard* resume = ts->Function.ResumeCard;
  FreeChain(ts->Cards, ts->Function.FirstCard);
  MemFree(ts->Function.Name);
  ts->Function = PairingFrame{};
  ts->Frame = &ts->Global;
  ts->Current = NewCard(ts->Cards, resume);
}

// Walks back from the card being closed, over finished pairs, to the nearest card that
// opener accepts; reaching the frame's first card reports message and fails the run.
static CodeCard* OpenerBefore(TokenState* ts, bool (*opener)(int kind), int message) {
  PairingFrame* frame = ts->Frame;
  for (CodeCard* card = PrevSignificant(ts->Current);;) {
    if (!card || card == frame->FirstCard) {
      RaiseError(ts->Ctx, message, frame->Name);
      Fail(ts);
      return nullptr;
    }
    if (card->Pair && IsCloser(card->Kind)) {
      card = StepBack(card);
      continue;
    }
    if (opener(card->Kind)) return card;
    card = PrevSignificant(card);
  }
}

static bool IsParenthesisOpener(int kind) {
  return kind == CARD_GROUP_OPEN || kind == CARD_CALL_NAME || kind == OP_CALL_VALUE;
}

static bool IsIndexOpener(int kind) { return kind == OP_INDEX; }

bool CloseParenthesis(TokenState* ts) {
  PairingFrame* frame = ts->Frame;
  CodeCard* card = OpenerBefore(ts, IsParenthesisOpener, E1103);
  if (!card) return false;
  CodeCard* close = ts->Current;
  if (card->Kind == CARD_GROUP_OPEN) {
    frame->Groups--;
    Pair(card, close);
    EmitCard(ts, CARD_GROUP_CLOSE);
    return true;
  }
  frame->Calls--;
  for (CodeCard* c = NextSignificant(card); c && c != close; c = NextSignificant(c)) {
    if (c->Kind == CARD_COMMA)
      c->Kind = CARD_ARG_COMMA;
    else if (c->Pair && IsOpener(c->Kind))
      c = c->Pair;
  }
  Pair(card, close);
  EmitCard(ts, CARD_CALL_CLOSE);
  return true;
}

bool CloseBracket(TokenState* ts) {
  PairingFrame* frame = ts->Frame;
  CodeCard* card = OpenerBefore(ts, IsIndexOpener, E1104);
  if (!card) return false;
  frame->Indexes--;
  Pair(card, ts->Current);
  EmitCard(ts, CARD_INDEX_CLOSE);
  return true;
}

bool CloseBrace(TokenState* ts) {
  PairingFrame* frame = ts->Frame;
  CodeCard* card = PrevSignificant(ts->Current);
  while (card) {
    if (card->Pair && IsCloser(card->Kind)) {
      card = StepBack(card);
      continue;
    }
    if (card->Kind == CARD_BLOCK_OPEN) break;
    card = PrevSignificant(card);
  }
  if (!card || card == ts->Global.FirstCard) {
    RaiseError(ts->Ctx, E1102, frame->Name);
    Fail(ts);
    return false;
  }
  frame->Blocks--;
  CodeCard* close = ts->Current;
  Pair(card, close);
  close->Kind = CARD_BLOCK_CLOSE;
  if (frame == &ts->Function && card == ts->Function.FirstCard) {
    // The definition is complete; the global chain continues where it was cut.
    CodeCard* resume = ts->Function.ResumeCard;
    bool ok = CloseFrame(ts, &ts->Function);
    ts->Frame = &ts->Global;
    ts->Current = NewCard(ts->Cards, resume);
    return ok;
  }
  ts->Current = NewCard(ts->Cards, close);
  return true;
}

bool ResolveColon(TokenState* ts) {
  PairingFrame* frame = ts->Frame;
  CodeCard* before = PrevSignificant(ts->Current);
  if (before && before->Kind == CARD_NAME && IsBoundary(PrevSignificant(before))) {
    TakeOverCard(ts, before, CARD_LABEL);
    return true;
  }
  if (before && before->Kind == CARD_DEFAULT) {
    EmitCard(ts, CARD_CASE_COLON);
    return true;
  }
  if (before && before->Kind == CARD_CASE) {
    RaiseError(ts->Ctx, E1201, frame->Name);
    Fail(ts);
    return false;
  }
  CodeCard* card = before;
  for (;;) {
    if (!card || card == frame->FirstCard || card->Kind == CARD_STATEMENT_END) break;
    if (card->Pair && IsCloser(card->Kind)) {
      card = StepBack(card);
      continue;
    }
    if (card->Kind == OP_COND || card->Kind == CARD_CASE) break;
    card = PrevSignificant(card);
  }
  if (!card || card == before || (card->Kind != OP_COND && card->Kind != CARD_CASE)) {
    RaiseError(ts->Ctx, E1202, frame->Name);
    Fail(ts);
    return false;
  }
  if (card->Kind == OP_COND) {
    frame->Conditionals--;
    Pair(card, ts->Current);
    EmitCard(ts, CARD_COND_COLON);
  } else {
    EmitCard(ts, CARD_CASE_COLON);
  }
  return true;
}
