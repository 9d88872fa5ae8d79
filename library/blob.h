// blob.h - data descriptions: binary layouts described by ordinary script values.
//
// A description is a byte count (n >= 0), one of the machine codes UWORD8 .. FLOAT80
// (-1 .. -11), or a structure whose members describe the fields in order (members
// whose names begin with "_" are padding). Put packs a value into such a layout, get
// unpacks it; the BLOb built-ins of the language group apply them to byte arrays and
// fread/fwrite of the stdio group to streams. The byte order of numeric fields follows
// the script's global _BigEndianMode at every conversion.
#pragma once
#include <cstdint>

struct CallContext;
struct Var;

// The size of a description; false after reporting 5116.
bool BlobDescriptionSize(CallContext* ctx, Var* description, int32_t* size);
// True when description is a plain byte count (a numeric scalar n >= 0).
bool BlobIsByteCount(Var* description);
// Packs value into the size bytes at dest (size from BlobDescriptionSize).
bool BlobPut(CallContext* ctx, uint8_t* dest, int32_t size, Var* description, Var* value, bool bigEndian);
// Unpacks the bytes at src into result.
bool BlobGet(CallContext* ctx, Var* result, const uint8_t* src, Var* description, bool bigEndian);
// _BigEndianMode as a truth value into *bigEndian (little-endian when the script has no
// such global); false after a report (an undefined one cannot be read).
bool BlobBigEndianMode(CallContext* ctx, bool* bigEndian);

// Handlers of the language group's rows.
int BuiltinBLObGet(CallContext* ctx);
int BuiltinBLObPut(CallContext* ctx);
int BuiltinBLObSize(CallContext* ctx);
