// remote.cpp - InSecurity, RemoteVekCompile and RemoteVekExecute.
//
// InSecurity tells the security file's init hook a value before a call and 0 after it.
// The two remote built-ins turn source into a tokenized code image held in a byte array
// and define the functions of such an image in the calling program (engine/image.h).
#include "library/remote.h"

#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/image.h"
#include "engine/security.h"
#include "library/interpret.h"

int BuiltinInSecurity(CallContext* ctx) {
  Var* value = GetParam(ctx, 0);
  if (!value) return 0;
  if (!SecurityInSecurity(ctx, value)) {
    ReportMessage(ctx, E8002);
    return 0;
  }
  // A refusal by the init hook stands: the function is not called under it.
  if (ctx->State != RUN_OK) return 0;
  CallNamedFunction(ctx, 1);
  Var* zero = VarCreateLong(ctx, 0);
  SecurityInSecurity(ctx, zero);
  VarRelease(zero);
  return 0;
}

int BuiltinRemoteVekCompile(CallContext* ctx) {
  char* text = GetParamText(ctx, 0);
  Var* flag = text ? GetParam(ctx, 1) : nullptr;
  bool isFile = false;
  if (!flag || !VarToBool(ctx, flag, &isFile)) {
    MemFree(text);
    return 0;
  }
  size_t size = 0;
  uint8_t* image = ImageCompile(ctx, text, isFile, &size);
  MemFree(text);
  if (!image) {
    if (ctx->State == RUN_OK) ReturnLong(ctx, 0);
    return 0;
  }
  if (size > size_t(INT32_MAX)) OutOfMemory();
  Var* result = VarCreate(ctx, VEK_BYTE, 1);
  VarPutData(ctx, result, image, 0, int32_t(size));
  MemFree(image);
  ReturnVar(ctx, result, RETURN_NEW);
  return 0;
}

int BuiltinRemoteVekExecute(CallContext* ctx) {
  Var* image = GetParamChecked(ctx, 0, CHECK_BYTE | 1);
  if (!image) return 0;
  int32_t count = 0;
  const uint8_t* bytes = VarSpan(ctx, image, &count);
  uint32_t used = uint32_t(count);
  if (ParamCount(ctx) > 1) {
    Var* limit = GetParamChecked(ctx, 1, CHECK_NUMERIC);
    if (!limit) return 0;
    uint32_t wanted = uint32_t(VarGetLong(limit));
    if (wanted < used) used = wanted;
  }
  // The loader makes globals and literals while it reads; it reads from a copy so that
  // nothing it makes can move the bytes under it.
  uint8_t* copy = static_cast<uint8_t*>(MemAlloc(used ? used : 1));
  if (used) memcpy(copy, bytes, used);
  ImageLoad(ctx, copy, used);
  MemFree(copy);
  return 0;
}
