// fuzz.cpp - random work on the virtual DOS machine: peeks and pokes anywhere, random
// bytes run as machine code, random interrupts with random registers, random ports,
// and script storages shown through the window while they grow, shrink and go away.
// Nothing may crash, hang or upset the sanitizers. Built once per profile; the seed
// and the number of cases are fixed, so a failure repeats.
//
// Usage: machine_fuzz [cases]   (default 100000)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/profile.h"
#include "machine/machine.h"

namespace {

std::mt19937 g_random(20261224);

uint32_t Random(uint32_t below) { return below ? uint32_t(g_random() % below) : 0; }

void IgnoreMessage(CallContext*, const char*) {}
int KeepRunning(CallContext*) { return 1; }

// Addresses where something is: low memory, the DOS structures, video memory, the top
// of conventional memory, the window; and anywhere at all.
uint32_t RandomAddress(const std::vector<uint32_t>& pointers) {
  switch (Random(8)) {
    case 0: return Random(0x600);
    case 1: return MachineAddress(0x0100 + Random(0x200), Random(0x100));
    case 2: return MachineAddress(0xB800, Random(0x8000));
    case 3: return MachineAddress(0xFFFF, Random(0x10000));
    case 4: return pointers.empty() ? 0 : pointers[Random(uint32_t(pointers.size()))] + Random(64) - 32;
    case 5: return MachineAddress(0xD000 + Random(0x2000), Random(0x10000));
    case 6: return 0x10000000 + Random(0x10000000);
    default: return uint32_t(g_random());
  }
}

void RandomBytes(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) bytes[i] = uint8_t(g_random());
}

}  // namespace

int main(int argc, char** argv) {
  long cases = argc > 1 ? std::atol(argv[1]) : 100000;
  // Files the services create or remove stay in a directory of their own; keys come
  // from an empty input; what the services write goes nowhere.
  char dir[] = "/tmp/vek-machine-fuzz.XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) return 2;
  int report = dup(2);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  if (!getenv("VEK_FUZZ_STDERR")) dup2(null, 2);

  HostCallbacks callbacks = {};
  callbacks.ErrorMessage = IgnoreMessage;
  callbacks.Poll = KeepRunning;
  CallContext* ctx = EngineCreate(nullptr, &callbacks);
  Machine* m = MachineOf(ctx);
  MachineSetCodeBudget(m, 20000);

  long returned = 0, stopped = 0;
  std::vector<Var*> vars;
  std::vector<uint32_t> pointers;
  uint8_t bytes[512];
  for (long i = 0; i < cases; i++) {
    switch (Random(10)) {
      case 0:
      case 1:
      case 2: {
        uint32_t n = 1 + Random(Random(4) ? 8 : 300);
        MachineRead(m, RandomAddress(pointers), bytes, n);
        break;
      }
      case 3:
      case 4: {
        uint32_t n = 1 + Random(Random(4) ? 8 : 300);
        RandomBytes(bytes, n);
        MachineWrite(m, RandomAddress(pointers), bytes, n);
        break;
      }
      case 5: {
        static const int numbers[] = {0x10, 0x16, 0x1A, 0x21, 0x21, 0x21, 0x33, 0x00};
        MachineRegisters r;
        RandomBytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
        int number = numbers[Random(8)];
        if (number == 0) number = int(Random(256));
        // The buffers of many services are worth pointing at memory that holds names.
        if (Random(2)) r.DX = Random(2) ? 0x500 : (pointers.empty() ? 0 : MachineOffset(pointers[0]));
        MachineInterrupt(m, ctx, number, &r);
        break;
      }
      case 6:
        if (Random(2))
          MachinePortIn(m, uint16_t(Random(2) ? Random(0x400) : g_random()), 1 + int(Random(2)));
        else
          MachinePortOut(m, uint16_t(Random(0x400)), g_random(), 1 + int(Random(2)));
        break;
      case 7:
      case 8: {
        Var* code = VarCreate(ctx, VEK_BYTE, 1);
        uint32_t n = 1 + Random(Random(8) ? 24 : 200);
        RandomBytes(bytes, n);
        // Bounded where the compiler can see it: it cannot know that n is at least 1.
        if (uint32_t last = n - 1; Random(2) && last < sizeof bytes) bytes[last] = PROFILE_DOS16 ? 0xCB : 0xC3;
        VarPutData(ctx, code, bytes, 0, int32_t(n));
        int32_t numbers[8], result;
        RandomBytes(reinterpret_cast<uint8_t*>(numbers), sizeof numbers);
        if (MachineRunCode(m, ctx, code, numbers, int(Random(9)), &result))
          returned++;
        else
          stopped++;
        VarRelease(code);
        break;
      }
      default: {
        // Storages come and go, grow and shrink while the window shows them.
        int what = int(Random(4));
        if (what == 0 || vars.size() < 4) {
          Var* v = VarCreate(ctx, VEK_BYTE + int(Random(3)), int(Random(2)));
          if (VarDimension(v) == 1) VarSetArraySpan(ctx, v, -int32_t(Random(8)), int32_t(Random(64)));
          VarBind(v);
          vars.push_back(v);
        } else if (what == 1) {
          size_t k = Random(uint32_t(vars.size()));
          VarUnbind(vars[k]);
          VarRelease(vars[k]);
          vars.erase(vars.begin() + long(k));
        } else if (what == 2) {
          Var* v = vars[Random(uint32_t(vars.size()))];
          if (VarDimension(v) == 1)
            VarSetArraySpan(ctx, v, -int32_t(Random(4)), int32_t(Random(128)));
          else
            VarUndefine(ctx, v);
        } else {
          uint32_t address;
          if (MachinePointer(m, ctx, vars[Random(uint32_t(vars.size()))], &address)) pointers.push_back(address);
          if (pointers.size() > 64) pointers.erase(pointers.begin());
        }
        break;
      }
    }
    ctx->State = RUN_OK;
    if (chdir(dir) != 0) break;
  }

  for (Var* v : vars) {
    VarUnbind(v);
    VarRelease(v);
  }
  EngineDestroy(ctx);
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (chdir("/") == 0 && system(cleanup.c_str()) != 0) return 2;
  dprintf(report, "%ld machine cases without a fault; machine code returned %ld times and was stopped %ld times\n",
          cases, returned, stopped);
  return 0;
}
