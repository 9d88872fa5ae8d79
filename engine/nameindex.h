// nameindex.h - a hash index from names to the entries of a table that holds them.
//
// The engine's tables (defines, functions) are lists in the order the language gives
// them, and a lookup takes the first entry of a name. Each table keeps one of these
// beside its list so that a lookup, and the removal of an older entry of the same name
// that every addition does, costs one probe instead of a walk over the whole list.
// Names compare as the language compares them, without regard to ASCII case; the
// index points at names its entries own and allocates only its slot array.
#pragma once
#include <cstddef>
#include <cstdint>

struct NameIndex {
  struct Slot {
    const char* Name;  // null: empty
    void* Entry;       // null with a name: removed
  };
  Slot* Slots = nullptr;
  uint32_t Capacity = 0;  // a power of two, or 0
  uint32_t Used = 0;      // slots with a name, removed ones included
};

// The entry indexed under the name of `length` bytes, or null.
void* NameIndexFind(const NameIndex* index, const char* name, size_t length);
// Indexes entry under name (zero-terminated, owned by the entry), replacing any entry
// indexed under the same name.
void NameIndexSet(NameIndex* index, const char* name, void* entry);
void NameIndexRemove(NameIndex* index, const char* name, size_t length);
void NameIndexFree(NameIndex* index);

// Takes entry e out of a list linked both ways (Next, Prev) whose first entry is *head;
// the tables keep their lists so, and a replaced entry leaves at once.
template <typename Entry>
void ListUnlink(Entry** head, Entry* e) {
  if (e->Prev)
    e->Prev->Next = e->Next;
  else
    *head = e->Next;
  if (e->Next) e->Next->Prev = e->Prev;
}
