// remote.h - the language group's built-ins that reach the security guard and the code
// image: InSecurity, RemoteVekCompile and RemoteVekExecute.
#pragma once

struct CallContext;

int BuiltinInSecurity(CallContext* ctx);
int BuiltinRemoteVekCompile(CallContext* ctx);
int BuiltinRemoteVekExecute(CallContext* ctx);
