// files.h - the file-name and directory built-ins of the language group.
//
// SplitFileName splits a DOS path into directory, name and extension; FullPath makes
// a host path absolute; Directory lists directory entries as structures. Their rows
// are in the language group's table (language.cpp).
#pragma once

struct CallContext;

int BuiltinSplitFileName(CallContext* ctx);
int BuiltinFullPath(CallContext* ctx);
int BuiltinDirectory(CallContext* ctx);
