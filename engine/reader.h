// reader.h - source readers and the preprocessor behind the tokenizer.
//
// The tokenizer pulls preprocessed lines from the innermost SourceReader. Readers nest:
// an included file and the replacement text of a defined name are read by a new reader
// whose parent is the reader being read, and reading resumes in the parent when the
// inner one runs dry. Conditional compilation is decided here, line by line, while
// lines are delivered; include and define directives come back here from the tokenizer.
#pragma once
#include <cstddef>
#include <cstdio>

struct CallContext;
struct BatchMarkers;

struct ConditionalGroup {
  bool Done;    // a branch was taken, or the group lies in an inactive branch
  bool Active;  // lines of the current branch are delivered
};

// Resolved names of the files opened during one tokenization run; a file is read at
// most once per run. The names point at the engine's remembered copies.
struct SourceNameList {
  const char** Names;
  int Count;
  int Capacity;
};

struct SourceReader {
  SourceReader* Parent;
  char* Buffer;          // file: one line read; text: a copy cut into zero-terminated lines
  char* Cursor;          // where the tokenizer continues
  char* End;             // text: the zero ending the copy
  const char* FileName;  // null for program text and standard input
  int Line;
  FILE* Stream;  // null for a text reader
  bool IsText;
  bool IsStdin;
  bool Finished;  // delivers no further lines
  bool AtEof;     // the stream gave its last character
  bool InScript;
  int ReplaceDepth;  // nesting of replacement-text readers up to this one
  int Depth;         // nesting of all readers up to this one
  char* Prefix;
  size_t PrefixLength;
  char* Begin;
  size_t BeginLength;
  char* EndMarker;
  size_t EndLength;
  ConditionalGroup* Groups;  // innermost last
  int GroupCount;
  int GroupCapacity;
  SourceNameList* Names;
};

// Replacement texts that name themselves would be read without end; this many nested
// replacement readers end the tokenization.
enum { REPLACE_DEPTH_MAX = 64, READER_DEPTH_MAX = 256 };

// A file reader (name "-": standard input). It reads nothing yet: the first NextLine
// delivers the first line. When the name cannot be resolved or opened, 0001 is
// reported, *success is cleared and the reader delivers no lines.
SourceReader* OpenFileSource(CallContext* ctx, SourceReader* parent, const char* name, const BatchMarkers* markers,
                             bool* success);
// A reader over a copy of text; with a parent it takes the parent's file name and line.
SourceReader* OpenTextSource(SourceReader* parent, const char* text, const BatchMarkers* markers);
// True when the cursor stands at the start of a line to tokenize; false at the end of
// the source or on failure (then *success is cleared).
bool NextLine(SourceReader* reader, CallContext* ctx, bool* success);
void CloseSource(SourceReader* reader);
// At a "#" outside literals and comments: the include and define directives. May make
// a new inner reader current through *slot. False: the tokenization fails.
bool DirectiveDispatch(SourceReader** slot, CallContext* ctx, bool* success);
