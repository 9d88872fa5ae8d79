// memory.cpp - the machine's memory: the map of conventional memory with the DOS and
// BIOS structures, address translation in both address models, and the window that
// shows script variables' own bytes.
//
// Map: 0000 interrupt vectors (all at an IRET stub in the ROM segment), 0040 the BIOS
// data area, 0100 the parent command processor's PSP and 0111 its environment block
// with their memory control blocks, then the interpreter's environment and its PSP (the
// last block), 8000 the segment machine code runs in, 9000 its stack, B800 colour text
// video memory, F000 the ROM stubs. Everything else is RAM up to 1 MB plus 64 KB.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "machine/machine_internal.h"
#include "platform/machine_platform.h"
#include "platform/platform.h"

namespace {

std::string g_commandTail;
std::vector<std::string> g_startEnvironment;
bool g_startKnown = false;

constexpr uint32_t PARENT_ENV_LIMIT = 0x7000;  // paragraphs the parent's block may take
constexpr uint32_t OWN_ENV_LIMIT = 0x0800;

bool IsNumericType(int type) { return type >= VEK_BYTE && type <= VEK_FLOAT; }

// The window slot and the byte position relative to index 0 for address, or false.
bool WindowPlace(Machine* m, uint32_t address, WindowSlot** slot, int64_t* rel) {
  if (PROFILE_DOS16) {
    uint32_t seg = address >> 16;
    if (seg < WINDOW16_FIRST || seg >= WINDOW16_FIRST + WINDOW16_SLOTS) return false;
    *slot = &m->Slots[seg - WINDOW16_FIRST];
    *rel = int64_t(address & 0xFFFF) - (*slot)->Origin;
    return true;
  }
  if (address < WINDOW32_BASE || address >= WINDOW32_BASE + WINDOW32_SLOTS * WINDOW32_SLOT) return false;
  uint32_t inside = address - WINDOW32_BASE;
  *slot = &m->Slots[inside / WINDOW32_SLOT];
  *rel = int64_t(inside % WINDOW32_SLOT) - int64_t(WINDOW32_ORIGIN);
  return true;
}

// The bytes [rel, rel + size) of a slot's storage, when the storage still holds them.
uint8_t* WindowBytes(WindowSlot* slot, int64_t rel, uint32_t size) {
  VarMem* v = slot->Mem;
  // Held by the machine alone, the storage is gone as far as the script is concerned.
  if (!v || v->RefCount <= 1 || !IsNumericType(v->DataType)) return nullptr;
  if (v->Dimension == 0) {
    if (rel < 0 || rel + size > v->ElementSize) return nullptr;
    return reinterpret_cast<uint8_t*>(&v->Value) + rel;
  }
  if (v->Dimension != 1 || !v->Value.Data) return nullptr;
  int64_t low = int64_t(v->ZeroIndex) * v->ElementSize;
  int64_t high = low + int64_t(v->ElementCnt) * v->ElementSize;
  if (rel < low || rel + size > high) return nullptr;
  return v->Value.Data + (rel - low);
}

// Linear conventional-memory address of a script address, or false (window or beyond).
bool ConventionalPlace(uint32_t address, uint32_t* linear) {
  if (PROFILE_DOS16) {
    uint32_t seg = address >> 16;
    if (seg >= WINDOW16_FIRST && seg < WINDOW16_FIRST + WINDOW16_SLOTS) return false;
    *linear = MachineLinear(seg, address);
    return true;
  }
  if (address >= MACHINE_MEMORY_SIZE) return false;
  *linear = address;
  return true;
}

uint32_t Advance(uint32_t address, uint32_t by) {
  if (PROFILE_DOS16) return (address & 0xFFFF0000u) | ((address + by) & 0xFFFF);
  return address + by;
}

void PutText(uint8_t* at, const std::string& text) { std::memcpy(at, text.data(), text.size()); }

void PutMcb(Machine* m, uint16_t seg, char type, uint16_t owner, uint16_t paragraphs, const char* name) {
  uint8_t* p = m->Memory + MachineLinear(seg, 0);
  p[0] = uint8_t(type);
  MachinePutWord(m, MachineLinear(seg, 1), owner);
  MachinePutWord(m, MachineLinear(seg, 3), paragraphs);
  if (name) std::memcpy(p + 8, name, std::strlen(name) < 8 ? std::strlen(name) : 8);
}

// Bytes an environment takes in a DOS block: each string with its zero, one more zero.
size_t EnvironmentBytes(const std::vector<std::string>& env) {
  size_t n = 1;
  for (const std::string& e : env) n += e.size() + 1;
  return n;
}

void PutEnvironment(Machine* m, uint16_t seg, uint32_t capacity, const std::vector<std::string>& env) {
  uint32_t at = MachineLinear(seg, 0), end = at + capacity;
  for (const std::string& e : env) {
    if (at + e.size() + 2 > end) break;
    PutText(m->Memory + at, e);
    at += uint32_t(e.size()) + 1;
  }
  if (at < end) m->Memory[at] = 0;
}

}  // namespace

uint32_t MachineParentBlockParagraphs() {
  uint64_t bytes = EnvironmentBytes(g_startEnvironment) + 32768;
  if (const char* size = PlatformGetEnv("VEK_PARENT_ENV_SIZE")) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(size, &end, 10);
    if (*size >= '0' && *size <= '9' && end && *end == '\0') bytes = n;
  }
  uint64_t paragraphs = (bytes + 15) / 16;
  return uint32_t(paragraphs < PARENT_ENV_LIMIT ? paragraphs : PARENT_ENV_LIMIT);
}

void EngineSetProcessInfo(const char* commandText, const std::vector<std::string>& environment) {
  g_commandTail = commandText ? commandText : "";
  g_startEnvironment = environment;
  g_startKnown = true;
}

// Read once: machines of engines on several threads may be made at the same time.
const std::vector<std::string>& MachineStartEnvironment() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!g_startKnown) {
      g_startEnvironment = PlatformEnvironment();
      g_startKnown = true;
    }
  });
  return g_startEnvironment;
}

uint16_t MachineGetWord(Machine* m, uint32_t linear) {
  return uint16_t(m->Memory[linear] | (m->Memory[linear + 1] << 8));
}
void MachinePutWord(Machine* m, uint32_t linear, uint16_t value) {
  m->Memory[linear] = uint8_t(value);
  m->Memory[linear + 1] = uint8_t(value >> 8);
}

void MachineLayout(Machine* m) {
  MachineStartEnvironment();
  uint8_t* mem = m->Memory;
  // Interrupt vectors lead to an IRET, so code that chains to a vector returns.
  for (int i = 0; i < 256; i++) {
    MachinePutWord(m, uint32_t(i) * 4, ROM_IRET);
    MachinePutWord(m, uint32_t(i) * 4 + 2, SEG_ROM);
  }
  mem[MachineLinear(SEG_ROM, ROM_IRET)] = 0xCF;
  mem[MachineLinear(SEG_ROM, ROM_RETURN)] = 0xF4;

  uint32_t bda = MachineLinear(SEG_BDA, 0);
  mem[bda + 0x10] = 0x21;                 // equipment: colour 80x25, one drive
  MachinePutWord(m, bda + 0x13, 640);     // conventional memory in KB
  mem[bda + 0x49] = 3;                    // video mode
  MachinePutWord(m, bda + 0x60, 0x0607);  // cursor shape
  MachinePutWord(m, bda + 0x63, 0x3D4);   // CRT controller port
  mem[bda + 0x85] = 16;                   // character height
  for (uint32_t i = 0; i < MACHINE_VIDEO_SIZE; i += 2) {
    mem[MACHINE_VIDEO + i] = ' ';
    mem[MACHINE_VIDEO + i + 1] = 0x07;
  }

  // The parent command processor: its PSP names itself as its parent, as the first
  // command processor does, and its environment block is followed by further blocks.
  uint16_t parentPsp = MACHINE_PARENT_PSP;
  uint32_t parentParas = MachineParentBlockParagraphs();
  uint16_t parentEnv = SEG_PARENT_ENV_MCB + 1;
  PutMcb(m, parentPsp - 1, 'M', parentPsp, 0x10, "COMMAND");
  uint32_t pp = MachineLinear(parentPsp, 0);
  mem[pp] = 0xCD;
  mem[pp + 1] = 0x20;
  MachinePutWord(m, pp + 0x16, parentPsp);
  MachinePutWord(m, pp + 0x2C, parentEnv);
  PutMcb(m, SEG_PARENT_ENV_MCB, 'M', parentPsp, uint16_t(parentParas), nullptr);
  PutEnvironment(m, parentEnv, parentParas * 16, g_startEnvironment);

  // The interpreter's own environment: the strings, then a count of 1 and its path.
  uint32_t ownBytes = uint32_t(EnvironmentBytes(g_startEnvironment) + 2 + std::strlen(EngineProgramPath()) + 1);
  uint32_t ownParas = (ownBytes + 15) / 16;
  if (ownParas > OWN_ENV_LIMIT) ownParas = OWN_ENV_LIMIT;
  uint16_t ownMcb = uint16_t(parentEnv + parentParas);
  uint16_t ownEnv = uint16_t(ownMcb + 1);
  uint16_t pspMcb = uint16_t(ownEnv + ownParas);
  m->PspSegment = uint16_t(pspMcb + 1);
  PutMcb(m, ownMcb, 'M', m->PspSegment, uint16_t(ownParas), nullptr);
  PutEnvironment(m, ownEnv, ownParas * 16, g_startEnvironment);
  uint32_t tail = MachineLinear(ownEnv, 0) + uint32_t(EnvironmentBytes(g_startEnvironment));
  std::string path = EngineProgramPath();
  if (tail + 2 + path.size() + 1 <= MachineLinear(ownEnv, 0) + ownParas * 16) {
    MachinePutWord(m, tail, 1);
    PutText(mem + tail + 2, path);
  }
  PutMcb(m, pspMcb, 'Z', m->PspSegment, uint16_t(0xA000 - m->PspSegment), "VNDOS");

  uint32_t psp = MachineLinear(m->PspSegment, 0);
  mem[psp] = 0xCD;
  mem[psp + 1] = 0x20;
  MachinePutWord(m, psp + 2, 0xA000);
  MachinePutWord(m, psp + 0x16, parentPsp);
  MachinePutWord(m, psp + 0x2C, ownEnv);
  MachinePutWord(m, psp + 0x32, DOS_FILES);
  // The command tail: the rebuilt command text after a blank, ended by CR.
  std::string text = g_commandTail.empty() ? std::string() : " " + g_commandTail;
  if (text.size() > 126) text.resize(126);
  mem[psp + 0x80] = uint8_t(text.size());
  PutText(mem + psp + 0x81, text);
  mem[psp + 0x81 + text.size()] = 0x0D;
  m->Dta = MachineAddress(m->PspSegment, 0x80);
  m->Drive = 2;
}

void MachineRefreshBda(Machine* m) {
  uint32_t bda = MachineLinear(SEG_BDA, 0);
  PlatformLocalTime t;
  PlatformGetLocalTime(&t);
  // 1573040 ticks a day (about 18.2 a second), counted from midnight.
  int64_t ms = ((int64_t(t.Hour) * 60 + t.Minute) * 60 + t.Second) * 1000 + t.Hundredths * 10;
  int64_t ticks = (ms * 1573040 / 86400000 + m->TickAdjust) % 1573040;
  if (ticks < 0) ticks += 1573040;
  MachinePutWord(m, bda + 0x6C, uint16_t(ticks));
  MachinePutWord(m, bda + 0x6E, uint16_t(ticks >> 16));
  int columns = 80, rows = 25;
  MachineScreenSize(m, nullptr, &columns, &rows);
}

uint32_t MachineAddress(uint32_t segment, uint32_t offset) {
  if (PROFILE_DOS16) return ((segment & 0xFFFF) << 16) | (offset & 0xFFFF);
  return segment * 16 + offset;
}
uint32_t MachineSegment(uint32_t address) { return PROFILE_DOS16 ? address >> 16 : 0; }
uint32_t MachineOffset(uint32_t address) { return PROFILE_DOS16 ? address & 0xFFFF : address; }

uint8_t* MachineBytes(Machine* m, uint32_t address, uint32_t size) {
  if (size == 0) return nullptr;
  uint32_t linear;
  if (ConventionalPlace(address, &linear)) {
    if (PROFILE_DOS16 && (address & 0xFFFF) + size > 0x10000) return nullptr;
    if (uint64_t(linear) + size > MACHINE_MEMORY_SIZE) return nullptr;
    return m->Memory + linear;
  }
  WindowSlot* slot;
  int64_t rel;
  if (!WindowPlace(m, address, &slot, &rel)) return nullptr;
  if (PROFILE_DOS16 && (address & 0xFFFF) + size > 0x10000) return nullptr;
  if (!PROFILE_DOS16 && (address - WINDOW32_BASE) % WINDOW32_SLOT + uint64_t(size) > WINDOW32_SLOT) return nullptr;
  return WindowBytes(slot, rel, size);
}

void MachineReading(Machine* m, uint32_t address, uint32_t size) {
  uint32_t linear;
  if (ConventionalPlace(address, &linear) && linear < 0x500 && linear + size > 0x400) MachineRefreshBda(m);
}

void MachineWritten(Machine* m, uint32_t address, uint32_t size) {
  uint32_t linear;
  if (!ConventionalPlace(address, &linear)) return;
  if (linear < MACHINE_VIDEO + MACHINE_VIDEO_SIZE && linear + size > MACHINE_VIDEO) VideoChanged(m, linear, size);
}

void MachineRead(Machine* m, uint32_t address, void* bytes, uint32_t size) {
  uint8_t* out = static_cast<uint8_t*>(bytes);
  MachineReading(m, address, size);
  if (uint8_t* p = MachineBytes(m, address, size)) {
    std::memcpy(out, p, size);
    return;
  }
  for (uint32_t i = 0; i < size; i++) {
    uint8_t* p = MachineBytes(m, Advance(address, i), 1);
    out[i] = p ? *p : 0xFF;
  }
}

void MachineWrite(Machine* m, uint32_t address, const void* bytes, uint32_t size) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (uint8_t* p = MachineBytes(m, address, size)) {
    std::memmove(p, in, size);
    MachineWritten(m, address, size);
    return;
  }
  for (uint32_t i = 0; i < size; i++) {
    uint32_t at = Advance(address, i);
    if (uint8_t* p = MachineBytes(m, at, 1)) {
      *p = in[i];
      MachineWritten(m, at, 1);
    }
  }
}

// A storage keeps its slot (and so its address) while the machine lives. When every
// slot is taken, the slot whose storage only the machine still holds is given back
// first; failing that the oldest, whose old addresses then show the new storage.
bool MachinePointer(Machine* m, CallContext* ctx, Var* var, uint32_t* address) {
  (void)ctx;
  int dim = VarDimension(var);
  if (!VarIsNumeric(var) || dim > 1) return false;
  int32_t pos = 0;
  VarMem* mem = VarResolve(var, &pos);
  if (!IsNumericType(mem->DataType) || mem->Dimension > 1) return false;
  if (mem->Dimension == 0) pos = 0;
  uint32_t index;
  auto found = m->SlotOf.find(mem);
  if (found != m->SlotOf.end()) {
    index = found->second;
  } else {
    index = WINDOW_SLOTS;
    for (uint32_t tries = 0; tries < WINDOW_SLOTS; tries++) {
      uint32_t i = (m->NextSlot + tries) % WINDOW_SLOTS;
      if (!m->Slots[i].Mem || m->Slots[i].Mem->RefCount == 1) {
        index = i;
        break;
      }
    }
    if (index == WINDOW_SLOTS) index = m->NextSlot % WINDOW_SLOTS;
    m->NextSlot = (index + 1) % WINDOW_SLOTS;
    WindowSlot& slot = m->Slots[index];
    if (slot.Mem) {
      m->SlotOf.erase(slot.Mem);
      VarMemRelease(slot.Mem);
    }
    slot.Mem = mem;
    VarMemRetain(mem);
    // vndos: elements below index 0 stay reachable when they fit in the segment.
    int64_t below = mem->Dimension == 1 && mem->ZeroIndex < 0 ? -int64_t(mem->ZeroIndex) * mem->ElementSize : 0;
    slot.Origin = int32_t(below < 0x8000 ? below : 0x8000);
    m->SlotOf[mem] = index;
  }
  int64_t rel = int64_t(pos) * mem->ElementSize;
  if (PROFILE_DOS16) {
    *address = ((WINDOW16_FIRST + index) << 16) | uint32_t((m->Slots[index].Origin + rel) & 0xFFFF);
  } else {
    *address = uint32_t(WINDOW32_BASE + index * WINDOW32_SLOT + WINDOW32_ORIGIN + rel);
  }
  return true;
}

void MachineReleaseSlots(Machine* m) {
  for (WindowSlot& slot : m->Slots) {
    if (slot.Mem) VarMemRelease(slot.Mem);
    slot.Mem = nullptr;
  }
  m->SlotOf.clear();
}
