// nameindex.cpp - open addressing over the case-folded hash of a name, with removed
// slots kept as markers until the array is rebuilt at its next growth.
#include "engine/nameindex.h"

#include <cstring>

#include "engine/memory.h"

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

constexpr uint64_t ONES = 0x0101010101010101u;
constexpr uint64_t HIGHS = 0x8080808080808080u;

// Eight bytes folded to lower case at once: a byte from 'A' to 'Z' gains 0x20.
uint64_t FoldWord(uint64_t w) {
  uint64_t low = w & ~HIGHS;
  uint64_t fromA = low + (0x80 - 'A') * ONES;      // high bit set from 'A' on
  uint64_t pastZ = low + (0x80 - 'Z' - 1) * ONES;  // high bit set past 'Z'
  return w | ((fromA & ~pastZ & ~w & HIGHS) >> 2);
}

// The name's bytes are taken eight at a time, folded, so a long name costs a few steps.
uint32_t Hash(const char* name, size_t length) {
  uint64_t h = 0xcbf29ce484222325u;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    memcpy(&w, name + i, sizeof w);
    h = (h ^ FoldWord(w)) * 0x100000001b3u;
    h ^= h >> 29;
  }
  if (i < length) {
    // The last bytes as loads of four, two and one.
    uint64_t w = 0;
    unsigned shift = 0;
    if (length - i >= 4) {
      uint32_t part;
      memcpy(&part, name + i, sizeof part);
      w = part;
      i += 4;
      shift = 32;
    }
    if (length - i >= 2) {
      uint16_t part;
      memcpy(&part, name + i, sizeof part);
      w |= uint64_t(part) << shift;
      i += 2;
      shift += 16;
    }
    if (i < length) w |= uint64_t(static_cast<unsigned char>(name[i])) << shift;
    h = (h ^ FoldWord(w)) * 0x100000001b3u;
  }
  h ^= length;
  h *= 0xff51afd7ed558ccdu;
  h ^= h >> 32;
  return uint32_t(h);
}

bool Same(const char* stored, const char* name, size_t length) {
  for (size_t i = 0; i < length; i++) {
    unsigned char a = static_cast<unsigned char>(stored[i]), b = static_cast<unsigned char>(name[i]);
    if (a != b && (!a || Fold(a) != Fold(b))) return false;
  }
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
