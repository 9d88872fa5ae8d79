// services.cpp - the BIOS and DOS services of the virtual machine: video 10h, keyboard
// 16h, clock 1Ah, DOS 21h; the mouse driver 33h is absent.
//
// The interrupt built-in and software interrupts in machine code both arrive here with
// a register set. Buffers named by registers lie in the machine's memory (DS:DX in
// vndos, the 32-bit register as a linear address in vndos32), so a script's own array
// reached through pointer() works as well as conventional memory. DOS files are the
// host's files under the path rules of the platform layer. An unsupported service sets
// the carry flag with AX = 1, as DOS answers an invalid function; memory allocation
// (48h-4Ah) is one: the interpreter's memory is not the machine's to hand out.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "machine/machine_internal.h"
#include "platform/machine_platform.h"
#include "platform/platform.h"
#include "platform/stream_platform.h"

namespace {

enum DosError {
  DOS_INVALID_FUNCTION = 1,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_NO_MORE_FILES = 0x12,
};

constexpr uint32_t NAME_LIMIT = 260;
constexpr uint32_t STRING_LIMIT = 0x10000;

uint8_t High(uint32_t r) { return uint8_t(r >> 8); }
uint8_t Low(uint32_t r) { return uint8_t(r); }
void SetWord(uint32_t* r, uint32_t v) { *r = (*r & 0xFFFF0000u) | (v & 0xFFFF); }
void SetHigh(uint32_t* r, uint32_t v) { *r = (*r & 0xFFFF00FFu) | ((v & 0xFF) << 8); }
void SetLow(uint32_t* r, uint32_t v) { *r = (*r & 0xFFFFFF00u) | (v & 0xFF); }

void Ok(MachineRegisters* r) { r->Flags &= ~FLAG_CARRY; }
void Fail(MachineRegisters* r, int error) {
  SetWord(&r->AX, uint32_t(error));
  r->Flags |= FLAG_CARRY;
}

// The buffer a segment register and an offset register name.
uint32_t Buffer(uint16_t segment, uint32_t offset) {
  return PROFILE_DOS16 ? MachineAddress(segment, offset & 0xFFFF) : offset;
}

// A zero-terminated name from machine memory (at most NAME_LIMIT bytes).
std::string ReadName(Machine* m, uint32_t address) {
  std::string name;
  for (uint32_t i = 0; i < NAME_LIMIT; i++) {
    uint8_t c;
    MachineRead(m, PROFILE_DOS16 ? MachineAddress(address >> 16, address + i) : address + i, &c, 1);
    if (c == 0) break;
    name += char(c);
  }
  return name;
}

uint32_t Next(uint32_t address, uint32_t by) {
  return PROFILE_DOS16 ? (address & 0xFFFF0000u) | ((address + by) & 0xFFFF) : address + by;
}

void WriteConsoleByte(uint8_t c) { ConsoleOutput(reinterpret_cast<const char*>(&c), 1); }

int Bcd(int v) { return ((v / 10) % 10) << 4 | (v % 10); }

// ---- video, 10h ----

int ActivePage(Machine* m) { return m->Memory[MachineLinear(SEG_BDA, 0x62)] & 7; }
uint32_t CursorSlot(int page) { return MachineLinear(SEG_BDA, 0x50 + uint32_t(page & 7) * 2); }

void CursorOfPage(Machine* m, int page, int* column, int* row) {
  if (page == ActivePage(m)) {
    ScreenCursorGet(m, column, row);
    MachinePutWord(m, CursorSlot(page), uint16_t((*row & 0xFF) << 8 | (*column & 0xFF)));
    return;
  }
  uint16_t w = MachineGetWord(m, CursorSlot(page));
  *column = w & 0xFF;
  *row = w >> 8;
}

void Video(Machine* m, MachineRegisters* r) {
  int columns, rows;
  MachineScreenSize(m, nullptr, &columns, &rows);
  uint8_t ah = High(r->AX), al = Low(r->AX);
  int page = High(r->BX) & 7;
  switch (ah) {
    case 0x00:  // set mode: the text modes clear the screen
      m->Memory[MachineLinear(SEG_BDA, 0x49)] = al & 0x7F;
      if (!(al & 0x80)) VideoScroll(m, 0, 0, true, 0, 0, rows - 1, columns - 1, 0x07);
      ScreenCursorSet(m, 0, 0);
      break;
    case 0x01: MachinePutWord(m, MachineLinear(SEG_BDA, 0x60), uint16_t(r->CX)); break;
    case 0x02: {
      int row = High(r->DX), column = Low(r->DX);
      MachinePutWord(m, CursorSlot(page), uint16_t(r->DX));
      if (page == ActivePage(m)) ScreenCursorSet(m, column, row);
      break;
    }
    case 0x03: {
      int column, row;
      CursorOfPage(m, page, &column, &row);
      SetWord(&r->DX, uint32_t((row & 0xFF) << 8 | (column & 0xFF)));
      SetWord(&r->CX, MachineGetWord(m, MachineLinear(SEG_BDA, 0x60)));
      break;
    }
    case 0x05: m->Memory[MachineLinear(SEG_BDA, 0x62)] = al & 7; break;
    case 0x06:
    case 0x07:
      VideoScroll(m, ActivePage(m), al, ah == 0x06, High(r->CX), Low(r->CX), High(r->DX), Low(r->DX), High(r->BX));
      break;
    case 0x08: {
      int column, row;
      CursorOfPage(m, page, &column, &row);
      uint32_t cell = MACHINE_VIDEO + uint32_t(page) * 0x1000 + uint32_t(row * columns + column) * 2;
      if (cell + 1 < MACHINE_VIDEO + MACHINE_VIDEO_SIZE) SetWord(&r->AX, MachineGetWord(m, cell));
      break;
    }
    case 0x09:
    case 0x0A: {
      int column, row;
      CursorOfPage(m, page, &column, &row);
      uint32_t count = r->CX & 0xFFFF;
      uint32_t cell = MACHINE_VIDEO + uint32_t(page) * 0x1000 + uint32_t(row * columns + column) * 2;
      m->ServiceWork += count;
      for (uint32_t i = 0; i < count && cell + 1 < MACHINE_VIDEO + MACHINE_VIDEO_SIZE; i++, cell += 2) {
        m->Memory[cell] = al;
        if (ah == 0x09) m->Memory[cell + 1] = Low(r->BX);
        VideoChanged(m, cell, 2);
      }
      break;
    }
    case 0x0E: WriteConsoleByte(al); break;
    case 0x0F:
      SetWord(&r->AX, uint32_t(columns & 0xFF) << 8 | m->Memory[MachineLinear(SEG_BDA, 0x49)]);
      SetHigh(&r->BX, uint32_t(ActivePage(m)));
      break;
    case 0x12:  // alternate select, EGA information: a colour adapter with 256 KB
      if (Low(r->BX) == 0x10) {
        SetWord(&r->BX, 0x0003);
        SetWord(&r->CX, 0x0009);
      }
      break;
    case 0x1A:  // display combination: a VGA with colour display
      if (al == 0x00) {
        SetLow(&r->AX, 0x1A);
        SetWord(&r->BX, 0x0008);
      } else {
        Fail(r, DOS_INVALID_FUNCTION);
        return;
      }
      break;
    default: Fail(r, DOS_INVALID_FUNCTION); return;
  }
  Ok(r);
}

// ---- keyboard, 16h ----

void Keyboard(Machine* m, MachineRegisters* r) {
  uint8_t ah = High(r->AX);
  switch (ah) {
    case 0x00:
    case 0x10: {
      uint16_t key = 0;
      if (!MachineKeyWait(m, &key)) {
        Fail(r, 0xFFFF);  // the end of input
        return;
      }
      SetWord(&r->AX, key);
      break;
    }
    case 0x01:
    case 0x11:
      // The end of input counts as waiting, so a loop until a key comes ends there.
      if (MachineKeyReady(m)) {
        SetWord(&r->AX, m->KeyHeld ? m->HeldKey : 0);
        r->Flags &= ~FLAG_ZERO;
      } else {
        r->Flags |= FLAG_ZERO;
      }
      break;
    case 0x02:
    case 0x12: SetLow(&r->AX, m->Memory[MachineLinear(SEG_BDA, 0x17)]); break;
    default: Fail(r, DOS_INVALID_FUNCTION); return;
  }
  Ok(r);
}

// ---- clock, 1Ah ----

void Clock(Machine* m, MachineRegisters* r) {
  uint8_t ah = High(r->AX);
  PlatformLocalTime t;
  PlatformGetLocalTime(&t);
  switch (ah) {
    case 0x00: {
      MachineRefreshBda(m);
      uint32_t bda = MachineLinear(SEG_BDA, 0);
      SetWord(&r->DX, MachineGetWord(m, bda + 0x6C));
      SetWord(&r->CX, MachineGetWord(m, bda + 0x6E));
      SetLow(&r->AX, m->Memory[bda + 0x70]);
      m->Memory[bda + 0x70] = 0;
      break;
    }
    case 0x01: {
      MachineRefreshBda(m);
      uint32_t bda = MachineLinear(SEG_BDA, 0);
      int64_t now = MachineGetWord(m, bda + 0x6C) | int64_t(MachineGetWord(m, bda + 0x6E)) << 16;
      int64_t wanted = (r->CX & 0xFFFF) << 16 | (r->DX & 0xFFFF);
      m->TickAdjust += wanted - now;
      break;
    }
    case 0x02:
      SetWord(&r->CX, uint32_t(Bcd(t.Hour) << 8 | Bcd(t.Minute)));
      SetWord(&r->DX, uint32_t(Bcd(t.Second) << 8));
      break;
    case 0x04:
      SetWord(&r->CX, uint32_t(Bcd(t.Year / 100) << 8 | Bcd(t.Year % 100)));
      SetWord(&r->DX, uint32_t(Bcd(t.Month) << 8 | Bcd(t.Day)));
      break;
    default: Fail(r, DOS_INVALID_FUNCTION); return;
  }
  Ok(r);
}

// ---- DOS, 21h ----

bool ReadKey(Machine* m, uint8_t* c) {
  uint16_t key;
  if (!MachineKeyWait(m, &key)) return false;
  *c = uint8_t(key);
  return true;
}

int FileError() {
  return errno == ENOENT ? DOS_FILE_NOT_FOUND : errno == ENOTDIR ? DOS_PATH_NOT_FOUND : DOS_ACCESS_DENIED;
}

bool IsStandardStream(FILE* f) { return f == stdin || f == stdout || f == stderr; }

// A handle names a file of the table; handles 0-2 name the standard streams until a
// forced duplicate puts something else in their place. Duplicates share one stream,
// and so one file position, as they do on DOS.
FILE* HandleFile(Machine* m, uint32_t handle) {
  if (handle >= DOS_FILES) return nullptr;
  if (m->Files[handle]) return m->Files[handle];
  if (handle == 0) return stdin;
  if (handle == 1) return stdout;
  if (handle == 2) return stderr;
  return nullptr;
}

// Frees a handle; its stream is closed with the last handle that names it.
void ReleaseHandle(Machine* m, uint32_t handle) {
  FILE* f = m->Files[handle];
  m->Files[handle] = nullptr;
  if (!f || IsStandardStream(f)) return;
  for (FILE* other : m->Files) {
    if (other == f) return;
  }
  std::fclose(f);
}

int FreeHandle(Machine* m) {
  int handle = 5;
  while (handle < DOS_FILES && m->Files[handle]) handle++;
  return handle;
}

// 45h gives a new handle for a stream, 46h makes handle CX name the stream of BX
// (closing what CX named before).
void Duplicate(Machine* m, MachineRegisters* r, bool forced) {
  FILE* f = HandleFile(m, r->BX & 0xFFFF);
  if (!f) return Fail(r, DOS_INVALID_HANDLE);
  uint32_t target = forced ? r->CX & 0xFFFF : uint32_t(FreeHandle(m));
  if (!forced && target == DOS_FILES) return Fail(r, DOS_TOO_MANY_FILES);
  if (target >= DOS_FILES) return Fail(r, DOS_INVALID_HANDLE);
  if (HandleFile(m, target) != f) {
    ReleaseHandle(m, target);
    m->Files[target] = f;
  }
  if (!forced) SetWord(&r->AX, target);
  Ok(r);
}

// 57h: the modification time of a handle's file as DOS time (CX) and date (DX) words,
// read (AL = 0) or set (AL = 1).
void FileStamp(Machine* m, MachineRegisters* r) {
  FILE* f = HandleFile(m, r->BX & 0xFFFF);
  if (!f) return Fail(r, DOS_INVALID_HANDLE);
  uint8_t al = Low(r->AX);
  if (al > 1) return Fail(r, DOS_INVALID_FUNCTION);
  if (al == 0) {
    int64_t modified = 0;
    if (!PlatformFileModifiedTime(f, &modified)) return Fail(r, DOS_ACCESS_DENIED);
    PlatformLocalTime t;
    PlatformLocalTimeOf(modified, &t);
    SetWord(&r->CX, uint32_t(t.Hour << 11 | t.Minute << 5 | t.Second / 2));
    SetWord(&r->DX, uint32_t((t.Year < 1980 ? 0 : t.Year - 1980) << 9 | t.Month << 5 | t.Day));
    return Ok(r);
  }
  uint32_t time = r->CX & 0xFFFF, date = r->DX & 0xFFFF;
  PlatformLocalTime t = {};
  t.Year = int(date >> 9) + 1980;
  t.Month = int(date >> 5 & 15);
  t.Day = int(date & 31);
  t.Hour = int(time >> 11);
  t.Minute = int(time >> 5 & 63);
  t.Second = int(time & 31) * 2;
  if (!PlatformSetFileModifiedTime(f, t)) return Fail(r, DOS_ACCESS_DENIED);
  Ok(r);
}

// 36h: free space of a drive (DL: 0 the current one, 1 = A:). The current drive is the
// file system of the current directory, another one the directory its VEK_DRIVE_X
// names; any other drive is invalid (AX = FFFFh). Sizes are told in 512-byte sectors
// and clusters of at most 64 sectors, at most FFFFh clusters, as DOS tells a disk of
// 2 GB or more.
void DiskSpace(Machine* m, MachineRegisters* r) {
  int drive = Low(r->DX) == 0 ? m->Drive : Low(r->DX) - 1;
  std::string directory;
  char variable[] = "VEK_DRIVE_X";
  variable[sizeof variable - 2] = char('A' + (drive >= 0 && drive < 26 ? drive : 0));
  const char* mapped = drive >= 0 && drive < 26 ? PlatformGetEnv(variable) : nullptr;
  if (mapped && *mapped)
    directory = mapped;
  else if (drive == m->Drive)
    directory.assign(1, '.');  // not = ".", which gcc 12 at -O3 takes for an overlapping copy
  uint64_t total = 0, available = 0;
  if (directory.empty() || !PlatformDiskSpace(directory.c_str(), &total, &available)) {
    SetWord(&r->AX, 0xFFFF);
    return Ok(r);
  }
  constexpr uint64_t SECTOR = 512, MOST = 0xFFFF;
  uint64_t sectors = 1;
  while (sectors < 64 && total / (SECTOR * sectors) > MOST) sectors *= 2;
  uint64_t cluster = SECTOR * sectors;
  SetWord(&r->AX, uint32_t(sectors));
  SetWord(&r->BX, uint32_t(std::min(available / cluster, MOST)));
  SetWord(&r->CX, uint32_t(SECTOR));
  SetWord(&r->DX, uint32_t(std::min(total / cluster, MOST)));
  Ok(r);
}

void OpenFile(Machine* m, MachineRegisters* r, const char* mode) {
  std::string name = ReadName(m, Buffer(r->DS, r->DX));
  int handle = FreeHandle(m);
  if (handle == DOS_FILES) return Fail(r, DOS_TOO_MANY_FILES);
  if (name.empty() || PlatformIsDirectory(name.c_str()))
    return Fail(r, name.empty() ? DOS_FILE_NOT_FOUND : DOS_ACCESS_DENIED);
  errno = 0;
  FILE* f = PlatformOpenFile(name.c_str(), mode);
  if (!f) return Fail(r, FileError());
  m->Files[handle] = f;
  SetWord(&r->AX, uint32_t(handle));
  Ok(r);
}

// Data moves through a bounce buffer, so a buffer crossing into unmapped memory reads
// and writes what is mapped and no more.
void Transfer(Machine* m, MachineRegisters* r, bool reading) {
  FILE* f = HandleFile(m, r->BX & 0xFFFF);
  if (!f) return Fail(r, DOS_INVALID_HANDLE);
  uint32_t count = r->CX & 0xFFFF, buffer = Buffer(r->DS, r->DX), done = 0;
  uint8_t chunk[4096];
  if (f == stdout || f == stderr) fflush(f);
  while (done < count) {
    uint32_t n = std::min<uint32_t>(count - done, sizeof chunk);
    uint32_t got;
    if (reading) {
      got = uint32_t(std::fread(chunk, 1, n, f));
      MachineWrite(m, Next(buffer, done), chunk, got);
    } else {
      MachineRead(m, Next(buffer, done), chunk, n);
      got = uint32_t(std::fwrite(chunk, 1, n, f));
    }
    done += got;
    if (got < n) break;
  }
  m->ServiceWork += done + 1;
  if (!reading && (f == stdout || f == stderr)) fflush(f);
  if (reading && f == stdin) clearerr(f);
  SetWord(&r->AX, done);
  Ok(r);
}

bool Matches(const char* pattern, const char* name) {
  for (;; pattern++, name++) {
    char p = *pattern;
    if (p == '*') {
      for (const char* n = name;; n++) {
        if (Matches(pattern + 1, n)) return true;
        if (!*n) return false;
      }
    }
    if (!p) return !*name;
    if (!*name) return false;
    if (p != '?' && std::tolower(static_cast<unsigned char>(p)) != std::tolower(static_cast<unsigned char>(*name)))
      return false;
  }
}

// DOS wildcards: "*.*" matches every name, "*." names without a dot; the rest as is.
bool DosMatch(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*" || pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "*.") == 0 && name.find('.') == std::string::npos)
    return Matches(pattern.substr(0, pattern.size() - 1).c_str(), name.c_str());
  return Matches(pattern.c_str(), name.c_str());
}

void PutFound(Machine* m, FindState* s, uint32_t index) {
  uint8_t dta[43] = {};
  const FindEntry& e = s->Entries[index];
  std::memcpy(dta, "VEK", 3);
  std::memcpy(dta + 13, &s->Id, 4);
  uint32_t nextIndex = index + 1;
  std::memcpy(dta + 17, &nextIndex, 4);
  dta[0x15] = e.Attributes;
  dta[0x16] = uint8_t(e.Time);
  dta[0x17] = uint8_t(e.Time >> 8);
  dta[0x18] = uint8_t(e.Date);
  dta[0x19] = uint8_t(e.Date >> 8);
  for (int i = 0; i < 4; i++) dta[0x1A + i] = uint8_t(e.Size >> (8 * i));
  std::memcpy(dta + 0x1E, e.Name.c_str(), e.Name.size());
  MachineWrite(m, m->Dta, dta, sizeof dta);
}

void FindFirst(Machine* m, MachineRegisters* r) {
  std::string spec = ReadName(m, Buffer(r->DS, r->DX));
  size_t split = spec.find_last_of("/\\:");
  std::string directory = split == std::string::npos ? "." : spec.substr(0, split + 1);
  std::string pattern = split == std::string::npos ? spec : spec.substr(split + 1);
  if (directory.size() == 2 && directory[1] == ':') directory += ".";
  std::vector<PlatformDirectoryEntry> list;
  if (pattern.empty() || !PlatformListDirectory(directory.c_str(), &list)) return Fail(r, DOS_PATH_NOT_FOUND);
  std::sort(list.begin(), list.end(),
            [](const PlatformDirectoryEntry& a, const PlatformDirectoryEntry& b) { return a.Name < b.Name; });
  uint32_t wanted = r->CX & 0xFF;
  FindState* s = &m->Searches[m->NextSearch % DOS_SEARCHES];
  s->Id = ++m->NextSearch;
  s->Entries.clear();
  for (const PlatformDirectoryEntry& d : list) {
    // A name longer than 8.3 allows is left out: cut short it would name another file.
    if (d.Name.size() > 12 || !DosMatch(pattern, d.Name)) continue;
    uint8_t attributes = uint8_t((d.IsDirectory ? 0x10 : 0x20) | (d.ReadOnly ? 0x01 : 0) |
                                 (d.Name[0] == '.' && d.Name != "." && d.Name != ".." ? 0x02 : 0));
    if ((attributes & 0x16) & ~wanted) continue;
    PlatformLocalTime t;
    PlatformLocalTimeOf(d.ModifiedTime, &t);
    FindEntry e;
    e.Name = d.Name;
    e.Attributes = attributes;
    e.Size = d.Size > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(d.Size);
    e.Time = uint16_t(t.Hour << 11 | t.Minute << 5 | t.Second / 2);
    e.Date = uint16_t((t.Year < 1980 ? 0 : t.Year - 1980) << 9 | t.Month << 5 | t.Day);
    s->Entries.push_back(e);
  }
  if (s->Entries.empty()) return Fail(r, DOS_NO_MORE_FILES);
  PutFound(m, s, 0);
  SetWord(&r->AX, 0);
  Ok(r);
}

void FindNext(Machine* m, MachineRegisters* r) {
  uint8_t dta[21];
  MachineRead(m, m->Dta, dta, sizeof dta);
  uint32_t id, index;
  std::memcpy(&id, dta + 13, 4);
  std::memcpy(&index, dta + 17, 4);
  for (FindState& s : m->Searches) {
    if (s.Id == id && id != 0) {
      if (index >= s.Entries.size()) break;
      PutFound(m, &s, index);
      SetWord(&r->AX, 0);
      return Ok(r);
    }
  }
  Fail(r, DOS_NO_MORE_FILES);
}

void Seek(Machine* m, MachineRegisters* r) {
  FILE* f = HandleFile(m, r->BX & 0xFFFF);
  if (!f || IsStandardStream(f)) return Fail(r, DOS_INVALID_HANDLE);
  int32_t offset = int32_t((r->CX & 0xFFFF) << 16 | (r->DX & 0xFFFF));
  int origin = Low(r->AX);
  if (origin > 2) return Fail(r, DOS_INVALID_FUNCTION);
  if (std::fseek(f, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) != 0) {
    return Fail(r, DOS_ACCESS_DENIED);
  }
  long at = std::ftell(f);
  SetWord(&r->AX, uint32_t(at));
  SetWord(&r->DX, uint32_t(at >> 16));
  Ok(r);
}

void Dos(Machine* m, CallContext* ctx, MachineRegisters* r) {
  uint8_t ah = High(r->AX), al = Low(r->AX);
  switch (ah) {
    case 0x01:
    case 0x07:
    case 0x08: {
      uint8_t c = 0;
      if (!ReadKey(m, &c))
        c = 0x1A;  // the end of input reads as the end-of-file mark
      else if (ah == 0x01)
        WriteConsoleByte(c);
      SetLow(&r->AX, c);
      break;
    }
    case 0x02:
      WriteConsoleByte(Low(r->DX));
      SetLow(&r->AX, Low(r->DX));
      break;
    case 0x06:
      if (Low(r->DX) == 0xFF) {
        uint8_t c;
        if (MachineKeyReady(m) && ReadKey(m, &c)) {
          SetLow(&r->AX, c);
          r->Flags &= ~FLAG_ZERO;
        } else {
          SetLow(&r->AX, 0);
          r->Flags |= FLAG_ZERO;
        }
      } else {
        WriteConsoleByte(Low(r->DX));
        SetLow(&r->AX, Low(r->DX));
      }
      break;
    case 0x09: {
      uint32_t at = Buffer(r->DS, r->DX);
      std::string text;
      for (uint32_t i = 0; i < STRING_LIMIT; i++) {
        uint8_t c;
        MachineRead(m, Next(at, i), &c, 1);
        if (c == '$') break;
        text += char(c);
      }
      ConsoleOutput(text.data(), text.size());
      m->ServiceWork += text.size() + 1;
      SetLow(&r->AX, '$');
      break;
    }
    case 0x0A: {  // buffered input: byte 0 the room, byte 1 the length read, then the text
      uint32_t at = Buffer(r->DS, r->DX);
      uint8_t room;
      MachineRead(m, at, &room, 1);
      std::string line;
      uint8_t c;
      while (room > 0 && ReadKey(m, &c) && c != 13) {
        if (c == 0) {
          ReadKey(m, &c);  // an extended key has no place in a line
          continue;
        }
        if (c == 8) {
          if (!line.empty()) {
            line.pop_back();
            ConsoleOutput("\b \b", 3);
          }
          continue;
        }
        if (line.size() + 1 >= room) continue;
        line += char(c);
        WriteConsoleByte(c);
      }
      WriteConsoleByte(13);
      uint8_t length = uint8_t(line.size());
      MachineWrite(m, Next(at, 1), &length, 1);
      line += '\r';
      MachineWrite(m, Next(at, 2), line.data(), uint32_t(line.size()));
      break;
    }
    case 0x0B: SetLow(&r->AX, MachineKeyReady(m) ? 0xFF : 0); break;
    case 0x0E:
      if (Low(r->DX) < 26) m->Drive = Low(r->DX);
      SetLow(&r->AX, 26);
      break;
    case 0x19: SetLow(&r->AX, uint32_t(m->Drive)); break;
    case 0x1A: m->Dta = Buffer(r->DS, r->DX); break;
    case 0x25: {
      uint32_t v = uint32_t(al) * 4;
      MachinePutWord(m, v, uint16_t(r->DX));
      MachinePutWord(m, v + 2, r->DS);
      break;
    }
    case 0x2A: {
      PlatformLocalTime t;
      PlatformGetLocalTime(&t);
      SetWord(&r->CX, uint32_t(t.Year));
      SetWord(&r->DX, uint32_t(t.Month << 8 | t.Day));
      SetLow(&r->AX, uint32_t(t.WeekDay));
      break;
    }
    case 0x2C: {
      PlatformLocalTime t;
      PlatformGetLocalTime(&t);
      SetWord(&r->CX, uint32_t(t.Hour << 8 | t.Minute));
      SetWord(&r->DX, uint32_t(t.Second << 8 | t.Hundredths));
      break;
    }
    case 0x2F:
      if (PROFILE_DOS16) {
        r->ES = uint16_t(MachineSegment(m->Dta));
        SetWord(&r->BX, MachineOffset(m->Dta));
      } else {
        r->BX = m->Dta;
      }
      break;
    case 0x30:  // version 6.22, no OEM serial number
      SetWord(&r->AX, 0x1606);
      SetWord(&r->BX, 0);
      SetWord(&r->CX, 0);
      break;
    case 0x35: {
      uint32_t v = uint32_t(al) * 4;
      SetWord(&r->BX, MachineGetWord(m, v));
      r->ES = MachineGetWord(m, v + 2);
      break;
    }
    case 0x36: return DiskSpace(m, r);
    case 0x39:
    case 0x3A:
    case 0x3B: {
      std::string name = ReadName(m, Buffer(r->DS, r->DX));
      errno = 0;
      bool done = ah == 0x39   ? StreamPlatformMakeDirectory(name.c_str()) == 0
                  : ah == 0x3A ? StreamPlatformRemoveDirectory(name.c_str()) == 0
                               : PlatformChangeDirectory(name.c_str());
      if (!done) return Fail(r, ah == 0x3B ? DOS_PATH_NOT_FOUND : DOS_ACCESS_DENIED);
      break;
    }
    case 0x3C: return OpenFile(m, r, "w+b");
    case 0x3D: return OpenFile(m, r, (al & 3) == 0 ? "rb" : "r+b");
    case 0x3E: {
      // The standard devices stay open: closing one that was replaced gives it back.
      uint32_t handle = r->BX & 0xFFFF;
      if (handle >= DOS_FILES || (handle >= 5 && !m->Files[handle])) return Fail(r, DOS_INVALID_HANDLE);
      ReleaseHandle(m, handle);
      break;
    }
    case 0x3F:
    case 0x40: return Transfer(m, r, ah == 0x3F);
    case 0x41: {
      std::string name = ReadName(m, Buffer(r->DS, r->DX));
      errno = 0;
      if (StreamPlatformRemove(name.c_str()) != 0) return Fail(r, FileError());
      break;
    }
    case 0x42: return Seek(m, r);
    case 0x43: {
      std::string name = ReadName(m, Buffer(r->DS, r->DX));
      if (al != 0) break;  // setting attributes changes nothing on the host
      std::string resolved;
      if (!PlatformResolvePath(name.c_str(), &resolved)) return Fail(r, DOS_FILE_NOT_FOUND);
      SetWord(&r->CX, PlatformIsDirectory(name.c_str()) ? 0x10 : 0x20);
      break;
    }
    case 0x44:  // device information: the standard handles are the console
      if (al != 0) return Fail(r, DOS_INVALID_FUNCTION);
      if (FILE* f = HandleFile(m, r->BX & 0xFFFF); f && !IsStandardStream(f)) {
        SetWord(&r->DX, r->BX & 0x3F);
      } else if (f || (r->BX & 0xFFFF) < 5) {
        SetWord(&r->DX, f == stdin ? 0x80D1 : 0x80D2);
      } else {
        return Fail(r, DOS_INVALID_HANDLE);
      }
      break;
    case 0x45:
    case 0x46: return Duplicate(m, r, ah == 0x46);
    case 0x47: {  // current directory of the drive, without the leading separator
      std::string dir = PlatformCurrentDirectory();
      if (dir.empty() || dir[0] != '/') return Fail(r, DOS_PATH_NOT_FOUND);  // removed, or not readable
      size_t start = dir.find_first_not_of('/');
      dir = start == std::string::npos ? "" : dir.substr(start);
      if (dir.size() > 63) dir.resize(63);
      MachineWrite(m, Buffer(r->DS, r->SI), dir.c_str(), uint32_t(dir.size() + 1));
      SetWord(&r->AX, 0x0100);
      break;
    }
    case 0x4C: SetExitCode(ctx, al); break;
    case 0x4E: return FindFirst(m, r);
    case 0x4F: return FindNext(m, r);
    case 0x50: break;
    case 0x51:
    case 0x62: SetWord(&r->BX, m->PspSegment); break;
    case 0x56: {
      std::string from = ReadName(m, Buffer(r->DS, r->DX)), to = ReadName(m, Buffer(r->ES, r->DI));
      errno = 0;
      if (StreamPlatformRename(from.c_str(), to.c_str()) != 0) return Fail(r, FileError());
      break;
    }
    case 0x57: return FileStamp(m, r);
    default: return Fail(r, DOS_INVALID_FUNCTION);
  }
  Ok(r);
}

}  // namespace

void MachineInterrupt(Machine* m, CallContext* ctx, int number, MachineRegisters* regs) {
  switch (number & 0xFF) {
    case 0x10: return Video(m, regs);
    case 0x16: return Keyboard(m, regs);
    case 0x1A: return Clock(m, regs);
    case 0x21: return Dos(m, ctx, regs);
    default: return Fail(regs, DOS_INVALID_FUNCTION);
  }
}

void ServicesEnd(Machine* m) {
  for (uint32_t handle = 0; handle < DOS_FILES; handle++) ReleaseHandle(m, handle);
}
