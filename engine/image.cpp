// image.cpp - writing a function table as a tokenized code image and reading one back.
//
// Writing walks each function's significant cards from its first card and records what
// each needs to be rebuilt: names, values, local slots, and for every closing bracket
// how many significant cards back its opening bracket lies. Reading trusts nothing: each
// entry is checked against the bytes that remain, brackets must close the innermost
// open bracket of their own kind, local slots must lie within the function's slots,
// and a record must be one block from "{" to its "}". The executors rely on these
// shapes exactly as they rely on what tokenizing guarantees.
#include "engine/image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/call.h"
#include "engine/card.h"
#include "engine/context.h"
#include "engine/memory.h"
#include "engine/tokenizer.h"
#include "engine/value.h"

namespace {

// More parameter and local names than any source could sensibly hold; a larger count
// is taken as a damaged image, since every call makes that many slots.
constexpr int32_t IMAGE_NAME_LIMIT = 1 << 20;

bool CarriesName(int kind) {
  return kind == CARD_NAME || kind == CARD_LABEL || kind == CARD_GOTO || kind == CARD_CALL_NAME || kind == OP_ARROW ||
         kind == OP_MEMBER;
}

bool IsClosing(int kind) {
  return kind == CARD_GROUP_CLOSE || kind == CARD_INDEX_CLOSE || kind == CARD_BLOCK_CLOSE || kind == CARD_CALL_CLOSE;
}

bool IsOpening(int kind) {
  return kind == CARD_BLOCK_OPEN || kind == CARD_GROUP_OPEN || kind == CARD_CALL_NAME || kind == OP_INDEX ||
         kind == OP_CALL_VALUE || kind == OP_COND;
}

bool Closes(int closing, int opening) {
  switch (closing) {
    case CARD_GROUP_CLOSE: return opening == CARD_GROUP_OPEN;
    case CARD_INDEX_CLOSE: return opening == OP_INDEX;
    case CARD_BLOCK_CLOSE: return opening == CARD_BLOCK_OPEN;
    case CARD_CALL_CLOSE: return opening == CARD_CALL_NAME || opening == OP_CALL_VALUE;
    case CARD_COND_COLON: return opening == OP_COND;
    default: return false;
  }
}

// ---------------------------------------------------------------- writing

struct Buffer {
  uint8_t* Data = nullptr;
  size_t Length = 0;
  size_t Capacity = 0;

  void Reserve(size_t more) {
    if (Length + more <= Capacity) return;
    size_t grown = Capacity ? Capacity * 2 : 256;
    while (grown < Length + more) grown *= 2;
    Data = static_cast<uint8_t*>(MemRealloc(Data, grown));
    Capacity = grown;
  }
  void Byte(uint8_t b) {
    Reserve(1);
    Data[Length++] = b;
  }
  void Long(int32_t value) {
    Reserve(4);
    uint32_t u = uint32_t(value);
    for (int i = 0; i < 4; i++) Data[Length++] = uint8_t(u >> (8 * i));
  }
  void Bytes(const void* bytes, size_t count) {
    Reserve(count);
    if (count) memcpy(Data + Length, bytes, count);
    Length += count;
  }
  void Text(const char* text) {
    size_t n = text ? strlen(text) : 0;
    Long(int32_t(n));
    Bytes(text, n);
  }
};

// The name under which the nearest global table holding var keeps it.
const char* GlobalName(CallContext* ctx, Var* var) {
  for (GlobalTable* t = ctx->Globals; t; t = t->Parent)
    for (GlobalEntry* e = t->Head; e; e = e->Next)
      if (e->Value == var) return e->Name;
  return nullptr;
}

bool WriteValue(CallContext* ctx, Buffer* out, Var* v) {
  if (v->Flags != 0) {
    const char* name = GlobalName(ctx, v);
    if (!name) return false;
    out->Byte(IMAGE_GLOBAL);
    out->Text(name);
    return true;
  }
  int type = VarDataType(v);
  if (VarDimension(v) == 0) {
    if (type == VEK_BYTE) {
      out->Byte(VEK_BYTE);
      out->Byte(VarGetByte(v));
    } else if (type == VEK_INT) {
      out->Byte(VEK_INT);
      out->Long(VarGetLong(v));
    } else if (type == VEK_FLOAT) {
      double d = VarGetFloat(v);
      uint64_t bits;
      memcpy(&bits, &d, sizeof bits);
      out->Byte(VEK_FLOAT);
      out->Long(int32_t(uint32_t(bits)));
      out->Long(int32_t(uint32_t(bits >> 32)));
    } else {
      return false;
    }
    return true;
  }
  if (VarDimension(v) != 1 || type != VEK_BYTE) return false;
  int32_t count = 0;
  const uint8_t* bytes = VarSpan(ctx, v, &count);
  if (!bytes || count < 0) count = 0;
  out->Byte(v->Mem->ZeroTerminated ? IMAGE_STRING : IMAGE_BYTES);
  out->Long(count);
  out->Bytes(bytes, size_t(count));
  return true;
}

bool WriteFunction(CallContext* ctx, Buffer* out, FunctionDef* fn) {
  out->Byte(IMAGE_MARKER);
  out->Text(fn->Name);
  FunctionPrepare(ctx, fn);
  if (fn->NameCount > IMAGE_NAME_LIMIT) return false;
  out->Long(fn->NameCount);
  std::unordered_map<const CodeCard*, int32_t> index;
  int32_t i = 0;
  for (CodeCard* c = fn->Code; c; c = NextSignificant(c), i++) {
    index[c] = i;
    int kind = c->Kind;
    // A call the executor has resolved is written as the call by name it came from;
    // the function it found is the loading program's to find again.
    if (kind == CARD_CALL_FUNC) kind = CARD_CALL_NAME;
    out->Long(kind);
    if (kind == CARD_CALL_NAME) {
      out->Text(CardCallName(ctx->Eng->Cards, c));
    } else if (CarriesName(kind)) {
      out->Text(c->Payload.Name);
    } else if (kind == CARD_VALUE) {
      if (!c->Payload.Value || !WriteValue(ctx, out, c->Payload.Value)) return false;
    } else if (kind == CARD_LOCAL) {
      out->Long(c->Payload.Local);
    } else if (IsClosing(kind)) {
      auto found = c->Pair ? index.find(c->Pair) : index.end();
      if (found == index.end()) return false;
      out->Long(i - found->second);
    }
  }
  out->Long(0);
  return true;
}

// ---------------------------------------------------------------- reading

struct Cursor {
  const uint8_t* At;
  size_t Left;

  bool Byte(uint8_t* b) {
    if (Left < 1) return false;
    *b = *At++;
    Left--;
    return true;
  }
  bool Long(int32_t* value) {
    if (Left < 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= uint32_t(At[i]) << (8 * i);
    At += 4;
    Left -= 4;
    *value = int32_t(u);
    return true;
  }
  bool Bytes(const uint8_t** bytes, int32_t* count) {
    if (!Long(count) || *count < 0 || size_t(*count) > Left) return false;
    *bytes = At;
    At += *count;
    Left -= size_t(*count);
    return true;
  }
  char* Text() {
    const uint8_t* bytes;
    int32_t n;
    if (!Bytes(&bytes, &n)) return nullptr;
    return MemStrndup(reinterpret_cast<const char*>(bytes), size_t(n));
  }
};

// A global is created in the nearest table that is not a function's lent locals.
Var* BindGlobal(CallContext* ctx, const char* name) {
  if (Var* v = GlobalTableFind(ctx->Globals, name)) return v;
  GlobalTable* home = ctx->Globals;
  while (home->LocalsOnly && home->Parent) home = home->Parent;
  return GlobalTableAdd(ctx, home, name, VarCreate(ctx, VEK_UNKNOWN, 0), false);
}

Var* ReadValue(CallContext* ctx, Cursor* in) {
  uint8_t kind;
  if (!in->Byte(&kind)) return nullptr;
  switch (kind) {
    case VEK_BYTE: {
      uint8_t b;
      return in->Byte(&b) ? VarCreateByte(ctx, b) : nullptr;
    }
    case VEK_INT: {
      int32_t l;
      return in->Long(&l) ? VarCreateLong(ctx, l) : nullptr;
    }
    case VEK_FLOAT: {
      int32_t low, high;
      if (!in->Long(&low) || !in->Long(&high)) return nullptr;
      uint64_t bits = uint64_t(uint32_t(low)) | (uint64_t(uint32_t(high)) << 32);
      double d;
      memcpy(&d, &bits, sizeof d);
      return VarCreateFloat(ctx, d);
    }
    case IMAGE_STRING:
    case IMAGE_BYTES: {
      const uint8_t* bytes;
      int32_t n;
      if (!in->Bytes(&bytes, &n)) return nullptr;
      Var* v = VarCreate(ctx, VEK_BYTE, 1);
      VarPutData(ctx, v, bytes, 0, n);
      if (kind == IMAGE_STRING) {
        VarMarkString(v);
        v->IsLiteral = 1;
      }
      return v;
    }
    case IMAGE_GLOBAL: {
      char* name = in->Text();
      if (!name) return nullptr;
      Var* v = BindGlobal(ctx, name);
      MemFree(name);
      return v;
    }
    default: return nullptr;
  }
}

struct Record {
  char* Name;
  int32_t NameCount;
  CodeCard* Code;
};

void RecordFree(CallContext* ctx, Record* r) {
  MemFree(r->Name);
  if (r->Code) FreeChain(ctx->Eng->Cards, r->Code);
}

// One record after its marker: the name, the name count and the cards up to type 0.
bool ReadRecord(CallContext* ctx, Cursor* in, Record* r, std::vector<CodeCard*>* significant,
                std::vector<CodeCard*>* open) {
  r->Name = in->Text();
  if (!r->Name || !in->Long(&r->NameCount) || r->NameCount < 0 || r->NameCount > IMAGE_NAME_LIMIT) return false;
  significant->clear();
  open->clear();
  CodeCard* last = nullptr;
  bool closed = false;
  for (;;) {
    int32_t type;
    if (!in->Long(&type)) return false;
    if (type == 0) break;
    if (type < INT16_MIN || type > INT16_MAX || closed) return false;
    CardStore* cards = ctx->Eng->Cards;
    CodeCard* c = NewCard(cards, last);
    if (!r->Code) r->Code = c;
    last = c;
    // A resolved call carries no name; it looks up the empty name and reports it.
    int kind = type == CARD_CALL_FUNC ? CARD_CALL_NAME : type;
    c->Kind = int16_t(kind);
    if (type == CARD_CALL_FUNC) {
      CardMakeCall(cards, c);
    } else if (CarriesName(kind)) {
      const uint8_t* text;
      int32_t length;
      if (!in->Bytes(&text, &length)) return false;
      CardSetName(cards, c, reinterpret_cast<const char*>(text), size_t(length));
      if (kind == CARD_CALL_NAME) CardMakeCall(cards, c);
    } else if (kind == CARD_VALUE) {
      if (!(c->Payload.Value = CardLiteral(cards, ReadValue(ctx, in)))) {
        c->Kind = CARD_BLANK;
        return false;
      }
    } else if (kind == CARD_LOCAL) {
      int32_t slot;
      if (!in->Long(&slot) || slot >= r->NameCount || slot < -r->NameCount) return false;
      c->Payload.Local = slot;
    } else if (IsClosing(kind)) {
      int32_t back;
      if (!in->Long(&back) || back <= 0 || size_t(back) > significant->size()) return false;
      CodeCard* opening = (*significant)[significant->size() - size_t(back)];
      if (open->empty() || open->back() != opening || !Closes(kind, opening->Kind)) return false;
      open->pop_back();
      c->Pair = opening;
      opening->Pair = c;
    } else if (kind == CARD_COND_COLON) {
      // The image does not carry the colon's "?"; it is the innermost one still open.
      if (open->empty() || !Closes(kind, open->back()->Kind)) return false;
      c->Pair = open->back();
      open->back()->Pair = c;
      open->pop_back();
    }
    if (kind <= 3) continue;
    if (significant->empty() && kind != CARD_BLOCK_OPEN) return false;
    if (IsOpening(kind)) open->push_back(c);
    significant->push_back(c);
    closed = open->empty();
  }
  return closed;
}

}  // namespace

uint8_t* ImageCompile(CallContext* ctx, const char* source, bool isFile, size_t* size) {
  *size = 0;
  FunctionTable* table = ctx->Functions;
  std::vector<FunctionDef*> before;
  for (FunctionEntry* e = table->Head; e; e = e->Next)
    if (e->Def->IsScript && strcmp(e->Def->Name, GLOBAL_INIT_NAME) == 0) before.push_back(e->Def);
  char* copy = MemStrdup(source ? source : "");
  char* resolved = nullptr;
  uint16_t state = ctx->State;
  bool ok = Tokenize(ctx, copy, nullptr, isFile, &resolved);
  MemFree(resolved);
  MemFree(copy);
  // A failed compile gives 0 to the script, which goes on; the message has been shown.
  if (!ok) ctx->State = state;
  Buffer out;
  for (FunctionEntry* e = ok ? table->Head : nullptr; e && ok; e = e->Next)
    if (e->Def->IsScript && e->Def->Code) ok = WriteFunction(ctx, &out, e->Def);
  // The global code just tokenized is written but never run here.
  for (FunctionEntry* e = table->Head; e;) {
    FunctionDef* def = e->Def;
    e = e->Next;
    bool fresh = def->IsScript && strcmp(def->Name, GLOBAL_INIT_NAME) == 0 &&
                 std::find(before.begin(), before.end(), def) == before.end();
    if (fresh) FunctionTableRemoveDef(ctx, table, def);
  }
  if (!ok) {
    MemFree(out.Data);
    return nullptr;
  }
  *size = out.Length;
  return out.Data ? out.Data : static_cast<uint8_t*>(MemAlloc(1));
}

bool ImageRead(CallContext* ctx, const uint8_t* bytes, size_t size) {
  Cursor in = {bytes, size};
  std::vector<Record> records;
  std::vector<CodeCard*> significant, open;
  bool ok = true;
  while (ok && in.Left > 0) {
    uint8_t marker;
    Record r = {};
    ok = in.Byte(&marker) && marker == IMAGE_MARKER && ReadRecord(ctx, &in, &r, &significant, &open);
    records.push_back(r);
  }
  if (!ok) {
    for (Record& r : records) RecordFree(ctx, &r);
    return false;
  }
  for (Record& r : records) {
    FunctionDef* def = FunctionDefCreateScript(r.Name, r.Code);
    def->Prepared = 1;
    def->NameCount = r.NameCount;
    MemFree(r.Name);
    FunctionTableAdd(ctx, ctx->Functions, def);
  }
  return true;
}

void ImageLoad(CallContext* ctx, const uint8_t* bytes, size_t size) {
  if (ImageRead(ctx, bytes, size)) return;
  fflush(nullptr);
  std::_Exit(1);
}
