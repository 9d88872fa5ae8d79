// ports.cpp - the I/O ports of the virtual machine: keyboard controller 60h/64h,
// speaker 61h, CMOS clock 70h/71h with the real local time, CRT controller 3D4h/3D5h
// (the cursor registers move the cursor), status 3DAh and timer 40h-43h. Any other
// port reads 0xFF and ignores writes, as an empty bus does.
#include "engine/engine.h"
#include "machine/machine_internal.h"
#include "platform/machine_platform.h"
#include "platform/time_platform.h"

namespace {

uint8_t Bcd(int v) { return uint8_t(((v / 10) % 10) << 4 | (v % 10)); }

uint8_t Cmos(uint8_t index) {
  PlatformLocalTime t;
  PlatformGetLocalTime(&t);
  switch (index & 0x7F) {
    case 0x00: return Bcd(t.Second);
    case 0x02: return Bcd(t.Minute);
    case 0x04: return Bcd(t.Hour);
    case 0x06: return uint8_t(t.WeekDay + 1);
    case 0x07: return Bcd(t.Day);
    case 0x08: return Bcd(t.Month);
    case 0x09: return Bcd(t.Year % 100);
    case 0x32: return Bcd(t.Year / 100);
    case 0x0A: return 0x26;  // no update in progress
    case 0x0B: return 0x02;  // BCD, 24-hour clock
    case 0x0D: return 0x80;  // the battery is good
    default: return 0;
  }
}

// The timer counts down at 1.193182 MHz from 65536; a read gives the low and the high
// byte of the count in turn.
uint8_t Timer(Machine* m, int channel) {
  if (!m->TimerLowNext[channel]) {
    int64_t counts = (PlatformSteadyHundredths() % 100000) * 11932;
    m->TimerLatch[channel] = uint16_t(0xFFFF - (counts & 0xFFFF));
  }
  bool low = !m->TimerLowNext[channel];
  m->TimerLowNext[channel] = low;
  return low ? uint8_t(m->TimerLatch[channel]) : uint8_t(m->TimerLatch[channel] >> 8);
}

uint8_t ByteIn(Machine* m, uint16_t port) {
  switch (port) {
    case 0x40:
    case 0x41:
    case 0x42: return Timer(m, port - 0x40);
    case 0x60:  // the scan code of the key waiting, if any
      return MachineKeyReady(m) && m->KeyHeld ? uint8_t(m->HeldKey >> 8) : 0;
    case 0x61: return m->SpeakerPort;
    case 0x64:  // status: output buffer full when a key waits; input buffer empty
      return MachineKeyReady(m) ? 0x1D : 0x1C;
    case 0x71: return Cmos(m->CmosIndex);
    case 0x3D4: return m->CrtIndex;
    case 0x3D5:
      if (m->CrtIndex == 0x0E || m->CrtIndex == 0x0F) {
        int column, row, columns, rows;
        ScreenCursorGet(m, &column, &row);
        MachineScreenSize(m, nullptr, &columns, &rows);
        uint16_t at = uint16_t(row * columns + column);
        return m->CrtIndex == 0x0E ? uint8_t(at >> 8) : uint8_t(at);
      }
      return m->CrtRegisters[m->CrtIndex & 31];
    case 0x3DA: {  // vertical retrace comes and goes, as programs waiting for it expect
      m->RetracePhase ^= 1;
      return m->RetracePhase ? 0x09 : 0x00;
    }
    default: return 0xFF;
  }
}

void ByteOut(Machine* m, uint16_t port, uint8_t value) {
  switch (port) {
    case 0x43: {
      int channel = value >> 6;
      if (channel < 3) m->TimerLowNext[channel] = false;
      break;
    }
    case 0x61: m->SpeakerPort = value; break;
    case 0x70: m->CmosIndex = value; break;
    case 0x3D4: m->CrtIndex = value; break;
    case 0x3D5: {
      m->CrtRegisters[m->CrtIndex & 31] = value;
      if (m->CrtIndex == 0x0E || m->CrtIndex == 0x0F) {
        int columns, rows;
        MachineScreenSize(m, nullptr, &columns, &rows);
        int at = m->CrtRegisters[0x0E] << 8 | m->CrtRegisters[0x0F];
        if (columns > 0 && at / columns < rows) ScreenCursorSet(m, at % columns, at / columns);
      }
      break;
    }
    default: break;
  }
}

}  // namespace

uint32_t MachinePortIn(Machine* m, uint16_t port, int size) {
  uint32_t low = ByteIn(m, port);
  if (size == 1) return low;
  return low | uint32_t(ByteIn(m, uint16_t(port + 1))) << 8;
}

void MachinePortOut(Machine* m, uint16_t port, uint32_t value, int size) {
  ByteOut(m, port, uint8_t(value));
  if (size == 2) ByteOut(m, uint16_t(port + 1), uint8_t(value >> 8));
}
