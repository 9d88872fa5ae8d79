// nameindex.cpp - open addressing over the case-folded hash of a name, with removed
// slots kept as markers until the array is rebuilt at its next growth.
#include "engine/nameindex.h"

#include <cstring>

#include "engine/memory.h"

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

uint32_t Hash(const char* name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; i++) h = (h ^ Fold(static_cast<unsigned char>(name[i]))) * 16777619u;
  return h;
}

bool Same(const char* stored, const char* name, size_t length) {
  for (size_t i = 0; i < length; i++)
    if (!stored[i] || Fold(static_cast<unsigned char>(stored[i])) != Fold(static_cast<unsigned char>(name[i])))
      return false;
  return stored[length] == 0;
}

// The slot holding the name, or the empty slot where it would go.
NameIndex::Slot* Probe(const NameIndex* index, const char* name, size_t length) {
  uint32_t mask = index->Capacity - 1;
  for (uint32_t i = Hash(name, length) & mask;; i = (i + 1) & mask) {
    NameIndex::Slot* s = &index->Slots[i];
    if (!s->Name || (s->Entry && Same(s->Name, name, length))) return s;
  }
}

void Grow(NameIndex* index) {
  NameIndex old = *index;
  uint32_t live = 0;
  for (uint32_t i = 0; i < old.Capacity; i++)
    if (old.Slots[i].Name && old.Slots[i].Entry) live++;
  uint32_t capacity = 16;
  while (capacity < live * 4) capacity *= 2;
  index->Slots = static_cast<NameIndex::Slot*>(MemAlloc(capacity * sizeof(NameIndex::Slot)));
  index->Capacity = capacity;
  index->Used = 0;
  for (uint32_t i = 0; i < old.Capacity; i++) {
    const NameIndex::Slot& s = old.Slots[i];
    if (!s.Name || !s.Entry) continue;
    *Probe(index, s.Name, strlen(s.Name)) = s;
    index->Used++;
  }
  MemFree(old.Slots);
}

}  // namespace

void* NameIndexFind(const NameIndex* index, const char* name, size_t length) {
  if (!index->Capacity) return nullptr;
  NameIndex::Slot* s = Probe(index, name, length);
  return s->Name ? s->Entry : nullptr;
}

void NameIndexSet(NameIndex* index, const char* name, void* entry) {
  if ((index->Used + 1) * 2 > index->Capacity) Grow(index);
  size_t length = strlen(name);
  NameIndex::Slot* s = Probe(index, name, length);
  if (!s->Name) {
    // A removed slot on the way is taken again, so replacing a name costs no growth.
    uint32_t mask = index->Capacity - 1;
    for (uint32_t i = Hash(name, length) & mask; &index->Slots[i] != s; i = (i + 1) & mask) {
      if (!index->Slots[i].Entry) {
        s = &index->Slots[i];
        break;
      }
    }
    if (!s->Name) index->Used++;
  }
  s->Name = name;
  s->Entry = entry;
}

void NameIndexRemove(NameIndex* index, const char* name, size_t length) {
  if (!index->Capacity) return;
  NameIndex::Slot* s = Probe(index, name, length);
  if (s->Name) s->Entry = nullptr;
}

void NameIndexFree(NameIndex* index) {
  MemFree(index->Slots);
  *index = NameIndex{};
}
