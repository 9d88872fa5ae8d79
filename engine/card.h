// card.h - code cards: the tokens that programs are made of and executed from.
//
// Source is never compiled further than doubly linked chains of cards. The tokenizer
// lays them, the pairing pass pairs brackets through Pair, and the executors walk
// the chains directly, rewriting some cards in place the first time they run them
// (call names become resolved calls, names become bound variables or local slots).
// Operator codes carry their precedence level in the high byte.
#pragma once
#include <cstddef>
#include <cstdint>

struct Var;
struct FunctionDef;

enum CardKind : int16_t {
  CARD_FILE = 1,
  CARD_LINE = 2,
  CARD_BLANK = 4,
  CARD_NAME = 5,
  CARD_VALUE = 6,
  CARD_LOCAL = 7,
  CARD_GROUP_CLOSE = 8,
  CARD_INDEX_CLOSE = 9,
  CARD_BLOCK_OPEN = 10,
  CARD_BLOCK_CLOSE = 11,
  CARD_CALL_CLOSE = 12,
  CARD_LABEL = 13,
  CARD_STATEMENT_END = 14,
  CARD_BREAK = 15,
  CARD_CONTINUE = 16,
  CARD_GOTO = 17,
  CARD_CASE_COLON = 18,
  CARD_RETURN = 19,
  CARD_IF = 21,
  CARD_ELSE = 22,
  CARD_SWITCH = 23,
  CARD_CASE = 24,
  CARD_DEFAULT = 25,
  CARD_WHILE = 26,
  CARD_DO = 27,
  CARD_FOR = 28,
  CARD_GROUP_OPEN = 29,
  CARD_CALL_NAME = 30,
  CARD_CALL_FUNC = 31,
  CARD_ARG_COMMA = 32,
  CARD_COMMA = 33,
  CARD_COND_COLON = 34,

  OP_ASSIGN = 0x101,
  OP_MUL_ASSIGN = 0x102,
  OP_DIV_ASSIGN = 0x103,
  OP_MOD_ASSIGN = 0x104,
  OP_ADD_ASSIGN = 0x105,
  OP_SUB_ASSIGN = 0x106,
  OP_AND_ASSIGN = 0x107,
  OP_XOR_ASSIGN = 0x108,
  OP_OR_ASSIGN = 0x109,
  OP_SHL_ASSIGN = 0x10A,
  OP_SHR_ASSIGN = 0x10B,
  OP_COND = 0x201,
  OP_LOR = 0x301,
  OP_LAND = 0x401,
  OP_BOR = 0x501,
  OP_BXOR = 0x601,
  OP_BAND = 0x701,
  OP_EQ = 0x801,
  OP_NE = 0x802,
  OP_LT = 0x901,
  OP_LE = 0x902,
  OP_GT = 0x903,
  OP_GE = 0x904,
  OP_SHL = 0xA01,
  OP_SHR = 0xA02,
  OP_ADD = 0xB01,
  OP_SUB = 0xB02,
  OP_MUL = 0xC01,
  OP_DIV = 0xC02,
  OP_MOD = 0xC03,
  OP_NOT = 0xD01,
  OP_COMPL = 0xD02,
  OP_PLUS = 0xD03,
  OP_NEG = 0xD04,
  OP_INC = 0xD05,
  OP_DEC = 0xD06,
  OP_INDEX = 0xE01,
  OP_CALL_VALUE = 0xE03,
  OP_ARROW = 0xE04,
  OP_MEMBER = 0xE05,
};

inline int CardLevel(int kind) { return kind >= 0x100 ? (kind >> 8) : 0; }
// Of an operator card: the assignments, plain and compound, come first among the operators.
inline bool IsAssignKind(int kind) { return kind <= OP_SHR_ASSIGN; }

// What a card carries besides its links; which member is set follows from Kind.
union CardPayload {
  const char* Name;  // CARD_FILE, CARD_NAME, CARD_LABEL, CARD_GOTO, OP_ARROW, OP_MEMBER
                     // (null when empty): a name of the card store, shared
  Var* Value;        // CARD_VALUE
  int32_t Line;      // CARD_LINE
  int32_t Local;     // CARD_LOCAL: parameters negative, locals 0, 1, 2 ...
};

// Cards live in slabs aligned to CARD_SLAB_BYTES, each numbered in one table of the
// process, so a card is named in 32 bits by its slab's number and its place there: the
// links of a chain take half a pointer each. Card number 0 is no card (a slab's first
// place holds its header).
constexpr size_t CARD_SLAB_BYTES = size_t(1) << 16;
constexpr int CARD_PLACE_BITS = 12;
constexpr uint32_t CARD_SLABS_MAX = uint32_t(1) << (32 - CARD_PLACE_BITS);
extern char* CardSlabBase[CARD_SLABS_MAX];
struct CardSlabHead {
  uint32_t Number;  // in CardSlabBase
  uint32_t Count;   // cards after the head
  struct CardSlabHead* Next;
  union {
    void* Block;                 // the first slab of a block of the largest slabs
    struct MemAccount* Account;  // a smaller slab, a block of its own
  };
};

struct CodeCard;
inline CodeCard* CardAt(uint32_t number);
inline uint32_t CardNumberOf(const CodeCard* card);

// A link to a card, read and written as a pointer.
struct CardLink {
  uint32_t Number;
  operator CodeCard*() const { return CardAt(Number); }
  CodeCard* operator->() const { return CardAt(Number); }
  CardLink& operator=(const CodeCard* card) {
    Number = CardNumberOf(card);
    return *this;
  }
  CardLink& operator=(const CardLink& other) = default;
};

// A card is three words, for there is one per token of every line a program has. A
// bracket's partner shares the word of the payload: no kind needs both but the calls
// by name, whose name (and, once the call is resolved, the function it reached) is kept
// in a call site of the card store instead.
struct CodeCard {
  int16_t Kind;
  uint16_t Unused;
  uint32_t Site;  // CARD_CALL_NAME, CARD_CALL_FUNC: its call site in the card store
  union {
    CardPayload Payload;
    CodeCard* Pair;  // openers and closers, "?" and its ":"
  };
  CardLink Prev;
  CardLink Next;
};
static_assert(sizeof(CodeCard) == 24, "a card is three words");
static_assert(sizeof(CardSlabHead) <= sizeof(CodeCard), "a slab's head takes its first place");

inline CodeCard* CardAt(uint32_t number) {
  if (!number) return nullptr;
  return reinterpret_cast<CodeCard*>(CardSlabBase[number >> CARD_PLACE_BITS]) +
         (number & ((1u << CARD_PLACE_BITS) - 1));
}
inline uint32_t CardNumberOf(const CodeCard* card) {
  if (!card) return 0;
  uintptr_t base = reinterpret_cast<uintptr_t>(card) & ~uintptr_t(CARD_SLAB_BYTES - 1);
  uint32_t place = uint32_t((reinterpret_cast<uintptr_t>(card) - base) / sizeof(CodeCard));
  return reinterpret_cast<const CardSlabHead*>(base)->Number << CARD_PLACE_BITS | place;
}

// The card store of an engine owns every card of its chains, in slabs, and keeps once
// each the names cards carry and the numeric literals of value cards, counting the
// cards that use them. A chain is owned by the FunctionDef it belongs to and given back
// with it; cards from a store are given back to that store.
struct CardStore;
CardStore* CardStoreCreate();
// Cards still held (by a definition that outlives its engine) keep the store until
// the last one is given back.
void CardStoreDestroy(CardStore* store);

CodeCard* NewCard(CardStore* store, CodeCard* after);  // blank card, linked after `after`
void FreeCard(CardStore* store, CodeCard* card);       // unlinks, releases its payload
void FreeChain(CardStore* store, CodeCard* card);      // every card of card's chain
bool CardOwnsName(int kind);

// Names: the card refers to the store's copy (null text: no name).
void CardSetName(CardStore* store, CodeCard* card, const char* text, size_t length);
void CardSetName(CardStore* store, CodeCard* card, const char* text);
void CardReleaseName(CardStore* store, CodeCard* card);  // the name, before the kind changes
// A name card becomes a call by that name.
void CardMakeCall(CardStore* store, CodeCard* card);
const char* CardCallName(const CardStore* store, const CodeCard* card);
uint64_t CardCallHandle(const CardStore* store, const CodeCard* card);
void CardSetCallHandle(CardStore* store, CodeCard* card, uint64_t handle);
void CardReleaseCall(CardStore* store, CodeCard* card);  // the call site, before the kind changes

// A value card's literal: numbers equal in type and bits share one Var, which no
// operation changes. Gives the Var the card is to hold (fresh may have been released).
Var* CardLiteral(CardStore* store, Var* fresh);

CodeCard* PrevSignificant(CodeCard* card);
CodeCard* NextSignificant(CodeCard* card);
const char* CardKindText(int kind);
