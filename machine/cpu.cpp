// cpu.cpp - machine code in the CPU emulator: the bridge between the asm built-in and
// the Unicorn engine.
//
// The emulator is set up at the first call of an engine and kept: conventional memory
// is mapped straight onto the machine's own block, so code, services and peek/poke see
// the same bytes. The code is copied to the end of segment 8000h, into pages that alone
// may be executed besides the ROM stubs; it ends at a page boundary and the rest of its
// first page holds INT 3, so a jump anywhere else stops the call. It returns to a stop
// address in the ROM segment. Software interrupts reach the services of services.cpp,
// IN and OUT the ports. Each call is bounded: the bytes of the blocks executed are
// counted (so no more than CODE_BUDGET instructions run) and the host's poll is asked
// now and then, so the break key ends an endless loop.
#include <unicorn/unicorn.h>

#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "machine/machine_internal.h"
#include "platform/machine_platform.h"

namespace {

// The emulator's library is loaded at the first machine-code call, not at start-up: it
// is large, and most runs never need it. Its functions are reached through this table.
struct UnicornApi {
  decltype(&::uc_open) Open;
  decltype(&::uc_close) Close;
  decltype(&::uc_ctl) Ctl;
  decltype(&::uc_emu_start) EmuStart;
  decltype(&::uc_emu_stop) EmuStop;
  decltype(&::uc_hook_add) HookAdd;
  decltype(&::uc_mem_map_ptr) MemMapPtr;
  decltype(&::uc_mem_protect) MemProtect;
  decltype(&::uc_reg_read) RegRead;
  decltype(&::uc_reg_write) RegWrite;
  decltype(&::uc_reg_write_batch) RegWriteBatch;
};
UnicornApi Unicorn;

template <typename T>
bool Bind(T* slot, const char* name) {
  static const char* const libraries[] = {"libunicorn.so.2", "libunicorn.so", "libunicorn.2.dylib", "libunicorn.dylib",
                                          nullptr};
  *slot = reinterpret_cast<T>(PlatformLibrarySymbol(libraries, name));
  return *slot != nullptr;
}

// Loaded once, however many engines on however many threads call asm first.
bool UnicornLoad() {
  static const bool loaded =
      Bind(&Unicorn.Open, "uc_open") && Bind(&Unicorn.Close, "uc_close") && Bind(&Unicorn.Ctl, "uc_ctl") &&
      Bind(&Unicorn.EmuStart, "uc_emu_start") && Bind(&Unicorn.EmuStop, "uc_emu_stop") &&
      Bind(&Unicorn.HookAdd, "uc_hook_add") && Bind(&Unicorn.MemMapPtr, "uc_mem_map_ptr") &&
      Bind(&Unicorn.MemProtect, "uc_mem_protect") && Bind(&Unicorn.RegRead, "uc_reg_read") &&
      Bind(&Unicorn.RegWrite, "uc_reg_write") && Bind(&Unicorn.RegWriteBatch, "uc_reg_write_batch");
  return loaded;
}

#define uc_open Unicorn.Open
#define uc_close Unicorn.Close
#define uc_ctl Unicorn.Ctl
#define uc_emu_start Unicorn.EmuStart
#define uc_emu_stop Unicorn.EmuStop
#define uc_hook_add Unicorn.HookAdd
#define uc_mem_map_ptr Unicorn.MemMapPtr
#define uc_mem_protect Unicorn.MemProtect
#define uc_reg_read Unicorn.RegRead
#define uc_reg_write Unicorn.RegWrite
#define uc_reg_write_batch Unicorn.RegWriteBatch

constexpr uint64_t POLL_BLOCKS = 1 << 16;
constexpr uint64_t POLL_SERVICE_WORK = 1 << 16;
constexpr uint32_t CODE_END = (uint32_t(SEG_CODE) << 4) + 0x10000;
constexpr uint32_t RETURN_LINEAR = (uint32_t(SEG_ROM) << 4) + ROM_RETURN;
constexpr uint32_t PAGE = 0x1000;

const char* ExceptionReason(uint32_t number) {
  switch (number) {
    case 0: return "division by zero";
    case 1: return "debug trap";
    case 4: return "overflow trap";
    case 5: return "bound range exceeded";
    case 6: return "invalid instruction";
    case 7: return "no coprocessor";
    case 8: return "double fault";
    case 10: return "invalid task state";
    case 11: return "segment not present";
    case 12: return "stack fault";
    case 13: return "general protection fault";
    case 14: return "page fault";
    case 16: return "coprocessor error";
    case 17: return "alignment check";
    default: return "processor exception";
  }
}

}  // namespace

struct MachineCpu {
  uc_engine* Uc = nullptr;
  Machine* M = nullptr;
  uint32_t PageStart = CODE_END;  // first executable page of the code area
  uint32_t CodeStart = CODE_END;  // the code itself, up to CODE_END
  std::vector<uint8_t> Loaded;    // what the code area held when it was last loaded
  uint64_t Budget = MACHINE_CODE_BUDGET;
  uint64_t Executed = 0;
  uint64_t Blocks = 0;
  const char* Reason = nullptr;  // why the call stopped early; null: it did not
  uint32_t StopSegment = 0, StopOffset = 0;
  bool Quit = false;  // the poll or a DOS exit ends the run without a message
  uint32_t VideoLow = UINT32_MAX, VideoHigh = 0;
};

namespace {

uint32_t ReadReg(uc_engine* uc, int reg) {
  uint32_t v = 0;
  uc_reg_read(uc, reg, &v);
  return v;
}
void WriteReg(uc_engine* uc, int reg, uint32_t v) { uc_reg_write(uc, reg, &v); }

uint32_t CodeBase(uc_engine* uc) { return PROFILE_DOS16 ? (ReadReg(uc, UC_X86_REG_CS) & 0xFFFF) << 4 : 0; }
uint32_t Pc(uc_engine* uc) { return PROFILE_DOS16 ? ReadReg(uc, UC_X86_REG_IP) & 0xFFFF : ReadReg(uc, UC_X86_REG_EIP); }

void Stop(MachineCpu* cpu, const char* reason, uint32_t linear) {
  if (cpu->Reason || cpu->Quit) return;
  cpu->Reason = reason;
  uc_engine* uc = cpu->Uc;
  uint32_t base = CodeBase(uc);
  cpu->StopSegment = ReadReg(uc, UC_X86_REG_CS) & 0xFFFF;
  cpu->StopOffset = linear - base;
  if (PROFILE_DOS16) cpu->StopOffset &= 0xFFFF;
  uc_emu_stop(uc);
}

void DrawVideo(MachineCpu* cpu) {
  if (cpu->VideoLow <= cpu->VideoHigh) VideoChanged(cpu->M, cpu->VideoLow, cpu->VideoHigh - cpu->VideoLow + 1);
  cpu->VideoLow = UINT32_MAX;
  cpu->VideoHigh = 0;
}

void PollHost(MachineCpu* cpu) {
  DrawVideo(cpu);
  cpu->M->ServiceWork = 0;
  CallContext* ctx = cpu->M->Running;
  HostCallbacks* host = ctx ? EngineCallbacks(ctx) : nullptr;
  if (host && host->Poll && !host->Poll(ctx)) {
    cpu->Quit = true;
    uc_emu_stop(cpu->Uc);
  }
}

void OnBlock(uc_engine* uc, uint64_t, uint32_t size, void* data) {
  MachineCpu* cpu = static_cast<MachineCpu*>(data);
  cpu->Executed += size ? size : 1;
  if (cpu->Executed > cpu->Budget) {
    Stop(cpu, "instruction limit reached", CodeBase(uc) + Pc(uc));
    return;
  }
  if (++cpu->Blocks % POLL_BLOCKS) return;
  PollHost(cpu);
}

void OnVideoWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* data) {
  MachineCpu* cpu = static_cast<MachineCpu*>(data);
  uint32_t low = uint32_t(address), high = uint32_t(address) + uint32_t(size) - 1;
  if (low < cpu->VideoLow) cpu->VideoLow = low;
  if (high > cpu->VideoHigh) cpu->VideoHigh = high;
}

bool OnInvalid(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* data) {
  MachineCpu* cpu = static_cast<MachineCpu*>(data);
  bool fetch = type == UC_MEM_FETCH_PROT || type == UC_MEM_FETCH_UNMAPPED;
  Stop(cpu, fetch ? "jump outside the code" : "memory access outside the machine",
       fetch ? uint32_t(address) : CodeBase(cpu->Uc) + Pc(cpu->Uc));
  return false;
}

const int REGISTER_IDS[7] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                             UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

// A software interrupt stops after its instruction (INT n, INT 3, INTO); a processor
// exception stops at the instruction that caused it.
void OnInterrupt(uc_engine* uc, uint32_t number, void* data) {
  MachineCpu* cpu = static_cast<MachineCpu*>(data);
  Machine* m = cpu->M;
  uint32_t base = CodeBase(uc), pc = Pc(uc), at = base + pc;
  auto byte = [&](uint32_t linear) -> uint32_t { return linear < MACHINE_MEMORY_SIZE ? m->Memory[linear] : 0u; };
  bool software = (at >= 2 && byte(at - 2) == 0xCD && byte(at - 1) == number) ||
                  (number == 3 && at >= 1 && byte(at - 1) == 0xCC) || (number == 4 && at >= 1 && byte(at - 1) == 0xCE);
  if (!software) {
    Stop(cpu, ExceptionReason(number), at);
    return;
  }
  if (number == 3 && at - 1 >= cpu->PageStart && at - 1 < cpu->CodeStart) {
    Stop(cpu, "jump outside the code", at - 1);
    return;
  }
  MachineRegisters regs;
  uint32_t* fields[7] = {&regs.AX, &regs.BX, &regs.CX, &regs.DX, &regs.BP, &regs.SI, &regs.DI};
  for (int i = 0; i < 7; i++) *fields[i] = ReadReg(uc, REGISTER_IDS[i]);
  regs.DS = uint16_t(ReadReg(uc, UC_X86_REG_DS));
  regs.ES = uint16_t(ReadReg(uc, UC_X86_REG_ES));
  uint32_t flags = ReadReg(uc, UC_X86_REG_EFLAGS);
  regs.Flags = flags;
  DrawVideo(cpu);
  MachineInterrupt(m, m->Running, int(number), &regs);
  // A loop of services that move many bytes each is polled as often as a loop of plain
  // instructions, so a break still ends it within moments.
  if (m->ServiceWork >= POLL_SERVICE_WORK && !cpu->Quit) PollHost(cpu);
  for (int i = 0; i < 7; i++)
    WriteReg(uc, REGISTER_IDS[i],
             PROFILE_DOS16 ? (*fields[i] & 0xFFFF) | (ReadReg(uc, REGISTER_IDS[i]) & 0xFFFF0000u) : *fields[i]);
  if (PROFILE_DOS16) {
    WriteReg(uc, UC_X86_REG_DS, regs.DS);
    WriteReg(uc, UC_X86_REG_ES, regs.ES);
  }
  flags = (flags & ~(FLAG_CARRY | FLAG_ZERO)) | (regs.Flags & (FLAG_CARRY | FLAG_ZERO));
  WriteReg(uc, UC_X86_REG_EFLAGS, flags);
  if (m->Running && m->Running->State != RUN_OK) {
    cpu->Quit = true;
    uc_emu_stop(uc);
  }
}

uint32_t OnIn(uc_engine*, uint32_t port, int size, void* data) {
  Machine* m = static_cast<MachineCpu*>(data)->M;
  if (size == 4) return MachinePortIn(m, uint16_t(port), 2) | MachinePortIn(m, uint16_t(port + 2), 2) << 16;
  return MachinePortIn(m, uint16_t(port), size == 2 ? 2 : 1);
}

void OnOut(uc_engine*, uint32_t port, int size, uint32_t value, void* data) {
  Machine* m = static_cast<MachineCpu*>(data)->M;
  if (size == 4) {
    MachinePortOut(m, uint16_t(port), value & 0xFFFF, 2);
    MachinePortOut(m, uint16_t(port + 2), value >> 16, 2);
    return;
  }
  MachinePortOut(m, uint16_t(port), value, size == 2 ? 2 : 1);
}

MachineCpu* CpuCreate(Machine* m) {
  MachineCpu* cpu = new MachineCpu();
  cpu->M = m;
  if (!UnicornLoad() || uc_open(UC_ARCH_X86, PROFILE_DOS16 ? UC_MODE_16 : UC_MODE_32, &cpu->Uc) != UC_ERR_OK) {
    delete cpu;
    return nullptr;
  }
  uc_engine* uc = cpu->Uc;
  bool ok = uc_mem_map_ptr(uc, 0, MACHINE_MEMORY_SIZE, UC_PROT_READ | UC_PROT_WRITE, m->Memory) == UC_ERR_OK &&
            uc_mem_protect(uc, (uint32_t(SEG_ROM) << 4) + 0xF000, PAGE, UC_PROT_ALL) == UC_ERR_OK;
  uc_hook hook;
  ok = ok && uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), cpu, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(OnInterrupt), cpu, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(OnInvalid), cpu, 1, 0) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(OnVideoWrite), cpu, MACHINE_VIDEO,
                         MACHINE_VIDEO + MACHINE_VIDEO_SIZE - 1) == UC_ERR_OK;
  ok = ok && uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnIn), cpu, 1, 0, UC_X86_INS_IN) == UC_ERR_OK;
  ok = ok &&
       uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(OnOut), cpu, 1, 0, UC_X86_INS_OUT) == UC_ERR_OK;
  if (!ok) {
    CpuDestroy(cpu);
    return nullptr;
  }
  return cpu;
}

// Puts the code at the end of the code segment, the rest of its first page INT 3. Only
// changed pages are made executable again and only changed bytes drop their
// translations, so calling the same routine again costs no setup.
uint32_t LoadCode(MachineCpu* cpu, const uint8_t* code, uint32_t size) {
  uint32_t start = CODE_END - size;
  uint32_t pageStart = start & ~(PAGE - 1);
  uc_engine* uc = cpu->Uc;
  uint8_t* area = cpu->M->Memory + pageStart;
  uint32_t length = CODE_END - pageStart;
  bool same = pageStart == cpu->PageStart && cpu->Loaded.size() == length &&
              std::memcmp(area + (start - pageStart), code, size) == 0 &&
              std::memcmp(area, cpu->Loaded.data(), length) == 0;
  cpu->CodeStart = start;
  if (same) return start;
  if (pageStart != cpu->PageStart) {
    if (cpu->PageStart < CODE_END)
      uc_mem_protect(uc, cpu->PageStart, CODE_END - cpu->PageStart, UC_PROT_READ | UC_PROT_WRITE);
    uc_mem_protect(uc, pageStart, length, UC_PROT_ALL);
    cpu->PageStart = pageStart;
  }
  cpu->CodeStart = start;
  std::memset(area, 0xCC, start - pageStart);
  std::memcpy(area + (start - pageStart), code, size);
  cpu->Loaded.assign(area, area + length);
  uc_ctl_remove_cache(uc, pageStart, CODE_END);
  return start;
}

struct EmulatorRun {
  uc_engine* Uc;
  uint32_t Start;
  uc_err Result;
};

void RunEmulator(void* data) {
  EmulatorRun* run = static_cast<EmulatorRun*>(data);
  run->Result = uc_emu_start(run->Uc, run->Start, RETURN_LINEAR, 0, 0);
}

}  // namespace

void CpuDestroy(MachineCpu* cpu) {
  if (!cpu) return;
  if (cpu->Uc) uc_close(cpu->Uc);
  delete cpu;
}

void MachineSetCodeBudget(Machine* m, uint64_t instructions) {
  m->CodeBudget = instructions;
  if (m->Cpu) m->Cpu->Budget = instructions;
}

bool MachineRunCode(Machine* m, CallContext* ctx, Var* code, const int32_t* numbers, int count, int32_t* result) {
  int32_t size = 0;
  uint8_t* bytes = VarSpan(ctx, code, &size);
  if (!bytes || size <= 0) {
    RaiseError(ctx, E5118, "no machine code", 0u, 0u);
    return false;
  }
  if (uint32_t(size) > CODE_LIMIT - PAGE) {
    RaiseError(ctx, E5118, "machine code longer than a segment", unsigned(SEG_CODE), 0u);
    return false;
  }
  if (!m->Cpu) m->Cpu = CpuCreate(m);
  MachineCpu* cpu = m->Cpu;
  if (!cpu) {
    RaiseError(ctx, E5118, "the processor could not be set up", 0u, 0u);
    return false;
  }
  cpu->Budget = m->CodeBudget;
  uc_engine* uc = cpu->Uc;
  MachineRefreshBda(m);
  uint32_t start = LoadCode(cpu, bytes, uint32_t(size));
  int32_t n[8] = {};
  for (int i = 0; i < count && i < 8; i++) n[i] = numbers[i];

  uint32_t stack = (uint32_t(SEG_STACK) << 4) + STACK_TOP;
  if (PROFILE_DOS16) {
    // A far call: the return segment and offset on the stack.
    stack -= 4;
    MachinePutWord(m, stack, ROM_RETURN);
    MachinePutWord(m, stack + 2, SEG_ROM);
    WriteReg(uc, UC_X86_REG_SS, SEG_STACK);
    WriteReg(uc, UC_X86_REG_ESP, STACK_TOP - 4);
    WriteReg(uc, UC_X86_REG_CS, SEG_CODE);
    WriteReg(uc, UC_X86_REG_DS, n[6] ? uint32_t(n[6]) & 0xFFFF : m->PspSegment);
    WriteReg(uc, UC_X86_REG_ES, n[7] ? uint32_t(n[7]) & 0xFFFF : m->PspSegment);
    for (int i = 0; i < 6; i++) {
      static const int ids[6] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                                 UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI};
      WriteReg(uc, ids[i], uint32_t(n[i]) & 0xFFFF);
    }
    WriteReg(uc, UC_X86_REG_EBP, 0);
  } else {
    stack -= 4;
    std::memcpy(m->Memory + stack, &RETURN_LINEAR, 4);
    WriteReg(uc, UC_X86_REG_ESP, stack);
    static const int ids[6] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX,
                               UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI};
    void* values[6];
    uint32_t v[6];
    for (int i = 0; i < 6; i++) {
      v[i] = uint32_t(n[i]);
      values[i] = &v[i];
    }
    uc_reg_write_batch(uc, const_cast<int*>(ids), values, 6);
    WriteReg(uc, UC_X86_REG_EBP, 0);
  }
  WriteReg(uc, UC_X86_REG_EFLAGS, 0x0202);

  cpu->Reason = nullptr;
  cpu->Quit = false;
  cpu->Executed = 0;
  m->ServiceWork = 0;
  m->Running = ctx;
  EmulatorRun run = {uc, start, UC_ERR_OK};
  bool completed = PlatformRunCatchingAbort(RunEmulator, &run);
  m->Running = nullptr;
  if (!completed) {
    // The emulator gave up translating the code; it is set up afresh at the next call.
    CpuDestroy(cpu);
    m->Cpu = nullptr;
    unsigned segment = PROFILE_DOS16 ? unsigned(SEG_CODE) : 0u;
    unsigned offset = PROFILE_DOS16 ? (start & 0xFFFF) : start;
    RaiseError(ctx, E5118, "instruction the processor cannot run", segment, offset);
    return false;
  }
  uc_err err = run.Result;
  DrawVideo(cpu);

  uint32_t at = CodeBase(uc) + Pc(uc);
  if (!cpu->Reason && !cpu->Quit) {
    if (err == UC_ERR_INSN_INVALID)
      Stop(cpu, "invalid instruction", at);
    else if (err != UC_ERR_OK)
      Stop(cpu, "processor fault", at);
    else if (at != RETURN_LINEAR)
      Stop(cpu, "halt", at >= 1 ? at - 1 : at);
  }
  // Code that changed itself leaves its bytes in the array, as it would have in place.
  int32_t now = 0;
  uint8_t* after = VarSpan(ctx, code, &now);
  if (after && now >= size && std::memcmp(after, m->Memory + start, size_t(size)) != 0) {
    std::memcpy(after, m->Memory + start, size_t(size));
  }
  if (cpu->Quit) return false;
  if (cpu->Reason) {
    RaiseError(ctx, E5118, cpu->Reason, unsigned(cpu->StopSegment), unsigned(cpu->StopOffset));
    return false;
  }
  if (PROFILE_DOS16) {
    *result = int32_t((ReadReg(uc, UC_X86_REG_EDX) & 0xFFFF) << 16 | (ReadReg(uc, UC_X86_REG_EAX) & 0xFFFF));
  } else {
    *result = int32_t(ReadReg(uc, UC_X86_REG_EAX));
  }
  return true;
}
