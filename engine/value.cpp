// value.cpp - the value model: Vars, their shared storages, structures, record pools
// and the conversion of literal text into values.
//
// A storage (VarMem) holds one data type for all its elements. Arrays grow on demand
// at both ends; a storage of Dimension >= 2 holds sub-array storages in VarMemRef slots
// that link back to it, so a change of type or dimension spreads over everything
// connected. All that is connected is walked with explicit work lists, and storages
// whose last holder goes are destroyed from a deferred list, so neither deep data nor a
// release in the middle of an operation can exhaust the machine stack or free a storage
// that the operation is still using.
#include "engine/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "engine/context.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/nameindex.h"

namespace {

// Slots per storage are bounded so that every index stays a 32-bit number.
constexpr int64_t MAX_SLOTS = INT32_MAX;
constexpr int MAX_DIMENSION = 255;

bool IsNumericType(int type) { return type >= VEK_BYTE && type <= VEK_FLOAT; }
bool ValidType(int type) { return type >= VEK_UNKNOWN && type <= VEK_FLOAT; }

size_t SlotSize(const VarMem* m) { return m->Dimension >= 2 ? sizeof(VarMemRef) : m->ElementSize; }
uint8_t* SlotPtr(VarMem* m, int64_t index) { return m->Value.Data + size_t(index - m->ZeroIndex) * SlotSize(m); }
uint8_t* SlotNumber(VarMem* m, int64_t slot) { return m->Value.Data + size_t(slot) * SlotSize(m); }
VarMemRef* RefSlot(VarMem* m, int64_t slot) { return reinterpret_cast<VarMemRef*>(SlotNumber(m, slot)); }
MemberList** ListSlot(VarMem* m, int64_t slot) { return reinterpret_cast<MemberList**>(SlotNumber(m, slot)); }

int SeenDim(const Var* v) {
  int d = v->Mem->Dimension;
  return (v->Flags & VAR_ELEMENT) && d > 0 ? d - 1 : d;
}

int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v); }

// A growable list of storages for the walks and the deferred destruction.
struct MemList {
  VarMem** Items;
  size_t Count;
  size_t Cap;
  bool Borrowed;  // Items is storage the owner provides (a work list's inline slots)
  void Push(VarMem* m) {
    if (Count == Cap) {
      size_t cap = Cap ? Cap * 2 : 32;
      if (Borrowed) {
        VarMem** grown = static_cast<VarMem**>(MemAlloc(cap * sizeof(VarMem*)));
        memcpy(grown, Items, Count * sizeof(VarMem*));
        Items = grown;
        Borrowed = false;
      } else {
        Items = static_cast<VarMem**>(MemRealloc(Items, cap * sizeof(VarMem*)));
      }
      Cap = cap;
    }
    Items[Count++] = m;
  }
  VarMem* Pop() { return Items[--Count]; }
};

// Most walks visit a handful of storages: those live in the list itself, so creating
// a scalar or assigning one allocates nothing.
struct WorkList : MemList {
  VarMem* Inline[16];
  WorkList() : MemList{Inline, 0, 16, true} {}
  WorkList(const WorkList&) = delete;
  WorkList& operator=(const WorkList&) = delete;
  ~WorkList() {
    if (!Borrowed) MemFree(Items);
  }
};

}  // namespace

// Small element blocks given back are kept for the next storage that needs a block of
// the same size, so short strings made and dropped in a loop (the copy of a literal
// argument) take nothing from the allocator. Only an engine's state keeps them.
enum { SPARE_BLOCKS = 16, SPARE_BYTES = 64 };

// What the value model keeps per engine: its record pools, its spare element blocks and
// the storages waiting for the end of the operation that released them.
struct ValueState {
  RecordPool* VarPool;
  RecordPool* MemPool;
  MemList Dying;
  bool Deferring;
  bool KeepsSpares;
  uint32_t Ranks;  // storages placed in the order of unrelated storages so far
  int SpareCount;
  uint8_t* Spare[SPARE_BLOCKS];
  size_t SpareSize[SPARE_BLOCKS];
};

namespace {

// Values made while no engine runs on the thread (unit tests of the value model) use
// pools made on first use. That state is never destroyed, so releases from static
// destructors still find it intact.
ValueState g_detached = {nullptr, nullptr, {nullptr, 0, 0, false}, false, false, 0, 0, {}, {}};
thread_local ValueState* t_values = &g_detached;

void MemDestroy(VarMem* m);

// Destruction waits while an operation is under way: the operation may still be using
// a storage that one of its own releases would otherwise free.
struct DeferScope {
  bool Outer;
  ValueState* State;
  DeferScope() : Outer(!t_values->Deferring), State(t_values) { State->Deferring = true; }
  ~DeferScope() {
    if (!Outer) return;
    while (State->Dying.Count) MemDestroy(State->Dying.Pop());
    State->Deferring = false;
  }
};

void MemDrop(VarMem* m) {
  if (!m || --m->RefCount != 0) return;
  if (MemEnding()) {
    MemKeep(m);
    return;
  }
  DeferScope defer;
  defer.State->Dying.Push(m);
}

RecordPool* MemPool() {
  ValueState* s = t_values;
  if (!s->MemPool) s->MemPool = PoolCreate(sizeof(VarMem));
  return s->MemPool;
}
RecordPool* VarPool() {
  ValueState* s = t_values;
  if (!s->VarPool) s->VarPool = PoolCreate(sizeof(Var));
  return s->VarPool;
}

VarMem* MemNew() {
  VarMem* m = static_cast<VarMem*>(PoolTake(MemPool()));
  m->ElementSize = 1;
  return m;
}

Var* NewVar(VarMem* m, int32_t offset, uint16_t flags) {
  Var* v = static_cast<Var*>(PoolTake(VarPool()));
  v->Mem = m;
  m->RefCount++;
  v->Offset = offset;
  v->Flags = flags;
  return v;
}

MemberList* NewMemberList() { return static_cast<MemberList*>(MemAlloc(sizeof(MemberList))); }

// A member Var still bound by a holder besides its list (an operand being evaluated, an
// argument) outlives the list as an orphan, so the holder never reaches a freed record.
void MemberValueRelease(Var* v) {
  VarUnbind(v);
  if (v->Flags & VAR_BIND_MASK)
    v->Orphan = 1;
  else
    VarRelease(v);
}

void MemberIndexFree(MemberList* list) {
  if (!list->Index) return;
  NameIndexFree(list->Index);
  MemFree(list->Index);
  list->Index = nullptr;
}

void MembersClear(MemberList* list) {
  Member* m = list->First;
  list->First = list->Last = nullptr;
  MemberIndexFree(list);
  while (m) {
    Member* next = m->Next;
    MemberValueRelease(m->Value);
    MemFree(m->Name);
    MemFree(m);
    m = next;
  }
}

void MemberListFree(MemberList* list) {
  if (!list) return;
  MembersClear(list);
  MemFree(list);
}

// Members a lookup walks before the list is given an index.
constexpr int MEMBER_INDEX_FROM = 16;

void MemberAppend(MemberList* list, const char* name, Var* value) {
  Member* m = static_cast<Member*>(MemAlloc(sizeof(Member)));
  size_t length = strlen(name);
  m->Name = static_cast<char*>(MemAlloc(length < MEMBER_NAME_WORD ? MEMBER_NAME_WORD : length + 1));  // zeroed
  memcpy(m->Name, name, length);
  m->Value = value;
  value->IsMember = 1;
  if (list->Index) NameIndexSet(list->Index, m->Name, list->Last ? &list->Last->Next : &list->First);
  if (list->Last)
    list->Last->Next = m;
  else
    list->First = m;
  list->Last = m;
}

void LinkAdd(VarMem* child, VarMem* parent, int32_t index) {
  ParentLink* l = static_cast<ParentLink*>(MemAlloc(sizeof(ParentLink)));
  l->Parent = parent;
  l->Index = index;
  l->Next = child->Parents;
  child->Parents = l;
}

// Removes every link from parent slots with an index in [lo, hi].
void LinkRemoveRange(VarMem* child, VarMem* parent, int64_t lo, int64_t hi) {
  ParentLink** p = &child->Parents;
  while (*p) {
    ParentLink* l = *p;
    if (l->Parent == parent && l->Index >= lo && l->Index <= hi) {
      *p = l->Next;
      MemFree(l);
    } else {
      p = &l->Next;
    }
  }
}

void LinkRemove(VarMem* child, VarMem* parent, int32_t index) {
  for (ParentLink** p = &child->Parents; *p; p = &(*p)->Next) {
    if ((*p)->Parent == parent && (*p)->Index == index) {
      ParentLink* l = *p;
      *p = l->Next;
      MemFree(l);
      return;
    }
  }
}

// The allocated block begins Front slots before Data.
uint8_t* BlockOf(VarMem* m) { return m->Value.Data - size_t(m->Front) * SlotSize(m); }

// Moves the slots to the start of their block; needed before the slot size changes.
void DropFront(VarMem* m) {
  if (m->Front && m->Value.Data) {
    uint8_t* block = BlockOf(m);
    memmove(block, m->Value.Data, size_t(m->ElementCnt) * SlotSize(m));
    m->Value.Data = block;
    m->Capacity += m->Front;
  }
  m->Front = 0;
}

// A block of bytes bytes (Front and Capacity slots) given back.
void GiveBlock(uint8_t* block, size_t bytes) {
  ValueState* s = t_values;
  if (s->KeepsSpares && bytes && bytes <= SPARE_BYTES && s->SpareCount < SPARE_BLOCKS) {
    MemPoison(block, bytes);
    s->Spare[s->SpareCount] = block;
    s->SpareSize[s->SpareCount++] = bytes;
    return;
  }
  MemFree(block);
}

// A spare block of exactly bytes bytes, or null.
uint8_t* TakeBlock(size_t bytes) {
  ValueState* s = t_values;
  for (int i = s->SpareCount - 1; i >= 0; i--) {
    if (s->SpareSize[i] != bytes) continue;
    uint8_t* block = s->Spare[i];
    s->SpareCount--;
    s->Spare[i] = s->Spare[s->SpareCount];
    s->SpareSize[i] = s->SpareSize[s->SpareCount];
    MemUnpoison(block, bytes);
    return block;
  }
  return nullptr;
}

void FreeBlock(VarMem* m) {
  if (m->Value.Data) GiveBlock(BlockOf(m), (size_t(m->Front) + m->Capacity) * SlotSize(m));
  m->Value.Data = nullptr;
  m->Front = 0;
}

// Buffer of at least `slots` slots; with spare, growth is geometric so that arrays
// filled one element at a time cost amortised linear time.
void Reserve(VarMem* m, int64_t slots, bool spare) {
  if (slots > MAX_SLOTS) OutOfMemory();
  if (m->Value.Data && uint64_t(slots) <= m->Capacity) return;
  int64_t cap = slots;
  if (spare) {
    int64_t grown = int64_t(m->Capacity) + m->Capacity / 2;
    if (grown > cap) cap = grown > MAX_SLOTS ? MAX_SLOTS : grown;
  }
  if (!m->Value.Data) m->Front = 0;
  size_t front = size_t(m->Front) * SlotSize(m);
  uint64_t bytes = uint64_t(cap) * SlotSize(m) + front;
  if (bytes > SIZE_MAX) OutOfMemory();
  uint8_t* block = m->Value.Data || bytes > SPARE_BYTES ? nullptr : TakeBlock(size_t(bytes));
  if (!block) block = static_cast<uint8_t*>(MemRealloc(m->Value.Data ? BlockOf(m) : nullptr, size_t(bytes)));
  m->Value.Data = block + front;
  m->Capacity = uint32_t(cap);
}

// The buffer holds exactly `slots` slots of the storage's present slot size.
void ResizeExact(VarMem* m, int64_t slots) {
  if (!m->Value.Data) return;
  DropFront(m);
  uint64_t bytes = uint64_t(slots) * SlotSize(m);
  if (bytes > SIZE_MAX) OutOfMemory();
  m->Value.Data = static_cast<uint8_t*>(MemRealloc(m->Value.Data, size_t(bytes)));
  m->Capacity = uint32_t(slots);
}

// Room for d more slots below Data. Growth one index at a time downward costs
// amortised linear time, as upward: the block is made with spare room at the front,
// half again of what the storage holds.
void ReserveFront(VarMem* m, int64_t d) {
  if (d <= int64_t(m->Front)) return;
  size_t s = SlotSize(m);
  int64_t cnt = m->ElementCnt;
  int64_t room = cnt / 2 > 8 ? cnt / 2 : 8;
  int64_t back = int64_t(m->Capacity);
  if (room + d + back > MAX_SLOTS) room = MAX_SLOTS - d - back;
  if (room < 0 || d + back > MAX_SLOTS) OutOfMemory();
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(room + d + back) * s));
  if (cnt) memcpy(block + size_t(room + d) * s, m->Value.Data, size_t(cnt) * s);
  FreeBlock(m);
  m->Value.Data = block + size_t(room + d) * s;
  m->Front = uint32_t(room + d);
  m->Capacity = uint32_t(back);
}

VarMem* MakeFresh(int dim, int type, uint8_t zeroTerminated);

// What InitSlots takes for each slot besides the slot itself.
size_t InitCost(const VarMem* m) {
  // Each slot holds a fresh sub-array with its link back and its one-slot buffer.
  static const size_t perSub = MemCost(sizeof(VarMem)) + MemCost(sizeof(ParentLink)) + MemCost(sizeof(VarMemRef));
  if (m->Dimension >= 2) return perSub;
  return m->DataType == VEK_STRUCT ? MemCost(sizeof(MemberList)) : 0;
}

// New slots [from, to): zero bytes, a fresh MemberList per structure slot, or a fresh
// sub-array per slot of a multi-dimensional storage.
void InitSlots(VarMem* m, int64_t from, int64_t to) {
  if (from >= to) return;
  MemExpect(uint64_t(to - from), InitCost(m));
  if (m->Dimension >= 2) {
    for (int64_t s = from; s < to; s++) {
      VarMem* sub = MakeFresh(m->Dimension - 1, m->DataType, m->ZeroTerminated);
      sub->RefCount = 1;
      VarMemRef* r = RefSlot(m, s);
      r->Mem = sub;
      r->Offset = 0;
      LinkAdd(sub, m, int32_t(m->ZeroIndex + s));
    }
  } else if (m->DataType == VEK_STRUCT) {
    for (int64_t s = from; s < to; s++) *ListSlot(m, s) = NewMemberList();
  } else {
    memset(SlotNumber(m, from), 0, size_t(to - from) * m->ElementSize);
  }
}

// Releases what slots [from, to) hold; the slots themselves stay in the buffer.
void ReleaseSlots(VarMem* m, int64_t from, int64_t to) {
  if (from >= to || !m->Value.Data) return;
  if (m->Dimension >= 2) {
    int64_t lo = m->ZeroIndex + from, hi = m->ZeroIndex + to - 1;
    VarMem* previous = nullptr;
    for (int64_t s = from; s < to; s++) {
      VarMem* sub = RefSlot(m, s)->Mem;
      if (sub && sub != previous) LinkRemoveRange(sub, m, lo, hi);
      previous = sub;
    }
    for (int64_t s = from; s < to; s++) {
      VarMemRef* r = RefSlot(m, s);
      VarMem* sub = r->Mem;
      r->Mem = nullptr;
      MemDrop(sub);
    }
  } else if (m->DataType == VEK_STRUCT) {
    for (int64_t s = from; s < to; s++) {
      MemberListFree(*ListSlot(m, s));
      *ListSlot(m, s) = nullptr;
    }
  }
}

void MemDestroy(VarMem* m) {
  if (m->Dimension == 0) {
    if (m->DataType == VEK_STRUCT) MemberListFree(m->Value.Members);
  } else {
    ReleaseSlots(m, 0, m->ElementCnt);
    FreeBlock(m);
  }
  while (m->Parents) {
    ParentLink* l = m->Parents;
    m->Parents = l->Next;
    MemFree(l);
  }
  PoolGive(m);
}

VarMem* MakeFresh(int dim, int type, uint8_t zeroTerminated) {
  VarMem* m = MemNew();
  m->DataType = uint8_t(type);
  m->ElementSize = TypeSize(type);
  m->ZeroTerminated = zeroTerminated;
  m->Dimension = uint8_t(dim);
  if (dim == 0) {
    if (type == VEK_STRUCT) m->Value.Members = NewMemberList();
    return m;
  }
  Reserve(m, 1, false);
  m->ElementCnt = 1;
  InitSlots(m, 0, 1);
  return m;
}

// A block of exactly bytes bytes that the caller fills in full: a spare one, or one
// taken from the account without clearing.
uint8_t* TakeFilledBlock(size_t bytes) {
  uint8_t* block = bytes <= SPARE_BYTES ? TakeBlock(bytes) : nullptr;
  return block ? block : static_cast<uint8_t*>(MemAllocUncleared(bytes));
}

// Turns m, which holds no buffer, into a string storage of exactly count elements
// (the terminator among them) whose bytes the caller writes, so a string of known
// length takes one block and nothing is grown, cleared or moved.
void BecomeString(VarMem* m, int64_t count) {
  m->DataType = VEK_BYTE;
  m->ElementSize = 1;
  m->ZeroTerminated = 1;
  m->Dimension = 1;
  m->Value.Data = TakeFilledBlock(size_t(count));
  m->ElementCnt = uint32_t(count);
  m->Capacity = uint32_t(count);
  m->ZeroIndex = 0;
  m->Front = 0;
}

// Makes storage indices index .. index+count-1 present. Exact: afterwards the storage
// holds exactly that range.
[[gnu::noinline]] void EnsureRangeAny(VarMem* m, int64_t index, int64_t count, bool exact) {
  if (m->Dimension == 0) return;
  if (count < 0) count = 0;
  int64_t zero = m->ZeroIndex, cnt = m->ElementCnt;
  if (!exact && index >= zero && index + count <= zero + cnt) return;
  if (index < INT32_MIN || index + count - 1 > INT32_MAX) OutOfMemory();
  DeferScope defer;
  size_t s = SlotSize(m);
  if (index < zero) {
    int64_t d = zero - index;
    if (!exact && m->Value.Data) {
      ReserveFront(m, d);
      m->Value.Data -= size_t(d) * s;
      m->Front -= uint32_t(d);
      m->Capacity += uint32_t(d);
    } else {
      Reserve(m, cnt + d, !exact);
      if (cnt) memmove(m->Value.Data + size_t(d) * s, m->Value.Data, size_t(cnt) * s);
    }
    cnt += d;
    m->ElementCnt = uint32_t(cnt);
    m->ZeroIndex = int32_t(index);
    zero = index;
    InitSlots(m, 0, d);
  } else if (index > zero && exact) {
    int64_t d = index - zero < cnt ? index - zero : cnt;
    ReleaseSlots(m, 0, d);
    if (cnt - d) memmove(m->Value.Data, m->Value.Data + size_t(d) * s, size_t(cnt - d) * s);
    cnt -= d;
    m->ElementCnt = uint32_t(cnt);
    m->ZeroIndex = int32_t(index);
    zero = index;
  }
  int64_t more = index + count - zero - cnt;
  if (more > 0) {
    Reserve(m, cnt + more, !exact);
    m->ElementCnt = uint32_t(cnt + more);
    InitSlots(m, cnt, cnt + more);
  } else if (more < 0 && exact) {
    ReleaseSlots(m, cnt + more, cnt);
    m->ElementCnt = uint32_t(cnt + more);
  }
  if (exact && m->ElementCnt > 0 && (m->Capacity > m->ElementCnt || m->Front)) ResizeExact(m, m->ElementCnt);
}

// The common case inline: without exact, a range the storage holds needs nothing.
[[gnu::always_inline]] inline void EnsureRange(VarMem* m, int64_t index, int64_t count, bool exact) {
  if (!exact && m->Dimension != 0 && count >= 0 && index >= m->ZeroIndex &&
      index + count <= int64_t(m->ZeroIndex) + m->ElementCnt)
    return;
  EnsureRangeAny(m, index, count, exact);
}

// Resolution in full: an element is made present and followed into its sub-array.
[[gnu::noinline]] VarMem* ResolveAny(Var* var, int32_t* position) {
  VarMem* m = var->Mem;
  int32_t p = var->Offset;
  if ((var->Flags & VAR_ELEMENT) && m->Dimension >= 1) {
    EnsureRange(m, p, 1, false);
    if (m->Dimension >= 2) {
      VarMemRef* r = reinterpret_cast<VarMemRef*>(SlotPtr(m, p));
      if (r->Mem) {
        m = r->Mem;
        p = r->Offset;
      }
    }
  }
  // A present position (the common case) needs no call.
  if (m->Dimension >= 1 && m->Value.Data && (p < m->ZeroIndex || int64_t(p) >= int64_t(m->ZeroIndex) + m->ElementCnt))
    EnsureRange(m, p, 1, false);
  *position = p;
  return m;
}

// The common case inline: a Var that is no element, on a scalar, a NULL array or a
// position the storage holds.
[[gnu::always_inline]] inline VarMem* Resolve(Var* var, int32_t* position) {
  VarMem* m = var->Mem;
  int32_t p = var->Offset;
  if (!(var->Flags & VAR_ELEMENT) && (m->Dimension == 0 || !m->Value.Data ||
                                      (p >= m->ZeroIndex && int64_t(p) < int64_t(m->ZeroIndex) + m->ElementCnt))) {
    *position = p;
    return m;
  }
  return ResolveAny(var, position);
}

// A string storage always ends with a zero byte, which counts as an element.
[[gnu::always_inline]] inline void RestoreTerminator(VarMem* m) {
  if (m->Dimension != 1 || !m->Value.Data || m->DataType == VEK_STRUCT) return;
  uint32_t cnt = m->ElementCnt;
  if (cnt && m->Value.Data[size_t(cnt) * m->ElementSize - 1] == 0) return;
  EnsureRange(m, int64_t(m->ZeroIndex) + cnt, 1, false);
}

// Slots [0, count) of a buffer just made, filled as InitSlots fills them a piece at a
// time with the poll between. A stop, now or earlier in the same walk (*stopped), keeps
// the slots made so far and drops the rest from the storage, so that every storage
// stays whole while the run unwinds.
void FillSlots(CallContext* ctx, VarMem* m, int64_t count, bool* stopped) {
  MemExpect(uint64_t(count), InitCost(m));
  int64_t done = 0;
  while (done < count && !*stopped) {
    int64_t to = count - done < POLL_WORK ? count : done + POLL_WORK;
    InitSlots(m, done, to);
    done = to;
    if (done < count && !EnginePoll(ctx)) *stopped = true;
  }
  m->ElementCnt = uint32_t(done);
}

// The slots of a storage whose type or dimension changes hold nothing worth keeping:
// the storage is given a buffer made afresh, which the allocator gives cleared without
// touching it however large, instead of moving and clearing the old one (which the
// caller frees first, while its slot size still places it).
void FreshBuffer(VarMem* m, int64_t count) {
  m->Value.Data = static_cast<uint8_t*>(MemAlloc(size_t(count) * SlotSize(m)));
  m->Capacity = uint32_t(count);
}

// One level more for one storage; its neighbours are the caller's business.
void RaiseOne(CallContext* ctx, VarMem* m, bool* stopped) {
  if (m->Dimension >= MAX_DIMENSION) OutOfMemory();
  if (m->Dimension == 0) {
    if (m->DataType == VEK_STRUCT) MemberListFree(m->Value.Members);
    memset(&m->Value, 0, sizeof m->Value);
    m->Dimension = 1;
    m->Capacity = 0;
    m->ZeroIndex = 0;
    Reserve(m, 1, false);
    m->ElementCnt = 1;
    InitSlots(m, 0, 1);
  } else if (m->Dimension == 1) {
    int64_t count = m->ElementCnt;
    ReleaseSlots(m, 0, count);
    bool data = m->Value.Data;
    FreeBlock(m);
    m->Dimension = 2;
    if (data) {
      FreshBuffer(m, *stopped ? 0 : count);
      FillSlots(ctx, m, count, stopped);
    }
  } else {
    m->Dimension++;
  }
}

// Raises start and everything connected to it, so that every slot keeps holding a
// storage of exactly one dimension less than its parent. After a stop the rest of the
// walk still raises every storage, emptied: the run is ending, and no storage may be
// left at a dimension its neighbours do not expect.
bool RaiseComponent(CallContext* ctx, VarMem* start) {
  DeferScope defer;
  WorkList work;
  WorkPoll steps(ctx);
  bool stopped = false;
  RaiseOne(ctx, start, &stopped);
  work.Push(start);
  while (work.Count) {
    VarMem* m = work.Pop();
    for (ParentLink* l = m->Parents; l; l = l->Next) {
      if (l->Parent->Dimension != m->Dimension + 1) {
        RaiseOne(ctx, l->Parent, &stopped);
        work.Push(l->Parent);
      }
    }
    if (m->Dimension >= 2 && m->Value.Data) {
      for (int64_t s = 0; s < m->ElementCnt; s++) {
        VarMem* sub = RefSlot(m, s)->Mem;
        if (sub && sub->Dimension != m->Dimension - 1) {
          RaiseOne(ctx, sub, &stopped);
          work.Push(sub);
        }
        if (!stopped && !steps.Step()) stopped = true;
      }
    }
    if (!stopped && !steps.Step()) stopped = true;
  }
  return !stopped;
}

// A storage is given a type only while it has none, so its slots hold nothing worth
// keeping: a buffer of another slot size is made afresh and structure slots get their
// lists with the poll between (FillSlots).
void SetTypeOne(CallContext* ctx, VarMem* m, int type, bool* stopped) {
  if (m->Dimension == 0) {
    if (m->DataType == VEK_STRUCT) MemberListFree(m->Value.Members);
    memset(&m->Value, 0, sizeof m->Value);
    m->DataType = uint8_t(type);
    m->ElementSize = TypeSize(type);
    if (type == VEK_STRUCT) m->Value.Members = NewMemberList();
    return;
  }
  if (m->Dimension >= 2 || !m->Value.Data) {
    m->DataType = uint8_t(type);
    m->ElementSize = TypeSize(type);
    return;
  }
  int64_t count = m->ElementCnt;
  ReleaseSlots(m, 0, count);
  // Slots of the same size already hold zero bytes, all that a number is cleared to.
  bool fresh = m->DataType != VEK_UNKNOWN || TypeSize(type) != m->ElementSize || type == VEK_STRUCT || *stopped;
  if (fresh) FreeBlock(m);  // at the old slot size, which places the block
  m->DataType = uint8_t(type);
  m->ElementSize = TypeSize(type);
  if (!fresh) return;
  FreshBuffer(m, *stopped ? 0 : count);
  if (type == VEK_STRUCT)
    FillSlots(ctx, m, count, stopped);
  else if (*stopped)
    m->ElementCnt = 0;
}

// Gives start and everything connected to it the type; element values are cleared. As
// with RaiseComponent, a stop empties the storages the walk reaches after it.
bool SetTypeComponent(CallContext* ctx, VarMem* start, int type) {
  if (start->DataType == type) return true;
  DeferScope defer;
  WorkList work;
  WorkPoll steps(ctx);
  bool stopped = false;
  SetTypeOne(ctx, start, type, &stopped);
  work.Push(start);
  while (work.Count) {
    VarMem* m = work.Pop();
    for (ParentLink* l = m->Parents; l; l = l->Next) {
      if (l->Parent->DataType != type) {
        SetTypeOne(ctx, l->Parent, type, &stopped);
        work.Push(l->Parent);
      }
    }
    if (m->Dimension >= 2 && m->Value.Data) {
      for (int64_t s = 0; s < m->ElementCnt; s++) {
        VarMem* sub = RefSlot(m, s)->Mem;
        if (sub && sub->DataType != type) {
          SetTypeOne(ctx, sub, type, &stopped);
          work.Push(sub);
        }
        if (!stopped && !steps.Step()) stopped = true;
      }
    }
    if (!stopped && !steps.Step()) stopped = true;
  }
  return !stopped;
}

void MarkString(VarMem* start) {
  WorkList work;
  start->ZeroTerminated = 1;
  work.Push(start);
  while (work.Count) {
    VarMem* m = work.Pop();
    for (ParentLink* l = m->Parents; l; l = l->Next) {
      if (!l->Parent->ZeroTerminated) {
        l->Parent->ZeroTerminated = 1;
        work.Push(l->Parent);
      }
    }
  }
  work.Push(start);
  while (work.Count) {
    VarMem* m = work.Pop();
    m->ZeroTerminated = 1;
    if (m->Dimension == 0 || !m->Value.Data) continue;
    if (m->Dimension == 1) {
      RestoreTerminator(m);
    } else {
      for (int64_t s = 0; s < m->ElementCnt; s++) {
        if (VarMem* sub = RefSlot(m, s)->Mem) work.Push(sub);
      }
    }
  }
}

void FreeData(VarMem* m) {
  if (m->Dimension == 0) return;
  DeferScope defer;
  ReleaseSlots(m, 0, m->ElementCnt);
  FreeBlock(m);
  m->ElementCnt = 0;
  m->Capacity = 0;
}

// Floats outside the 32-bit range saturate and NaN reads as 0, so no conversion is
// ever undefined.
int32_t FloatToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

struct Number {
  int Type;  // VEK_BYTE or VEK_INT: Long; VEK_FLOAT: Float
  int32_t Long;
  double Float;
};

int32_t NumberLong(const Number& n) { return n.Type == VEK_FLOAT ? FloatToInt(n.Float) : n.Long; }
double NumberFloat(const Number& n) { return n.Type == VEK_FLOAT ? n.Float : double(n.Long); }

// The element at storage index, or the inline value of a scalar; false when there is
// no number to read.
bool LoadNumber(VarMem* m, int64_t index, Number& n) {
  int type = m->DataType;
  if (!IsNumericType(type) || m->Dimension >= 2) return false;
  n.Type = type;
  n.Long = 0;
  n.Float = 0;
  if (m->Dimension == 0) {
    if (type == VEK_BYTE)
      n.Long = m->Value.Byte;
    else if (type == VEK_INT)
      n.Long = m->Value.Long;
    else
      n.Float = m->Value.Float;
    return true;
  }
  EnsureRange(m, index, 1, false);
  const uint8_t* p = SlotPtr(m, index);
  if (type == VEK_BYTE)
    n.Long = *p;
  else if (type == VEK_INT)
    memcpy(&n.Long, p, sizeof n.Long);
  else
    memcpy(&n.Float, p, sizeof n.Float);
  return true;
}

void StoreNumber(VarMem* m, int64_t index, const Number& n) {
  int type = m->DataType;
  if (!IsNumericType(type) || m->Dimension >= 2) return;
  uint8_t b = uint8_t(NumberLong(n));
  int32_t l = NumberLong(n);
  double f = NumberFloat(n);
  if (m->Dimension == 0) {
    if (type == VEK_BYTE)
      m->Value.Byte = b;
    else if (type == VEK_INT)
      m->Value.Long = l;
    else
      m->Value.Float = f;
    return;
  }
  EnsureRange(m, index, 1, false);
  uint8_t* p = SlotPtr(m, index);
  if (type == VEK_BYTE)
    *p = b;
  else if (type == VEK_INT)
    memcpy(p, &l, sizeof l);
  else
    memcpy(p, &f, sizeof f);
  if (m->ZeroTerminated) RestoreTerminator(m);
}

bool LoadVar(Var* var, Number& n) {
  VarMem* inline_ = var->Mem;
  // A plain scalar holds its value inline: no resolution is needed.
  if (inline_->Dimension == 0 && !(var->Flags & VAR_ELEMENT)) {
    switch (inline_->DataType) {
      case VEK_BYTE:
        n.Type = VEK_BYTE;
        n.Long = inline_->Value.Byte;
        return true;
      case VEK_INT:
        n.Type = VEK_INT;
        n.Long = inline_->Value.Long;
        return true;
      case VEK_FLOAT:
        n.Type = VEK_FLOAT;
        n.Float = inline_->Value.Float;
        return true;
      default: return false;
    }
  }
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  return LoadNumber(m, pos, n);
}

bool LoadVarAt(Var* var, int32_t i, Number& n) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension == 0 && i != 0) return false;
  return LoadNumber(m, int64_t(pos) + i, n);
}

void StoreVar(Var* var, const Number& n) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  StoreNumber(m, pos, n);
}

void StoreVarAt(Var* var, int32_t i, const Number& n) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension == 0 && i != 0) return;
  StoreNumber(m, int64_t(pos) + i, n);
}

Number MakeLong(int type, int32_t v) { return Number{type, v, 0}; }
Number MakeFloat(double v) { return Number{VEK_FLOAT, 0, v}; }

MemberList* MembersOf(Var* var) {
  if (var->Mem->DataType != VEK_STRUCT || SeenDim(var) != 0) return nullptr;
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension == 0) {
    if (!m->Value.Members) m->Value.Members = NewMemberList();
    return m->Value.Members;
  }
  if (m->Dimension != 1) return nullptr;
  EnsureRange(m, pos, 1, false);
  MemberList** slot = ListSlot(m, int64_t(pos) - m->ZeroIndex);
  if (!*slot) *slot = NewMemberList();
  return *slot;
}

// Structures nest as trees (structure members are copies, never shared), so every walk
// below visits each member once, with a work list of its own instead of the machine
// stack, and polls as it goes: copying or comparing costs time linear in the members.
struct ListWork {
  struct Item {
    MemberList* Into;  // copy: the fresh list being filled; search: unused
    Member* Next;      // the next member of the source list to visit
  };
  Item Inline[8];
  Item* Items = Inline;
  size_t Count = 0, Cap = 8;
  ListWork() = default;
  ListWork(const ListWork&) = delete;
  ListWork& operator=(const ListWork&) = delete;
  ~ListWork() {
    if (Items != Inline) MemFree(Items);
  }
  void Push(MemberList* into, Member* next) {
    if (Count == Cap) {
      Item* grown = static_cast<Item*>(MemAlloc(Cap * 2 * sizeof(Item)));
      memcpy(grown, Items, Count * sizeof(Item));
      if (Items != Inline) MemFree(Items);
      Items = grown;
      Cap *= 2;
    }
    Items[Count++] = Item{into, next};
  }
  // The next member to visit, and the list its copy goes into; null when all are done.
  Member* Next(MemberList** into) {
    while (Count) {
      Item& top = Items[Count - 1];
      if (Member* m = top.Next) {
        top.Next = m->Next;
        *into = top.Into;
        return m;
      }
      Count--;
    }
    return nullptr;
  }
};

// Members visited by structure walks since the last poll.
thread_local size_t g_memberWork = 0;
bool MemberStep(CallContext* ctx) {
  if (++g_memberWork < POLL_WORK) return true;
  g_memberWork = 0;
  return EnginePoll(ctx);
}

MemberList* ScalarMembers(Var* v) { return v->Mem->DataType == VEK_STRUCT && SeenDim(v) == 0 ? MembersOf(v) : nullptr; }

// Whether giving target the value of src would make something hold itself: arrays are
// shared, not copied, so a structure can reach an array of structures that holds target
// (a member, or an element of that array), and a reference cycle would never be freed.
// Only a target inside something (a member or an element) can close such a cycle. The
// walk visits each array once, however many members share it, and polls as it goes.
bool Reaches(CallContext* ctx, Var* src, Var* target, bool* stopped) {
  *stopped = false;
  if (src->Mem->DataType != VEK_STRUCT || !(target->IsMember || (target->Flags & VAR_ELEMENT))) return false;
  VarMem* container = (target->Flags & VAR_ELEMENT) ? target->Mem : nullptr;
  ListWork members;
  WorkList arrays;
  std::unordered_set<VarMem*> seen;
  if (SeenDim(src) == 0) {
    if (MemberList* l = MembersOf(src)) members.Push(nullptr, l->First);
  } else {
    int32_t pos;
    arrays.Push(Resolve(src, &pos));
  }
  MemberList* unused;
  for (;;) {
    if (!MemberStep(ctx)) {
      *stopped = true;
      return false;
    }
    if (Member* m = members.Next(&unused)) {
      Var* v = m->Value;
      if (v == target) return true;
      if (v->Mem->DataType != VEK_STRUCT) continue;
      if (v->Mem->Dimension == 0) {
        if (v->Mem->Value.Members) members.Push(nullptr, v->Mem->Value.Members->First);
      } else {
        arrays.Push(v->Mem);
      }
      continue;
    }
    if (!arrays.Count) return false;
    VarMem* a = arrays.Pop();
    if (a == container) return true;
    if (a->DataType != VEK_STRUCT || !a->Value.Data || !seen.insert(a).second) continue;
    for (int64_t slot = 0; slot < a->ElementCnt; slot++) {
      if (a->Dimension >= 2) {
        if (VarMem* sub = RefSlot(a, slot)->Mem) arrays.Push(sub);
      } else if (MemberList* l = *ListSlot(a, slot)) {
        members.Push(nullptr, l->First);
      }
    }
  }
}

bool CopyStructure(CallContext* ctx, Var* dst, Var* src) {
  MemberList* dl = MembersOf(dst);
  MemberList* sl = MembersOf(src);
  if (!dl || !sl) return true;
  bool stopped;
  if (Reaches(ctx, src, dst, &stopped)) {
    if (ctx) RaiseError(ctx, E1510);
    return false;
  }
  if (stopped) return false;
  if (dl == sl) return true;
  // The copy is built aside first: src may live inside dst's present members. Inner
  // structures are copied into fresh members, which src cannot contain, so the check
  // above is made once for the whole copy.
  MemberList fresh{nullptr, nullptr, nullptr};
  ListWork work;
  work.Push(&fresh, sl->First);
  MemberList* into;
  while (Member* m = work.Next(&into)) {
    if (m->Value->Mem->DataType == VEK_UNKNOWN) continue;
    Var* v = VarCreate(ctx, VEK_UNKNOWN, 0);
    VarBind(v);
    MemberAppend(into, m->Name, v);
    bool ok = MemberStep(ctx);
    if (ok) {
      if (MemberList* inner = ScalarMembers(m->Value)) {
        ok = VarSetTypeDim(ctx, v, VEK_STRUCT, 0);
        MemberList* vl = ok ? MembersOf(v) : nullptr;
        if (vl && vl != inner) work.Push(vl, inner->First);
      } else {
        // A fresh member cannot close a cycle and the whole copy was checked above: an
        // array member is shared without walking it again.
        v->IsMember = 0;
        ok = VarAssign(ctx, v, m->Value);
        v->IsMember = 1;
      }
    }
    if (!ok) {
      MembersClear(&fresh);
      return false;
    }
  }
  MembersClear(dl);
  dl->First = fresh.First;
  dl->Last = fresh.Last;
  return true;
}

bool ShareArray(CallContext* ctx, Var* dst, Var* src) {
  int32_t sp;
  VarMem* sm = Resolve(src, &sp);
  if (dst->Flags & VAR_ELEMENT) {
    VarMem* pm = dst->Mem;
    if (pm->Dimension < 2 || sm->Dimension != pm->Dimension - 1) {
      if (ctx) RaiseError(ctx, E1611);
      return false;
    }
    EnsureRange(pm, dst->Offset, 1, false);
    VarMemRef* r = reinterpret_cast<VarMemRef*>(SlotPtr(pm, dst->Offset));
    VarMem* old = r->Mem;
    if (old != sm) {
      sm->RefCount++;
      LinkAdd(sm, pm, dst->Offset);
      r->Mem = sm;
      if (old) {
        LinkRemove(old, pm, dst->Offset);
        MemDrop(old);
      }
    }
    r->Offset = sp;
    return true;
  }
  if (dst->Mem != sm) {
    sm->RefCount++;
    VarMem* old = dst->Mem;
    dst->Mem = sm;
    MemDrop(old);
  }
  dst->Offset = sp;
  return true;
}

// The storage a Var resolves to, without making anything present; null when
// resolving would give a fresh sub-array.
VarMem* PeekStorage(Var* var) {
  VarMem* m = var->Mem;
  if ((var->Flags & VAR_ELEMENT) && m->Dimension >= 2) {
    int64_t slot = int64_t(var->Offset) - m->ZeroIndex;
    if (!m->Value.Data || slot < 0 || slot >= m->ElementCnt) return nullptr;
    return RefSlot(m, slot)->Mem;
  }
  return m;
}

// Bytes of a one-dimensional array from the Var's element 0 through its end.
const uint8_t* ByteSpan(Var* var, size_t* length) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  *length = 0;
  if (m->Dimension != 1 || !m->Value.Data) return nullptr;
  *length = size_t(int64_t(m->ZeroIndex) + m->ElementCnt - pos) * m->ElementSize;
  return SlotPtr(m, pos);
}

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

bool CompareScalars(CallContext* ctx, Var* a, Var* b, int* r) {
  int ta = a->Mem->DataType, tb = b->Mem->DataType;
  if (!IsNumericType(ta) || !IsNumericType(tb)) {
    if (ta != tb) {
      *r = 1;
      return true;
    }
    *r = 0;
    if (ta != VEK_STRUCT) return true;
    MemberList* la = MembersOf(a);
    MemberList* lb = MembersOf(b);
    *r = MemberDefinedCount(la) - MemberDefinedCount(lb);
    if (*r != 0 || !la) return true;
    for (Member* m = la->First; m; m = m->Next) {
      if (m->Value->Mem->DataType == VEK_UNKNOWN) continue;
      if (!MemberStep(ctx)) return false;
      Var* other = MemberFind(ctx, lb, m->Name, false, 0, 0);
      if (!other) {
        *r = 1;
        return true;
      }
      if (!VarCompare(ctx, m->Value, other, r)) return false;
      if (*r != 0) return true;
    }
    return true;
  }
  Number na, nb;
  LoadVar(a, na);
  LoadVar(b, nb);
  if (ta == VEK_FLOAT || tb == VEK_FLOAT) {
    double x = NumberFloat(na), y = NumberFloat(nb);
    *r = x < y ? -1 : x > y ? 1 : 0;
  } else {
    *r = Sign(int64_t(na.Long) - nb.Long);
  }
  return true;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Integer form of a number literal; gives the count of characters it takes.
size_t ParseInteger(const char* text, int32_t* value) {
  const char* s = text;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (!IsDigit(*s)) return 0;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && IsHex(s[2])) {
    s += 2;
    uint32_t v = 0;
    for (int k = 0; k < 32 && IsHex(*s); k++, s++) v = v * 16 + uint32_t(HexValue(*s));
    if (negative) v = 0u - v;
    *value = int32_t(v);
    return size_t(s - text);
  }
  int base = *s == '0' ? 8 : 10;
  int64_t v = 0;
  while (IsDigit(*s) && *s - '0' < base) {
    v = v * base + (*s - '0');
    if (v > 2147483648LL) v = 2147483648LL;
    s++;
  }
  *value = Clamp32(negative ? -v : v);
  return size_t(s - text);
}

// Floating form: sign, digits, fraction, exponent; never hexadecimal, inf or nan.
size_t ParseFloating(const char* text, double* value) {
  const char* s = text;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  const char* mantissa = s;
  int64_t intDigits = 0, fracDigits = 0;
  while (IsDigit(*s)) s++, intDigits++;
  if (*s == '.') {
    const char* t = s + 1;
    while (IsDigit(*t)) t++, fracDigits++;
    if (intDigits || fracDigits) s = t;
  }
  if (!intDigits && !fracDigits) return 0;
  int64_t exponent = 0;
  if (*s == 'e' || *s == 'E') {
    const char* t = s + 1;
    bool negExp = false;
    if (*t == '+' || *t == '-') negExp = *t++ == '-';
    if (IsDigit(*t)) {
      while (IsDigit(*t)) {
        if (exponent < 100000) exponent = exponent * 10 + (*t - '0');
        t++;
      }
      if (negExp) exponent = -exponent;
      s = t;
    }
  }
  double d = 0;
  auto result = std::from_chars(mantissa, s, d, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Decimal magnitude decides between overflow and underflow.
    const char* p = mantissa;
    int64_t magnitude = 0;
    while (*p == '0') p++;
    if (IsDigit(*p)) {
      while (IsDigit(*p)) p++, magnitude++;
    } else if (*p == '.') {
      p++;
      while (*p == '0') p++, magnitude--;
    }
    d = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
  }
  *value = negative ? -d : d;
  return size_t(s - text);
}

struct ByteBuffer {
  uint8_t* Data = nullptr;
  size_t Length = 0;
  size_t Cap = 0;
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { MemFree(Data); }
  void Add(uint8_t c) {
    if (Length == Cap) {
      Cap = Cap ? Cap * 2 : 32;
      Data = static_cast<uint8_t*>(MemRealloc(Data, Cap));
    }
    Data[Length++] = c;
  }
};

Var* CharacterLiteral(CallContext* ctx, const char* text, const char** end) {
  char quote = *text;
  const char* p = text + 1;
  ByteBuffer bytes;
  for (;;) {
    char c = *p;
    if (c == 0) {
      if (ctx) RaiseError(ctx, E1107, int(quote));
      return nullptr;
    }
    p++;
    if (c == quote) break;
    if (c == '\\' && quote != '`') {
      char e = *p;
      if (e == 0) continue;  // the missing closing quote is reported above
      p++;
      if (e >= '0' && e <= '7') {
        unsigned v = unsigned(e - '0');
        for (int k = 1; k < 3 && *p >= '0' && *p <= '7'; k++) {
          unsigned next = v * 8 + unsigned(*p - '0');
          if (next > 255) {
            v = 0;
            break;
          }
          v = next;
          p++;
        }
        c = char(v);
      } else if (e == 'x' || e == 'X') {
        unsigned v = 0;
        for (int k = 0; k < 2 && IsHex(*p); k++, p++) v = v * 16 + unsigned(HexValue(*p));
        c = char(v);
      } else {
        switch (e) {
          case 'a': c = 7; break;
          case 'b': c = 8; break;
          case 'f': c = 12; break;
          case 'n': c = 10; break;
          case 'r': c = 13; break;
          case 't': c = 9; break;
          case 'v': c = 11; break;
          default: c = e; break;
        }
      }
    }
    bytes.Add(uint8_t(c));
  }
  *end = p;
  if (quote != '\'') return VarCreateString(ctx, reinterpret_cast<const char*>(bytes.Data), bytes.Length);
  if (bytes.Length == 0) {
    if (ctx) RaiseError(ctx, E1107, int(quote));
    return nullptr;
  }
  if (bytes.Length == 1) return VarCreateByte(ctx, bytes.Data[0]);
  Var* v = VarCreate(ctx, VEK_BYTE, 1);
  VarPutData(ctx, v, bytes.Data, 0, int32_t(bytes.Length > size_t(MAX_SLOTS) ? MAX_SLOTS : bytes.Length));
  return v;
}

Var* NumberLiteral(CallContext* ctx, const char* text, const char** end) {
  int32_t l = 0;
  double d = 0;
  size_t li = ParseInteger(text, &l);
  size_t lf = ParseFloating(text, &d);
  if (li == 0 && lf == 0) return nullptr;
  if (li >= lf) {
    *end = text + li;
    return VarCreateLong(ctx, l);
  }
  *end = text + lf;
  return VarCreateFloat(ctx, d);
}

}  // namespace

// ---- Pools ----

// A record waiting in a pool's cache is poisoned in sanitizer builds (MemPoison), so a
// record used after it was given back is reported as if it had been freed.

RecordPool* PoolCreate(size_t recordSize) {
  if (recordSize < sizeof(RecordPool*)) recordSize = sizeof(RecordPool*);
  RecordPool* pool = static_cast<RecordPool*>(MemAlloc(sizeof(RecordPool)));
  pool->RecordSize = recordSize;
  // The cache fills as records are given back: filling it here would take and free 150
  // records per pool for every short script, and the first takes cost the same either way.
  pool->Count = 0;
  return pool;
}

void PoolDestroy(RecordPool* pool) {
  if (!pool) return;
  for (int i = 0; i < pool->Count; i++) {
    MemUnpoison(pool->Free[i], pool->RecordSize);
    MemFree(pool->Free[i]);
  }
  pool->Count = 0;
  pool->Closed = true;
  if (pool->Outstanding == 0) MemFree(pool);
}

// Constant sizes let the compiler clear the common records with a few stores instead
// of a call into the library's memset.
static inline void ClearRecord(void* record, size_t size) {
  switch (size) {
    case 32: memset(record, 0, 32); break;
    case 48: memset(record, 0, 48); break;
    case 56: memset(record, 0, 56); break;
    default: memset(record, 0, size); break;
  }
}

void* PoolTakeRaw(RecordPool* pool) {
  void* record = pool->Count > 0 ? pool->Free[--pool->Count] : MemAlloc(pool->RecordSize);
  MemUnpoison(record, pool->RecordSize);
  pool->Outstanding++;
  memcpy(record, &pool, sizeof pool);
  return record;
}

void* PoolTake(RecordPool* pool) {
  void* record;
  if (pool->Count > 0) {
    record = pool->Free[--pool->Count];
    MemUnpoison(record, pool->RecordSize);
    ClearRecord(record, pool->RecordSize);
  } else {
    record = MemAlloc(pool->RecordSize);
  }
  pool->Outstanding++;
  memcpy(record, &pool, sizeof pool);
  return record;
}

void PoolGive(void* record) {
  if (!record) return;
  RecordPool* pool;
  memcpy(&pool, record, sizeof pool);
  if (!pool) {
    MemFree(record);
    return;
  }
  pool->Outstanding--;
  if (pool->Closed) {
    MemFree(record);
    if (pool->Outstanding == 0) MemFree(pool);
  } else if (pool->Count < POOL_CACHE) {
    MemPoison(record, pool->RecordSize);
    pool->Free[pool->Count++] = record;
  } else {
    MemFree(record);
  }
}

void ValuePoolsUse(RecordPool* varPool, RecordPool* memPool) {
  t_values->VarPool = varPool && varPool->RecordSize >= sizeof(Var) ? varPool : nullptr;
  t_values->MemPool = memPool && memPool->RecordSize >= sizeof(VarMem) ? memPool : nullptr;
}

ValueState* ValueStateCreate() {
  ValueState* s = static_cast<ValueState*>(MemAlloc(sizeof(ValueState)));
  s->VarPool = PoolCreate(sizeof(Var));
  s->MemPool = PoolCreate(sizeof(VarMem));
  s->KeepsSpares = true;
  return s;
}

void ValueStateDestroy(ValueState* s) {
  if (!s || s == &g_detached) return;
  if (t_values == s) t_values = &g_detached;
  PoolDestroy(s->VarPool);
  PoolDestroy(s->MemPool);
  for (int i = 0; i < s->SpareCount; i++) {
    MemUnpoison(s->Spare[i], s->SpareSize[i]);
    MemFree(s->Spare[i]);
  }
  MemFree(s->Dying.Items);
  MemFree(s);
}

ValueState* ValueStateUse(ValueState* s) {
  ValueState* previous = t_values;
  t_values = s ? s : &g_detached;
  return previous;
}

// ---- Names ----

static char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

bool NameEqual(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (;; a++, b++) {
    if (Lower(*a) != Lower(*b)) return false;
    if (!*a) return true;
  }
}

// ---- Creation and release ----

Var* VarCreate(CallContext*, int type, int dimension) {
  if (!ValidType(type)) type = VEK_UNKNOWN;
  if (dimension < 0) dimension = 0;
  if (dimension > MAX_DIMENSION) OutOfMemory();
  return NewVar(MakeFresh(dimension, type, 0), 0, 0);
}

// Numeric scalars are made for nearly every operator result: every field is set here,
// so the records are taken without clearing.
static inline Var* NewNumber(uint8_t type) {
  VarMem* m = static_cast<VarMem*>(PoolTakeRaw(MemPool()));
  m->RefCount = 1;
  m->DataType = type;
  m->ElementSize = TypeSize(type);
  m->ZeroTerminated = 0;
  m->Dimension = 0;
  m->Value.Float = 0;
  m->ElementCnt = 0;
  m->Capacity = 0;
  m->ZeroIndex = 0;
  m->Front = 0;
  m->Parents = nullptr;
  m->Rank = 0;
  Var* v = static_cast<Var*>(PoolTakeRaw(VarPool()));
  v->Mem = m;
  v->Offset = 0;
  v->Flags = 0;
  v->IsLiteral = 0;
  return v;
}

// A value a host makes for an engine outside its runs is still that engine's: its
// records come from the engine's pools and its storage counts against its account.
static inline bool OutsideItsEngine(CallContext* ctx) { return ctx && ctx->Eng && ctx->Eng != CurrentEngine; }

Var* VarCreateLong(CallContext* ctx, int32_t value) {
  if (OutsideItsEngine(ctx)) [[unlikely]] {
    EngineScope scope(ctx->Eng);
    return VarCreateLong(ctx, value);
  }
  Var* v = NewNumber(VEK_INT);
  v->Mem->Value.Long = value;
  return v;
}

Var* VarCreateFloat(CallContext* ctx, double value) {
  if (OutsideItsEngine(ctx)) [[unlikely]] {
    EngineScope scope(ctx->Eng);
    return VarCreateFloat(ctx, value);
  }
  Var* v = NewNumber(VEK_FLOAT);
  v->Mem->Value.Float = value;
  return v;
}

Var* VarCreateByte(CallContext* ctx, uint8_t value) {
  if (OutsideItsEngine(ctx)) [[unlikely]] {
    EngineScope scope(ctx->Eng);
    return VarCreateByte(ctx, value);
  }
  Var* v = NewNumber(VEK_BYTE);
  v->Mem->Value.Byte = value;
  return v;
}

Var* VarCreateString(CallContext* ctx, const char* text, size_t length) {
  if (OutsideItsEngine(ctx)) [[unlikely]] {
    EngineScope scope(ctx->Eng);
    return VarCreateString(ctx, text, length);
  }
  if (length >= size_t(MAX_SLOTS)) OutOfMemory();
  VarMem* m = MemNew();
  BecomeString(m, int64_t(length) + 1);
  if (length && text)
    memcpy(m->Value.Data, text, length);
  else if (length)
    memset(m->Value.Data, 0, length);
  m->Value.Data[length] = 0;
  return NewVar(m, 0, 0);
}

Var* VarCreateView(CallContext*, Var* var, int32_t offset) {
  VarMem* m = var->Mem;
  int32_t pos = var->Offset;
  if (var->Flags & VAR_ELEMENT) {
    if (m->Dimension <= 1) return NewVar(m, pos, VAR_ELEMENT);
    m = Resolve(var, &pos);
  }
  if (m->Dimension >= 1) {
    int64_t p = int64_t(pos) + offset;
    if (p < INT32_MIN || p > INT32_MAX) OutOfMemory();
    pos = int32_t(p);
    if (m->Value.Data) EnsureRange(m, pos, 1, false);
  }
  return NewVar(m, pos, 0);
}

Var* VarCreateElement(CallContext*, Var* var, int32_t index) {
  DeferScope defer;
  if (SeenDim(var) == 0) RaiseComponent(nullptr, var->Mem);
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  int64_t p = int64_t(pos) + index;
  if (p < INT32_MIN || p > INT32_MAX) OutOfMemory();
  EnsureRange(m, p, 1, false);
  return NewVar(m, int32_t(p), VAR_ELEMENT);
}

Var* VarCopy(CallContext* ctx, Var* var) {
  // A plain string (what the string built-ins give back) is shared as any array is below.
  int32_t count;
  if (var && VarPlainString(var, &count)) return NewVar(var->Mem, var->Offset, 0);
  // An element of a one-dimensional numeric array copies as the scalar it reads as.
  if (var && var->Mem->Dimension == 1 && (var->Flags & VAR_ELEMENT) && IsNumericType(var->Mem->DataType)) {
    Number n;
    if (LoadVar(var, n)) {
      if (n.Type == VEK_FLOAT) return VarCreateFloat(ctx, n.Float);
      return n.Type == VEK_BYTE ? VarCreateByte(ctx, uint8_t(n.Long)) : VarCreateLong(ctx, n.Long);
    }
  }
  if (var && var->Mem->Dimension == 0 && !(var->Flags & VAR_ELEMENT)) {
    VarMem* m = var->Mem;
    switch (m->DataType) {
      case VEK_BYTE: return VarCreateByte(ctx, m->Value.Byte);
      case VEK_INT: return VarCreateLong(ctx, m->Value.Long);
      case VEK_FLOAT: return VarCreateFloat(ctx, m->Value.Float);
      default: break;
    }
  }
  // An array is copied as assignment gives it, a new Var sharing the storage at the same
  // position, without first making a storage of its own that the share would drop.
  if (var && SeenDim(var) >= 1 && var->Mem->DataType != VEK_UNKNOWN) {
    int32_t pos;
    VarMem* m = Resolve(var, &pos);
    return NewVar(m, pos, 0);
  }
  Var* copy = VarCreate(ctx, VEK_UNKNOWN, 0);
  if (!var || var->Mem->DataType == VEK_UNKNOWN) return copy;
  // A copy that a break or a raised error cuts short (a long structure's walk polls) is
  // still a value for every caller: it stays undefined, and the pending stop or message
  // ends the run as it unwinds.
  if (!VarAssign(ctx, copy, var)) VarUndefine(ctx, copy);
  return copy;
}

void VarRelease(Var* var) {
  if (!var) return;
  VarMem* m = var->Mem;
  // A storage others still hold only loses this handle.
  if (m->RefCount > 1) {
    m->RefCount--;
    PoolGive(var);
    return;
  }
  // A numeric scalar holds nothing but its inline value: give both records back at once.
  if (!t_values->Deferring && m->RefCount == 1 && m->Dimension == 0 && m->DataType >= VEK_BYTE) {
    m->RefCount = 0;
    PoolGive(m);
    PoolGive(var);
    return;
  }
  // So does a one-dimensional numeric array in no other array (a string copy) besides
  // its block.
  if (!t_values->Deferring && m->RefCount == 1 && m->Dimension == 1 && m->DataType >= VEK_BYTE && !m->Parents) {
    m->RefCount = 0;
    FreeBlock(m);
    PoolGive(m);
    PoolGive(var);
    return;
  }
  DeferScope defer;
  MemDrop(var->Mem);
  PoolGive(var);
}

void VarMemRetain(VarMem* mem) { mem->RefCount++; }
void VarMemRelease(VarMem* mem) { MemDrop(mem); }

// ---- Inspection ----

int VarDataType(const Var* var) { return var->Mem->DataType; }
int VarDimension(const Var* var) { return SeenDim(var); }
bool VarIsNumeric(const Var* var) { return IsNumericType(var->Mem->DataType); }

bool VarIsDefined(CallContext* ctx, Var* var) {
  if (var && var->Mem->DataType != VEK_UNKNOWN) return true;
  if (ctx) {
    char name[100];
    if (var && VarFindName(ctx, var, name, sizeof name))
      RaiseError(ctx, E1607, name);
    else
      RaiseError(ctx, E1608);
  }
  return false;
}

bool VarIsNull(CallContext*, Var* var) {
  if (SeenDim(var) == 0) return VarIsNumeric(var) && VarGetLong(var) == 0;
  int32_t pos;
  return Resolve(var, &pos)->Value.Data == nullptr;
}

bool VarToBool(CallContext* ctx, Var* var, bool* result) {
  *result = false;
  if (!VarIsDefined(ctx, var)) return false;
  if (SeenDim(var) != 0) {
    *result = !VarIsNull(ctx, var);
  } else if (var->Mem->DataType == VEK_STRUCT) {
    *result = true;
  } else {
    Number n;
    LoadVar(var, n);
    *result = n.Type == VEK_FLOAT ? (!std::isnan(n.Float) && n.Float != 0.0) : n.Long != 0;
  }
  return true;
}

bool VarIsString(Var* var) { return SeenDim(var) == 1 && var->Mem->DataType == VEK_BYTE; }

int32_t VarArrayMax(CallContext*, Var* var, int32_t* min) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  int64_t count = m->Value.Data && m->Dimension ? m->ElementCnt : 0;
  if (min) *min = Clamp32(int64_t(m->ZeroIndex) - pos);
  return Clamp32(int64_t(m->ZeroIndex) + count - 1 - pos);
}

VarMem* VarResolve(Var* var, int32_t* position) { return Resolve(var, position); }

// ---- Element access ----

uint8_t VarGetByte(Var* var) {
  Number n;
  return LoadVar(var, n) ? uint8_t(NumberLong(n)) : 0;
}
int32_t VarGetLong(Var* var) {
  Number n;
  return LoadVar(var, n) ? NumberLong(n) : 0;
}
double VarGetFloat(Var* var) {
  Number n;
  return LoadVar(var, n) ? NumberFloat(n) : 0.0;
}
uint8_t VarGetByteAt(Var* var, int32_t i) {
  Number n;
  return LoadVarAt(var, i, n) ? uint8_t(NumberLong(n)) : 0;
}
int32_t VarGetLongAt(Var* var, int32_t i) {
  Number n;
  return LoadVarAt(var, i, n) ? NumberLong(n) : 0;
}
void VarPutByte(Var* var, uint8_t value) { StoreVar(var, MakeLong(VEK_BYTE, value)); }
void VarPutLong(Var* var, int32_t value) { StoreVar(var, MakeLong(VEK_INT, value)); }
void VarPutFloat(Var* var, double value) { StoreVar(var, MakeFloat(value)); }
void VarPutByteAt(Var* var, int32_t i, uint8_t value) { StoreVarAt(var, i, MakeLong(VEK_BYTE, value)); }
void VarPutLongAt(Var* var, int32_t i, int32_t value) { StoreVarAt(var, i, MakeLong(VEK_INT, value)); }

int32_t VarFloatToLong(double d) { return FloatToInt(d); }

// ---- Raw access ----

uint8_t* VarAddress(CallContext*, Var* var, int32_t i) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension == 0) return i == 0 ? reinterpret_cast<uint8_t*>(&m->Value) : nullptr;
  int64_t index = int64_t(pos) + i;
  EnsureRange(m, index, 1, false);
  return SlotPtr(m, index);
}

uint8_t* VarDataPointer(CallContext*, Var* var) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension == 0) return reinterpret_cast<uint8_t*>(&m->Value);
  if (!m->Value.Data) return nullptr;
  return SlotPtr(m, pos);
}

uint8_t* VarSpan(CallContext*, Var* var, int32_t* count) {
  *count = 0;
  if (SeenDim(var) != 1) return nullptr;
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension != 1 || !m->Value.Data) return nullptr;
  int64_t n = int64_t(m->ZeroIndex) + m->ElementCnt - pos;
  *count = n > 0 ? int32_t(n) : 0;
  return SlotPtr(m, pos);
}

bool VarPrepare(CallContext* ctx, Var* var, int32_t index, int32_t count) {
  if (count <= 0) return true;
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (!IsNumericType(m->DataType) || m->Dimension != 1) return true;
  int64_t first = int64_t(pos) + index;
  int64_t zero = m->ZeroIndex, cnt = m->ElementCnt, end = first + count;
  if (first < zero || end <= zero + cnt || !m->Value.Data) {
    EnsureRange(m, first, count, false);
    return true;
  }
  int64_t want = end - zero;
  if (end - 1 > INT32_MAX) OutOfMemory();
  Reserve(m, want, true);
  // The new slots count only once all are zero, so a stop leaves them outside the array.
  const int64_t piece = POLL_WORK / m->ElementSize;
  for (int64_t done = cnt; done < want; done += piece) {
    int64_t n = want - done < piece ? want - done : piece;
    memset(SlotNumber(m, done), 0, size_t(n) * m->ElementSize);
    if (!EnginePoll(ctx)) return false;
  }
  m->ElementCnt = uint32_t(want);
  return true;
}

bool VarGrowPolled(CallContext* ctx, Var* var, int32_t index) {
  if (!ctx) return true;
  // The level the element would add (a new array, or an element becoming one), with the
  // poll: raising an element's array makes a sub-array for each of its slots.
  VarMem* m = var->Mem;
  if (SeenDim(var) == 0 && m->DataType == VEK_UNKNOWN && !RaiseComponent(ctx, m)) return false;
  // An element's own array (a sub-array) grows as any other.
  int32_t pos;
  m = VarResolve(var, &pos);
  if (m->Dimension != 1) return true;
  int64_t p = int64_t(pos) + index, zero = m->ZeroIndex, end = zero + int64_t(m->ElementCnt);
  if (p < end + POLL_WORK && p > zero - POLL_WORK) return true;
  // A numeric array with data grows as VarPrepare grows it: the new slots count only once
  // all are cleared. Others grow a piece at a time.
  if (p >= end && m->Value.Data && IsNumericType(m->DataType)) return VarPrepare(ctx, var, index, 1);
  DeferScope defer;
  if (p >= end) {
    for (int64_t at = end + POLL_WORK - 1; at < p; at += POLL_WORK) {
      EnsureRange(m, at, 1, false);
      if (!EnginePoll(ctx)) return false;
    }
  } else {
    for (int64_t at = zero - POLL_WORK; at > p; at -= POLL_WORK) {
      EnsureRange(m, at, 1, false);
      if (!EnginePoll(ctx)) return false;
    }
  }
  return true;
}

bool VarPutDataPolled(CallContext* ctx, Var* var, const void* bytes, int32_t index, int32_t count) {
  if (!bytes || count <= 0) return true;
  // Bytes inside the buffer being written are left to VarPutData, which follows them
  // as the buffer moves.
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  VarMem* target = PeekStorage(var);
  if (target && target->Dimension == 1 && target->Value.Data) {
    const uint8_t* block = BlockOf(target);
    size_t all = (size_t(target->Front) + target->Capacity) * SlotSize(target);
    if (std::less_equal<const uint8_t*>()(block, src) && std::less<const uint8_t*>()(src, block + all)) {
      VarPutData(ctx, var, bytes, index, count);
      return true;
    }
  }
  if (!VarPrepare(ctx, var, index, count)) return false;
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (!IsNumericType(m->DataType) || m->Dimension != 1) {
    VarPutData(ctx, var, bytes, index, count);
    return true;
  }
  uint8_t* to = SlotPtr(m, int64_t(pos) + index);
  size_t length = size_t(count) * m->ElementSize;
  for (size_t done = 0; done < length;) {
    size_t piece = length - done < size_t(POLL_WORK) ? length - done : size_t(POLL_WORK);
    memcpy(to + done, src + done, piece);
    done += piece;
    if (done < length && !EnginePoll(ctx)) return false;
  }
  if (m->ZeroTerminated) RestoreTerminator(m);
  return true;
}

// VarPutData's way for everything but its common case.
[[gnu::noinline]] static void PutDataGeneral(Var* var, const void* bytes, int32_t index, int32_t count);

void VarPutData(CallContext*, Var* var, const void* bytes, int32_t index, int32_t count) {
  if (!bytes || count <= 0) return;
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  // The common case at once: a one-dimensional numeric array that holds the Var's
  // position, written from bytes outside its block, which growing it cannot move.
  VarMem* plain = var->Mem;
  if (!(var->Flags & VAR_ELEMENT) && plain->Dimension == 1 && IsNumericType(plain->DataType) && plain->Value.Data) {
    int64_t zero = plain->ZeroIndex, p = var->Offset;
    const uint8_t* block = BlockOf(plain);
    size_t all = (size_t(plain->Front) + plain->Capacity) * plain->ElementSize;
    if (p >= zero && p < zero + int64_t(plain->ElementCnt) &&
        !(std::less_equal<const uint8_t*>()(block, src) && std::less<const uint8_t*>()(src, block + all))) {
      int64_t first = p + index;
      EnsureRange(plain, first, count, false);
      memmove(SlotPtr(plain, first), src, size_t(count) * plain->ElementSize);
      if (plain->ZeroTerminated) RestoreTerminator(plain);
      return;
    }
  }
  PutDataGeneral(var, bytes, index, count);
}

static void PutDataGeneral(Var* var, const void* bytes, int32_t index, int32_t count) {
  const uint8_t* src = static_cast<const uint8_t*>(bytes);
  // The bytes may come from the very buffer being written, which both resolving and
  // growing can move; where they lie is noted before anything grows.
  VarMem* target = PeekStorage(var);
  uint8_t* data = target && target->Dimension == 1 ? target->Value.Data : nullptr;
  size_t oldBytes = data ? size_t(target->Capacity) * target->ElementSize : 0;
  bool inside =
      data && std::less_equal<const uint8_t*>()(data, src) && std::less<const uint8_t*>()(src, data + oldBytes);
  // Tracked by storage index: growing downward shifts the slots as well.
  size_t within = inside ? size_t(src - data) % target->ElementSize : 0;
  int64_t srcIndex = inside ? int64_t(target->ZeroIndex) + int64_t(size_t(src - data) / target->ElementSize) : 0;
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (!IsNumericType(m->DataType) || m->Dimension >= 2) return;
  if (m->Dimension == 0) {
    if (index == 0) memcpy(&m->Value, bytes, m->ElementSize);
    return;
  }
  if (m != target) inside = false;
  int64_t first = int64_t(pos) + index;
  EnsureRange(m, first, count, false);
  size_t length = size_t(count) * m->ElementSize;
  if (inside) {
    size_t offset = size_t(srcIndex - m->ZeroIndex) * m->ElementSize + within;
    src = m->Value.Data + offset;
    size_t available = size_t(m->Capacity) * m->ElementSize - offset;
    if (length > available) length = available;
  }
  memmove(SlotPtr(m, first), src, length);
  if (m->ZeroTerminated) RestoreTerminator(m);
}

// A fresh undefined dst (every copy of a literal) takes a storage of the exact size in
// one step; what it ends with is what the general way below gives.
static bool CopyStringFresh(Var* dst, Var* src) {
  VarMem* dm = dst->Mem;
  if (dm->DataType != VEK_UNKNOWN || dm->Dimension != 0 || (dst->Flags & VAR_ELEMENT) || dm->RefCount != 1 ||
      dm->Parents)
    return false;
  int32_t pos;
  VarMem* sm = Resolve(src, &pos);
  if (sm->Dimension != 1 || sm->DataType != VEK_BYTE || !sm->Value.Data) return false;
  int64_t n = int64_t(sm->ZeroIndex) + sm->ElementCnt - pos;
  if (n <= 0 || n >= MAX_SLOTS) return false;
  const uint8_t* from = SlotPtr(sm, pos);
  int64_t count = from[n - 1] == 0 ? n : n + 1;
  // The undefined scalar holds nothing: it becomes the string in place.
  BecomeString(dm, count);
  memcpy(dm->Value.Data, from, size_t(n));
  dm->Value.Data[count - 1] = 0;
  dst->Offset = 0;
  return true;
}

void VarCopyString(CallContext* ctx, Var* dst, Var* src) {
  if (CopyStringFresh(dst, src)) return;
  DeferScope defer;
  if (!VarSetTypeDim(ctx, dst, VEK_BYTE, 1)) return;
  VarMarkString(dst);
  int32_t pos;
  VarMem* sm = Resolve(src, &pos);
  int64_t n = 0;
  if (sm->Dimension == 1 && sm->Value.Data) n = int64_t(sm->ZeroIndex) + sm->ElementCnt - pos;
  if (n <= 0) {
    VarPutByteAt(dst, 0, 0);
  } else if (sm->DataType == VEK_BYTE) {
    VarPutData(ctx, dst, SlotPtr(sm, pos), 0, int32_t(n));
  } else {
    for (int32_t i = 0; i < n; i++) VarPutByteAt(dst, i, VarGetByteAt(src, i));
  }
}

// ---- Shape ----

bool VarSetTypeDim(CallContext* ctx, Var* var, int type, int dimension) {
  // A storage cannot hold more dimensions, however they are asked for: as elsewhere,
  // that ends the run as running out of memory does.
  if (dimension > MAX_DIMENSION) OutOfMemory();
  if (!ValidType(type) || dimension < 0) {
    if (ctx) RaiseError(ctx, E9200);
    return false;
  }
  VarMem* m = var->Mem;
  bool element = var->Flags & VAR_ELEMENT;
  if (m->DataType == type && SeenDim(var) == dimension) return true;
  DeferScope defer;
  if (m->DataType != VEK_UNKNOWN) {
    if (element) {
      if (ctx) RaiseError(ctx, E1610);
      return false;
    }
    VarMem* fresh = MakeFresh(dimension, type, 0);
    fresh->RefCount = 1;
    var->Mem = fresh;
    var->Offset = 0;
    MemDrop(m);
    return true;
  }
  int needed = dimension + (element ? 1 : 0);
  if (needed < m->Dimension) {
    if (ctx) RaiseError(ctx, E1609);
    return false;
  }
  while (m->Dimension < needed) {
    if (!RaiseComponent(ctx, m)) return false;
  }
  return SetTypeComponent(ctx, m, type);
}

void VarSetArraySpan(CallContext*, Var* var, int32_t min, int32_t max) {
  DeferScope defer;
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  if (m->Dimension == 0) return;
  EnsureRange(m, int64_t(pos) + min, int64_t(max) - min + 1, true);
}

void VarFreeArray(CallContext*, Var* var) {
  int32_t pos;
  FreeData(Resolve(var, &pos));
}

void VarUndefine(CallContext*, Var* var) {
  if (var->Mem->DataType == VEK_UNKNOWN) return;
  DeferScope defer;
  if (var->Mem->DataType == VEK_STRUCT && SeenDim(var) == 0) {
    if (MemberList* list = MembersOf(var)) MembersClear(list);
  }
  if (var->Flags & VAR_ELEMENT) return;
  VarMem* old = var->Mem;
  var->Mem = MakeFresh(0, VEK_UNKNOWN, 0);
  var->Mem->RefCount = 1;
  var->Offset = 0;
  MemDrop(old);
}

void VarMarkString(Var* var) {
  int32_t pos;
  VarMem* m = Resolve(var, &pos);
  // A storage in no other array and holding none has nothing else to mark.
  if (!m->Parents && m->Dimension <= 1) {
    m->ZeroTerminated = 1;
    if (m->Dimension == 1) RestoreTerminator(m);
    return;
  }
  MarkString(m);
}

// ---- Whole values ----

bool VarAssign(CallContext* ctx, Var* dst, Var* src) {
  if (!dst || !src) return false;
  if (src->Mem->DataType == VEK_UNKNOWN) return VarIsDefined(ctx, src);
  DeferScope defer;
  int srcDim = SeenDim(src);
  bool srcNumeric = srcDim == 0 && IsNumericType(src->Mem->DataType);
  VarMem* dm = dst->Mem;
  // Zero assigned to a sub-array of a typed array makes it a NULL array.
  if ((dst->Flags & VAR_ELEMENT) && dm->Dimension > 1 && dm->DataType != VEK_UNKNOWN && srcNumeric &&
      VarGetFloat(src) == 0.0) {
    EnsureRange(dm, dst->Offset, 1, false);
    VarMemRef* r = reinterpret_cast<VarMemRef*>(SlotPtr(dm, dst->Offset));
    if (r->Mem) FreeData(r->Mem);
    return true;
  }
  bool dstNumeric = SeenDim(dst) == 0 && IsNumericType(dm->DataType);
  if (!(srcNumeric && dstNumeric)) {
    if (!VarSetTypeDim(ctx, dst, src->Mem->DataType, srcDim)) return false;
    if (SeenDim(dst) >= 1) {
      int32_t pos;
      if (Resolve(src, &pos)->ZeroTerminated) VarMarkString(dst);
    }
  }
  int dstType = dst->Mem->DataType;
  if (SeenDim(dst) == 0) {
    if (dstType == VEK_UNKNOWN || dstType == VEK_STRUCT) return CopyStructure(ctx, dst, src);
    Number n;
    if (LoadVar(src, n)) StoreVar(dst, n);
    return true;
  }
  bool stopped;
  if (Reaches(ctx, src, dst, &stopped)) {
    if (ctx) RaiseError(ctx, E1510);
    return false;
  }
  if (stopped) return false;
  return ShareArray(ctx, dst, src);
}

// Unrelated storages are ordered by when each was first ordered: an order by address
// would change with the history of the record pools, which differs between the tiers.
static uint32_t RankOf(VarMem* m) {
  if (!m->Rank) m->Rank = ++t_values->Ranks ? t_values->Ranks : ++t_values->Ranks;
  return m->Rank;
}

bool VarCompare(CallContext* ctx, Var* a, Var* b, int* result) {
  *result = 0;
  int da = SeenDim(a), db = SeenDim(b);
  if (da != db) {
    bool aZero = da == 0 && VarIsNumeric(a) && VarGetLong(a) == 0;
    bool bZero = db == 0 && VarIsNumeric(b) && VarGetLong(b) == 0;
    if (aZero) {
      *result = VarIsNull(ctx, b) ? 0 : -1;
      return true;
    }
    if (bZero) {
      *result = VarIsNull(ctx, a) ? 0 : 1;
      return true;
    }
    if (ctx) RaiseError(ctx, E1512);
    return false;
  }
  if (da == 0) return CompareScalars(ctx, a, b, result);
  if (a->IsLiteral || b->IsLiteral) {
    size_t la, lb;
    const uint8_t* pa = ByteSpan(a, &la);
    const uint8_t* pb = ByteSpan(b, &lb);
    for (size_t i = 0;; i++) {
      uint8_t ca = i < la ? pa[i] : 0;
      uint8_t cb = i < lb ? pb[i] : 0;
      if (ca != cb) {
        *result = ca < cb ? -1 : 1;
        return true;
      }
      if (ca == 0) return true;
    }
  }
  int32_t pa, pb;
  VarMem* ma = Resolve(a, &pa);
  VarMem* mb = Resolve(b, &pb);
  if (ma == mb) {
    *result = Clamp32(int64_t(pa) - pb);
    return true;
  }
  uint32_t ra = RankOf(ma), rb = RankOf(mb);  // equal only once 2^32 ranks were given
  *result = (ra != rb ? ra < rb : std::less<VarMem*>()(ma, mb)) ? -1 : 1;
  return true;
}

bool VarDifference(CallContext* ctx, Var* a, Var* b, int32_t* result) {
  *result = 0;
  int32_t pa, pb;
  VarMem* ma = Resolve(a, &pa);
  VarMem* mb = Resolve(b, &pb);
  if (ma != mb) {
    if (ctx) RaiseError(ctx, E1703);
    return false;
  }
  *result = Clamp32(int64_t(pa) - pb);
  return true;
}

// ---- Structures ----

MemberList* VarMembers(CallContext*, Var* var) { return MembersOf(var); }

static_assert(offsetof(Member, Next) == 0, "a link to a member is the member before it");

// The link that reaches the member of that name, or null. A walk past
// MEMBER_INDEX_FROM members indexes the whole list, so only short lists are walked.
static Member** MemberLink(MemberList* list, const char* name) {
  size_t length = strlen(name);
  if (list->Index) return static_cast<Member**>(NameIndexFind(list->Index, name, length));
  int walked = 0;
  Member** link = &list->First;
  for (; *link; link = &(*link)->Next, walked++) {
    if (walked == MEMBER_INDEX_FROM) break;
    if (NameEqual((*link)->Name, name)) return link;
  }
  if (!*link) return nullptr;
  list->Index = static_cast<NameIndex*>(MemAlloc(sizeof(NameIndex)));
  for (Member** at = &list->First; *at; at = &(*at)->Next) {
    // The first member of a name is the one lookups find, as the walk did.
    const char* n = (*at)->Name;
    if (!NameIndexFind(list->Index, n, strlen(n))) NameIndexSet(list->Index, n, at);
  }
  return static_cast<Member**>(NameIndexFind(list->Index, name, length));
}

Var* MemberFind(CallContext* ctx, MemberList* list, const char* name, bool create, int type, int dimension) {
  if (!list || !name) return nullptr;
  if (Member** link = MemberLink(list, name)) return (*link)->Value;
  if (!create) return nullptr;
  Var* v = VarCreate(ctx, type, dimension);
  VarBind(v);
  MemberAppend(list, name, v);
  return v;
}

Var* MemberNext(MemberList* list, Var* previous, const char** name) {
  if (name) *name = nullptr;
  if (!list) return nullptr;
  Member* m = list->First;
  if (previous) {
    while (m && m->Value != previous) m = m->Next;
    if (m) m = m->Next;
  }
  if (!m) return nullptr;
  if (name) *name = m->Name;
  return m->Value;
}

void MemberDelete(CallContext*, MemberList* list, const char* name) {
  if (!list) return;
  DeferScope defer;
  if (!name) {
    MembersClear(list);
    return;
  }
  Member** link = MemberLink(list, name);
  if (!link) return;
  Member* m = *link;
  *link = m->Next;
  if (list->Last == m) list->Last = link == &list->First ? nullptr : reinterpret_cast<Member*>(link);
  if (list->Index) {
    NameIndexRemove(list->Index, m->Name, strlen(m->Name));
    if (m->Next) NameIndexSet(list->Index, m->Next->Name, link);
  }
  MemberValueRelease(m->Value);
  MemFree(m->Name);
  MemFree(m);
}

int MemberDefinedCount(MemberList* list) {
  int n = 0;
  if (list) {
    for (Member* m = list->First; m; m = m->Next) n += m->Value->Mem->DataType != VEK_UNKNOWN;
  }
  return n;
}

Var* VarMember(CallContext* ctx, Var* var, const char* name) {
  return MemberFind(ctx, MembersOf(var), name, false, 0, 0);
}

// ---- Literals ----

bool VarFromLiteral(CallContext* ctx, Var* target, const char* text, const char** end) {
  if (end) *end = text;
  if (!text) return false;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  const char* after = p;
  Var* literal = nullptr;
  if (*p == '"' || *p == '\'' || *p == '`')
    literal = CharacterLiteral(ctx, p, &after);
  else
    literal = NumberLiteral(ctx, p, &after);
  if (!literal) return false;
  if (end) *end = after;
  bool ok = target ? VarAssign(ctx, target, literal) : true;
  VarRelease(literal);
  return ok;
}
