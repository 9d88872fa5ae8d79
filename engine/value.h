// value.h - the value model: Var handles, their shared VarMem storage, structures,
// record pools and the conversion of literal text into values.
//
// Every value the interpreter touches is a Var pointing into a reference-counted VarMem.
// Sharing a VarMem is how arrays behave like pointers: assignment of an array shares
// it, "a + 2" is a view of the same storage, and a parameter can alias its argument.
// Arrays grow on demand at both ends (ZeroIndex is the lowest index present); storage
// keeps spare capacity internally, but ElementCnt, which scripts see, is always exact.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "vek.h"

struct CallContext;
struct VarMem;

// A cache of up to POOL_CACHE free records of one size. Every pooled record starts with
// a pointer to its pool, so it can be given back without knowing its engine.
enum { POOL_CACHE = 150 };
// A pool outlives its engine while records taken from it are still held elsewhere.
struct RecordPool {
  size_t RecordSize;
  int Count;
  bool Closed;         // its engine has ended: records given back are freed
  size_t Outstanding;  // records taken and not given back
  void* Free[POOL_CACHE];
};
RecordPool* PoolCreate(size_t recordSize);  // empty; the cache fills as records come back
void PoolDestroy(RecordPool* pool);
void* PoolTake(RecordPool* pool);     // zeroed record, first field set to the pool
void* PoolTakeRaw(RecordPool* pool);  // as PoolTake, for records the caller fills
void PoolGive(void* record);

// A slot of a storage of Dimension >= 2: the sub-array and the position inside it.
struct VarMemRef {
  VarMem* Mem;
  int32_t Offset;
};

// One link for every slot of a multi-dimensional array that holds a storage.
struct ParentLink {
  ParentLink* Next;
  VarMem* Parent;
  int32_t Index;
};

struct Var;
struct NameIndex;
struct Member {
  Member* Next;  // first: a link to a member is the Next of the one before it
  char* Name;    // zero after its end up to MEMBER_NAME_WORD bytes at least
  Var* Value;
};
// A member's name can be read a word at a time: a short name compares in one load.
constexpr size_t MEMBER_NAME_WORD = 4;
// Members stay in the order they were made, which every listing shows. A list that a
// lookup has walked far is given an index from each name to the link that reaches its
// member (the list's First or the Next of the member before), so lookups, additions
// and deletions of a long list cost one probe.
struct MemberList {
  Member* First;
  Member* Last;
  NameIndex* Index;  // null while the list is short
};

struct VarMem {
  RecordPool* Pool;
  int32_t RefCount;
  uint8_t DataType;
  uint8_t ElementSize;
  uint8_t ZeroTerminated;
  uint8_t Dimension;
  union {
    uint8_t Byte;
    int32_t Long;
    double Float;
    MemberList* Members;  // scalar structure
    uint8_t* Data;        // array: element buffer, null for a NULL array
  } Value;
  uint32_t ElementCnt;  // slots present, exact
  uint32_t Capacity;    // slots allocated from Data on (>= ElementCnt)
  int32_t ZeroIndex;    // index held by slot 0
  uint32_t Front;       // spare slots allocated before Data, for growth downward
  ParentLink* Parents;
  // Its place in the order of unrelated storages (0: not placed yet); given when the
  // storage is first ordered against another, so the order is the same however the
  // records were reused, in every tier and every run.
  uint32_t Rank;
};

enum : uint16_t { VAR_ELEMENT = 0x8000, VAR_BIND_MASK = 0x7FFF };

struct Var {
  RecordPool* Pool;
  VarMem* Mem;
  int32_t Offset;    // view: index 0 of the Var is storage index Offset; element: its index
  uint16_t Flags;    // VAR_ELEMENT | BindCount
  uint8_t Orphan;    // a member its structure let go while others still had it bound
  uint8_t IsMember;  // held by a member list
  uint32_t IsLiteral;
};

inline bool VarIsTemporary(const Var* v) { return v->Flags == 0; }
inline void VarBind(Var* v) { v->Flags = uint16_t((v->Flags & VAR_ELEMENT) | ((v->Flags + 1) & VAR_BIND_MASK)); }
inline void VarUnbind(Var* v) {
  if (v->Flags & VAR_BIND_MASK) v->Flags--;
}
// A holder that bound a member to keep it (a value stack entry, a register) lets it go:
// an orphan is given back by the last one.
inline void VarUnbindRelease(Var* v) {
  VarUnbind(v);
  if (__builtin_expect(v->Orphan, 0) && !(v->Flags & VAR_BIND_MASK)) VarRelease(v);
}

// The pools every Var and VarMem come from live in the engine; these set the pair the
// value model uses (one engine runs at a time on the one thread).
void ValuePoolsUse(RecordPool* varPool, RecordPool* memPool);
// The value model's state of one engine (pools, storages waiting to be destroyed), and
// the one the calling thread uses; ValueStateUse gives the one used before (null: the
// state for values made outside any engine).
struct ValueState;
ValueState* ValueStateCreate();
void ValueStateDestroy(ValueState* state);
ValueState* ValueStateUse(ValueState* state);

// Names of the language compare case-insensitively over ASCII letters.
bool NameEqual(const char* a, const char* b);

// Creation and release.
Var* VarCreate(CallContext* ctx, int type, int dimension);
Var* VarCreateView(CallContext* ctx, Var* var, int32_t offset);
Var* VarCreateElement(CallContext* ctx, Var* var, int32_t index);
Var* VarCopy(CallContext* ctx, Var* var);  // new temporary assigned from var (scalars copied)
// A reference on a storage itself, for holders outside the value model (the machine's
// window onto script data): the storage lives until the last reference goes.
void VarMemRetain(VarMem* mem);
void VarMemRelease(VarMem* mem);

// Inspection.
bool VarIsNumeric(const Var* var);
bool VarIsNull(CallContext* ctx, Var* var);
int32_t VarArrayMax(CallContext* ctx, Var* var, int32_t* min);
bool VarFindName(CallContext* ctx, Var* var, char* buffer, size_t size);

// Resolution to (storage, position); the position is made present when there is data.
VarMem* VarResolve(Var* var, int32_t* position);

int32_t VarFloatToLong(double d);  // truncated toward zero, saturated, NaN 0

// A plain numeric scalar (not an element) read in place, as VarGetFloat would read it;
// false for anything else, which the general reading handles.
inline bool VarScalarFloat(const Var* var, double* value) {
  const VarMem* m = var->Mem;
  if (m->Dimension != 0 || (var->Flags & VAR_ELEMENT)) return false;
  switch (m->DataType) {
    case VEK_BYTE: *value = m->Value.Byte; return true;
    case VEK_INT: *value = m->Value.Long; return true;
    case VEK_FLOAT: *value = m->Value.Float; return true;
    default: return false;
  }
}

// The same for VarGetLong.
inline bool VarScalarLong(const Var* var, int32_t* value) {
  const VarMem* m = var->Mem;
  if (m->Dimension != 0 || (var->Flags & VAR_ELEMENT)) return false;
  switch (m->DataType) {
    case VEK_BYTE: *value = m->Value.Byte; return true;
    case VEK_INT: *value = m->Value.Long; return true;
    case VEK_FLOAT: *value = VarFloatToLong(m->Value.Float); return true;
    default: return false;
  }
}

// A numeric scalar that only its holder has, made as VarCreateByte, VarCreateLong or
// VarCreateFloat make one (one reference; no bind, view or mark; nothing in the fields
// of an array): its holder may read its value and set it to another number in place
// instead of making a new one.
using VarValue = decltype(VarMem::Value);
static_assert(sizeof(VarValue) == sizeof(double), "a number's value is one word");
static_assert(offsetof(Var, Flags) == offsetof(Var, Offset) + 4 && offsetof(Var, Orphan) == offsetof(Var, Flags) + 2 &&
                  offsetof(Var, IsMember) == offsetof(Var, Orphan) + 1,
              "a Var's offset, flags, orphan and member marks make one word");
static_assert(offsetof(VarMem, Capacity) == offsetof(VarMem, ElementCnt) + 4 &&
                  offsetof(VarMem, Front) == offsetof(VarMem, ZeroIndex) + 4,
              "an array's counts and ends make two words");
// The bytes one element of a type takes (a structure's: its member list's pointer).
constexpr uint8_t TYPE_SIZE[5] = {1, sizeof(MemberList*), 1, 4, 8};
constexpr uint8_t TypeSize(int type) { return type >= 0 && type <= VEK_FLOAT ? TYPE_SIZE[type] : 1; }
inline bool VarIsOwnNumber(const Var* v) {
  uint64_t plain, counts, ends;
  memcpy(&plain, &v->Offset, sizeof plain);
  const VarMem* m = v->Mem;
  memcpy(&counts, &m->ElementCnt, sizeof counts);
  memcpy(&ends, &m->ZeroIndex, sizeof ends);
  return plain == 0 && !v->IsLiteral && m->RefCount == 1 && m->DataType >= VEK_BYTE &&
         m->ElementSize == TypeSize(m->DataType) && !m->ZeroTerminated && m->Dimension == 0 && (counts | ends) == 0 &&
         !m->Parents && m->Rank == 0;
}
// Sets v, which VarIsOwnNumber passes, to the number of type VEK_BYTE, VEK_INT or
// VEK_FLOAT held in value as such a scalar holds it.
inline void VarSetOwnNumber(Var* v, uint8_t type, const VarValue& value) {
  VarMem* m = v->Mem;
  if (m->DataType != type) {
    m->DataType = type;
    m->ElementSize = TypeSize(type);
  }
  m->Value = value;
}

// The bytes of a plain string from the Var's position to the end of its storage: the
// Var is no element, its storage is a zero-terminated one-dimensional byte array of its
// own (in no other array) that holds the position, and its last element is the
// terminator, so the text ends within the bytes. Null for anything else, which the
// general checks and VarSpan handle.
// The type, element size, mark and dimension are read as one word (they lie side by
// side), so a string is told by one comparison; a storage marked otherwise than with 1
// only takes the general way.
static_assert(offsetof(VarMem, Dimension) == offsetof(VarMem, DataType) + 3, "a storage's shape is one word");
constexpr uint32_t STRING_SHAPE =
    std::endian::native == std::endian::little ? VEK_BYTE | 0x01010100u : uint32_t(VEK_BYTE) << 24 | 0x00010101u;
[[gnu::always_inline]] inline uint8_t* VarPlainString(const Var* var, int32_t* count) {
  const VarMem* m = var->Mem;
  uint32_t shape;
  memcpy(&shape, &m->DataType, sizeof shape);
  if ((var->Flags & VAR_ELEMENT) || shape != STRING_SHAPE || !m->Value.Data || m->Parents) return nullptr;
  int64_t at = int64_t(var->Offset) - m->ZeroIndex;
  if (at < 0 || at >= int64_t(m->ElementCnt) || m->Value.Data[m->ElementCnt - 1] != 0) return nullptr;
  *count = int32_t(int64_t(m->ElementCnt) - at);
  return m->Value.Data + at;
}

// Element access with conversion. Reading an undefined or structure value gives 0.
uint8_t VarGetByte(Var* var);
uint8_t VarGetByteAt(Var* var, int32_t i);
int32_t VarGetLongAt(Var* var, int32_t i);
void VarPutByte(Var* var, uint8_t value);
void VarPutLong(Var* var, int32_t value);
void VarPutFloat(Var* var, double value);
void VarPutByteAt(Var* var, int32_t i, uint8_t value);
void VarPutLongAt(Var* var, int32_t i, int32_t value);

// Raw access.
uint8_t* VarAddress(CallContext* ctx, Var* var, int32_t i);
uint8_t* VarDataPointer(CallContext* ctx, Var* var);
void VarPutData(CallContext* ctx, Var* var, const void* bytes, int32_t index, int32_t count);
// Makes elements index .. index+count-1 of a one-dimensional numeric Var present, as
// writing them would; new elements at the top are zeroed in pieces with the poll
// between, so a huge destination is made interruptibly. False when the run was stopped
// (the storage then holds what it held before).
bool VarPrepare(CallContext* ctx, Var* var, int32_t index, int32_t count);
// Makes element index of a 1-D array present, polling between pieces when that adds
// many elements; false when the run was stopped meanwhile.
bool VarGrowPolled(CallContext* ctx, Var* var, int32_t index);
// VarPutData for a count of any size: the elements are made present and written in
// pieces with the poll between. False when the run was stopped.
bool VarPutDataPolled(CallContext* ctx, Var* var, const void* bytes, int32_t index, int32_t count);
void VarCopyString(CallContext* ctx, Var* dst, Var* src);

// Shape.
bool VarSetTypeDim(CallContext* ctx, Var* var, int type, int dimension);
void VarSetArraySpan(CallContext* ctx, Var* var, int32_t min, int32_t max);
void VarFreeArray(CallContext* ctx, Var* var);
void VarUndefine(CallContext* ctx, Var* var);
void VarMarkString(Var* var);

// Whole values.
bool VarAssign(CallContext* ctx, Var* dst, Var* src);
bool VarCompare(CallContext* ctx, Var* a, Var* b, int* result);
bool VarDifference(CallContext* ctx, Var* a, Var* b, int32_t* result);

// Structures.
MemberList* VarMembers(CallContext* ctx, Var* var);
Var* MemberFind(CallContext* ctx, MemberList* list, const char* name, bool create, int type, int dimension);
Var* MemberNext(MemberList* list, Var* previous, const char** name);
void MemberDelete(CallContext* ctx, MemberList* list, const char* name);  // null: all
int MemberDefinedCount(MemberList* list);
Var* VarMember(CallContext* ctx, Var* var, const char* name);

// Literal text (a quoted character literal or a number) converted and assigned to
// target. end receives the first character after the literal. Reports 1107 for a bad
// character literal; a number that consumes nothing fails without a report.
bool VarFromLiteral(CallContext* ctx, Var* target, const char* text, const char** end);
