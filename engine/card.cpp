// card.cpp - code card records: making, freeing and walking card chains, and the
// display texts of card kinds.
//
// Cards are pooled records linked into doubly linked chains. A chain is owned by the
// FunctionDef it belongs to and freed with it; cards with a name payload own a copy of
// the name, and a value card owns its Var while that Var is a temporary (a literal).
#include "engine/card.h"

#include "engine/memory.h"
#include "engine/value.h"

CodeCard* NewCard(RecordPool* pool, CodeCard* after) {
  CodeCard* card = static_cast<CodeCard*>(PoolTake(pool));
  card->Kind = CARD_BLANK;
  if (after) {
    card->Prev = after;
    card->Next = after->Next;
    if (after->Next) after->Next->Prev = card;
    after->Next = card;
  }
  return card;
}

bool CardOwnsName(int kind) {
  switch (kind) {
    case CARD_FILE:
    case CARD_NAME:
    case CARD_LABEL:
    case CARD_GOTO:
    case CARD_CALL_NAME:
    case CARD_CALL_FUNC:
    case OP_ARROW:
    case OP_MEMBER: return true;
    default: return false;
  }
}

static void ReleasePayload(CodeCard* card) {
  if (CardOwnsName(card->Kind)) {
    MemFree(card->Payload.Name);
    card->Payload.Name = nullptr;
  } else if (card->Kind == CARD_VALUE) {
    // A bound variable belongs to its table; only a temporary is the card's own.
    if (card->Payload.Value && VarIsTemporary(card->Payload.Value)) VarRelease(card->Payload.Value);
    card->Payload.Value = nullptr;
  }
}

void FreeCard(CodeCard* card) {
  if (!card) return;
  if (card->Prev) card->Prev->Next = card->Next;
  if (card->Next) card->Next->Prev = card->Prev;
  ReleasePayload(card);
  PoolGive(card);
}

void FreeChain(CodeCard* card) {
  if (!card) return;
  while (card->Prev) card = card->Prev;
  while (card) {
    CodeCard* next = card->Next;
    ReleasePayload(card);
    PoolGive(card);
    card = next;
  }
}

CodeCard* PrevSignificant(CodeCard* card) {
  if (!card) return nullptr;
  for (card = card->Prev; card && card->Kind <= 3; card = card->Prev) {}
  return card;
}

CodeCard* NextSignificant(CodeCard* card) {
  if (!card) return nullptr;
  for (card = card->Next; card && card->Kind <= 3; card = card->Next) {}
  return card;
}

namespace {
struct KindText {
  int Kind;
  const char* Text;
};

const KindText TOKEN_TEXTS[] = {
    {CARD_GROUP_CLOSE, ")"},
    {CARD_INDEX_CLOSE, "]"},
    {CARD_BLOCK_OPEN, "{"},
    {CARD_BLOCK_CLOSE, "}"},
    {CARD_CALL_CLOSE, ")"},
    {CARD_LABEL, ":"},
    {CARD_STATEMENT_END, ";"},
    {CARD_BREAK, "BREAK"},
    {CARD_CONTINUE, "CONTINUE"},
    {CARD_GOTO, "GOTO"},
    {CARD_CASE_COLON, ":"},
    {CARD_RETURN, "RETURN"},
    {CARD_IF, "IF"},
    {CARD_ELSE, "ELSE"},
    {CARD_SWITCH, "SWITCH"},
    {CARD_CASE, "CASE"},
    {CARD_DEFAULT, "DEFAULT"},
    {CARD_WHILE, "WHILE"},
    {CARD_DO, "DO"},
    {CARD_FOR, "FOR"},
    {CARD_GROUP_OPEN, "("},
    {CARD_CALL_NAME, "("},
    {CARD_CALL_FUNC, "("},
    {CARD_ARG_COMMA, ","},
    {CARD_COMMA, ","},
    {CARD_COND_COLON, ":"},

    {OP_ASSIGN, "="},
    {OP_MUL_ASSIGN, "*="},
    {OP_DIV_ASSIGN, "/="},
    {OP_MOD_ASSIGN, "%="},
    {OP_ADD_ASSIGN, "+="},
    {OP_SUB_ASSIGN, "-="},
    {OP_AND_ASSIGN, "&="},
    {OP_XOR_ASSIGN, "^="},
    {OP_OR_ASSIGN, "|="},
    {OP_SHL_ASSIGN, "<<="},
    {OP_SHR_ASSIGN, ">>="},
    {OP_COND, "?"},
    {OP_LOR, "||"},
    {OP_LAND, "&&"},
    {OP_BOR, "|"},
    {OP_BXOR, "^"},
    {OP_BAND, "&"},
    {OP_EQ, "=="},
    {OP_NE, "!="},
    {OP_LT, "<"},
    {OP_LE, "<="},
    {OP_GT, ">"},
    {OP_GE, ">="},
    {OP_SHL, "<<"},
    {OP_SHR, ">>"},
    {OP_ADD, "+"},
    {OP_SUB, "-"},
    {OP_MUL, "*"},
    {OP_DIV, "/"},
    {OP_MOD, "%"},
    {OP_NOT, "!"},
    {OP_COMPL, "~"},
    {OP_PLUS, "+"},
    {OP_NEG, "-"},
    {OP_INC, "++"},
    {OP_DEC, "--"},
    {OP_INDEX, "["},
    {OP_CALL_VALUE, "("},
    {OP_ARROW, "->"},
    {OP_MEMBER, "."},
};
static_assert(sizeof(TOKEN_TEXTS) / sizeof(TOKEN_TEXTS[0]) == 66, "token text table");
}  // namespace

const char* CardKindText(int kind) {
  for (const KindText& entry : TOKEN_TEXTS)
    if (entry.Kind == kind) return entry.Text;
  return "UNTRANSLATABLE TOKEN!!";
}
