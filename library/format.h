// format.h - the format engine behind the printf and scanf families, and the VaList.
//
// Vek values carry their own types, so a format cannot go to the C library as written:
// the engine walks it once, checks each conversion against the value that feeds it (or
// is filled by it), converts the value to the machine type the conversion expects and
// lets the C library do the character work, one conversion at a time. Values come from
// a FormatSource: the call's own arguments, or a VaList made by va_start. Scanning runs
// over a ScanInput (a stream or a text) and writes the fields back into the targets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct CallContext;
struct Var;

// Text produced by a format job. Its buffer is released by the destructor, so every
// path out of a job gives it back. With a Stream the text goes there in pieces as it
// is produced, so a huge width or precision never stands whole in memory; either way
// the job polls between pieces. A short text stays in the record itself.
struct FormatText {
  enum { INLINE = 128 };
  // A text starts in the inline room, empty; a longer one moves to a block of its own.
  char* Data = Inline;
  size_t Length = 0;
  size_t Capacity = INLINE;
  bool Failed = false;         // the C library refused a conversion (a width beyond its range)
  FILE* Stream = nullptr;      // set: pieces are written here
  size_t Written = 0;          // bytes already written to Stream
  bool WriteFailed = false;    // a piece was written short
  CallContext* Ctx = nullptr;  // polled between pieces (null: never)
  FormatText() { Inline[0] = 0; }
  FormatText(const FormatText&) = delete;
  FormatText& operator=(const FormatText&) = delete;
  ~FormatText();
  // Room for extra bytes and a terminator after Length.
  char* Reserve(size_t extra) { return Length + extra < Capacity ? Data + Length : Grow(extra); }
  // Bytes that fit the room there is go in at once; only growing leaves the header.
  void Append(const char* bytes, size_t count) {
    if (Length + count < Capacity) {
      memcpy(Data + Length, bytes, count);
      Length += count;
      Data[Length] = 0;
      return;
    }
    AppendGrowing(bytes, count);
  }
  char* Grow(size_t extra);
  void AppendGrowing(const char* bytes, size_t count);
  bool AppendPieces(const char* bytes, size_t count);  // Append with Spill between pieces
  bool Repeat(char c, size_t count);                   // false when the run was stopped meanwhile
  bool Spill();                                        // writes a full piece to Stream; false when stopped
  size_t Total() const { return Written + Length; }

 private:
  char Inline[INLINE];  // a short text needs no block of its own
};

// Where a job takes its values: direct arguments from Next on, or the variable
// arguments of a running script function named by a VaList.
struct FormatSource {
  CallContext* Ctx;   // the built-in's own context
  int Next;           // direct: index of the next argument
  CallContext* List;  // VaList: the function whose arguments are walked; null: direct
  uint32_t Index;     // VaList: index of the next variable argument in List
};
void FormatSourceDirect(FormatSource* source, CallContext* ctx, int firstArg);
// Accepts list as a VaList (reports 5108 when it is none, or names a function that has
// returned).
bool FormatSourceList(FormatSource* source, CallContext* ctx, Var* list);
// The next value, checked with check (0: any); null after a report (1404, 5002, 5109).
Var* FormatTake(FormatSource* source, int check);

// Produces the text of format (length bytes) into out; false after a report.
bool FormatOutput(FormatSource* source, const uint8_t* format, size_t length, FormatText* out);

// Characters a scan reads: a C stream, or a text in memory.
struct ScanInput {
  FILE* File;  // null: Text
  const uint8_t* Text;
  size_t Length;
  size_t Position;
};
// Scans input by format and writes the assigned fields back; *result is the number of
// fields assigned or EOF (-1). False after a report.
bool FormatScan(FormatSource* source, const uint8_t* format, size_t length, ScanInput* input, int32_t* result);

// The format argument of a built-in (check code 0x50), with its length up to the first
// zero byte; null after a report.
const uint8_t* FormatArgument(CallContext* ctx, int i, size_t* length);

// VaList: the first bytes of a byte array name the calling script function and the
// index of its first variable argument. VaListRead gives false when var does not have
// that shape or names a function that is no longer running (nothing is reported).
bool VaListRead(CallContext* ctx, Var* var, CallContext** function, uint32_t* index);
void VaListWrite(CallContext* ctx, Var* var, CallContext* function, uint32_t index);
// The argument index + k of function, or null after reporting 5109.
Var* VaListArgument(CallContext* ctx, CallContext* function, uint32_t index, int32_t k);
