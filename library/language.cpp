// language.cpp - the language and data group: what a variable is, its shape, and the
// conversion of scalars between the numeric types.
//
// These built-ins are thin wrappers over the value model: each checks its arguments,
// calls one or two Var operations and returns. The group also owns the predefined names
// of the language (type codes, data-description codes, attribute bits, interpretation
// flags, the version) and gives every context that owns its library list a fresh
// _BigEndianMode global.
#include <cstdio>

#include "engine/engine.h"
#include "engine/profile.h"
#include "library/library.h"

static int Defined(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (!v) return 0;
  ReturnLong(ctx, VarDataType(v) != VEK_UNKNOWN);
  return 0;
}

static const BuiltinEntry LanguageTable[] = {
    {"defined", Defined, 1, 1, 1},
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
  static const char* const descriptions[] = {"UWORD8",  "SWORD8",  "UWORD16", "SWORD16",
                                             "UWORD24", "SWORD24", "UWORD32", "SWORD32",
                                             "FLOAT32", "FLOAT64", "FLOAT80"};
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
