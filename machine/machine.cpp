// machine.cpp - the life of an engine's virtual machine: made at its first use, laid
// out as DOS would have left it for the interpreter, and ended with the engine.
#include <cstring>

#include "engine/engine.h"
#include "machine/machine_internal.h"
#include "platform/console.h"

namespace {

void MachineEnd(void* data) {
  Machine* m = static_cast<Machine*>(data);
  if (!m) return;
  CpuDestroy(m->Cpu);
  ServicesEnd(m);
  MachineReleaseSlots(m);
  MemFree(m->Memory);
  delete m;
}

}  // namespace

Machine* MachineOf(CallContext* ctx) {
  Engine* eng = ctx->Eng;
  if (eng->Machine) return static_cast<Machine*>(eng->Machine);
  EngineScope scope(eng);  // a machine first used by the host outside a run is still the engine's
  Machine* m = new Machine();
  m->Memory = static_cast<uint8_t*>(MemAlloc(MACHINE_MEMORY_SIZE));
  m->Slots.assign(WINDOW_SLOTS, WindowSlot{nullptr, 0});
  m->PendingScan = -1;
  m->CodeBudget = MACHINE_CODE_BUDGET;
  m->Terminal = ConsoleOutputIsTerminal();
  MachineLayout(m);
  MachineRefreshBda(m);
  eng->Machine = m;
  eng->MachineEnd = MachineEnd;
  return m;
}

bool MachineParentEnvironment(Machine* m, uint32_t* linear, uint32_t* bytes) {
  uint32_t psp = MachineLinear(m->PspSegment, 0);
  uint16_t parent = MachineGetWord(m, psp + 0x16);
  uint16_t env = MachineGetWord(m, MachineLinear(parent, 0x2C));
  if (env == 0) return false;
  uint32_t mcb = MachineLinear(uint16_t(env - 1), 0);
  uint16_t paragraphs = MachineGetWord(m, mcb + 3);
  if (m->Memory[mcb] != 'M' || paragraphs == 0) return false;
  *linear = MachineLinear(env, 0);
  uint32_t size = uint32_t(paragraphs) * 16;
  // A block poked to reach past the end of memory holds only what lies inside it.
  if (*linear + size > MACHINE_MEMORY_SIZE) size = MACHINE_MEMORY_SIZE - *linear;
  *bytes = size;
  return true;
}

uint16_t MachineProgramSegment(Machine* m) { return m->PspSegment; }

void MachineConsoleWrite(const char* bytes, size_t count) { ConsoleOutput(bytes, count); }

int MachinePendingScan(Machine* m, int next) {
  int pending = m->PendingScan;
  m->PendingScan = next;
  return pending;
}

int EngineWriteParentEnvironment(CallContext* ctx, const std::vector<std::string>& environment) {
  size_t needed = 1;
  for (const std::string& e : environment) needed += e.size() + 1;
  Machine* m = static_cast<Machine*>(ctx->Eng->Machine);
  uint32_t linear = 0, bytes = MachineParentBlockParagraphs() * 16;
  if (m && !MachineParentEnvironment(m, &linear, &bytes)) return 0;
  if (bytes == 0) return 0;
  if (bytes < needed) return -1;
  if (!m) return 1;
  for (const std::string& e : environment) {
    std::memcpy(m->Memory + linear, e.c_str(), e.size() + 1);
    linear += uint32_t(e.size()) + 1;
  }
  m->Memory[linear] = 0;
  return 1;
}
