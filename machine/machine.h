// machine.h - the virtual DOS machine of an engine: conventional memory with its DOS
// and BIOS structures, the window onto script data, the BIOS and DOS services, the
// I/O ports, machine code run in the CPU emulator and the text screen on the terminal.
//
// Scripts written for DOS reach memory, interrupts and ports directly; here they reach
// this machine instead, which lives inside the engine (one per engine, made at first
// use, ended with it) and which nothing a script does can break out of. Addresses are
// the script's own integers: flat linear in vndos32, far pointers (segment in the high
// half) in vndos. The built-ins of the machine access and console keys groups are thin
// callers of what is declared here; the host reaches the keyboard and the DOS
// structures through vek.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CallContext;
struct Var;
struct Machine;

// Conventional memory: 1 MB plus 64 KB, the reach of a real-mode segment:offset.
inline constexpr uint32_t MACHINE_MEMORY_SIZE = 0x110000;
inline constexpr uint32_t MACHINE_VIDEO = 0xB8000;  // colour text video memory
inline constexpr uint32_t MACHINE_VIDEO_SIZE = 0x8000;

// Segments of the DOS structures (see machine/memory.cpp for the whole map).
inline constexpr uint16_t MACHINE_PARENT_PSP = 0x0101;

// The register set of a software interrupt. In vndos32 the general registers are 32
// bits wide and buffers named by them are linear addresses; in vndos they are 16 bits
// and buffers are DS:DX and the like.
struct MachineRegisters {
  uint32_t AX, BX, CX, DX, BP, SI, DI;
  uint16_t DS, ES;
  uint32_t Flags;
};
inline constexpr uint32_t FLAG_CARRY = 0x0001;
inline constexpr uint32_t FLAG_ZERO = 0x0040;

// The engine's machine, made at its first use.
Machine* MachineOf(CallContext* ctx);

// ---- Memory, in the script's address model ----
// Contiguous bytes at address when all size of them are mapped in one region (never
// for size 0), else null. A write through the pointer must be followed by
// MachineWritten.
uint8_t* MachineBytes(Machine* m, uint32_t address, uint32_t size);
// Byte by byte: unmapped bytes read as 0xFF; writes to them are ignored.
void MachineRead(Machine* m, uint32_t address, void* bytes, uint32_t size);
void MachineWrite(Machine* m, uint32_t address, const void* bytes, uint32_t size);
// Tells the machine that bytes at address were changed through MachineBytes.
void MachineWritten(Machine* m, uint32_t address, uint32_t size);
// Before bytes at address are read through MachineBytes: brings the BIOS data area
// (timer ticks, screen size) up to date when they lie in it.
void MachineReading(Machine* m, uint32_t address, uint32_t size);

// Address of segment:offset in the script's model, and back.
uint32_t MachineAddress(uint32_t segment, uint32_t offset);
uint32_t MachineSegment(uint32_t address);
uint32_t MachineOffset(uint32_t address);
// The linear conventional-memory address of segment:offset.
inline uint32_t MachineLinear(uint32_t segment, uint32_t offset) {
  return ((segment & 0xFFFF) << 4) + (offset & 0xFFFF);
}

// The window address of a script variable's data (its element 0, or its scalar value):
// peek and poke there reach the variable's own bytes for as long as its storage lives.
// False when the variable is not a numeric scalar or one-dimensional numeric array.
bool MachinePointer(Machine* m, CallContext* ctx, Var* var, uint32_t* address);

// ---- Services ----
// Issues software interrupt number with regs (in and out), as the interrupt built-in
// and machine code do. An unsupported service sets the carry flag with AX = 1.
void MachineInterrupt(Machine* m, CallContext* ctx, int number, MachineRegisters* regs);

// Keyboard: waits for the next key; *code receives scan code << 8 | character. False at
// the end of input.
bool MachineKeyWait(Machine* m, uint16_t* code);
bool MachineKeyReady(Machine* m);
// getch's scan code of an extended key: gives the one waiting (-1: none) and leaves
// next waiting instead.
int MachinePendingScan(Machine* m, int next);

// Screen through the BIOS data area and the video service.
void MachineScreenSize(Machine* m, CallContext* ctx, int* columns, int* rows);

// The segment the interpreter's own data lies in: DS and ES of a software interrupt
// that names none.
uint16_t MachineProgramSegment(Machine* m);
// Writes bytes to standard output after what the script's streams have written.
void MachineConsoleWrite(const char* bytes, size_t count);

// ---- Ports ----
uint32_t MachinePortIn(Machine* m, uint16_t port, int size);  // size 1 or 2
void MachinePortOut(Machine* m, uint16_t port, uint32_t value, int size);

// ---- Machine code ----
// Most instructions one call may run; a smaller budget keeps tests of random code fast.
inline constexpr uint64_t MACHINE_CODE_BUDGET = 100000000;
void MachineSetCodeBudget(Machine* m, uint64_t instructions);
// Runs code as a subroutine with the given numbers as registers (see machine/cpu.cpp);
// *result receives EAX, or DX:AX in vndos. False after reporting 5118.
bool MachineRunCode(Machine* m, CallContext* ctx, Var* code, const int32_t* numbers, int count, int32_t* result);

// ---- DOS structures for the host ----
// What the process started with (EngineSetProcessInfo in vek.h), and where the host's
// environment goes back to (EngineWriteParentEnvironment).
const std::vector<std::string>& MachineStartEnvironment();

// The parent command processor's environment block: its segment and the memory
// control block before it are found through the interpreter's PSP, as DOS keeps them.
// Gives false when the parent has no "M" block of non-zero size (nothing to write);
// otherwise *linear and *bytes give the block.
bool MachineParentEnvironment(Machine* m, uint32_t* linear, uint32_t* bytes);
