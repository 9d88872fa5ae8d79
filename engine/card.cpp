// card.cpp - code card records: the card store with its slabs, names, call sites and
// shared literals; making, freeing and walking card chains; the display texts of card
// kinds.
//
// Cards are records of the engine's card store linked into doubly linked chains. A chain
// is owned by the FunctionDef it belongs to and given back with it. A card with a name
// holds one use of the store's copy of that name, a call by name one call site, and a
// value card owns its Var while that Var is a temporary (a literal), sharing it with
// the cards of equal numeric literals.
#include "engine/card.h"

#include <cstring>
#include <mutex>

#include "engine/memory.h"
#include "engine/value.h"

char* CardSlabBase[CARD_SLABS_MAX];

namespace {

// Slabs grow from a small first one, so an engine that runs a few lines stays small,
// to the most an aligned slab holds.
constexpr size_t SLAB_FIRST = 256;
constexpr size_t SLAB_LARGEST = CARD_SLAB_BYTES / sizeof(CodeCard) - 1;
static_assert(SLAB_LARGEST < (size_t(1) << CARD_PLACE_BITS), "every place has a number");
constexpr size_t SLAB_BLOCK = 16;

using Slab = CardSlabHead;
CodeCard* SlabCards(Slab* slab) { return reinterpret_cast<CodeCard*>(slab) + 1; }
size_t SlabBytes(size_t count) { return (count + 1) * sizeof(CodeCard); }

// The numbers of slabs given back, linked through their table entries (a number shifted
// and tagged, never a slab's address, which is aligned).
std::mutex g_slabNumbers;
uint32_t g_slabsNumbered;
char* g_freeNumbers;

uint32_t NumberSlab(Slab* slab) {
  std::lock_guard<std::mutex> hold(g_slabNumbers);
  uint32_t number;
  if (g_freeNumbers) {
    number = uint32_t(reinterpret_cast<uintptr_t>(g_freeNumbers) >> 1) - 1;
    g_freeNumbers = CardSlabBase[number];
  } else {
    if (g_slabsNumbered == CARD_SLABS_MAX) OutOfMemory();
    number = g_slabsNumbered++;
  }
  CardSlabBase[number] = reinterpret_cast<char*>(slab);
  return number;
}

void UnnumberSlab(uint32_t number) {
  std::lock_guard<std::mutex> hold(g_slabNumbers);
  CardSlabBase[number] = g_freeNumbers;
  g_freeNumbers = reinterpret_cast<char*>((uintptr_t(number) + 1) << 1 | 1);
}

struct StoredName {
  StoredName* Next;
  uint32_t Hash;
  uint32_t Uses;
  size_t Length;
  char Text[1];  // Length bytes and a terminating zero
};

struct CallSite {
  const char* Name;  // null: the site is free, and Handle holds the next free one
  uint64_t Handle;
};

struct StoredLiteral {
  StoredLiteral* Next;
  Var* Value;
  uint64_t Bits;
  uint32_t Uses;
  uint8_t Type;
};

uint32_t HashBytes(const void* bytes, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Chained tables keep a bucket per entry at most, doubling as they fill.
template <typename Entry>
void Grow(Entry*** buckets, uint32_t* bucketCount, uint32_t (*hash)(const Entry*)) {
  uint32_t count = *bucketCount ? *bucketCount * 2 : 64;
  Entry** grown = static_cast<Entry**>(MemAlloc(count * sizeof(Entry*)));
  for (uint32_t b = 0; b < *bucketCount; b++) {
    for (Entry* e = (*buckets)[b]; e;) {
      Entry* next = e->Next;
      uint32_t at = hash(e) & (count - 1);
      e->Next = grown[at];
      grown[at] = e;
      e = next;
    }
  }
  MemFree(*buckets);
  *buckets = grown;
  *bucketCount = count;
}

uint32_t NameHash(const StoredName* n) { return n->Hash; }

uint32_t LiteralHash(const StoredLiteral* l) {
  uint8_t key[9];
  memcpy(key, &l->Bits, 8);
  key[8] = l->Type;
  return HashBytes(key, sizeof key);
}

}  // namespace

struct CardStore {
  Slab* Slabs;
  size_t NextSlab;     // cards in the slab made next
  char* Carve;         // where the next slab of the last block starts
  uint32_t CarveLeft;  // slabs the last block still has room for
  CodeCard* Free;      // given-back cards, linked through Next
  size_t Outstanding;
  bool Closed;
  StoredName** Names;
  uint32_t NameBuckets;
  uint32_t NameCount;
  CallSite* Sites;
  uint32_t SiteCount;
  uint32_t SiteCapacity;
  uint32_t FreeSite;  // number of the first free site, 0: none
  StoredLiteral** Literals;
  uint32_t LiteralBuckets;
  uint32_t LiteralCount;
};

namespace {

void StoreFree(CardStore* store) {
  for (Slab* s = store->Slabs; s;) {
    Slab* next = s->Next;
    MemUnpoison(SlabCards(s), s->Count * sizeof(CodeCard));
    UnnumberSlab(s->Number);
    // A block's later slabs are listed before its first one, which holds the block.
    if (s->Count == SLAB_LARGEST)
      MemFree(s->Block);
    else
      MemFreeAligned(s, SlabBytes(s->Count), s->Account);
    s = next;
  }
  for (uint32_t b = 0; b < store->NameBuckets; b++) {
    for (StoredName* n = store->Names[b]; n;) {
      StoredName* next = n->Next;
      MemFree(n);
      n = next;
    }
  }
  for (uint32_t b = 0; b < store->LiteralBuckets; b++) {
    for (StoredLiteral* l = store->Literals[b]; l;) {
      StoredLiteral* next = l->Next;
      VarRelease(l->Value);
      MemFree(l);
      l = next;
    }
  }
  MemFree(store->Names);
  MemFree(store->Literals);
  MemFree(store->Sites);
  MemFree(store);
}

StoredName* NameOf(const char* text) {
  return reinterpret_cast<StoredName*>(const_cast<char*>(text) - offsetof(StoredName, Text));
}

const char* TakeName(CardStore* store, const char* text, size_t length) {
  uint32_t hash = HashBytes(text, length);
  if (store->NameBuckets) {
    for (StoredName* n = store->Names[hash & (store->NameBuckets - 1)]; n; n = n->Next) {
      if (n->Hash == hash && n->Length == length && memcmp(n->Text, text, length) == 0) {
        n->Uses++;
        return n->Text;
      }
    }
  }
  if (store->NameCount >= store->NameBuckets) Grow(&store->Names, &store->NameBuckets, NameHash);
  StoredName* n = static_cast<StoredName*>(MemAlloc(offsetof(StoredName, Text) + length + 1));
  n->Hash = hash;
  n->Uses = 1;
  n->Length = length;
  if (length) memcpy(n->Text, text, length);
  uint32_t at = hash & (store->NameBuckets - 1);
  n->Next = store->Names[at];
  store->Names[at] = n;
  store->NameCount++;
  return n->Text;
}

void ReleaseName(CardStore* store, const char* text) {
  if (!text) return;
  StoredName* n = NameOf(text);
  if (--n->Uses) return;
  StoredName** link = &store->Names[n->Hash & (store->NameBuckets - 1)];
  while (*link != n) link = &(*link)->Next;
  *link = n->Next;
  store->NameCount--;
  MemFree(n);
}

bool Shareable(const Var* v, uint64_t* bits, uint8_t* type) {
  if (v->Flags != 0 || v->IsLiteral || !v->Mem || v->Mem->Dimension != 0) return false;
  *type = v->Mem->DataType;
  *bits = 0;
  if (*type == VEK_INT) {
    memcpy(bits, &v->Mem->Value.Long, sizeof(int32_t));
  } else if (*type == VEK_FLOAT) {
    memcpy(bits, &v->Mem->Value.Float, sizeof(double));
  } else {
    return false;
  }
  return true;
}

StoredLiteral** FindLiteral(CardStore* store, uint64_t bits, uint8_t type) {
  if (!store->LiteralBuckets) return nullptr;
  StoredLiteral key = {nullptr, nullptr, bits, 0, type};
  StoredLiteral** link = &store->Literals[LiteralHash(&key) & (store->LiteralBuckets - 1)];
  while (*link && !((*link)->Bits == bits && (*link)->Type == type)) link = &(*link)->Next;
  return link;
}

void ReleaseLiteral(CardStore* store, Var* v) {
  uint64_t bits;
  uint8_t type;
  StoredLiteral** link = Shareable(v, &bits, &type) ? FindLiteral(store, bits, type) : nullptr;
  StoredLiteral* l = link ? *link : nullptr;
  if (!l || l->Value != v) {
    VarRelease(v);
    return;
  }
  if (--l->Uses) return;
  *link = l->Next;
  store->LiteralCount--;
  VarRelease(l->Value);
  MemFree(l);
}

CallSite* SiteOf(const CardStore* store, const CodeCard* card) { return &store->Sites[card->Site - 1]; }

void ReleasePayload(CardStore* store, CodeCard* card) {
  if (card->Kind == CARD_CALL_NAME || card->Kind == CARD_CALL_FUNC) {
    CardReleaseCall(store, card);
  } else if (CardOwnsName(card->Kind)) {
    CardReleaseName(store, card);
  } else if (card->Kind == CARD_VALUE) {
    // A bound variable belongs to its table; only a temporary is the card's own.
    if (card->Payload.Value && VarIsTemporary(card->Payload.Value)) ReleaseLiteral(store, card->Payload.Value);
    card->Payload.Value = nullptr;
  }
}

// A card waiting to be taken again keeps only its link in the store's list readable.
constexpr size_t CARD_LINK_AT = offsetof(CodeCard, Next);
static_assert(CARD_LINK_AT + sizeof(CardLink) == sizeof(CodeCard), "the link is the card's last word");

void GiveBack(CardStore* store, CodeCard* card) {
  card->Kind = CARD_BLANK;
  card->Next = store->Free;
  store->Free = card;
  MemPoison(card, CARD_LINK_AT);
  if (--store->Outstanding == 0 && store->Closed) StoreFree(store);
}

}  // namespace

CardStore* CardStoreCreate() {
  CardStore* store = static_cast<CardStore*>(MemAlloc(sizeof(CardStore)));
  store->NextSlab = SLAB_FIRST;
  return store;
}

void CardStoreDestroy(CardStore* store) {
  if (!store) return;
  store->Closed = true;
  if (store->Outstanding == 0)
    StoreFree(store);
  else if (MemEnding())
    MemKeep(store);
}

CodeCard* NewCard(CardStore* store, CodeCard* after) {
  if (!store->Free) {
    size_t count = store->NextSlab;
    Slab* slab;
    if (count < SLAB_LARGEST) {
      // A few small slabs, while a program is short: each aligned on its own.
      MemAccount* account;
      slab = static_cast<Slab*>(MemAllocAligned(SlabBytes(count), CARD_SLAB_BYTES, &account));
      slab->Account = account;
    } else {
      // The largest slabs come SLAB_BLOCK to a block, so the room lost to their
      // alignment (never written, so never resident) is one slab in SLAB_BLOCK.
      void* block = nullptr;
      if (!store->CarveLeft) {
        block = MemAllocUncleared((SLAB_BLOCK + 1) * CARD_SLAB_BYTES);
        uintptr_t at = (reinterpret_cast<uintptr_t>(block) + CARD_SLAB_BYTES - 1) & ~uintptr_t(CARD_SLAB_BYTES - 1);
        store->Carve = reinterpret_cast<char*>(at);
        store->CarveLeft = SLAB_BLOCK;
      }
      slab = reinterpret_cast<Slab*>(store->Carve);
      store->Carve += CARD_SLAB_BYTES;
      store->CarveLeft--;
      slab->Block = block;
    }
    slab->Count = uint32_t(count);
    slab->Next = store->Slabs;
    slab->Number = NumberSlab(slab);
    store->Slabs = slab;
    store->NextSlab = count * 2 < SLAB_LARGEST ? count * 2 : SLAB_LARGEST;
    CodeCard* cards = SlabCards(slab);
    for (size_t i = count; i-- > 0;) {
      cards[i].Next = store->Free;
      store->Free = &cards[i];
      MemPoison(&cards[i], CARD_LINK_AT);
    }
  }
  CodeCard* card = store->Free;
  store->Free = card->Next;
  store->Outstanding++;
  MemUnpoison(card, sizeof *card);
  memset(static_cast<void*>(card), 0, sizeof *card);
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
    case OP_ARROW:
    case OP_MEMBER: return true;
    default: return false;
  }
}

void FreeCard(CardStore* store, CodeCard* card) {
  if (!card) return;
  if (card->Prev) card->Prev->Next = card->Next;
  if (card->Next) card->Next->Prev = card->Prev;
  ReleasePayload(store, card);
  GiveBack(store, card);
}

void FreeChain(CardStore* store, CodeCard* card) {
  if (!card || MemEnding()) return;  // the cards stay with their store (CardStoreDestroy)
  while (card->Prev) card = card->Prev;
  while (card) {
    CodeCard* next = card->Next;
    ReleasePayload(store, card);
    GiveBack(store, card);
    card = next;
  }
}

void CardSetName(CardStore* store, CodeCard* card, const char* text, size_t length) {
  const char* name = text ? TakeName(store, text, strnlen(text, length)) : nullptr;
  ReleaseName(store, card->Payload.Name);
  card->Payload.Name = name;
}

void CardSetName(CardStore* store, CodeCard* card, const char* text) {
  CardSetName(store, card, text, text ? strlen(text) : 0);
}

void CardReleaseName(CardStore* store, CodeCard* card) {
  ReleaseName(store, card->Payload.Name);
  card->Payload.Name = nullptr;
}

void CardMakeCall(CardStore* store, CodeCard* card) {
  uint32_t number = store->FreeSite;
  if (number) {
    store->FreeSite = uint32_t(store->Sites[number - 1].Handle);
  } else {
    if (store->SiteCount == store->SiteCapacity) {
      if (store->SiteCapacity >= UINT32_MAX / 2) OutOfMemory();
      store->SiteCapacity = store->SiteCapacity ? store->SiteCapacity * 2 : 64;
      store->Sites = static_cast<CallSite*>(MemRealloc(store->Sites, store->SiteCapacity * sizeof(CallSite)));
    }
    number = ++store->SiteCount;
  }
  // The site takes the card's use of its name; an empty name is kept as one.
  const char* name = card->Payload.Name ? card->Payload.Name : TakeName(store, "", 0);
  store->Sites[number - 1] = CallSite{name, 0};
  card->Payload.Name = nullptr;
  card->Site = number;
  card->Kind = CARD_CALL_NAME;
}

const char* CardCallName(const CardStore* store, const CodeCard* card) { return SiteOf(store, card)->Name; }

uint64_t CardCallHandle(const CardStore* store, const CodeCard* card) { return SiteOf(store, card)->Handle; }

void CardSetCallHandle(CardStore* store, CodeCard* card, uint64_t handle) { SiteOf(store, card)->Handle = handle; }

void CardReleaseCall(CardStore* store, CodeCard* card) {
  if (!card->Site) return;
  CallSite* site = SiteOf(store, card);
  ReleaseName(store, site->Name);
  site->Name = nullptr;
  site->Handle = store->FreeSite;
  store->FreeSite = card->Site;
  card->Site = 0;
}

Var* CardLiteral(CardStore* store, Var* fresh) {
  uint64_t bits;
  uint8_t type;
  if (!fresh || !Shareable(fresh, &bits, &type)) return fresh;
  StoredLiteral** link = FindLiteral(store, bits, type);
  if (link && *link) {
    VarRelease(fresh);
    (*link)->Uses++;
    return (*link)->Value;
  }
  if (store->LiteralCount >= store->LiteralBuckets) Grow(&store->Literals, &store->LiteralBuckets, LiteralHash);
  StoredLiteral* l = static_cast<StoredLiteral*>(MemAlloc(sizeof(StoredLiteral)));
  l->Value = fresh;
  l->Bits = bits;
  l->Type = type;
  l->Uses = 1;
  uint32_t at = LiteralHash(l) & (store->LiteralBuckets - 1);
  l->Next = store->Literals[at];
  store->Literals[at] = l;
  store->LiteralCount++;
  return fresh;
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
