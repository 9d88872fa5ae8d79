// image.h - tokenized code images: functions written as a flat byte stream of their
// name-bound code cards, and read back into a function table without the source.
//
// An image is a sequence of function records (little-endian): the marker 0xFF, the
// name, the number of parameter and local names, one entry per significant code card
// (its type, then a name, a value, a local index or the distance back to the opening
// bracket), and a 0 type that ends the record. Values are scalars, byte strings, byte
// arrays, or references to globals by name, which bind to the loading program's
// globals. Images carry cards whatever form the executor runs them in.
#pragma once
#include <cstddef>
#include <cstdint>

struct CallContext;

// Record marker and value kinds of the image.
enum : uint8_t {
  IMAGE_MARKER = 0xFF,
  IMAGE_STRING = 0xFC,  // byte string, loaded as a string literal
  IMAGE_BYTES = 0xFD,   // byte array
  IMAGE_GLOBAL = 0xFE,  // reference to a global variable by name
};

// Tokenizes source (a file name when isFile) into ctx's function table and writes an
// image of every script function of that table. Null when tokenizing fails or a card
// cannot be written; the buffer is MemAlloc'd, its length in *size.
uint8_t* ImageCompile(CallContext* ctx, const char* source, bool isFile, size_t* size);

// Reads size bytes of image and defines its functions in ctx's function table. False,
// with nothing defined, when the bytes do not form an image.
bool ImageRead(CallContext* ctx, const uint8_t* bytes, size_t size);

// ImageRead for scripts: an image that does not follow the format ends the process
// with exit code 1 after the streams are flushed.
void ImageLoad(CallContext* ctx, const uint8_t* bytes, size_t size);
