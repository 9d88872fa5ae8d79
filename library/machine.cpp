// machine.cpp - the machine access group (addresses, software interrupts, I/O ports,
// machine code) and the memory and screen rows of the language group (peek, poke,
// pointer, ScreenSize, ScreenCursor, ScreenClear).
//
// Each built-in checks its arguments and hands the work to the engine's virtual DOS
// machine (machine/); memory goes through the data-description conversion of blob.h,
// the screen through the BIOS video service and data area, as on DOS.
#include "library/machine.h"

#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/profile.h"
#include "library/blob.h"
#include "library/library.h"
#include "machine/machine.h"

namespace {

// The largest block, in bytes, that MemoryBlock keeps in its own array; 256 still fits there, 257
// goes to the heap.
constexpr int BUFFER_ON_STACK = 256;

// Addresses travel through script integers, which are signed: the 32 bits are taken over
// unchanged, so -1 means 0xFFFFFFFF. On false *address is not set.
bool AddressArgument(CallContext* ctx, int i, uint32_t* address) {
  Var* v = GetParamChecked(ctx, i, CHECK_NUMERIC);
  if (!v) return false;
  *address = uint32_t(VarGetLong(v));
  return true;
}

// The description argument at i, or null for the default UWORD8.
bool Description(CallContext* ctx, int i, Var** description, int32_t* size) {
  *description = nullptr;
  *size = 1;
  // A missing argument is a success with a null description and size 1, which peek and poke take
  // as their plain byte path.
  if (ParamCount(ctx) <= i) return true;
  *description = GetParam(ctx, i);
  // A failed GetParam also leaves *description null, so callers must test the result before they
  // read null as the default.
  return *description && BlobDescriptionSize(ctx, *description, size);
}

// Builds the structure that ScreenSize and ScreenCursor return, creating both members. The caller
// passes it on with RETURN_NEW.
Var* PositionStructure(CallContext* ctx, int column, int row) {
  Var* s = VarCreate(ctx, VEK_STRUCT, 0);
  MemberList* list = VarMembers(ctx, s);
  VarPutLong(MemberFind(ctx, list, "col", true, VEK_INT, 0), column);
  VarPutLong(MemberFind(ctx, list, "row", true, VEK_INT, 0), row);
  return s;
}

// Runs interrupt 0x10 with the registers not given set to zero. The service answers in the same
// block, so callers pick their results out of the returned copy.
MachineRegisters Video(CallContext* ctx, uint32_t ax, uint32_t bx = 0, uint32_t cx = 0, uint32_t dx = 0) {
  MachineRegisters r = {ax, bx, cx, dx, 0, 0, 0, 0, 0, 0};
  MachineInterrupt(MachineOf(ctx), ctx, 0x10, &r);
  return r;
}

// The page comes from the BIOS data area at 0040:0062. Callers shift it left by 8 because the
// video services expect it in BH.
uint8_t ActivePage(Machine* m) {
  uint8_t page;
  MachineRead(m, MachineAddress(0x40, 0x62), &page, 1);
  return page;
}

// The screen-size rule: columns from the data area; rows from it too when a VGA or an
// EGA answers, else from the size of the video buffer.
void ScreenDimensions(CallContext* ctx, int* columns, int* rows) {
  Machine* m = MachineOf(ctx);
  int c, r;
  MachineScreenSize(m, ctx, &c, &r);
  uint16_t width;
  MachineRead(m, MachineAddress(0x40, 0x4A), &width, 2);
  *columns = width;
  // A BIOS that knows this display query confirms it by returning 0x1A in AL.
  bool vga = (Video(ctx, 0x1A00).AX & 0xFF) == 0x1A;
  // The EGA query goes in with 0x10 in BL; a BL that comes back changed shows that the service
  // exists. It is skipped once a VGA has answered.
  bool ega = !vga && (Video(ctx, 0x1200, 0x0010).BX & 0xFF) != 0x10;
  if (vga || ega) {
    uint8_t last;
    // The data area holds the number of the last row, not a count: 24 means 25 rows.
    MachineRead(m, MachineAddress(0x40, 0x84), &last, 1);
    *rows = last + 1;
  } else {
    uint16_t buffer;
    // A text cell takes two bytes, so a buffer of 4096 bytes at 80 columns gives 4096 / 80 = 51,
    // then 51 / 2 = 25 rows. A width of zero gives 0 rows instead of a division by zero.
    MachineRead(m, MachineAddress(0x40, 0x4C), &buffer, 2);
    *rows = width ? buffer / width / 2 : 0;
  }
}

// ---- machine access group ----

int Address(CallContext* ctx) {
  Var* segment = GetParamChecked(ctx, 0, CHECK_WHOLE);
  Var* offset = segment ? GetParamChecked(ctx, 1, CHECK_WHOLE) : nullptr;
  // The result is a signed integer, so an address with its top bit set reaches the script as a
  // negative number.
  if (offset) ReturnLong(ctx, int32_t(MachineAddress(uint32_t(VarGetLong(segment)), uint32_t(VarGetLong(offset)))));
  return 0;
}

// A byte array gives the address of its data, an integer is the address itself.
bool SplitArgument(CallContext* ctx, uint32_t* address) {
  Var* v = GetParam(ctx, 0);
  if (!v) return false;
  // The dimension is tested first, so that each kind of argument gets the type check that fits it.
  if (VarDimension(v) > 0) {
    if (!GetParamChecked(ctx, 0, CHECK_BYTE | 1)) return false;
    if (!MachinePointer(MachineOf(ctx), ctx, v, address)) return false;
    return true;
  }
  if (!GetParamChecked(ctx, 0, CHECK_LONG)) return false;
  *address = uint32_t(VarGetLong(v));
  return true;
}

int Segment(CallContext* ctx) {
  uint32_t address;
  if (SplitArgument(ctx, &address)) ReturnLong(ctx, int32_t(MachineSegment(address)));
  return 0;
}

int Offset(CallContext* ctx) {
  uint32_t address;
  if (SplitArgument(ctx, &address)) ReturnLong(ctx, int32_t(MachineOffset(address)));
  return 0;
}

// Each row holds the full register, its high byte and its low byte. The row order must match the
// words array in Interrupt, which is indexed alongside it.
const char* const WORD_REGISTERS[4][3] = {
    {"AX", "AH", "AL"}, {"BX", "BH", "BL"}, {"CX", "CH", "CL"}, {"DX", "DH", "DL"}};

// The lookup does not create the member, so a script sets just the registers it needs, the others
// read as 0, and the input structure gains nothing.
uint32_t Member(CallContext* ctx, MemberList* list, const char* name) {
  Var* v = MemberFind(ctx, list, name, false, VEK_UNKNOWN, 0);
  return v ? uint32_t(VarGetLong(v)) : 0;
}

// Loads the registers from the input structure, runs the interrupt, then rebuilds the output
// structure from what came back. Without a third argument the input structure is also the output.
int Interrupt(CallContext* ctx) {
  Var* number = GetParamChecked(ctx, 0, CHECK_WHOLE);
  Var* input = number ? GetParamChecked(ctx, 1, CHECK_STRUCT) : nullptr;
  if (!input) return 0;
  Var* output = ParamCount(ctx) > 2 ? GetParam(ctx, 2) : input;
  if (!output) return 0;
  Machine* m = MachineOf(ctx);
  MemberList* in = VarMembers(ctx, input);
  MachineRegisters r = {};
  uint32_t* words[4] = {&r.AX, &r.BX, &r.CX, &r.DX};
  uint32_t mask = PROFILE_DOS16 ? 0xFFFF : 0xFFFFFFFF;
  // The full register and its halves are combined with OR, so bits set in either survive: AX =
  // 0x1200 with AL = 0x10 gives 0x1210, but AX = 0x1234 with AH = 0x41 gives 0x5334.
  for (int i = 0; i < 4; i++) {
    *words[i] = (Member(ctx, in, WORD_REGISTERS[i][0]) | (Member(ctx, in, WORD_REGISTERS[i][1]) & 255) << 8 |
                 (Member(ctx, in, WORD_REGISTERS[i][2]) & 255)) &
                mask;
  }
  r.BP = Member(ctx, in, "BP") & mask;
  r.SI = Member(ctx, in, "SI") & mask;
  r.DI = Member(ctx, in, "DI") & mask;
  r.DS = r.ES = MachineProgramSegment(m);
  // Only the 16-bit profile lets the script choose segments; elsewhere DS and ES members of the
  // input are ignored.
  if (PROFILE_DOS16) {
    if (Var* ds = MemberFind(ctx, in, "DS", false, VEK_UNKNOWN, 0)) r.DS = uint16_t(VarGetLong(ds));
    if (Var* es = MemberFind(ctx, in, "ES", false, VEK_UNKNOWN, 0)) r.ES = uint16_t(VarGetLong(es));
  }
  r.Flags = 0;
  MachineInterrupt(m, ctx, int(VarGetLong(number)), &r);
  // When the interrupt stopped the run, the output variable keeps its old value.
  if (ctx->State != RUN_OK) return 0;

  // This must come after the last read of the input, because output may be the same variable and
  // its members are lost here.
  VarUndefine(ctx, output);
  if (!VarSetTypeDim(ctx, output, VEK_STRUCT, 0)) return 0;
  MemberList* out = VarMembers(ctx, output);
  auto put = [&](const char* name, uint32_t value) {
    if (Var* v = MemberFind(ctx, out, name, true, VEK_INT, 0)) VarPutLong(v, int32_t(value));
  };
  for (int i = 0; i < 4; i++) {
    uint32_t value = *words[i] & mask;
    put(WORD_REGISTERS[i][0], value);
    // Outside the 16-bit profile the high member keeps all bits above the low byte: 0x12345678
    // gives AH = 0x123456 and AL = 0x78. Passed back unchanged, the structure still yields
    // 0x12345678, since the input side masks both halves to 8 bits.
    put(WORD_REGISTERS[i][1], PROFILE_DOS16 ? (value >> 8) & 0xFF : value >> 8);
    put(WORD_REGISTERS[i][2], value & 0xFF);
  }
  put("BP", r.BP & mask);
  put("SI", r.SI & mask);
  put("DI", r.DI & mask);
  put("DS", r.DS);
  put("ES", r.ES);
  put("FLAGS", r.Flags & 0xFFFF);
  // DOS services signal failure with the carry flag, so the script gets 1 for carry clear and 0
  // for carry set.
  ReturnLong(ctx, (r.Flags & FLAG_CARRY) ? 0 : 1);
  return 0;
}

// Port numbers wrap to 16 bits: 0x103F8 addresses port 0x3F8.
bool PortArgument(CallContext* ctx, uint16_t* port) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!v) return false;
  *port = uint16_t(VarGetLong(v));
  return true;
}

// The result is a byte variable, while inportw returns an integer.
int Inport(CallContext* ctx) {
  uint16_t port;
  if (PortArgument(ctx, &port)) {
    ReturnVar(ctx, VarCreateByte(ctx, uint8_t(MachinePortIn(MachineOf(ctx), port, 1))), RETURN_NEW);
  }
  return 0;
}

int Inportw(CallContext* ctx) {
  uint16_t port;
  if (PortArgument(ctx, &port)) ReturnLong(ctx, int32_t(MachinePortIn(MachineOf(ctx), port, 2)));
  return 0;
}

int Outport(CallContext* ctx) {
  uint16_t port;
  Var* value = PortArgument(ctx, &port) ? GetParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (value) MachinePortOut(MachineOf(ctx), port, VarGetByte(value), 1);
  return 0;
}

int Outportw(CallContext* ctx) {
  uint16_t port;
  Var* value = PortArgument(ctx, &port) ? GetParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (value) MachinePortOut(MachineOf(ctx), port, uint32_t(VarGetLong(value)) & 0xFFFF, 2);
  return 0;
}

int Asm(CallContext* ctx) {
  Var* code = GetParamChecked(ctx, 0, CHECK_BYTE | 1);
  if (!code) return 0;
  // Eight slots match the table row of asm, which allows nine arguments, the first being the code.
  // Raising that maximum means enlarging this array too.
  int32_t numbers[8] = {};
  int count = ParamCount(ctx) - 1;
  for (int i = 0; i < count; i++) {
    Var* v = GetParamChecked(ctx, i + 1, CHECK_NUMERIC);
    if (!v) return 0;
    numbers[i] = VarGetLong(v);
  }
  int32_t result = 0;
  // A result is returned only when the code ran successfully.
  if (MachineRunCode(MachineOf(ctx), ctx, code, numbers, count, &result)) ReturnLong(ctx, result);
  return 0;
}

// A copy of size bytes of machine memory for a conversion, on the stack when small.
// Conversions work on the copy, so no value can reach into the storage being written.
struct MemoryBlock {
  uint8_t Local[BUFFER_ON_STACK];
  uint8_t* Bytes;
  MemoryBlock(Machine* m, uint32_t address, int32_t size)
      : Bytes(size <= BUFFER_ON_STACK ? Local : static_cast<uint8_t*>(MemAlloc(size_t(size)))) {
    MachineRead(m, address, Bytes, uint32_t(size));
  }
  // Runs on every early return of peek and poke, so a heap block is freed there too. A block must
  // not be copied, as both copies would free the same Bytes.
  ~MemoryBlock() {
    if (Bytes != Local) MemFree(Bytes);
  }
};

// The handlers rely on the argument limits given here and do not test for missing required
// arguments themselves. The null row ends the table.
const BuiltinEntry MachineTable[] = {
    {"Address", Address, 2, 2, 1},     {"asm", Asm, 1, 9, 0},
    {"inport", Inport, 1, 1, 0},       {"inportw", Inportw, 1, 1, 0},
    {"interrupt", Interrupt, 2, 3, 0}, {"offset", Offset, 1, 1, 1},
    {"outport", Outport, 2, 2, 0},     {"outportw", Outportw, 2, 2, 0},
    {"segment", Segment, 1, 1, 1},     {nullptr, nullptr, 0, 0, 0},
};

}  // namespace

// ---- language group rows ----

int BuiltinPeek(CallContext* ctx) {
  uint32_t address;
  Var* description;
  int32_t size;
  if (!AddressArgument(ctx, 0, &address) || !Description(ctx, 1, &description, &size)) return 0;
  Machine* m = MachineOf(ctx);
  if (!description) {
    uint8_t byte;
    MachineRead(m, address, &byte, 1);
    ReturnVar(ctx, VarCreateByte(ctx, byte), RETURN_NEW);
    return 0;
  }
  MemoryBlock block(m, address, size);
  bool bigEndian;
  if (!BlobBigEndianMode(ctx, &bigEndian)) return 0;
  // Starts without a type, which BlobGet fills in from the description; it is released here if the
  // conversion fails.
  Var* result = VarCreate(ctx, VEK_UNKNOWN, 0);
  if (BlobGet(ctx, result, block.Bytes, description, bigEndian))
    ReturnVar(ctx, result, RETURN_NEW);
  else
    VarRelease(result);
  return 0;
}

// Returns the address just past the bytes written, so calls can be chained: one byte poked at
// 0x500 gives 0x501.
int BuiltinPoke(CallContext* ctx) {
  uint32_t address;
  Var* description;
  int32_t size;
  if (!AddressArgument(ctx, 0, &address)) return 0;
  Var* value = GetParam(ctx, 1);
  if (!value || !Description(ctx, 2, &description, &size)) return 0;
  Machine* m = MachineOf(ctx);
  if (!description) {
    // Only the plain byte path demands a number; with a description, BlobPut decides which values
    // fit.
    if (!CheckVar(ctx, value, CHECK_NUMERIC)) return 0;
    uint8_t byte = VarGetByte(value);
    MachineWrite(m, address, &byte, 1);
    ReturnLong(ctx, int32_t(address + 1));
    return 0;
  }
  // Bytes a description leaves out (the end of a FLOAT80) keep what memory holds.
  MemoryBlock block(m, address, size);
  bool bigEndian;
  if (!BlobBigEndianMode(ctx, &bigEndian)) return 0;
  // The conversion fills the copy, so one that fails halfway leaves machine memory untouched.
  if (BlobPut(ctx, block.Bytes, size, description, value, bigEndian)) {
    MachineWrite(m, address, block.Bytes, uint32_t(size));
    ReturnLong(ctx, int32_t(address + uint32_t(size)));
  }
  return 0;
}

int BuiltinPointer(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (!v) return 0;
  uint32_t address;
  if (!MachinePointer(MachineOf(ctx), ctx, v, &address)) {
    ReportMessage(ctx, E5115);
    return 0;
  }
  ReturnLong(ctx, int32_t(address));
  return 0;
}

int BuiltinScreenSize(CallContext* ctx) {
  int columns, rows;
  ScreenDimensions(ctx, &columns, &rows);
  ReturnVar(ctx, PositionStructure(ctx, columns, rows), RETURN_NEW);
  return 0;
}

int BuiltinScreenCursor(CallContext* ctx) {
  Var* column = ParamCount(ctx) > 0 ? GetParamChecked(ctx, 0, CHECK_NUMERIC) : nullptr;
  Var* row = ParamCount(ctx) > 1 ? GetParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  // A null column or row can mean either absent or rejected; the run state tells them apart before
  // the cursor is touched.
  if (ctx->State != RUN_OK) return 0;
  Machine* m = MachineOf(ctx);
  uint32_t page = uint32_t(ActivePage(m)) << 8;
  MachineRegisters r = Video(ctx, 0x0300, page);
  // The service returns the column in DL and the row in DH. These values are the answer when no
  // move is asked for.
  uint32_t c = r.DX & 0xFF, w = (r.DX >> 8) & 0xFF;
  if (column) {
    int columns, rows;
    ScreenDimensions(ctx, &columns, &rows);
    c = uint32_t(VarGetLong(column));
    // With only a column given, the cursor stays on its current row.
    if (row) w = uint32_t(VarGetLong(row));
    // Compared without sign, so a negative position lands on the last column or row.
    if (c > uint32_t(columns - 1)) c = uint32_t(columns - 1);
    if (w > uint32_t(rows - 1)) w = uint32_t(rows - 1);
    Video(ctx, 0x0200, page, 0, (w & 0xFF) << 8 | (c & 0xFF));
  }
  // After a move this is the new, limited position, not the previous one.
  ReturnVar(ctx, PositionStructure(ctx, int(c), int(w)), RETURN_NEW);
  return 0;
}

// Clears with the colours in use: a blank is written at the top left, its attribute is read back,
// and the whole screen is filled with it.
int BuiltinScreenClear(CallContext* ctx) {
  Machine* m = MachineOf(ctx);
  uint32_t page = uint32_t(ActivePage(m)) << 8;
  int columns, rows;
  ScreenDimensions(ctx, &columns, &rows);
  Video(ctx, 0x0200, page, 0, 0);
  MachineConsoleWrite(" ", 1);
  // Writing the blank moved the cursor on. It goes back so that the next service reads that very
  // cell, and it stays there as the final position.
  Video(ctx, 0x0200, page, 0, 0);
  uint32_t attribute = (Video(ctx, 0x0800, page).AX >> 8) & 0xFF;
  // Scroll service with a line count of 0 in AL, which blanks the window. DX is its lower right
  // corner: 25 rows by 80 columns give 0x184F.
  Video(ctx, 0x0600, attribute << 8, 0, uint32_t((rows - 1) & 0xFF) << 8 | uint32_t((columns - 1) & 0xFF));
  return 0;
}

void RegisterMachineGroup(CallContext* ctx) { AddLibrary(ctx, MachineTable, nullptr, nullptr); }
