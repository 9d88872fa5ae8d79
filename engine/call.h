// call.h - function definitions, the value stack, calls and the interface of built-ins.
//
// Script functions and built-ins are called the same way: a FunctionDef is found by
// name in the context's function tables, its argument Vars are put into a frame of
// slots (from a ValueStack, or from the compiled tier's registers), a callee
// CallContext runs it, and its result comes back as a Var (or, between compiled
// functions, as an unboxed number).
// Built-ins come from libraries (tables of BuiltinEntry ended by an empty entry) and
// reach their arguments and give their result through the operations declared here.
#pragma once
#include <cstdint>
#include "vek.h"

#include "engine/card.h"
#include "engine/context.h"
#include "engine/value.h"

struct Var;
struct CodeCard;

struct LibraryEntry {
  LibraryEntry* Next;
  const BuiltinEntry* Table;
  LibraryInit Init;
  LibraryTerm Term;
  void* Data;
  bool InBlock;  // made with its copied list, in the list's own block
};
struct LibraryList {
  LibraryEntry* Head;
};

struct FunctionDef {
  FunctionTable* Table;
  char* Name;
  int IsScript;
  int Approved;
  CodeCard* Code;             // script: first card of the chain
  const BuiltinEntry* Entry;  // built-in
  int Prepared;
  void* LibraryData;  // built-in: the library's init result
  int DeclaredParams;
  int NameCount;
  char** Names;  // parameters (reverse order), then locals
  int Running;   // calls in progress; a removed definition waits for 0
  bool Removed;
  uint32_t Slot;                  // handle slot (FunctionHandles)
  struct CompiledCode* Compiled;  // script: the compiled form, made at the first call
  bool CompileTried;
};

// Whether def is a built-in that runs without the guard and only reads its argument i
// (BuiltinEntry::ReadsOnly), so that a literal there needs no copy.
inline bool BuiltinReadsOnly(const FunctionDef* def, int i) {
  return !def->IsScript && def->Approved && def->Entry && (def->Entry->ReadsOnly >> (i < 31 ? i : 31) & 1);
}

struct FunctionEntry {
  FunctionEntry* Next;
  FunctionDef* Def;
  FunctionEntry* Prev;  // toward Head, so a replaced definition leaves the list at once
};
struct FunctionTable {
  FunctionEntry* Head;
  NameIndex Index;  // the first entry of each name
  FunctionTable* Parent;
  CallContext* Owner;
  bool OwnFirst;  // names are looked up here and among the built-ins before the parents
};

// Value stack: entries held in the stack itself (a few inline, then a cached chunk, then
// a larger block), each with a card and what the entry owns; pushing and dropping
// allocate nothing in the common case.
// OWN_BIND: the entry holds a bind on a member Var, which keeps it from being freed
// while the expression still uses it.
enum { OWN_NONE = 0, OWN_CARD = 1, OWN_CARD_AND_VAR = 2, OWN_BIND = 3 };
enum { STACK_INLINE = 6, STACK_CHUNK = 64 };
struct StackEntry {
  CodeCard* Card;  // a card of the program, or StackValueCard for a pushed Var
  Var* Value;      // the Var of a value card, null for an operator card
  uint8_t Ownership;
};
extern CodeCard StackValueCard;  // the value card that every pushed Var shares
struct ValueStack {
  int32_t Count = 0;
  int32_t Capacity = 0;         // 0: the entries are Inline
  StackEntry* Items = nullptr;  // the entries once Inline has overflowed
  StackEntry Inline[STACK_INLINE];
  StackEntry* Entries() { return Items ? Items : Inline; }
};

// Stack operations. The common cases are inline: they run for every operand.
StackEntry* StackGrow(ValueStack* stack);     // room for one more entry, moving to larger storage
void StackStorageRelease(ValueStack* stack);  // an empty stack gives its storage back
void StackDropBelow(ValueStack* stack, int count, int depth);

inline StackEntry* StackRoom(ValueStack* stack) {
  if (stack->Items) {
    if (stack->Count < stack->Capacity) return stack->Items + stack->Count;
  } else if (stack->Count < STACK_INLINE) {
    return stack->Inline + stack->Count;
  }
  return StackGrow(stack);
}

inline void StackPush(CallContext*, ValueStack* stack, CodeCard* card, int ownership) {
  StackEntry* e = StackRoom(stack);
  e->Card = card;
  e->Value = card->Kind == CARD_VALUE ? card->Payload.Value : nullptr;
  e->Ownership = uint8_t(ownership);
  stack->Count++;
}

// Pushes a Var on the shared value card.
inline void StackPushVar(CallContext*, ValueStack* stack, Var* var, int ownership) {
  StackEntry* e = StackRoom(stack);
  e->Card = &StackValueCard;
  e->Value = var;
  e->Ownership = uint8_t(ownership);
  stack->Count++;
}

// Cards on the stack are the program's or StackValueCard: an entry owns at most its Var.
inline void StackEntryRelease(StackEntry* e) {
  if (e->Ownership == OWN_CARD_AND_VAR) {
    if (e->Value) VarRelease(e->Value);
  } else if (e->Ownership == OWN_BIND) {
    VarUnbindRelease(e->Value);
  }
}

// Removes count entries starting at depth (1 = top) going down.
inline void StackDrop(ValueStack* stack, int count, int depth = 1) {
  if (depth != 1) {
    StackDropBelow(stack, count, depth);
    return;
  }
  StackEntry* e = stack->Entries() + stack->Count;
  while (count-- > 0 && stack->Count > 0) {
    StackEntryRelease(--e);
    stack->Count--;
  }
  if (stack->Count == 0 && stack->Items) StackStorageRelease(stack);
}

inline StackEntry* StackAt(ValueStack* stack, int depth) {  // depth 1 = top
  if (depth < 1 || depth > stack->Count) return nullptr;
  return stack->Entries() + (stack->Count - depth);
}

inline Var* StackVar(ValueStack* stack, int depth);
void StackMoveTop(ValueStack* from, ValueStack* to);
inline void StackClear(ValueStack* stack) { StackDrop(stack, stack->Count, 1); }

// Libraries and lookup.
void LibraryListDestroy(CallContext* ctx, LibraryList* list);
LibraryList* LibraryListCopy(CallContext* ctx, LibraryList* parent);
FunctionDef* FunctionFindIn(CallContext* ctx, FunctionTable* table, const char* name, bool report);
FunctionDef* FunctionDefCreateScript(const char* name, CodeCard* firstCard);
// First-call preparation of a script function (names bound), done once.
void FunctionPrepare(CallContext* ctx, FunctionDef* fn);
void FunctionTableAdd(CallContext* ctx, FunctionTable* table, FunctionDef* def);
void FunctionTableRemove(CallContext* ctx, FunctionTable* table, const char* name, bool scriptOnly);
void FunctionTableRemoveDef(CallContext* ctx, FunctionTable* table, FunctionDef* def);
FunctionTable* FunctionTableCreate(FunctionTable* parent, CallContext* owner);
void FunctionTableDestroy(CallContext* ctx, FunctionTable* table);
// The live definition a handle names, or null; asked at every call, so it is inline.
// Every handle names a slot that exists, since the slots never go: the handle 0 of a
// card never resolved names slot 0, which the engine keeps unused at generation 1, and a
// generation is never 0.
// FunctionHandleLive tells the live handle by its generation alone and gives its
// definition in *def: a live handle always names one, so a caller needs no null test.
[[gnu::always_inline]] inline bool FunctionHandleLive(CallContext* ctx, uint64_t handle, FunctionDef** def) {
  const FunctionHandles& h = ctx->Eng->Handles;
  uint32_t slot = uint32_t(handle);
  // A slot's generation moves on when its definition is retired or freed.
  if (h.Generations.data()[slot] != uint32_t(handle >> 32)) return false;
  *def = h.Slots.data()[slot];
  return true;
}
[[gnu::always_inline]] inline FunctionDef* FunctionFromHandle(CallContext* ctx, uint64_t handle) {
  FunctionDef* def = nullptr;
  FunctionHandleLive(ctx, handle, &def);
  return def;
}
uint64_t FunctionHandle(CallContext* ctx, FunctionDef* def);
// Whether fn is an interpretation's own statements (its global initialization).
bool IsGlobalInit(const FunctionDef* fn);

// Calls. CallFunction takes the arguments from a value stack; the compiled tier builds
// the frame from its registers and shares the end of a call through these.
bool CallFunction(FunctionDef* fn, CallContext* caller, ValueStack* stack, int argc);
void LocalsRelease(Var** locals, int count);  // a frame's locals, unbound and released
void FunctionDefFreeRetired(Engine* eng, FunctionDef* fn);
// A call of fn has ended: a definition removed while it ran goes with its last call.
inline void FunctionCallEnds(Engine* eng, FunctionDef* fn) {
  if (--fn->Running == 0 && fn->Removed) FunctionDefFreeRetired(eng, fn);
}

// A call from native code that calls one function many times (a sort's comparisons):
// FunctionCall with a list of the argc Vars of args (not owned), without the list. A
// compiled function's numeric scalar result comes back unboxed in the value: Type
// VEK_BYTE, VEK_INT or VEK_FLOAT, a byte or an int in Long. Any other result is Value
// (Type VEK_UNKNOWN), held until CallValueRelease; null when there is none. Gives false
// after an error or exit in the call.
struct CallValue {
  uint8_t Type;
  uint8_t Ownership;  // what the caller holds of Value, as a value stack entry would
  int32_t Long;
  double Float;
  Var* Value;
};
bool FunctionCallVars(CallContext* ctx, FunctionDef* fn, Var* const* args, int argc, CallValue* value);
inline void CallValueRelease(CallValue* value) {
  if (value->Ownership == OWN_CARD_AND_VAR)
    VarRelease(value->Value);
  else if (value->Ownership == OWN_BIND)
    VarUnbindRelease(value->Value);
  value->Value = nullptr;
  value->Ownership = OWN_NONE;
}
// The callee's way of ending (error, exit and its code) becomes the caller's.
inline void CallOutcome(CallContext* caller, const CallContext* callee) {
  uint16_t state = callee->State & 3;
  if (state == RUN_EXIT) SetExitCode(caller, callee->ExitCode);
  caller->State = state;
}

// The interface of built-ins (ctx is the built-in's own context) beyond the public one.
// A list of names: a byte array of dimension 2 holding one string per element, with a
// null element after the last name. NameListAdd appends one name; NameListEnd puts the
// null element and gives the list as the built-in's result.
Var* NameListCreate(CallContext* ctx);
void NameListAdd(CallContext* ctx, Var* list, int32_t* count, const char* name, size_t length);
void NameListEnd(CallContext* ctx, Var* list, int32_t count);
bool CheckVar(CallContext* ctx, Var* var, int check);

// What the general check would pass and leave as it is: a numeric scalar of the kind
// asked, or a string that is one already (a present position of a zero-terminated byte
// array of its own, ending with its zero).
[[gnu::always_inline]] inline bool ParamPasses(const Var* var, int check) {
  const VarMem* m = var->Mem;
  int kind = check & 0xF0;
  int dim = check & 0x0F;
  if (var->Flags & VAR_ELEMENT) return false;
  if (dim == 0 && m->Dimension == 0) {
    switch (kind) {
      case CHECK_NUMERIC: return m->DataType >= VEK_BYTE;
      case CHECK_WHOLE: return m->DataType == VEK_BYTE || m->DataType == VEK_INT;
      case CHECK_LONG: return m->DataType == VEK_INT;
      default: return false;
    }
  }
  int32_t count;
  return kind == CHECK_STRING && dim <= 1 && VarPlainString(var, &count);
}

// A parameter slot of a compiled call may hold an int argument itself rather than a Var
// (see SlotImmediate in compiled.cpp): the sign bit, which no address of a Var has where
// the tier makes immediates (ImmediateParameters), marks it. Host code that may look at
// a frame makes its slots Vars first (CompiledFrameSettle).
constexpr uint64_t IMMEDIATE_MARK = uint64_t(1) << 63;
[[gnu::always_inline]] inline bool SlotIsImmediate(const Var* slot) { return reinterpret_cast<intptr_t>(slot) < 0; }

// Argument i as it is, without a check or a report; null past the last. For a fast way
// taken only when the argument is of one plain kind, with the general way behind it.
[[gnu::always_inline]] inline Var* ParamAt(CallContext* ctx, int i) {
  return i >= 0 && i < ctx->ArgCount ? ctx->Frame[-1 - i] : nullptr;
}

// GetParamChecked with its common case inline, for the built-ins called most: an
// argument that passes as it is.
[[gnu::always_inline]] inline Var* ParamChecked(CallContext* ctx, int i, int check) {
  if (i >= 0 && i < ctx->ArgCount) {
    Var* v = ctx->Frame[-1 - i];
    if (check == 0 || ParamPasses(v, check)) return v;
  }
  return GetParamChecked(ctx, i, check);
}

// ReturnLong and ReturnFloat with the case of a caller that takes the number unboxed
// (and no result given before) inline.
[[gnu::always_inline]] inline void ResultLong(CallContext* ctx, int32_t value) {
  if (!ctx->NumberWanted || ctx->ReturnVar) return ReturnLong(ctx, value);
  ctx->NumberType = VEK_INT;
  ctx->Number.Long = value;
}
[[gnu::always_inline]] inline void ResultFloat(CallContext* ctx, double value) {
  if (!ctx->NumberWanted || ctx->ReturnVar) return ReturnFloat(ctx, value);
  ctx->NumberType = VEK_FLOAT;
  ctx->Number.Float = value;
}

inline Var* StackVar(ValueStack* stack, int depth) {
  StackEntry* e = StackAt(stack, depth);
  return e ? e->Value : nullptr;
}
