// reader.cpp - source readers, conditional compilation and the include and define
// directives.
//
// A file reader delivers the lines of a file (or of standard input), applying the
// batch-file markers; a text reader delivers the lines of a private copy of program
// text or of a replacement text. Each line starting with "#" is first offered to the
// conditional directives, which are decided here by running their condition as Vek
// code; include and define reach this file from the tokenizer through DirectiveDispatch.
#include "engine/reader.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/context.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/tokenizer.h"
#include "platform/platform.h"

namespace {

enum { LINE_MAX_CHARS = 1500 };

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The first n characters of text equal word (n characters), without regard to case;
// text may be shorter.
bool StartsWithNoCase(const char* text, const char* word, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (text[i] == 0 || LowerAscii(text[i]) != LowerAscii(word[i])) return false;
  return true;
}

bool WordIs(const char* word, size_t length, const char* keyword) {
  return strlen(keyword) == length && StartsWithNoCase(word, keyword, length);
}

// Text from p to the end of its line, without the line's closing CR and LF.
char* LineCopy(const char* p) {
  size_t n = strlen(p);
  while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) n--;
  return MemStrndup(p, n);
}

char* CopyOrNull(const char* text) { return (text && *text) ? MemStrdup(text) : nullptr; }

SourceReader* NewReader(SourceReader* parent) {
  SourceReader* r = static_cast<SourceReader*>(MemAlloc(sizeof(SourceReader)));
  r->Parent = parent;
  if (parent) {
    r->Names = parent->Names;
    r->Depth = parent->Depth + 1;
    r->ReplaceDepth = parent->ReplaceDepth;
  } else {
    r->Names = static_cast<SourceNameList*>(MemAlloc(sizeof(SourceNameList)));
  }
  return r;
}

void ListAdd(SourceNameList* list, const char* name) {
  if (list->Count == list->Capacity) {
    list->Capacity = list->Capacity ? list->Capacity * 2 : 8;
    list->Names = static_cast<const char**>(MemRealloc(list->Names, list->Capacity * sizeof(const char*)));
  }
  list->Names[list->Count++] = name;
}

// The engine keeps every source name it has opened; code cards and messages refer to
// them for as long as the engine lives, so one copy per distinct name is kept.
const char* RememberName(Engine* eng, const char* name) {
  for (char* known : eng->SourceNames)
    if (strcmp(known, name) == 0) return known;
  eng->SourceNames.push_back(MemStrdup(name));
  return eng->SourceNames.back();
}

void PushGroup(SourceReader* r, ConditionalGroup group) {
  if (r->GroupCount == r->GroupCapacity) {
    r->GroupCapacity = r->GroupCapacity ? r->GroupCapacity * 2 : 8;
    r->Groups = static_cast<ConditionalGroup*>(MemRealloc(r->Groups, r->GroupCapacity * sizeof(ConditionalGroup)));
  }
  r->Groups[r->GroupCount++] = group;
}

// Reads at most LINE_MAX_CHARS characters, through the next line feed. A character 26
// ends the file as DOS text mode does.
bool ReadPiece(SourceReader* r) {
  if (r->AtEof) return false;
  size_t n = 0;
  while (n < LINE_MAX_CHARS) {
    int c = getc(r->Stream);
    if (c == EOF || c == 26) {
      r->AtEof = true;
      break;
    }
    if (c == 0) c = ' ';  // a zero byte would cut the line short
    r->Buffer[n++] = char(c);
    if (c == '\n') break;
  }
  r->Buffer[n] = 0;
  return n > 0;
}

// The rest of a physical line whose first piece was already read.
void SkipRestOfLine(SourceReader* r, size_t pieceLength) {
  if (pieceLength && r->Buffer[pieceLength - 1] == '\n') return;
  while (!r->AtEof) {
    int c = getc(r->Stream);
    if (c == EOF || c == 26) r->AtEof = true;
    if (c == '\n') break;
  }
}

enum Directive { DIR_IF, DIR_IFDEF, DIR_IFNDEF, DIR_ELIF, DIR_ELSE, DIR_ENDIF, DIR_NONE };

Directive ConditionalWord(const char* word, size_t length) {
  static const char* const WORDS[] = {"if", "ifdef", "ifndef", "elif", "else", "endif"};
  for (int i = 0; i < DIR_NONE; i++)
    if (WordIs(word, length, WORDS[i])) return Directive(i);
  return DIR_NONE;
}

// Runs the condition as program text in the context being tokenized; the code that
// the condition's exit sets is its truth.
bool EvaluateCondition(CallContext* ctx, Directive directive, const char* argument, bool* result) {
  bool byName = directive == DIR_IFDEF || directive == DIR_IFNDEF;
  if (byName) {
    // A name defined without text would leave defined() without its argument.
    const char* s = argument;
    while (IsBlank(*s)) s++;
    const char* e = s;
    while (*e && !IsBlank(*e)) e++;
    const char* rest = e;
    while (IsBlank(*rest)) rest++;
    bool alone = *rest == 0 || (rest[0] == '/' && (rest[1] == '/' || rest[1] == '*'));
    if (e > s && alone) {
      const char* text = DefineFind(ctx->Defines, s, size_t(e - s));
      if (text) {
        const char* t = text;
        while (IsBlank(*t)) t++;
        if (*t == 0) {
          *result = directive == DIR_IFDEF;
          return true;
        }
      }
    }
  }
  // The argument ends in a line feed, so that a // comment in it ends there.
  size_t length = strlen(argument);
  bool hasLineFeed = length > 0 && argument[length - 1] == '\n';
  size_t size = length + 52;
  char* text = static_cast<char*>(MemAlloc(size));
  snprintf(text, size, "exit( 0 %s %s(%s%s) );", directive == DIR_IFNDEF ? "==" : "!=", byName ? "defined" : "",
           argument, hasLineFeed ? "" : "\n");
  int code = 0;
  int completed = Interpret(ctx, nullptr, text, nullptr, CTX_OWN_FUNCTIONS | CTX_OWN_CLEANUPS, 0, nullptr, &code);
  MemFree(text);
  if (!completed) {
    AbortRun(ctx);
    return false;
  }
  *result = code != 0;
  return true;
}

// A line starting with "#": 1 when it was a conditional directive (consumed), 0 when
// it is left to the tokenizer, -1 on failure.
int ConditionalDirective(SourceReader* r, CallContext* ctx, const char* p) {
  const char* word = p + 1;
  const char* wordEnd = word;
  while (*wordEnd && !IsBlank(*wordEnd)) wordEnd++;
  size_t wordLength = size_t(wordEnd - word);
  Directive directive = ConditionalWord(word, wordLength);
  if (directive == DIR_NONE) return 0;
  const char* argument = *wordEnd ? wordEnd + 1 : wordEnd;

  if (directive == DIR_IF || directive == DIR_IFDEF || directive == DIR_IFNDEF) {
    bool enclosingActive = r->GroupCount == 0 || r->Groups[r->GroupCount - 1].Active;
    PushGroup(r, ConditionalGroup{!enclosingActive, false});
    if (enclosingActive) {
      bool value = false;
      if (!EvaluateCondition(ctx, directive, argument, &value)) return -1;
      r->Groups[r->GroupCount - 1] = ConditionalGroup{value, value};
    }
    return 1;
  }
  if (r->GroupCount == 0) {
    char written[8];
    snprintf(written, sizeof written, "%.*s", int(wordLength), word);
    RaiseError(ctx, E1013, written);
    return -1;
  }
  ConditionalGroup& group = r->Groups[r->GroupCount - 1];
  if (directive == DIR_ENDIF) {
    r->GroupCount--;
  } else if (group.Done) {
    group.Active = false;
  } else if (directive == DIR_ELSE) {
    group.Active = group.Done = true;
  } else {
    bool value = false;
    if (!EvaluateCondition(ctx, directive, argument, &value)) return -1;
    // The group array is the reader's own; the nested run cannot have moved it.
    r->Groups[r->GroupCount - 1] = ConditionalGroup{value, value};
  }
  return 1;
}

// Batch markers on a line that is not empty: false when the line is not script.
// *ended is set when an end marker without begin marker ends the source.
bool ApplyMarkers(SourceReader* r, char** cursor, bool* ended) {
  char* p = *cursor;
  if (!r->InScript) {
    if (r->BeginLength && StartsWithNoCase(p, r->Begin, r->BeginLength)) r->InScript = true;
    return false;
  }
  if (r->EndLength && StartsWithNoCase(p, r->EndMarker, r->EndLength)) {
    r->InScript = false;
    if (!r->BeginLength) *ended = true;
    return false;
  }
  if (r->PrefixLength) {
    if (!StartsWithNoCase(p, r->Prefix, r->PrefixLength)) return false;
    *cursor = p + r->PrefixLength;
  }
  return true;
}

bool IncludeDirective(SourceReader** slot, CallContext* ctx, bool* success) {
  SourceReader* r = *slot;
  char* q = r->Cursor;
  char close;
  if (*q == '"' || *q == '\'') {
    close = *q;
  } else if (*q == '<') {
    close = '>';
  } else {
    RaiseError(ctx, E1004);
    *success = false;
    return false;
  }
  char* start = q + 1;
  char* end = strchr(start, close);
  if (!end) {
    RaiseError(ctx, E1005, close);
    *success = false;
    return false;
  }
  r->Cursor = end + 1;

  // name, extension, line prefix, begin marker, end marker
  char* fields[5] = {};
  int count = 0;
  const char* f = start;
  for (;;) {
    const char* comma = static_cast<const char*>(memchr(f, ',', size_t(end - f)));
    const char* fieldEnd = comma ? comma : end;
    if (count == 5) {
      for (char* field : fields) MemFree(field);
      RaiseError(ctx, E1006);
      *success = false;
      return false;
    }
    fields[count++] = fieldEnd > f ? MemStrndup(f, size_t(fieldEnd - f)) : nullptr;
    if (!comma) break;
    f = comma + 1;
  }
  const char* name = fields[0] ? fields[0] : "";
  char* fileName;
  if (fields[1]) {
    size_t size = strlen(name) + strlen(fields[1]) + 2;
    fileName = static_cast<char*>(MemAlloc(size));
    snprintf(fileName, size, "%s.%s", name, fields[1]);
  } else {
    fileName = MemStrdup(name);
  }
  BatchMarkers markers = {fields[2], fields[3], fields[4]};

  bool opened = false;
  if (r->Depth + 1 >= READER_DEPTH_MAX) {
    ReportMessage(ctx, E1016);
    *success = false;
  } else {
    SourceReader* inner = OpenFileSource(ctx, r, fileName, &markers, success);
    *slot = inner;
    if (*success) {
      ctx->Eng->SourceName = inner->FileName;
      NextLine(inner, ctx, success);
      opened = *success;
    }
  }
  MemFree(fileName);
  for (char* field : fields) MemFree(field);
  return opened;
}

bool DefineDirective(SourceReader* r, CallContext* ctx) {
  const char* s = r->Cursor;
  char* text = static_cast<char*>(MemAlloc(strlen(s) + 1));
  size_t n = 0;
  bool quoted = false;
  while (*s) {
    if (*s == '"') {
      quoted = !quoted;
    } else if (!quoted && s[0] == '/' && s[1] == '/') {
      break;
    } else if (!quoted && s[0] == '/' && s[1] == '*') {
      const char* close = strstr(s + 2, "*/");
      if (!close) break;  // the comment itself is the tokenizer's
      text[n++] = ' ';
      s = close + 2;
      continue;
    }
    text[n++] = *s++;
  }
  text[n] = 0;
  r->Cursor = const_cast<char*>(s);

  while (n > 0 && IsBlank(text[n - 1])) text[--n] = 0;
  const char* name = text;
  while (IsBlank(*name)) name++;
  if (*name) {
    const char* nameEnd = name;
    while (*nameEnd && !IsBlank(*nameEnd)) nameEnd++;
    const char* replacement = nameEnd;
    while (IsBlank(*replacement)) replacement++;
    if (*replacement)
      DefineAdd(ctx->Defines, name, size_t(nameEnd - name), replacement, strlen(replacement));
    else
      DefineAdd(ctx->Defines, name, size_t(nameEnd - name), " ", 1);
  }
  MemFree(text);
  return true;
}

}  // namespace

SourceReader* OpenFileSource(CallContext* ctx, SourceReader* parent, const char* name, const BatchMarkers* markers,
                             bool* success) {
  SourceReader* r = NewReader(parent);
  r->Buffer = static_cast<char*>(MemAlloc(LINE_MAX_CHARS + 1));
  r->Cursor = r->Buffer;
  if (markers) {
    r->Prefix = CopyOrNull(markers->Prefix);
    r->Begin = CopyOrNull(markers->Begin);
    r->EndMarker = CopyOrNull(markers->End);
  }
  r->PrefixLength = r->Prefix ? strlen(r->Prefix) : 0;
  r->BeginLength = r->Begin ? strlen(r->Begin) : 0;
  r->EndLength = r->EndMarker ? strlen(r->EndMarker) : 0;
  r->InScript = r->BeginLength == 0;

  if (strcmp(name, "-") == 0) {
    r->Stream = stdin;
    r->IsStdin = true;
    return r;
  }

  char* found = static_cast<char*>(MemAlloc(SOURCE_PATH_MAX + 1));
  const char* resolved = name;
  bool ok = true;
  if (ctx->Eng->Callbacks.FindSourceFile) {
    ok = ctx->Eng->Callbacks.FindSourceFile(ctx, name, found, SOURCE_PATH_MAX, 0) != 0;
    found[SOURCE_PATH_MAX] = 0;
    resolved = found;
  }
  if (ok) {
    for (int i = 0; i < r->Names->Count; i++) {
      if (strcmp(r->Names->Names[i], resolved) == 0) {
        // Read once per run: a second include, or the main file, contributes nothing.
        r->FileName = r->Names->Names[i];
        r->Finished = true;
        MemFree(found);
        return r;
      }
    }
    FILE* stream = PlatformIsDirectory(resolved) ? nullptr : PlatformOpenFile(resolved, "rb");
    if (stream) {
      r->Stream = stream;
      r->FileName = RememberName(ctx->Eng, resolved);
      ListAdd(r->Names, r->FileName);
    } else {
      ok = false;
    }
  }
  MemFree(found);
  if (!ok) {
    RaiseError(ctx, E0001, name);
    *success = false;
    r->Finished = true;
  }
  return r;
}

SourceReader* OpenTextSource(SourceReader* parent, const char* text, const BatchMarkers* /*markers*/) {
  // Markers belong to files only; a text reader never applies them.
  SourceReader* r = NewReader(parent);
  size_t length = strlen(text);
  r->Buffer = static_cast<char*>(MemAlloc(length + 2));
  memcpy(r->Buffer + 1, text, length);
  for (size_t i = 1; i <= length; i++)
    if (r->Buffer[i] == '\n') r->Buffer[i] = 0;
  r->Cursor = r->Buffer;
  r->End = r->Buffer + 1 + length;
  r->IsText = true;
  r->InScript = true;
  if (parent) {
    r->FileName = parent->FileName;
    r->Line = parent->Line;
    r->ReplaceDepth = parent->ReplaceDepth + 1;
  }
  return r;
}

bool NextLine(SourceReader* r, CallContext* ctx, bool* success) {
  Engine* eng = ctx->Eng;
  if (r->Finished) return false;
  for (;;) {
    if (!EnginePoll(ctx)) {
      *success = false;
      r->Finished = true;
      return false;
    }
    // An endless source (a device of blanks) keeps reading until a break; its count
    // stays at the largest line number rather than overflowing.
    if (r->Line < INT_MAX) r->Line++;
    eng->SourceLine = r->Line;
    bool script = true;
    bool ended = false;
    char* p;
    if (r->IsText) {
      p = r->Cursor + strlen(r->Cursor) + 1;
      if (p >= r->End) break;
      while (IsBlank(*p)) p++;
    } else {
      if (!ReadPiece(r)) break;
      p = r->Buffer;
      if (r->Line == 1 && p[0] == '#' && p[1] == '!') {
        SkipRestOfLine(r, strlen(p));
        r->Cursor = p + strlen(p);
        continue;
      }
      while (IsBlank(*p)) p++;
      if (*p) script = ApplyMarkers(r, &p, &ended);
      if (ended) break;
    }
    r->Cursor = p;
    if (*p == '#') {
      int handled = ConditionalDirective(r, ctx, p);
      if (handled < 0) {
        *success = false;
        r->Finished = true;
        return false;
      }
      if (handled > 0) {
        r->Cursor = p + strlen(p);
        continue;
      }
    }
    if (!script || *p == 0) continue;
    if (r->GroupCount == 0 || r->Groups[r->GroupCount - 1].Active) return true;
    r->Cursor = p + strlen(p);
  }
  // End of the source: its errors are located at its last line.
  r->Line--;
  eng->SourceLine = r->Line;
  r->Finished = true;
  r->Cursor = r->IsText ? r->End : r->Buffer;
  if (!r->IsText) r->Buffer[0] = 0;
  if (r->GroupCount > 0) {
    RaiseError(ctx, E1014);
    *success = false;
  }
  return false;
}

void CloseSource(SourceReader* r) {
  if (!r) return;
  if (r->Stream && !r->IsStdin) fclose(r->Stream);
  MemFree(r->Buffer);
  MemFree(r->Prefix);
  MemFree(r->Begin);
  MemFree(r->EndMarker);
  MemFree(r->Groups);
  if (!r->Parent) {
    MemFree(r->Names->Names);
    MemFree(r->Names);
  }
  MemFree(r);
}

bool DirectiveDispatch(SourceReader** slot, CallContext* ctx, bool* success) {
  SourceReader* r = *slot;
  char* p = r->Cursor;
  const char* word = p + 1;
  const char* wordEnd = word;
  while (*wordEnd && *wordEnd != ' ' && *wordEnd != '\t') wordEnd++;
  size_t length = size_t(wordEnd - word);
  if (length > 0 && *wordEnd) {
    bool include = WordIs(word, length, "include");
    if (include || WordIs(word, length, "define")) {
      while (*wordEnd == ' ' || *wordEnd == '\t') wordEnd++;
      r->Cursor = const_cast<char*>(wordEnd);
      return include ? IncludeDirective(slot, ctx, success) : DefineDirective(r, ctx);
    }
  }
  char* text = LineCopy(p);
  RaiseError(ctx, E1001, text);
  MemFree(text);
  *success = false;
  return false;
}
