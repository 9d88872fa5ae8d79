// keys.cpp - the console keys group: getch, getche and kbhit over the BIOS keyboard
// service of the engine's virtual machine.
//
// An extended key (an arrow, a function key) comes as 0 and then its scan code at the
// next call; the scan code waits in the machine between the two calls, so kbhit sees
// it as a key waiting.
#include "engine/engine.h"
#include "library/library.h"
#include "machine/machine.h"

namespace {

int ReadKey(CallContext* ctx) {
  Machine* m = MachineOf(ctx);
  int pending = MachinePendingScan(m, -1);
  if (pending >= 0) return pending;
  uint16_t key;
  if (!MachineKeyWait(m, &key)) return -1;
  if ((key & 0xFF) == 0) {
    MachinePendingScan(m, key >> 8);
    return 0;
  }
  return key & 0xFF;
}

int Getch(CallContext* ctx) {
  ReturnLong(ctx, ReadKey(ctx));
  return 0;
}

int Getche(CallContext* ctx) {
  int key = ReadKey(ctx);
  if (key > 0) {
    char c = char(key);
    MachineConsoleWrite(&c, 1);
  }
  ReturnLong(ctx, key);
  return 0;
}

int Kbhit(CallContext* ctx) {
  Machine* m = MachineOf(ctx);
  int pending = MachinePendingScan(m, -1);
  if (pending >= 0) {
    MachinePendingScan(m, pending);
    ReturnLong(ctx, 1);
    return 0;
  }
  MachineRegisters r = {0x0100, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  MachineInterrupt(m, ctx, 0x16, &r);
  ReturnLong(ctx, (r.Flags & FLAG_ZERO) ? 0 : 1);
  return 0;
}

const BuiltinEntry KeysTable[] = {
    {"getch", Getch, 0, 0, 1},
    {"getche", Getche, 0, 0, 1},
    {"kbhit", Kbhit, 0, 0, 1},
    {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

void RegisterConsoleKeysGroup(CallContext* ctx) { AddLibrary(ctx, KeysTable, nullptr, nullptr); }

bool EngineKeyWait(CallContext* ctx, uint16_t* code) { return MachineKeyWait(MachineOf(ctx), code); }
