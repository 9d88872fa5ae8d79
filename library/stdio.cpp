// stdio.cpp - the stdio and directories group: formatted I/O, streams, files and the
// four directory calls.
//
// The printf and scanf families hand their format to the format engine (format.h);
// stream arguments are StreamHandles resolved by stream.h against the registry of the
// current context; fread and fwrite pack and unpack through the data descriptions of
// blob.h. Failures of the file system are not run errors: they show in the results
// and in the C library's error number.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "library/blob.h"
#include "library/format.h"
#include "library/library.h"
#include "library/stream.h"
#include "platform/platform.h"
#include "platform/stream_platform.h"

// ---------------------------------------------------------------- arguments

// A string argument (check code 0x50) as a zero-terminated copy, so that nothing the
// call does afterwards to the script's values can move it.
static bool TakeString(CallContext* ctx, int i, FormatText* copy) {
  size_t length = 0;
  const uint8_t* bytes = FormatArgument(ctx, i, &length);
  // Here and in TakeLong below, false means the built-in gives up at once: the callers return
  // without setting a result.
  if (!bytes) return false;
  copy->Ctx = ctx;  // a text of gigabytes is copied with the poll
  copy->Reserve(length);
  return copy->AppendPieces(reinterpret_cast<const char*>(bytes), length);
}

// fputs and puts of a text longer than a piece: all but the last piece go out with the
// poll between, the last through put itself, whose result counts the whole as the C
// library counts it (what went before added to a count of bytes). -1: stopped.
static int PutPieces(CallContext* ctx, const FormatText& text, FILE* file, int (*put)(const char*, FILE*)) {
  constexpr size_t piece = POLL_WORK;
  size_t done = 0;
  // The strict comparison leaves a non-empty last piece whenever an earlier one went out. A text
  // of exactly two pieces sends one through fwrite and one through put; an empty text skips the
  // loop, so puts still gets to write its newline.
  while (text.Length - done > piece) {
    size_t moved = fwrite(text.Data + done, 1, piece, file);
    // What a short write did move is noted too, before the shortfall ends the call with EOF.
    StreamNoteOutput(file, text.Data + done, moved);
    done += moved;
    if (moved < piece) return EOF;
    if (!EnginePoll(ctx)) return -1;
  }
  int r = put(text.Data + done, file);
  StreamNoteOutput(file, text.Data + done, text.Length - done);
  // A result of 1 or less is taken as a plain success or failure and passed on. A count from puts
  // is at least 2 here, since the last piece has at least one byte and the newline follows. The
  // sum is held at INT32_MAX so that it cannot turn negative.
  if (r > 1 && done) r = int(done + size_t(r) > INT32_MAX ? INT32_MAX : done + size_t(r));
  return r;
}

// Gives puts the signature PutPieces expects. The stream is ignored, so the caller has to pass
// stdout for the earlier pieces to land in the same place.
static int PutLine(const char* text, FILE*) { return puts(text); }

static bool TakeLong(CallContext* ctx, int i, int32_t* value) {
  Var* v = GetParamChecked(ctx, i, CHECK_NUMERIC);
  if (!v) return false;
  *value = VarGetLong(v);
  return true;
}

// Serves as the default stream for calls that take none, built without a registry lookup, which is
// why Owner and Entry stay null. Any value other than 0 and 1 gives stderr.
static StreamRef StandardRef(int which) {
  StreamRef ref;
  ref.File = which == 0 ? stdin : which == 1 ? stdout : stderr;
  ref.Standard = which;
  ref.Owner = nullptr;
  ref.Entry = nullptr;
  return ref;
}

static void ReturnString(CallContext* ctx, const char* text, size_t length) {
  ReturnVar(ctx, VarCreateString(ctx, text, length), RETURN_NEW);
}

// ---------------------------------------------------------------- printf family

// The pieces of a long text have already gone to the stream; the rest goes now.
static void WriteFormatted(CallContext* ctx, const StreamRef& ref, const FormatText& text) {
  // After a failed formatting the remaining text is held back, yet the stream is still flushed
  // below, because earlier pieces may already be in it.
  size_t written = text.Length && !text.Failed ? fwrite(text.Data, 1, text.Length, ref.File) : 0;
  StreamNoteOutput(ref.File, text.Data, written);
  StreamFlushStandard(ref);
  // The result is -1 if the formatting, an earlier piece or this last write failed. On success it
  // is Total and not Length, as Length covers just the text still held here.
  bool whole = !text.Failed && !text.WriteFailed && written == text.Length;
  ReturnLong(ctx, whole ? int32_t(text.Total()) : -1);
}

// The plain string at argument i with its length up to its zero, when it lies in a
// storage of its own that no later argument reaches; null for any other. Formatting only
// reads the arguments, and what reading one can grow (a view or an element resolved) is
// only the storage it lies in, so such a format stays where it is for the whole job and
// needs no copy.
static const uint8_t* FormatAlone(CallContext* ctx, int i, size_t* length) {
  int32_t count;
  Var* v = ParamAt(ctx, i);
  const uint8_t* bytes = v ? VarPlainString(v, &count) : nullptr;
  if (!bytes) return nullptr;
  // With printf(s, s) both arguments share one storage, so the format is refused here and gets
  // copied. Arguments before i are not compared: the text of sprintf reaches its destination at
  // argument 0 after the formatting has ended.
  for (int j = i + 1, n = ParamCount(ctx); j < n; j++)
    if (ParamAt(ctx, j)->Mem == v->Mem) return nullptr;
  *length = strlen(reinterpret_cast<const char*>(bytes));  // the text ends within its bytes
  return bytes;
}

// Formats the format at argument formatAt with values from the arguments after it, or
// from the VaList at argument formatAt + 1 (whose values may lie anywhere, so the format
// is copied first).
[[gnu::noinline]] static bool FormatCopied(CallContext* ctx, int formatAt, bool fromList, FormatText* text) {
  // The copy has to outlive FormatOutput, which reads the format from it while it fetches the
  // values.
  FormatText copy;
  if (!TakeString(ctx, formatAt, &copy)) return false;
  FormatSource source;
  if (fromList) {
    Var* list = GetParam(ctx, formatAt + 1);
    if (!list || !FormatSourceList(&source, ctx, list)) return false;
  } else {
    FormatSourceDirect(&source, ctx, formatAt + 1);
  }
  return FormatOutput(&source, reinterpret_cast<const uint8_t*>(copy.Data), copy.Length, text);
}

// Tries the format in place first and falls back to FormatCopied, which also deals with an
// argument that is no usable string. False means that no result may be set from the text.
static bool Format(CallContext* ctx, int formatAt, bool fromList, FormatText* text) {
  size_t length = 0;
  const uint8_t* format = fromList ? nullptr : FormatAlone(ctx, formatAt, &length);
  if (!format) return FormatCopied(ctx, formatAt, fromList, text);
  FormatSource source;
  FormatSourceDirect(&source, ctx, formatAt + 1);
  return FormatOutput(&source, format, length, text);
}

// With streamAt -1 the output goes to stdout and streamAt + 1 makes argument 0 the format; with
// streamAt 0 the stream comes first and the format is argument 1.
static void PrintTo(CallContext* ctx, int streamAt, bool fromList) {
  StreamRef ref = StandardRef(1);
  if (streamAt >= 0 && !StreamArgument(ctx, streamAt, &ref)) return;
  FormatText text;
  // Setting the stream lets a long text leave in pieces while it is being formatted. The sprintf
  // and rsprintf families leave it unset and keep the whole text in memory.
  text.Stream = ref.File;
  text.Ctx = ctx;
  bool formatted = Format(ctx, streamAt + 1, fromList, &text);
  // When formatting breaks off, no result is set, but pieces that already went out are still
  // flushed so that they show.
  if (formatted)
    WriteFormatted(ctx, ref, text);
  else if (text.Written)
    StreamFlushStandard(ref);
}

// The built-ins in this table return 0 on success and failure alike; what the script sees is set
// through ReturnLong or ReturnVar.
static int Printf(CallContext* ctx) {
  PrintTo(ctx, -1, false);
  return 0;
}
static int Vprintf(CallContext* ctx) {
  PrintTo(ctx, -1, true);
  return 0;
}
static int Fprintf(CallContext* ctx) {
  PrintTo(ctx, 0, false);
  return 0;
}
static int Vfprintf(CallContext* ctx) {
  PrintTo(ctx, 0, true);
  return 0;
}

// The destination is made a byte array before the formatting, but its data is put in afterwards,
// so the values may be read from the destination itself when it is a plain string already.
static void PrintToArray(CallContext* ctx, bool fromList) {
  // A destination that is a plain string already (the buffer of a loop) has its type,
  // dimension and mark.
  int32_t count;
  Var* dest = GetParam(ctx, 0);
  if (!dest || (!VarPlainString(dest, &count) && !VarSetTypeDim(ctx, dest, VEK_BYTE, 1))) return;
  FormatText text;
  text.Ctx = ctx;
  if (!Format(ctx, 1, fromList, &text)) return;
  // A failed text gives -1 and puts no data into the destination.
  if (text.Failed) {
    ReturnLong(ctx, -1);
    return;
  }
  // A destination that was converted above still lacks the string mark; one that was a plain
  // string keeps the mark it has.
  if (!VarPlainString(dest, &count)) VarMarkString(dest);
  // The terminating zero is stored but not counted: for "abc" four bytes go in from index 0 and
  // the result is 3.
  VarPutData(ctx, dest, text.Data, 0, int32_t(text.Length + 1));
  ReturnLong(ctx, int32_t(text.Length));
}

static int Sprintf(CallContext* ctx) {
  PrintToArray(ctx, false);
  return 0;
}
static int Vsprintf(CallContext* ctx) {
  PrintToArray(ctx, true);
  return 0;
}

static void PrintToString(CallContext* ctx, bool fromList) {
  FormatText text;
  text.Ctx = ctx;
  if (!Format(ctx, 0, fromList, &text)) return;
  // There is no room for an error number in a string result, so a failed text comes back as the
  // empty string.
  ReturnString(ctx, text.Failed ? "" : text.Data, text.Failed ? 0 : text.Length);
}

static int Rsprintf(CallContext* ctx) {
  PrintToString(ctx, false);
  return 0;
}
static int Rvsprintf(CallContext* ctx) {
  PrintToString(ctx, true);
  return 0;
}

// ---------------------------------------------------------------- scanf family

// inputAt: the stream (fromText false) or text argument, -1 for standard input.
static void Scan(CallContext* ctx, int inputAt, bool fromText, bool fromList) {
  // Standard input is the default source. For a text source File is set to null and Text points
  // into the local copy, which therefore has to live until the scan is over.
  ScanInput input = {stdin, nullptr, 0, 0};
  FormatText text;
  if (inputAt >= 0) {
    if (fromText) {
      if (!TakeString(ctx, inputAt, &text)) return;
      input.File = nullptr;
      input.Text = reinterpret_cast<const uint8_t*>(text.Data);
      input.Length = text.Length;
    } else {
      StreamRef ref;
      if (!StreamArgument(ctx, inputAt, &ref)) return;
      input.File = ref.File;
    }
  }
  FormatText format;
  // The format is copied in each case, unlike in the printf family, because a scan stores into
  // script variables and one of them may hold the format. With inputAt -1 it is argument 0,
  // otherwise the argument after the input.
  if (!TakeString(ctx, inputAt + 1, &format)) return;
  FormatSource source;
  if (fromList) {
    Var* list = GetParam(ctx, inputAt + 2);
    if (!list || !FormatSourceList(&source, ctx, list)) return;
  } else {
    FormatSourceDirect(&source, ctx, inputAt + 2);
  }
  int32_t result = 0;
  // False leaves the script without a result; a scan that ran to its end reports through result.
  if (FormatScan(&source, reinterpret_cast<const uint8_t*>(format.Data), format.Length, &input, &result))
    ReturnLong(ctx, result);
}

static int Scanf(CallContext* ctx) {
  Scan(ctx, -1, false, false);
  return 0;
}
static int Vscanf(CallContext* ctx) {
  Scan(ctx, -1, false, true);
  return 0;
}
static int Fscanf(CallContext* ctx) {
  Scan(ctx, 0, false, false);
  return 0;
}
static int Vfscanf(CallContext* ctx) {
  Scan(ctx, 0, false, true);
  return 0;
}
static int Sscanf(CallContext* ctx) {
  Scan(ctx, 0, true, false);
  return 0;
}
static int Vsscanf(CallContext* ctx) {
  Scan(ctx, 0, true, true);
  return 0;
}

// ---------------------------------------------------------------- opening and closing

static int Fopen(CallContext* ctx) {
  FormatText path, mode;
  if (!TakeString(ctx, 0, &path) || !TakeString(ctx, 1, &mode)) return 0;
  char prepared[64];
  StreamPrepareMode(mode.Data, prepared, sizeof prepared);
  // An empty path is not passed to the platform and counts as a failed open, which the script sees
  // as handle 0.
  FILE* file = path.Length ? StreamPlatformOpen(path.Data, prepared) : nullptr;
  if (!file) {
    ReturnLong(ctx, 0);
    return 0;
  }
  int32_t handle = StreamRegister(ctx, file);
  // The question goes to the mode as the script wrote it, not to the prepared one, and is asked
  // just for a stream that was registered.
  if (handle && StreamIsTextAppend(mode.Data)) StreamPlatformTrimEndMark(file);
  ReturnLong(ctx, handle);
  return 0;
}

static int Freopen(CallContext* ctx) {
  FormatText path, mode;
  if (!TakeString(ctx, 0, &path) || !TakeString(ctx, 1, &mode)) return 0;
  StreamRef ref;
  if (!StreamArgument(ctx, 2, &ref)) return 0;
  ReturnLong(ctx, StreamReopen(ctx, &ref, path.Data, mode.Data));
  return 0;
}

static int Fclose(CallContext* ctx) {
  StreamRef ref;
  if (StreamArgument(ctx, 0, &ref)) ReturnLong(ctx, StreamClose(ctx, &ref));
  return 0;
}

static int Tmpfile(CallContext* ctx) {
  FILE* file = StreamPlatformTempFile();
  ReturnLong(ctx, file ? StreamRegister(ctx, file) : 0);
  return 0;
}

static int Tmpnam(CallContext* ctx) {
  std::string name;
  if (!StreamPlatformTempName(&name)) {
    ReturnLong(ctx, 0);
    return 0;
  }
  Var* result = VarCreateString(ctx, name.data(), name.size());
  if (ParamCount(ctx) > 0) {
    Var* target = GetParam(ctx, 0);
    // A null argument asks for the name as the result alone. The assignment comes before
    // ReturnVar, which is given the new Var as the last step.
    if (target && !VarIsNull(ctx, target)) VarAssign(ctx, target, result);
  }
  ReturnVar(ctx, result, RETURN_NEW);
  return 0;
}

static int Remove(CallContext* ctx) {
  FormatText path;
  if (TakeString(ctx, 0, &path)) ReturnLong(ctx, StreamPlatformRemove(path.Data));
  return 0;
}

static int Rename(CallContext* ctx) {
  FormatText from, to;
  if (TakeString(ctx, 0, &from) && TakeString(ctx, 1, &to)) ReturnLong(ctx, StreamPlatformRename(from.Data, to.Data));
  return 0;
}

// ---------------------------------------------------------------- characters and lines

static void GetCharacter(CallContext* ctx, int streamAt) {
  StreamRef ref = StandardRef(0);
  if (streamAt >= 0 && !StreamArgument(ctx, streamAt, &ref)) return;
  // Bytes come back as 0 to 255, while the end of input and a read error both give EOF; feof and
  // ferror tell them apart.
  ReturnLong(ctx, fgetc(ref.File));
}

static int Fgetc(CallContext* ctx) {
  GetCharacter(ctx, 0);
  return 0;
}
static int Getchar(CallContext* ctx) {
  GetCharacter(ctx, -1);
  return 0;
}

static int Ungetc(CallContext* ctx) {
  int32_t c;
  StreamRef ref;
  if (!TakeLong(ctx, 0, &c) || !StreamArgument(ctx, 1, &ref)) return 0;
  // When the platform check refuses, the script gets EOF and the stream is left as it is.
  ReturnLong(ctx, StreamPlatformCanUnget(ref.File) ? ungetc(int(c), ref.File) : EOF);
  return 0;
}

static void PutCharacter(CallContext* ctx, int streamAt) {
  int32_t c;
  if (!TakeLong(ctx, 0, &c)) return;
  StreamRef ref = StandardRef(1);
  if (streamAt >= 0 && !StreamArgument(ctx, streamAt, &ref)) return;
  int result = fputc(int(c), ref.File);
  // fputc writes the value as an unsigned char, so the noted byte is cut the same way: 321 writes
  // and returns 65, the letter A.
  char byte = char(c);
  if (result != EOF) StreamNoteOutput(ref.File, &byte, 1);
  StreamFlushStandard(ref);
  ReturnLong(ctx, result);
}

static int Fputc(CallContext* ctx) {
  PutCharacter(ctx, 1);
  return 0;
}
static int Putchar(CallContext* ctx) {
  PutCharacter(ctx, -1);
  return 0;
}

static int Fputs(CallContext* ctx) {
  FormatText text;
  StreamRef ref;
  if (!TakeString(ctx, 0, &text) || !StreamArgument(ctx, 1, &ref)) return 0;
  text.Length = std::strlen(text.Data);  // fputs writes to the first zero byte
  int r = PutPieces(ctx, text, ref.File, fputs);
  // PutPieces gives -1 for a stopped run as well as for a failed write, so the run state decides
  // whether there is a result to set.
  if (ContextRunState(ctx) == RUN_OK) ReturnLong(ctx, r);
  return 0;
}

static int Puts(CallContext* ctx) {
  FormatText text;
  if (!TakeString(ctx, 0, &text)) return 0;
  // PutPieces sends the earlier pieces by length through fwrite, which does not stop at a zero
  // byte as puts does, so the length has to be cut first.
  text.Length = std::strlen(text.Data);
  int r = PutPieces(ctx, text, stdout, PutLine);
  if (ContextRunState(ctx) != RUN_OK) return 0;
  // PutPieces notes just the text, so the newline that puts adds is noted here.
  StreamNoteOutput(stdout, "\n", 1);
  ReturnLong(ctx, r);
  return 0;
}

// One line read as C's fgets reads it: at most count - 1 characters, up to and
// including a newline. A line that fits in the first chunk is not copied again.
struct Line {
  char Chunk[4096];
  FormatText Long;
  // Data points into the object itself until a long line moves it to Long, so a Line must not be
  // copied: the copy would still point at the first object's Chunk.
  const char* Data = Chunk;
  size_t Length = 0;
};

// False at the end of input or on an error before any character.
static bool ReadLine(FILE* file, int32_t count, Line* line) {
  line->Chunk[0] = 0;
  // A count of 1 leaves room for the final zero alone: the line is empty, nothing is read and the
  // call succeeds. The count must be at least 1, or the subtraction below wraps; Fgets turns 0
  // into 1000 and refuses negative counts.
  if (count == 1) return true;
  size_t remaining = size_t(count) - 1;
  bool any = false;
  while (remaining > 0) {
    // fgets counts the final zero in its size. With a count of 5000, 4999 characters are wanted:
    // the first call asks for 4096 and gets up to 4095, the next asks for the remaining 904 plus
    // 1.
    size_t ask = remaining + 1 < sizeof line->Chunk ? remaining + 1 : sizeof line->Chunk;
    if (!fgets(line->Chunk, int(ask), file)) break;
    size_t got = strlen(line->Chunk);
    // A newline or a chunk shorter than asked for ends the line. strlen stops at a zero byte in
    // the input, so such a chunk looks short, or empty, and ends the line too.
    bool done = got == 0 || line->Chunk[got - 1] == '\n' || got < ask - 1;
    // The whole line lies in Chunk, where Data already points, so Long is never touched.
    if (!any && (done || got == remaining)) {
      line->Length = got;
      return true;
    }
    any = true;
    line->Long.Append(line->Chunk, got);
    remaining -= got;
    if (done) break;
  }
  // Reached after a line in several chunks, or when the first fgets gave nothing; Long is then
  // empty and Data falls back to Chunk. Text gathered before the input ended still counts as a
  // line.
  line->Data = line->Long.Data ? line->Long.Data : line->Chunk;
  line->Length = line->Long.Length;
  return any;
}

// The line goes to the script twice if toBuffer is set: assigned to argument 0 and returned. The
// new Var is handed over last, after the assignment has read it.
static void ReturnLine(CallContext* ctx, const char* text, size_t length, bool toBuffer) {
  Var* result = VarCreateString(ctx, text, length);
  if (toBuffer) {
    Var* buffer = GetParam(ctx, 0);
    if (buffer) VarAssign(ctx, buffer, result);
  }
  ReturnVar(ctx, result, RETURN_NEW);
}

static int Fgets(CallContext* ctx) {
  int argc = ParamCount(ctx);
  // The limit when the script gives no count, or gives 0: at most 999 characters.
  int32_t count = 1000;
  if (argc == 3 && !TakeLong(ctx, 1, &count)) return 0;
  if (count == 0) count = 1000;
  StreamRef ref;
  // The stream is the last argument in each form: one argument is the stream alone, two are buffer
  // and stream, three have the count between them.
  if (!StreamArgument(ctx, argc - 1, &ref)) return 0;
  Line line;
  if (count < 0 || !ReadLine(ref.File, count, &line)) {
    ReturnLong(ctx, 0);
    return 0;
  }
  ReturnLine(ctx, line.Data, line.Length, argc >= 2);
  return 0;
}

static int Gets(CallContext* ctx) {
  Line line;
  if (!ReadLine(stdin, 1000, &line)) {
    ReturnLong(ctx, 0);
    return 0;
  }
  // Unlike fgets, the newline is dropped: "hello" and its newline are read as 6 characters and
  // returned as 5. Of a line longer than 999 characters the rest stays for the next read.
  const char* newline = static_cast<const char*>(memchr(line.Data, '\n', line.Length));
  ReturnLine(ctx, line.Data, newline ? size_t(newline - line.Data) : line.Length, ParamCount(ctx) > 0);
  return 0;
}

// ---------------------------------------------------------------- blocks

// fread or fwrite of n bytes in pieces with the poll between, so a transfer of
// gigabytes stops on a break; *done counts what went through. False when the run was
// stopped.
static bool TransferPolled(CallContext* ctx, uint8_t* block, size_t n, FILE* file, bool write, size_t* done) {
  constexpr size_t piece = POLL_WORK;
  *done = 0;
  while (*done < n) {
    size_t want = n - *done < piece ? n - *done : piece;
    size_t moved = write ? fwrite(block + *done, 1, want, file) : fread(block + *done, 1, want, file);
    *done += moved;
    // A short transfer, from the end of the file or an error, is no stop: the result is still true
    // and the caller judges by *done.
    if (moved < want) break;
    // There is no poll after the last piece, so a transfer that went through completely is not
    // reported as stopped.
    if (*done < n && !EnginePoll(ctx)) return false;
  }
  return true;
}

static int Fread(CallContext* ctx) {
  Var* dest = GetParam(ctx, 0);
  Var* description = GetParam(ctx, 1);
  StreamRef ref;
  int32_t size = 0;
  if (!dest || !description || !BlobDescriptionSize(ctx, description, &size) || !StreamArgument(ctx, 2, &ref)) return 0;
  if (size == 0) {
    ReturnLong(ctx, 0);
    return 0;
  }
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(size)));
  size_t got = 0;
  // A stopped read sets no result and drops the block, although the file position has already
  // moved past what was read.
  if (!TransferPolled(ctx, block, size_t(size), ref.File, false, &got)) {
    MemFree(block);
    return 0;
  }
  if (BlobIsByteCount(description)) {
    // With nothing read the destination keeps its type and contents.
    if (got > 0 && VarSetTypeDim(ctx, dest, VEK_BYTE, 1) && !VarPutDataPolled(ctx, dest, block, 0, int32_t(got))) {
      MemFree(block);
      return 0;
    }
    // A plain byte count accepts a partial read: asking for 100 with 30 bytes left gives 30.
    ReturnLong(ctx, int32_t(got));
  } else if (got == size_t(size)) {
    bool bigEndian;
    // A structured description is all or nothing. The block is unpacked and gives 1 if it was
    // filled completely; with 5 of 8 bytes the result is 0 and the destination is not touched.
    if (BlobBigEndianMode(ctx, &bigEndian) && BlobGet(ctx, dest, block, description, bigEndian)) ReturnLong(ctx, 1);
  } else {
    ReturnLong(ctx, 0);
  }
  MemFree(block);
  return 0;
}

static int Fwrite(CallContext* ctx) {
  Var* source = GetParam(ctx, 0);
  Var* description = GetParam(ctx, 1);
  StreamRef ref;
  int32_t size = 0;
  if (!source || !description || !BlobDescriptionSize(ctx, description, &size) || !StreamArgument(ctx, 2, &ref))
    return 0;
  if (size == 0) {
    ReturnLong(ctx, 0);
    return 0;
  }
  uint8_t* block = static_cast<uint8_t*>(MemAlloc(size_t(size)));
  bool bigEndian;
  // The values are packed completely before the first byte is written, so a value that cannot be
  // packed leaves the stream unchanged.
  if (BlobBigEndianMode(ctx, &bigEndian) && BlobPut(ctx, block, size, description, source, bigEndian)) {
    size_t written = 0;
    bool going = TransferPolled(ctx, block, size_t(size), ref.File, true, &written);
    // Comes before the test for a stop, because bytes that went out have to be noted even if the
    // run ends here.
    StreamNoteOutput(ref.File, block, written);
    if (!going) {
      MemFree(block);
      return 0;
    }
    StreamFlushStandard(ref);
    // Mirrors fread: bytes written for a plain count, otherwise 1 for a complete block and 0 for a
    // short one.
    if (BlobIsByteCount(description))
      ReturnLong(ctx, int32_t(written));
    else
      ReturnLong(ctx, written == size_t(size) ? 1 : 0);
  }
  MemFree(block);
  return 0;
}

// ---------------------------------------------------------------- positions and status

static int Fseek(CallContext* ctx) {
  StreamRef ref;
  int32_t offset, origin = SEEK_SET;
  if (!StreamArgument(ctx, 0, &ref) || !TakeLong(ctx, 1, &offset)) return 0;
  if (ParamCount(ctx) > 2 && !TakeLong(ctx, 2, &origin)) return 0;
  ReturnLong(ctx, fseek(ref.File, long(offset), int(origin)));
  return 0;
}

static int Ftell(CallContext* ctx) {
  StreamRef ref;
  if (StreamArgument(ctx, 0, &ref)) ReturnLong(ctx, int32_t(ftell(ref.File)));
  return 0;
}

static int Rewind(CallContext* ctx) {
  StreamRef ref;
  if (StreamArgument(ctx, 0, &ref)) rewind(ref.File);
  return 0;
}

static int Fgetpos(CallContext* ctx) {
  StreamRef ref;
  if (!StreamArgument(ctx, 0, &ref)) return 0;
  Var* pos = GetParam(ctx, 1);
  if (!pos || !VarSetTypeDim(ctx, pos, VEK_BYTE, 1)) return 0;
  // Writing the highest index first brings the array to four bytes before the loop fills them in.
  VarPutByteAt(pos, 3, 0);
  int32_t position = int32_t(ftell(ref.File));
  // The position is stored lowest byte first, as Fsetpos reads it back: 1000 becomes 232, 3, 0, 0.
  // A failed ftell stores four bytes of 255 and the result is 1.
  for (int i = 0; i < 4; i++) VarPutByteAt(pos, i, uint8_t(uint32_t(position) >> (8 * i)));
  ReturnLong(ctx, position == -1 ? 1 : 0);
  return 0;
}

static int Fsetpos(CallContext* ctx) {
  StreamRef ref;
  if (!StreamArgument(ctx, 0, &ref)) return 0;
  Var* pos = GetParam(ctx, 1);
  if (!pos) return 0;
  int32_t count = 0;
  const uint8_t* bytes = nullptr;
  // Anything but a one-dimensional byte array of at least four bytes is refused with a message,
  // before any byte is read.
  if (VarDataType(pos) == VEK_BYTE && VarDimension(pos) == 1) bytes = VarSpan(ctx, pos, &count);
  if (!bytes || count < 4) {
    ReportMessage(ctx, E5110);
    return 0;
  }
  // Each byte is widened to unsigned before its shift, so the top byte cannot overflow a signed
  // int. 232, 3, 0, 0 gives 232 + 3 * 256 = 1000.
  uint32_t position =
      uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  ReturnLong(ctx, fseek(ref.File, long(int32_t(position)), SEEK_SET));
  return 0;
}

static int Fflush(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (!v) return 0;
  // A null argument flushes the C library's open output streams together, which is what fflush
  // does with a null pointer.
  if (VarIsNull(ctx, v)) {
    ReturnLong(ctx, fflush(nullptr));
    return 0;
  }
  StreamRef ref;
  if (StreamLookup(ctx, v, &ref)) ReturnLong(ctx, fflush(ref.File));
  return 0;
}

// These bits have to match the LOCK_NB and LOCK_UN constants that RegisterStdioGroup defines for
// scripts.
enum { LOCK_NB_BIT = 4, LOCK_UN_BIT = 8 };

static int Flock(CallContext* ctx) {
  StreamRef ref;
  int32_t operation;
  if (!StreamArgument(ctx, 0, &ref) || !TakeLong(ctx, 1, &operation)) return 0;
  long position = ftell(ref.File);
  // Buffered output is written out before the lock changes, so that data written under a lock is
  // in the file when the lock is released. The stream then stands at the start for the lock call.
  fflush(ref.File);
  fseek(ref.File, 0, SEEK_SET);
  int result;
  // The unlock bit wins over any other. An operation of 6 (LOCK_EX with LOCK_NB) asks for the lock
  // without waiting; 2 alone waits for it.
  if (operation & LOCK_UN_BIT)
    result = StreamPlatformLockFirstByte(ref.File, false, false);
  else
    result = StreamPlatformLockFirstByte(ref.File, true, !(operation & LOCK_NB_BIT));
  // A stream that cannot tell its position gave -1 and has no place to return to.
  if (position >= 0) fseek(ref.File, position, SEEK_SET);
  ReturnLong(ctx, result);
  return 0;
}

static int Clearerr(CallContext* ctx) {
  StreamRef ref;
  if (StreamArgument(ctx, 0, &ref)) clearerr(ref.File);
  return 0;
}

static int Feof(CallContext* ctx) {
  StreamRef ref;
  // C promises just some nonzero value from feof, so a fixed one is given to the script; Ferror
  // does the same with its own number.
  if (StreamArgument(ctx, 0, &ref)) ReturnLong(ctx, feof(ref.File) ? 16 : 0);
  return 0;
}

static int Ferror(CallContext* ctx) {
  StreamRef ref;
  if (StreamArgument(ctx, 0, &ref)) ReturnLong(ctx, ferror(ref.File) ? 32 : 0);
  return 0;
}

static int Perror(CallContext* ctx) {
  // Saved first, because the calls below may change errno before the message is built.
  int number = errno;
  std::string text;
  if (ParamCount(ctx) > 0) {
    Var* v = GetParam(ctx, 0);
    if (!v) return 0;
    if (!VarIsNull(ctx, v)) {
      // The conversion works on the argument's own variable, not on a copy. The text is then taken
      // up to its zero, or to the end of the array if there is none.
      if (!VarSetTypeDim(ctx, v, VEK_BYTE, 1)) return 0;
      VarMarkString(v);
      int32_t count = 0;
      const char* bytes = reinterpret_cast<const char*>(VarSpan(ctx, v, &count));
      if (bytes && count > 0) text.assign(bytes, strnlen(bytes, size_t(count)));
    }
  }
  if (!text.empty()) text += ": ";
  text += strerror(number);
  text += "\n";
  fputs(text.c_str(), stderr);
  fflush(stderr);
  return 0;
}

// ---------------------------------------------------------------- directories

static int Mkdir(CallContext* ctx) {
  FormatText path;
  if (TakeString(ctx, 0, &path)) ReturnLong(ctx, StreamPlatformMakeDirectory(path.Data));
  return 0;
}

static int Rmdir(CallContext* ctx) {
  FormatText path;
  if (TakeString(ctx, 0, &path)) ReturnLong(ctx, StreamPlatformRemoveDirectory(path.Data));
  return 0;
}

static int Chdir(CallContext* ctx) {
  FormatText path;
  if (TakeString(ctx, 0, &path)) ReturnLong(ctx, PlatformChangeDirectory(path.Data) ? 0 : -1);
  return 0;
}

// A current directory too long to name (4096 bytes or more) gives the integer 0 and
// leaves the variable alone.
static int Getcwd(CallContext* ctx) {
  std::string cwd = PlatformCurrentDirectory();
  // A path that does not start at the root is refused as well, since it would not name the
  // directory from elsewhere.
  if (cwd.empty() || cwd[0] != '/' || cwd.size() >= SOURCE_PATH_MAX) {
    ReturnLong(ctx, 0);
    return 0;
  }
  Var* result = VarCreateString(ctx, cwd.data(), cwd.size());
  if (ParamCount(ctx) > 0) {
    Var* target = GetParam(ctx, 0);
    // If the variable cannot be made a byte array it is not assigned, but the path is still
    // returned.
    if (target && VarSetTypeDim(ctx, target, VEK_BYTE, 1)) VarAssign(ctx, target, result);
  }
  ReturnVar(ctx, result, RETURN_NEW);
  return 0;
}

// ---------------------------------------------------------------- registration

static const BuiltinEntry StdioTable[] = {
    {"freopen", Freopen, 3, 3, 0},
    {"getchar", Getchar, 0, 0, 1},
    {"gets", Gets, 0, 1, 1},
    {"perror", Perror, 0, 1, 1},
    {"printf", Printf, 1, -1, 1, ReadsFrom(0)},
    {"putchar", Putchar, 1, 1, 1},
    {"puts", Puts, 1, 1, 1, ReadsArgument(0)},
    {"scanf", Scanf, 1, -1, 1, ReadsArgument(0)},
    {"vprintf", Vprintf, 2, 2, 1},
    {"vscanf", Vscanf, 2, 2, 1},
    {"chdir", Chdir, 1, 1, 0},
    {"getcwd", Getcwd, 0, 1, 0},
    {"mkdir", Mkdir, 1, 1, 0},
    {"rmdir", Rmdir, 1, 1, 0},
    {"clearerr", Clearerr, 1, 1, 1},
    {"fclose", Fclose, 1, 1, 0},
    {"feof", Feof, 1, 1, 1},
    {"ferror", Ferror, 1, 1, 1},
    {"fflush", Fflush, 1, 1, 1},
    {"fgetc", Fgetc, 1, 1, 1},
    {"fgetpos", Fgetpos, 2, 2, 1},
    {"fgets", Fgets, 1, 3, 1},
    {"flock", Flock, 2, 2, 1},
    {"fopen", Fopen, 2, 2, 0, ReadsFrom(0)},
    {"fprintf", Fprintf, 2, -1, 1, ReadsFrom(0)},
    {"fputc", Fputc, 2, 2, 1},
    {"fputs", Fputs, 2, 2, 1, ReadsFrom(0)},
    {"fread", Fread, 3, 3, 1},
    {"fscanf", Fscanf, 2, -1, 1, ReadsArgument(1)},
    {"fseek", Fseek, 2, 3, 1},
    {"fsetpos", Fsetpos, 2, 2, 1},
    {"ftell", Ftell, 1, 1, 1},
    {"fwrite", Fwrite, 3, 3, 1},
    {"getc", Fgetc, 1, 1, 1},
    {"putc", Fputc, 2, 2, 1},
    {"remove", Remove, 1, 1, 0},
    {"rename", Rename, 2, 2, 0},
    {"rewind", Rewind, 1, 1, 1},
    {"sprintf", Sprintf, 2, -1, 1, ReadsFrom(1)},
    {"rsprintf", Rsprintf, 1, -1, 1, ReadsFrom(0)},
    {"sscanf", Sscanf, 2, -1, 1, ReadsArgument(0) | ReadsArgument(1)},
    {"tmpfile", Tmpfile, 0, 0, 0},
    {"tmpnam", Tmpnam, 0, 1, 1},
    {"ungetc", Ungetc, 2, 2, 0},
    {"vfprintf", Vfprintf, 3, 3, 0},
    {"vfscanf", Vfscanf, 3, 3, 0},
    {"vsprintf", Vsprintf, 3, 3, 0},
    {"rvsprintf", Rvsprintf, 2, 2, 0},
    {"vsscanf", Vsscanf, 3, 3, 0},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterStdioGroup(CallContext* ctx) {
  // The seek values go unchanged into the C library's fseek, and Flock tests the lock bits through
  // its own enum, so a number changed here has to agree with both.
  DefineLong(ctx, "EOF", -1);
  DefineLong(ctx, "SEEK_SET", 0);
  DefineLong(ctx, "SEEK_CUR", 1);
  DefineLong(ctx, "SEEK_END", 2);
  DefineLong(ctx, "LOCK_EX", 2);
  DefineLong(ctx, "LOCK_SH", 1);
  DefineLong(ctx, "LOCK_UN", 8);
  DefineLong(ctx, "LOCK_NB", 4);
  // The stream registry's create and destroy functions are registered along with the table, which
  // ties the open streams to the library they are used through.
  AddLibrary(ctx, StdioTable, StreamRegistryCreate, StreamRegistryDestroy);
}
