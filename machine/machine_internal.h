// machine_internal.h - the record of one virtual DOS machine, shared by the files of
// machine/ and by nothing else.
//
// The machine belongs to its engine (Engine::Machine) and ends with it. Conventional
// memory is one accounted block; the window onto script data is a table of slots, each
// holding a reference on the storage it shows, so a stale address can never reach a
// freed buffer. Keyboard, screen, ports, DOS files and searches keep their small state
// here; the CPU emulator is set up at the first machine-code call and kept.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/profile.h"
#include "machine/machine.h"

struct VarMem;
struct MachineCpu;

// Memory map (paragraph segments). Everything below the video memory is RAM.
inline constexpr uint16_t SEG_BDA = 0x0040;
inline constexpr uint16_t SEG_PARENT_ENV_MCB = 0x0111;
inline constexpr uint16_t SEG_CODE = 0x8000;   // machine code runs at its end
inline constexpr uint16_t SEG_STACK = 0x9000;  // its stack, below 9000:F000
inline constexpr uint16_t STACK_TOP = 0xF000;
inline constexpr uint16_t SEG_ROM = 0xF000;  // interrupt stubs and the return stop
inline constexpr uint16_t ROM_IRET = 0xFF53;
inline constexpr uint16_t ROM_RETURN = 0xFFF0;
inline constexpr uint32_t CODE_LIMIT = 0x10000;  // largest machine code, one segment

// The window onto script data: vndos32 above conventional memory, vndos segments
// D000h-EFFFh (one segment per slot).
inline constexpr uint32_t WINDOW32_BASE = 0x10000000;
inline constexpr uint32_t WINDOW32_SLOT = 0x00800000;
inline constexpr uint32_t WINDOW32_ORIGIN = 0x00100000;  // index 0 within a slot
inline constexpr uint32_t WINDOW32_SLOTS = 448;
inline constexpr uint16_t WINDOW16_FIRST = 0xD000;
inline constexpr uint32_t WINDOW16_SLOTS = 0x2000;
inline constexpr uint32_t WINDOW_SLOTS = PROFILE_DOS16 ? WINDOW16_SLOTS : WINDOW32_SLOTS;

struct WindowSlot {
  VarMem* Mem;     // one reference held; null: free
  int32_t Origin;  // vndos: offset of index 0 within the segment
};

struct FindEntry {
  std::string Name;  // as on disk, at most 12 characters
  uint8_t Attributes;
  uint32_t Size;
  uint16_t Time, Date;
};
struct FindState {
  uint32_t Id;
  std::vector<FindEntry> Entries;
};

enum { DOS_FILES = 20, DOS_SEARCHES = 8 };

struct Machine {
  uint8_t* Memory;  // MACHINE_MEMORY_SIZE bytes

  std::vector<WindowSlot> Slots;
  std::unordered_map<VarMem*, uint32_t> SlotOf;
  uint32_t NextSlot;

  // Keyboard: a key read ahead by the "key waiting" service.
  bool KeyHeld;
  uint16_t HeldKey;

  // Screen.
  int Columns, Rows;
  bool Terminal;  // standard output is a terminal: video memory is drawn there

  // Clock: ticks set by the script are kept as a difference to the real time.
  int64_t TickAdjust;

  // Ports.
  uint8_t SpeakerPort, CmosIndex, CrtIndex;
  uint8_t CrtRegisters[32];
  uint16_t TimerLatch[3];
  bool TimerLowNext[3];

  // DOS.
  uint32_t Dta;  // in the script's address model
  int Drive;     // 0 = A:
  FILE* Files[DOS_FILES];
  FindState Searches[DOS_SEARCHES];
  uint32_t NextSearch;
  uint16_t PspSegment;

  int PendingScan;  // getch: the scan code of an extended key, -1 when none
  uint8_t RetracePhase;

  MachineCpu* Cpu;
  uint64_t CodeBudget;
  uint64_t ServiceWork;  // bytes the services moved since the emulator last polled
  CallContext* Running;  // the built-in's context while machine code runs
};

// memory.cpp
void MachineLayout(Machine* m);
void MachineRefreshBda(Machine* m);
void MachineReleaseSlots(Machine* m);
uint16_t MachineGetWord(Machine* m, uint32_t linear);
void MachinePutWord(Machine* m, uint32_t linear, uint16_t value);

// video.cpp: cells of video memory changed; draws them when output is a terminal.
void VideoChanged(Machine* m, uint32_t linear, uint32_t size);
void VideoFill(Machine* m, int page, int top, int left, int bottom, int right, uint8_t ch, uint8_t attribute);
void VideoScroll(Machine* m, int page, int lines, bool up, int top, int left, int bottom, int right, uint8_t attribute);
// Writes bytes to standard output after what the script's streams wrote.
void ConsoleOutput(const char* bytes, size_t count);

// services.cpp
void ServicesEnd(Machine* m);

// cpu.cpp
void CpuDestroy(MachineCpu* cpu);

// The cursor of the active page: the terminal's when output is one, else the one the
// console keeps over what is written.
void ScreenCursorGet(Machine* m, int* column, int* row);
void ScreenCursorSet(Machine* m, int column, int row);

// Paragraphs of the parent's environment block as the machine is laid out.
uint32_t MachineParentBlockParagraphs();
