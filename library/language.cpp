// language.cpp - the language and data group: what a variable is, its shape, and the
// conversion of scalars between the numeric types.
//
// These built-ins are thin wrappers over the value model: each checks its arguments,
// calls one or two Var operations and returns. The group also owns the predefined names
// of the language (type codes, data-description codes, attribute bits, interpretation
// flags, the version) and gives every context that owns its library list a fresh
// _BigEndianMode global.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/profile.h"
#include "library/blob.h"
#include "library/files.h"
#include "library/interpret.h"
#include "library/library.h"
#include "library/machine.h"
#include "library/process.h"
#include "library/remote.h"

static int Byte(CallContext* ctx) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (v) ReturnVar(ctx, VarCreateByte(ctx, VarGetByte(v)), RETURN_NEW);
  return 0;
}

static int Integer(CallContext* ctx) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (v) ReturnLong(ctx, VarGetLong(v));
  return 0;
}

static int Float(CallContext* ctx) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (v) ReturnFloat(ctx, VarGetFloat(v));
  return 0;
}

static int Defined(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (v) ReturnLong(ctx, VarDataType(v) != VEK_UNKNOWN);
  return 0;
}

// An element keeps its place in its array; an undefined variable is left alone.
static int Undefine(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (v && VarDataType(v) != VEK_UNKNOWN) VarUndefine(ctx, v);
  return 0;
}

static int DataType(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (v) ReturnLong(ctx, VarDataType(v));
  return 0;
}

static int DataDimension(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (v) ReturnLong(ctx, VarDimension(v));
  return 0;
}

// A numeric scalar receives the lowest index in its own type; anything else becomes an
// integer first.
static int GetArraySpan(CallContext* ctx) {
  Var* array = GetParamChecked(ctx, 0, CHECK_ARRAY);
  if (!array) return 0;
  int32_t min = 0;
  int32_t max = VarArrayMax(ctx, array, &min);
  if (ParamCount(ctx) > 1) {
    Var* low = GetParam(ctx, 1);
    if (!low) return 0;
    if (!(VarIsNumeric(low) && VarDimension(low) == 0) && !VarSetTypeDim(ctx, low, VEK_INT, 0)) return 0;
    VarPutLong(low, min);
  }
  ReturnLong(ctx, max);
  return 0;
}

static int SetArraySpan(CallContext* ctx) {
  Var* array = GetParamChecked(ctx, 0, CHECK_ARRAY);
  if (!array) return 0;
  int last = ParamCount(ctx) - 1;
  int32_t min = 0;
  if (last == 2) {
    Var* low = GetParamChecked(ctx, 1, CHECK_NUMERIC);
    if (!low) return 0;
    min = VarGetLong(low);
  }
  Var* high = GetParamChecked(ctx, last, CHECK_NUMERIC);
  if (!high) return 0;
  int32_t max = VarGetLong(high);
  if (max < 0) {
    ReportMessage(ctx, E5100);
    return 0;
  }
  if (min > 0) {
    ReportMessage(ctx, E5101);
    return 0;
  }
  // Indices are 32-bit: a span with more elements than that cannot be held.
  if (int64_t(max) - min + 1 > INT32_MAX) OutOfMemory();
  // Made present with the poll first: a span of gigabytes stops on a break.
  if (!VarPrepare(ctx, array, min, int32_t(int64_t(max) - min + 1))) return 0;
  VarSetArraySpan(ctx, array, min, max);
  return 0;
}

// The names go into a two-dimensional byte array, one string per element, and the
// element after the last name is a NULL array that ends the list.
static int GetStructureMembers(CallContext* ctx) {
  Var* s = GetParam(ctx, 0);
  if (!s) return 0;
  bool all = false, readable = true;
  if (ParamCount(ctx) > 1) {
    Var* flag = GetParam(ctx, 1);
    readable = flag && VarToBool(ctx, flag, &all);
  }
  Var* list = NameListCreate(ctx);
  int32_t count = 0;
  if (readable && VarDataType(s) == VEK_STRUCT && VarDimension(s) == 0) {
    MemberList* members = VarMembers(ctx, s);
    for (Member* m = members ? members->First : nullptr; m; m = m->Next) {
      if (all || VarDataType(m->Value) != VEK_UNKNOWN) NameListAdd(ctx, list, &count, m->Name, strlen(m->Name));
    }
  }
  NameListEnd(ctx, list, count);
  return 0;
}

// The member itself is the result, so assigning to the call assigns to the member.
static int StructureMember(CallContext* ctx) {
  Var* s = GetParam(ctx, 0);
  if (!s) return 0;
  if (VarDataType(s) == VEK_UNKNOWN && VarDimension(s) == 0 && !VarSetTypeDim(ctx, s, VEK_STRUCT, 0)) return 0;
  if (!GetParamChecked(ctx, 0, CHECK_STRUCT)) return 0;
  char* name = GetParamText(ctx, 1);
  if (!name) return 0;
  Var* member = MemberFind(ctx, VarMembers(ctx, s), name, true, VEK_UNKNOWN, 0);
  MemFree(name);
  if (member) ReturnVar(ctx, member, RETURN_REFERENCE);
  return 0;
}

static int DeleteStructureMember(CallContext* ctx) {
  Var* s = GetParamChecked(ctx, 0, CHECK_STRUCT);
  Var* which = s ? GetParam(ctx, 1) : nullptr;
  if (!which) return 0;
  if (VarIsNull(ctx, which)) {
    MemberDelete(ctx, VarMembers(ctx, s), nullptr);
    return 0;
  }
  char* name = GetParamText(ctx, 1);
  if (!name) return 0;
  MemberDelete(ctx, VarMembers(ctx, s), name);
  MemFree(name);
  return 0;
}

// Rows keep the group's order; the other language built-ins (peek, BLObGet, function,
// Interpret, Directory, ...) take their places among these as they are written.
static const BuiltinEntry LanguageTable[] = {
    {"peek", BuiltinPeek, 1, 2, 0},
    {"pointer", BuiltinPointer, 1, 1, 1},
    {"poke", BuiltinPoke, 2, 3, 0},
    {"ScreenClear", BuiltinScreenClear, 0, 0, 1},
    {"ScreenCursor", BuiltinScreenCursor, 0, 2, 1},
    {"ScreenSize", BuiltinScreenSize, 0, 0, 1},
    {"BLObGet", BuiltinBLObGet, 3, 3, 1},
    {"BLObPut", BuiltinBLObPut, 3, 4, 1},
    {"BLObSize", BuiltinBLObSize, 1, 2, 1},
    {"byte", Byte, 1, 1, 1},
    {"DataDimension", DataDimension, 1, 1, 1},
    {"DataType", DataType, 1, 1, 1},
    {"defined", Defined, 1, 1, 1},
    {"GetStructureMembers", GetStructureMembers, 1, 2, 1},
    {"StructureMember", StructureMember, 2, 2, 1},
    {"DeleteStructureMember", DeleteStructureMember, 2, 2, 1},
    {"float", Float, 1, 1, 1},
    {"function", BuiltinFunction, 1, -1, 1},
    {"GetArraySpan", GetArraySpan, 1, 2, 1},
    {"integer", Integer, 1, 1, 1},
    {"SetArraySpan", SetArraySpan, 2, 3, 1},
    {"undefine", Undefine, 1, 1, 1},
    {"suspend", BuiltinSuspend, 1, 1, 1},
    {"Interpret", BuiltinInterpret, 1, 3, 1},
    {"spawn", BuiltinSpawn, 2, -1, 0},
    {"InSecurity", BuiltinInSecurity, 2, -1, 0},
    {"Directory", BuiltinDirectory, 0, 4, 0},
    {"FullPath", BuiltinFullPath, 1, 1, 0},
    {"SplitFileName", BuiltinSplitFileName, 1, 1, 0},
    {"RemoteVekCompile", BuiltinRemoteVekCompile, 2, 2, 1},
    {"RemoteVekExecute", BuiltinRemoteVekExecute, 1, 2, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// Runs at registration and for every context with a library list of its own, so code
// interpreted without inheriting starts with the byte order reset.
static void* LanguageInit(CallContext* ctx, void* parentData) {
  (void)parentData;
  Var* mode = GlobalCreate(ctx, "_BigEndianMode");
  if (mode && VarSetTypeDim(ctx, mode, VEK_INT, 0)) VarPutLong(mode, 0);
  return nullptr;
}

static void DefineNames(CallContext* ctx) {
  static const char* const descriptions[] = {"UWORD8",  "SWORD8",  "UWORD16", "SWORD16", "UWORD24", "SWORD24",
                                             "UWORD32", "SWORD32", "FLOAT32", "FLOAT64", "FLOAT80"};
  for (int i = 0; i < 11; i++) DefineLong(ctx, descriptions[i], -(i + 1));
  static const char* const types[] = {"VEK_UNKNOWN", "VEK_STRUCT", "VEK_BYTE", "VEK_INT", "VEK_FLOAT"};
  for (int i = 0; i < 5; i++) DefineLong(ctx, types[i], i);
  DefineLong(ctx, "BIG_ENDIAN", 0);
  DefineLong(ctx, "FATTR_RDONLY", 1);
  DefineLong(ctx, "FATTR_HIDDEN", 2);
  DefineLong(ctx, "FATTR_SYSTEM", 4);
  DefineLong(ctx, "FATTR_SUBDIR", 16);
  DefineLong(ctx, "FATTR_ARCHIVE", 32);
  DefineLong(ctx, "FATTR_NORMAL", 0);
  DefineLong(ctx, "INTERP_FILE", INTERP_FILE);
  DefineLong(ctx, "INTERP_TEXT", INTERP_TEXT);
  DefineLong(ctx, "INTERP_LOAD", INTERP_LOAD);
  DefineLong(ctx, "INTERP_NOINHERIT_LOCAL", INTERP_NOINHERIT_LOCAL);
  DefineLong(ctx, "INTERP_NOINHERIT_GLOBAL", INTERP_NOINHERIT_GLOBAL);
  DefineLong(ctx, "VERSION_MAJOR", VERSION_MAJOR_NUMBER);
  DefineLong(ctx, "VERSION_MINOR", VERSION_MINOR_NUMBER);
  char version[64];
  snprintf(version, sizeof version, "\"%s\"", VERSION_TEXT);
  DefineString(ctx, "VERSION_STRING", version);
  DefineLong(ctx, "P_WAIT", 0);
  if (PROFILE_DOS16) {
    DefineLong(ctx, "P_SWAP", 4);
    DefineLong(ctx, "P_OVERLAY", 2);
  }
}

void RegisterLanguageGroup(CallContext* ctx) {
  DefineNames(ctx);
  AddLibrary(ctx, LanguageTable, LanguageInit, nullptr);
}
