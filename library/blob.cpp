// blob.cpp - put and get by data description, and the BLOb built-ins.
//
// Put and get walk a description and a block of bytes side by side. Numeric fields
// are written least significant byte first and reversed in big-endian mode; byte
// fields are copied as they are. A conversion never writes outside the block it was
// given: the callers size it with BlobDescriptionSize first (BLObPut widens its BLOb,
// BLObGet checks its range, fread and fwrite allocate the block).
#include "library/blob.h"

#include <cstring>

#include "engine/engine.h"

enum { DESC_FLOAT32 = -9, DESC_FLOAT64 = -10, DESC_FLOAT80 = -11, DESC_UWORD8 = -1 };

static void InvalidDescription(CallContext* ctx) { ReportMessage(ctx, E5116); }

static bool IsPadding(const char* name) { return name && name[0] == '_'; }

// Bytes a machine code occupies (the integer codes: (1 - code) / 2).
static int32_t CodeSize(int32_t code) {
  if (code >= -8) return (1 - code) / 2;
  if (code == DESC_FLOAT32) return 4;
  if (code == DESC_FLOAT64) return 8;
  return 10;
}

bool BlobIsByteCount(Var* description) {
  return VarDimension(description) == 0 && VarIsNumeric(description) && VarGetLong(description) >= 0;
}

// A description's walk asks the poll every POLL_WORK fields, and byte fields are moved
// in pieces of POLL_WORK bytes with the poll between, so a conversion of millions of
// fields or gigabytes stops on a break. A stopped walk answers as a failed one; the
// run's state tells them apart.
static bool Stopped(CallContext* ctx) { return ContextRunState(ctx) != RUN_OK; }

static bool SizeOf(CallContext* ctx, WorkPoll& poll, Var* d, int64_t* size, int depth) {
  if (VarDimension(d) != 0 || depth > 200) return false;
  if (VarIsNumeric(d)) {
    int32_t n = VarGetLong(d);
    if (n < DESC_FLOAT80) return false;
    *size = n >= 0 ? n : CodeSize(n);
    return true;
  }
  if (VarDataType(d) != VEK_STRUCT) return false;
  MemberList* members = VarMembers(ctx, d);
  int64_t total = 0;
  for (Member* m = members ? members->First : nullptr; m; m = m->Next) {
    int64_t part = 0;
    if (!poll.Step() || !SizeOf(ctx, poll, m->Value, &part, depth + 1)) return false;
    total += part;
    if (total > INT32_MAX) return false;
  }
  *size = total;
  return true;
}

bool BlobDescriptionSize(CallContext* ctx, Var* description, int32_t* size) {
  int64_t n = 0;
  WorkPoll poll(ctx);
  if (!description || !SizeOf(ctx, poll, description, &n, 0)) {
    if (!Stopped(ctx)) InvalidDescription(ctx);
    return false;
  }
  *size = int32_t(n);
  return true;
}

static void Reverse(uint8_t* bytes, int32_t n) {
  for (int32_t i = 0, j = n - 1; i < j; i++, j--) {
    uint8_t t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  }
}

// The size of the field description d describes (the whole description was found
// valid before the conversion began); -1 when the run was stopped.
static int32_t FieldSize(CallContext* ctx, WorkPoll& poll, Var* d) {
  int64_t size = 0;
  if (!SizeOf(ctx, poll, d, &size, 0)) return -1;
  return int32_t(size);
}

// memmove and memset of byte fields, piece by piece; false when the run was stopped.
constexpr size_t PIECE = POLL_WORK;

static bool MovePolled(CallContext* ctx, uint8_t* dest, const uint8_t* src, size_t n) {
  bool down = dest > src && dest < src + n;  // an overlap upward goes from the top down
  for (size_t done = 0; done < n;) {
    size_t piece = n - done < PIECE ? n - done : PIECE;
    size_t at = down ? n - done - piece : done;
    memmove(dest + at, src + at, piece);
    done += piece;
    if (done < n && !EnginePoll(ctx)) return false;
  }
  return true;
}

static bool ClearPolled(CallContext* ctx, uint8_t* dest, size_t n) {
  for (size_t done = 0; done < n; done += PIECE) {
    memset(dest + done, 0, n - done < PIECE ? n - done : PIECE);
    if (!EnginePoll(ctx)) return false;
  }
  return true;
}

// Zeros the field at dest that d describes; its size, or -1 when the run was stopped.
static int32_t Clear(CallContext* ctx, WorkPoll& poll, uint8_t* dest, Var* d) {
  int32_t size = FieldSize(ctx, poll, d);
  return size >= 0 && ClearPolled(ctx, dest, size_t(size)) ? size : -1;
}

// Stores value into the field at dest that description describes (its size is known
// to fit). Returns the field's size, or -1 after a report or a stop.
static int32_t Put(CallContext* ctx, WorkPoll& poll, uint8_t* dest, Var* d, Var* value, bool bigEndian) {
  if (VarDataType(d) == VEK_STRUCT) {
    if (!VarIsDefined(nullptr, value) && VarDimension(value) == 0) return Clear(ctx, poll, dest, d);
    if (!CheckVar(ctx, value, CHECK_STRUCT)) return -1;
    MemberList* fields = VarMembers(ctx, d);
    MemberList* values = VarMembers(ctx, value);
    int32_t at = 0;
    for (Member* f = fields ? fields->First : nullptr; f; f = f->Next) {
      if (!poll.Step()) return -1;
      Var* member = IsPadding(f->Name) ? nullptr : MemberFind(ctx, values, f->Name, false, VEK_UNKNOWN, 0);
      int32_t n =
          member ? Put(ctx, poll, dest + at, f->Value, member, bigEndian) : Clear(ctx, poll, dest + at, f->Value);
      if (n < 0) return -1;
      at += n;
    }
    return at;
  }
  int32_t size = FieldSize(ctx, poll, d);
  if (size < 0) return -1;
  int32_t code = VarGetLong(d);
  if (code >= 0) {
    if (!CheckVar(ctx, value, CHECK_BYTE | 1)) return -1;
    int32_t count = 0;
    const uint8_t* bytes = VarSpan(ctx, value, &count);
    if (count < 0) count = 0;
    // The value may lie in the block being written (a BLOb put into itself): its bytes
    // are moved before the rest of the field is cleared.
    if (count > size) count = size;
    if (!bytes) count = 0;
    if (count > 0 && !MovePolled(ctx, dest, bytes, size_t(count))) return -1;
    if (count < size && !ClearPolled(ctx, dest + count, size_t(size - count))) return -1;
    return size;
  }
  if (!CheckVar(ctx, value, CHECK_NUMERIC)) return -1;
  if (code >= -8) {
    uint32_t v = uint32_t(VarGetLong(value));
    for (int32_t i = 0; i < size; i++) dest[i] = uint8_t(v >> (8 * i));
  } else if (code == DESC_FLOAT32) {
    float f = float(VarGetFloat(value));
    memcpy(dest, &f, 4);
  } else {
    double f = VarGetFloat(value);
    memcpy(dest, &f, 8);
  }
  // FLOAT80 keeps its double in the first eight bytes; the last two are not touched.
  if (bigEndian) Reverse(dest, code == DESC_FLOAT80 ? 8 : size);
  return size;
}

bool BlobPut(CallContext* ctx, uint8_t* dest, int32_t size, Var* description, Var* value, bool bigEndian) {
  (void)size;
  WorkPoll poll(ctx);
  return Put(ctx, poll, dest, description, value, bigEndian) >= 0;
}

static int32_t Get(CallContext* ctx, WorkPoll& poll, Var* result, const uint8_t* src, Var* d, bool bigEndian) {
  if (VarDataType(d) == VEK_STRUCT) {
    if (!VarSetTypeDim(ctx, result, VEK_STRUCT, 0)) return -1;
    MemberList* fields = VarMembers(ctx, d);
    MemberList* into = VarMembers(ctx, result);
    int32_t at = 0;
    for (Member* f = fields ? fields->First : nullptr; f; f = f->Next) {
      if (!poll.Step()) return -1;
      int32_t n;
      if (IsPadding(f->Name)) {
        n = FieldSize(ctx, poll, f->Value);
      } else {
        Var* member = MemberFind(ctx, into, f->Name, true, VEK_UNKNOWN, 0);
        if (!member) return -1;
        n = Get(ctx, poll, member, src + at, f->Value, bigEndian);
      }
      if (n < 0) return -1;
      at += n;
    }
    return at;
  }
  int32_t size = FieldSize(ctx, poll, d);
  if (size < 0) return -1;
  int32_t code = VarGetLong(d);
  if (code >= 0) {
    if (!VarSetTypeDim(ctx, result, VEK_BYTE, 1)) return -1;
    return VarPutDataPolled(ctx, result, src, 0, size) ? size : -1;
  }
  uint8_t bytes[10];
  int32_t numeric = code == DESC_FLOAT80 ? 8 : size;
  memcpy(bytes, src, size_t(numeric));
  if (bigEndian) Reverse(bytes, numeric);
  Var* scalar;
  if (code >= -8) {
    uint32_t v = 0;
    for (int32_t i = 0; i < size; i++) v |= uint32_t(bytes[i]) << (8 * i);
    bool isSigned = (code & 1) == 0;
    if (isSigned && size < 4 && (v >> (8 * size - 1)) & 1) v |= ~0u << (8 * size);
    scalar = code == DESC_UWORD8 ? VarCreateByte(ctx, uint8_t(v)) : VarCreateLong(ctx, int32_t(v));
  } else if (code == DESC_FLOAT32) {
    float f;
    memcpy(&f, bytes, 4);
    scalar = VarCreateFloat(ctx, double(f));
  } else {
    double f;
    memcpy(&f, bytes, 8);
    scalar = VarCreateFloat(ctx, f);
  }
  bool ok = VarAssign(ctx, result, scalar);
  VarRelease(scalar);
  return ok ? size : -1;
}

bool BlobGet(CallContext* ctx, Var* result, const uint8_t* src, Var* description, bool bigEndian) {
  WorkPoll poll(ctx);
  return Get(ctx, poll, result, src, description, bigEndian) >= 0;
}

bool BlobBigEndianMode(CallContext* ctx, bool* bigEndian) {
  *bigEndian = false;
  Var* mode = GlobalFind(ctx, "_BigEndianMode");
  return !mode || VarToBool(ctx, mode, bigEndian);
}

// ---------------------------------------------------------------- built-ins

// BLObSize(description) | BLObSize(blob [, size])
int BuiltinBLObSize(CallContext* ctx) {
  Var* first = GetParam(ctx, 0);
  if (!first) return 0;
  int argc = ParamCount(ctx);
  if (argc == 1 && VarDimension(first) == 0 && VarIsDefined(nullptr, first)) {
    int32_t size = 0;
    if (BlobDescriptionSize(ctx, first, &size)) ReturnLong(ctx, size);
    return 0;
  }
  bool wasDefined = VarIsDefined(nullptr, first);
  if (!VarSetTypeDim(ctx, first, VEK_BYTE, 1)) return 0;
  if (argc == 1 && !wasDefined) {
    ReturnLong(ctx, 0);
    return 0;
  }
  if (argc > 1) {
    Var* sizeArg = GetParamChecked(ctx, 1, CHECK_NUMERIC);
    if (!sizeArg) return 0;
    int32_t size = VarGetLong(sizeArg);
    if (size <= 0) {
      ReportMessage(ctx, E5100);
      return 0;
    }
    if (!VarPrepare(ctx, first, 0, size)) return 0;
    VarSetArraySpan(ctx, first, 0, size - 1);
  }
  int32_t min = 0;
  ReturnLong(ctx, VarArrayMax(ctx, first, &min) + 1);
  return 0;
}

// BLObPut(blob, value, description) | BLObPut(blob, offset, value, description)
int BuiltinBLObPut(CallContext* ctx) {
  int argc = ParamCount(ctx);
  Var* blob = GetParam(ctx, 0);
  if (!blob) return 0;
  bool wasDefined = VarIsDefined(nullptr, blob);
  if (wasDefined) {
    if (!CheckVar(ctx, blob, CHECK_BYTE | 1)) return 0;
  } else if (!VarSetTypeDim(ctx, blob, VEK_BYTE, 1)) {
    return 0;
  }
  int32_t min = 0, max = -1;
  bool empty = true;
  if (wasDefined) {
    max = VarArrayMax(ctx, blob, &min);
    empty = max < min;
  }
  int32_t offset = empty ? 0 : max + 1;
  if (argc == 4) {
    Var* o = GetParamChecked(ctx, 1, CHECK_NUMERIC);
    if (!o) return 0;
    offset = VarGetLong(o);
  }
  Var* value = GetParam(ctx, argc - 2);
  Var* description = GetParam(ctx, argc - 1);
  int32_t size = 0;
  if (!value || !description || !BlobDescriptionSize(ctx, description, &size)) return 0;
  int64_t last = int64_t(offset) + size - 1;
  if (last > INT32_MAX) {
    ReportMessage(ctx, E5117);
    return 0;
  }
  if (size > 0) {
    int32_t low = empty || offset < min ? offset : min;
    int32_t high = empty || last > max ? int32_t(last) : max;
    // Made present with the poll first: a BLOb of gigabytes stops on a break.
    if (!VarPrepare(ctx, blob, low, int32_t(int64_t(high) - low + 1))) return 0;
    VarSetArraySpan(ctx, blob, low, high);
    bool bigEndian;
    if (!BlobBigEndianMode(ctx, &bigEndian)) return 0;
    uint8_t* at = VarAddress(ctx, blob, offset);
    if (!at || !BlobPut(ctx, at, size, description, value, bigEndian)) return 0;
  }
  ReturnLong(ctx, int32_t(last + 1));
  return 0;
}

// BLObGet(blob, offset, description)
int BuiltinBLObGet(CallContext* ctx) {
  Var* blob = GetParamChecked(ctx, 0, CHECK_BYTE | 1);
  Var* o = blob ? GetParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  Var* description = o ? GetParam(ctx, 2) : nullptr;
  int32_t size = 0;
  if (!description || !BlobDescriptionSize(ctx, description, &size)) return 0;
  int32_t offset = VarGetLong(o);
  int32_t min = 0;
  int32_t max = VarArrayMax(ctx, blob, &min);
  if (offset < min || int64_t(offset) + size - 1 > max) {
    ReportMessage(ctx, E5117);
    return 0;
  }
  bool bigEndian;
  if (!BlobBigEndianMode(ctx, &bigEndian)) return 0;
  const uint8_t* at = size > 0 ? VarAddress(ctx, blob, offset) : nullptr;
  static const uint8_t none[1] = {0};
  Var* result = VarCreate(ctx, VEK_UNKNOWN, 0);
  if (BlobGet(ctx, result, at ? at : none, description, bigEndian)) {
    ReturnVar(ctx, result, RETURN_NEW);
  } else {
    VarRelease(result);
  }
  return 0;
}
