// tokenizer.cpp - turning preprocessed source into chains of code cards.
//
// Tokenize opens the first reader, then scans line after line, character by
// character: blanks and nested comments, operators with their compound forms, unary or
// binary "+" and "-", calls or groupings at "(", words (keywords, names, defined names
// whose replacement text is read in their place), number literals and string literals
// with the joining of adjacent ones, and the position cards for files and lines. The
// brackets, colons and definitions go to the pairing pass (pairing.cpp).
#include "engine/tokenizer.h"

#include <cstring>

#include "engine/card.h"
#include "engine/context.h"
#include "engine/memory.h"
#include "engine/message.h"
#include "engine/pairing.h"
#include "engine/reader.h"
#include "engine/value.h"

// The leading colon sets this name apart from names in source text, because IsWordChar ends a word
// at ":". ExecuteStatements looks at that first character to tell global code from a function.
const char* const GLOBAL_INIT_NAME = ":Global Initialization:";

namespace {

// Conditions run while their source is tokenized; a condition that reaches another
// condition through its own defined names would nest without end.
enum { TOKENIZE_DEPTH_MAX = 32 };

// All that is not blank, zero or listed here belongs to a word, including digits, "$" and "\".
// Each listed character needs its own case in Scan: without one, Word would get an empty word and
// the scan would stay where it is.
bool IsWordChar(char c) { return c != 0 && !IsBlank(c) && !strchr("+-<>&|=!*/%^~?:,{};()[].'\"`#", c); }

// Null is settled before strcmp, which needs two strings: two nulls count as the same name, while
// a null and a string differ.
bool SameName(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The word is not zero-terminated, so the length is compared first and then the letters. Case is
// ignored on the source side only, so the table must stay in lower case: "While" gives CARD_WHILE.
// 0 means no keyword.
int Keyword(const char* word, size_t length) {
  static const struct {
    const char* Word;
    int Kind;
  } KEYWORDS[] = {
      {"if", CARD_IF},           {"else", CARD_ELSE},         {"switch", CARD_SWITCH}, {"case", CARD_CASE},
      {"default", CARD_DEFAULT}, {"while", CARD_WHILE},       {"do", CARD_DO},         {"for", CARD_FOR},
      {"break", CARD_BREAK},     {"continue", CARD_CONTINUE}, {"goto", CARD_GOTO},     {"return", CARD_RETURN},
  };
  for (const auto& k : KEYWORDS) {
    if (strlen(k.Word) != length) continue;
    size_t i = 0;
    while (i < length && LowerAscii(word[i]) == k.Word[i]) i++;
    if (i == length) return k.Kind;
  }
  return 0;
}

// Current is the blank card at the end of the chain: it is filled here and a new blank one is put
// after it. SourceName takes the reader's own name, which is why Tokenize clears it before closing
// the readers.
void AppendFile(TokenState* ts) {
  const char* name = ts->Reader->FileName;
  ts->Current->Kind = CARD_FILE;
  CardSetName(ts->Cards, ts->Current, name);
  ts->Ctx->Eng->SourceName = name;
  ts->Current = NewCard(ts->Cards, ts->Current);
}

void AppendLine(TokenState* ts) {
  // A line that gave no card (blank, comment, or cut out into a function definition)
  // only moves the position on: its card would carry nothing, and runs of them would
  // make every backward walk over the chain longer.
  CodeCard* previous = ts->Current->Prev;
  if (previous && previous->Kind == CARD_LINE) {
    previous->Payload.Line = ts->Ctx->Eng->SourceLine;
    return;
  }
  ts->Current->Kind = CARD_LINE;
  ts->Current->Payload.Line = ts->Ctx->Eng->SourceLine;
  ts->Current = NewCard(ts->Cards, ts->Current);
}

// Gives false at the end of the source or on failure.
bool EndOfLine(TokenState* ts) {
  CallContext* ctx = ts->Ctx;
  SourceReader* reader = ts->Reader;
  // The same reader is asked for its next line first; only when it has none does the scan go back
  // to the parent.
  if (NextLine(reader, ctx, &ts->Success)) {
    AppendLine(ts);
    return true;
  }
  // Success tells the two cases of false apart: it is still true when the outermost reader simply
  // ran out, and false after a failure. That outermost reader is not closed here, since Tokenize
  // still needs it.
  if (!ts->Success || !reader->Parent) return false;
  SourceReader* parent = reader->Parent;
  bool otherFile = !SameName(reader->FileName, parent->FileName);
  // A comment must end in the file it began in. Between readers with the same file name it may go
  // on.
  if (otherFile && ts->CommentDepth > 0) {
    RaiseError(ctx, E1003);
    ts->Success = false;
    return false;
  }
  // Read now because the reader must not be used once CloseSource has had it.
  bool wasFile = !reader->IsText;
  CloseSource(reader);
  ts->Reader = parent;
  // After a replacement text the line goes on with the number that text was read at.
  if (wasFile) ctx->Eng->SourceLine = parent->Line;
  if (otherFile) AppendFile(ts);
  AppendLine(ts);
  return true;
}

// Operators that take a following "=" into a compound form.
int CompoundForm(int kind) {
  switch (kind) {
    case OP_BOR: return OP_OR_ASSIGN;
    case OP_BXOR: return OP_XOR_ASSIGN;
    case OP_BAND: return OP_AND_ASSIGN;
    case OP_LT: return OP_LE;
    case OP_GT: return OP_GE;
    case OP_SHL: return OP_SHL_ASSIGN;
    case OP_SHR: return OP_SHR_ASSIGN;
    case OP_ADD: return OP_ADD_ASSIGN;
    case OP_SUB: return OP_SUB_ASSIGN;
    case OP_MUL: return OP_MUL_ASSIGN;
    case OP_DIV: return OP_DIV_ASSIGN;
    case OP_MOD: return OP_MOD_ASSIGN;
    case OP_NOT: return OP_NE;
    // With no compound form, a following "=" stays in the text for the next round: "&&= " gives
    // OP_LAND and then OP_ASSIGN.
    default: return 0;
  }
}

// p already stands after the operator's own characters. For "<<=" Scan passes OP_SHL with p at
// "=", and one OP_SHL_ASSIGN card results; in "< =" the blank keeps the two apart.
const char* Operator(TokenState* ts, int kind, const char* p) {
  int compound = CompoundForm(kind);
  if (compound && *p == '=') {
    kind = compound;
    p++;
  }
  EmitCard(ts, kind);
  return p;
}

// Tells whether the card ends an operand, which makes a following "+" or "-" binary. In "a - b"
// the card before is a name; in "(-b" it is an opening group, so the sign is unary. No card at all
// also means unary.
bool PrecedesBinary(const CodeCard* card) {
  if (!card) return false;
  switch (card->Kind) {
    case CARD_NAME:
    case CARD_VALUE:
    case CARD_GROUP_CLOSE:
    case CARD_INDEX_CLOSE:
    case CARD_CALL_CLOSE:
    case OP_CALL_VALUE:
    // Word folds the name after "->" or "." into the operator's card, so in "p.x - 1" the card
    // before the minus is OP_MEMBER and stands for a whole operand.
    case OP_ARROW:
    case OP_MEMBER: return true;
    default: return false;
  }
}

void Fail(TokenState* ts) {
  // Every failure is an error of the run, also one that nobody reported.
  if (ts->Ctx->State == RUN_OK) AbortRun(ts->Ctx);
  ts->Success = false;
}

const char* NumberLiteral(TokenState* ts, const char* p) {
  CallContext* ctx = ts->Ctx;
  Var* var = VarCreate(ctx, VEK_UNKNOWN, 0);
  const char* end = p;
  const char* lineEnd = p + strlen(p);
  // An end that has not moved counts as failure too, as the scan would otherwise meet the same
  // character again.
  if (!VarFromLiteral(ctx, var, p, &end) || end <= p) {
    VarRelease(var);
    Fail(ts);
    return p;
  }
  // Scan finds the end of a line by meeting its zero, so it must never resume beyond it.
  if (end > lineEnd) end = lineEnd;
  ts->Current->Payload.Value = CardLiteral(ts->Cards, var);
  EmitCard(ts, CARD_VALUE);
  return end;
}

// Appends the literal var to the string or character literal before it.
void JoinLiteral(TokenState* ts, CodeCard* previous, Var* var) {
  CallContext* ctx = ts->Ctx;
  Var* joined = previous->Payload.Value;
  // A single character has no dimension and cannot be appended to, so it is first replaced by an
  // array of one byte.
  if (VarDimension(joined) == 0) {
    uint8_t character = VarGetByte(joined);
    Var* array = VarCreate(ctx, VEK_BYTE, 1);
    VarPutData(ctx, array, &character, 0, 1);
    VarRelease(joined);
    previous->Payload.Value = joined = array;
  }
  int32_t count = 0;
  uint8_t* data = VarSpan(ctx, joined, &count);
  int32_t at = count;
  // The new bytes overwrite the closing zero. With a, b, 0 in place, count is 3 and at is 2;
  // appending c, d, 0 fills positions 2 to 4 and leaves one zero, at the end.
  if (joined->Mem->ZeroTerminated && count > 0 && data[count - 1] == 0) at = count - 1;
  if (VarDimension(var) == 0) {
    uint8_t character = VarGetByte(var);
    VarPutData(ctx, joined, &character, at, 1);
  } else {
    int32_t added = 0;
    uint8_t* bytes = VarSpan(ctx, var, &added);
    if (added > 0) VarPutData(ctx, joined, bytes, at, added);
  }
  if (var->Mem->ZeroTerminated) VarMarkString(joined);
  VarRelease(var);
  joined->IsLiteral = joined->Mem->ZeroTerminated ? 1 : 0;
}

const char* StringLiteral(TokenState* ts, const char* p) {
  CallContext* ctx = ts->Ctx;
  char quote = *p;
  const char* s = p + 1;
  while (*s && *s != quote) {
    // A backslash takes the next character with it, so an escaped quote does not close the
    // literal; between backquotes it is an ordinary character. The test of s[1] keeps the step of
    // two from jumping over the line's zero.
    if (*s == '\\' && quote != '`' && s[1])
      s += 2;
    else
      s++;
  }
  if (*s != quote) {
    size_t n = strlen(p);
    while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) n--;
    char* shown = MemStrndup(p, n > 79 ? 79 : n);
    RaiseError(ctx, E1105, quote, shown);
    MemFree(shown);
    ts->Success = false;
    return p;
  }
  // The copy ends with the closing quote, so VarFromLiteral sees this literal and nothing after
  // it.
  char* text = MemStrndup(p, size_t(s + 1 - p));
  Var* var = VarCreate(ctx, VEK_UNKNOWN, 0);
  const char* end = text;
  bool ok = VarFromLiteral(ctx, var, text, &end);
  MemFree(text);
  if (!ok) {
    VarRelease(var);
    Fail(ts);
    return p;
  }
  CodeCard* previous = PrevSignificant(ts->Current);
  // Only a byte value directly before is joined; after a comma or an operator the literal gets a
  // card of its own.
  if (previous && previous->Kind == CARD_VALUE && previous->Payload.Value &&
      VarDataType(previous->Payload.Value) == VEK_BYTE) {
    JoinLiteral(ts, previous, var);
  } else {
    // SetReturnValue checks this flag and returns a string copy instead of the var the card holds.
    if (var->Mem && var->Mem->ZeroTerminated) var->IsLiteral = 1;
    ts->Current->Payload.Value = var;
    EmitCard(ts, CARD_VALUE);
  }
  return s + 1;
}

const char* Word(TokenState* ts, const char* p) {
  CallContext* ctx = ts->Ctx;
  const char* end = p;
  while (IsWordChar(*end)) end++;
  size_t length = size_t(end - p);
  // Keywords are tried before defined names, so a define cannot replace "if" or "while".
  if (int keyword = Keyword(p, length)) {
    EmitCard(ts, keyword);
    return end;
  }
  if (const char* text = DefineFind(ctx->Defines, p, length)) {
    // A defined name whose text leads back to itself would open readers without end; these limits
    // stop it.
    if (ts->Reader->ReplaceDepth >= REPLACE_DEPTH_MAX || ts->Reader->Depth >= READER_DEPTH_MAX) {
      // Shown at the line of the source itself, not of the replacement texts.
      SourceReader* source = ts->Reader;
      while (source->IsText && source->Parent) source = source->Parent;
      ctx->Eng->SourceLine = source->Line;
      char* name = MemStrndup(p, length);
      ReportMessage(ctx, E1015, name);
      MemFree(name);
      ts->Success = false;
      return end;
    }
    // The place after the word is kept in the outer reader before the inner one opens. With N
    // defined as 10, "a = N;" keeps the cursor at ";", reads 10, and EndOfLine then brings the
    // scan back to ";".
    ts->Reader->Cursor = const_cast<char*>(end);
    ts->Reader = OpenTextSource(ts->Reader, text, nullptr);
    return ts->Reader->Cursor;
  }
  CodeCard* card = ts->Current;
  card->Kind = CARD_NAME;
  CardSetName(ts->Cards, card, p, length);
  CodeCard* previous = PrevSignificant(card);
  if (previous && (previous->Kind == CARD_GOTO || previous->Kind == OP_ARROW || previous->Kind == OP_MEMBER) &&
      !previous->Payload.Name) {
    // goto done and point.x become one card holding the name.
    card->Kind = previous->Kind;
    // The operator's card goes only after its kind was copied. JumpStatement relies on the result:
    // it reads the label from the goto card itself.
    FreeCard(ts->Cards, previous);
  }
  ts->Current = NewCard(ts->Cards, card);
  return end;
}

// The card before decides the meaning: a name makes a call by name, a closed index or call makes a
// call of a value, and otherwise it is a grouping, as after "for", where ExecuteFor requires one.
void OpenParenthesis(TokenState* ts) {
  CodeCard* previous = PrevSignificant(ts->Current);
  if (previous && previous->Kind == CARD_NAME) {
    TakeOverCard(ts, previous, CARD_CALL_NAME);
    ts->Frame->Calls++;
  } else if (previous &&
             (previous->Kind == CARD_INDEX_CLOSE || previous->Kind == CARD_CALL_CLOSE || previous->Kind > 0xE02)) {
    EmitCard(ts, OP_CALL_VALUE);
    ts->Frame->Calls++;
  } else {
    EmitCard(ts, CARD_GROUP_OPEN);
    ts->Frame->Groups++;
  }
}

const char* Directive(TokenState* ts, const char* p) {
  SourceReader* before = ts->Reader;
  before->Cursor = const_cast<char*>(p);
  if (!DirectiveDispatch(&ts->Reader, ts->Ctx, &ts->Success)) {
    ts->Success = false;
    return p;
  }
  // The dispatch may have switched readers. Position cards are needed only if the file name
  // changed with it.
  if (ts->Reader != before && !SameName(before->FileName, ts->Reader->FileName)) {
    AppendFile(ts);
    AppendLine(ts);
  }
  return ts->Reader->Cursor;
}

// p is a working copy of the reader's cursor: it is stored before readers change and loaded again
// afterwards. Each round must move p, change the reader or clear Success, or the loop would not
// end.
void Scan(TokenState* ts) {
  CallContext* ctx = ts->Ctx;
  const char* p = ts->Reader->Cursor;
  while (ts->Success) {
    char c = *p;
    if (c == 0) {
      ts->Reader->Cursor = const_cast<char*>(p);
      if (!EndOfLine(ts)) return;
      p = ts->Reader->Cursor;
      continue;
    }
    if (ts->CommentDepth > 0) {
      if (c == '*' && p[1] == '/') {
        ts->CommentDepth--;
        p += 2;
      } else if (c == '/' && p[1] == '*') {
        ts->CommentDepth++;
        p += 2;
      } else {
        p++;
      }
      continue;
    }
    if (IsBlank(c)) {
      p++;
      continue;
    }
    // Doubled characters are tried before single ones, or "==" would become two assignments.
    if (c == p[1] && strchr("+-<>&|=/", c)) {
      int kind = 0;
      switch (c) {
        case '/': p += strlen(p); continue;  // the rest of the line is a comment
        case '&': kind = OP_LAND; break;
        case '+': kind = OP_INC; break;
        case '-': kind = OP_DEC; break;
        case '<': kind = OP_SHL; break;
        case '=': kind = OP_EQ; break;
        case '>': kind = OP_SHR; break;
        default: kind = OP_LOR; break;
      }
      p = Operator(ts, kind, p + 2);
      continue;
    }
    switch (c) {
      case '!': p = Operator(ts, OP_NOT, p + 1); break;
      case '"':
      case '\'':
      case '`': p = StringLiteral(ts, p); break;
      case '#': p = Directive(ts, p); break;
      case '%': p = Operator(ts, OP_MOD, p + 1); break;
      case '&': p = Operator(ts, OP_BAND, p + 1); break;
      case '(':
        OpenParenthesis(ts);
        p++;
        break;
      case ')':
        CloseParenthesis(ts);
        p++;
        break;
      case '*':
        if (p[1] == '/') {
          RaiseError(ctx, E1002);
          ts->Success = false;
        } else {
          p = Operator(ts, OP_MUL, p + 1);
        }
        break;
      case ',':
        EmitCard(ts, CARD_COMMA);
        p++;
        break;
      case '+':
      case '-':
        if (c == '-' && p[1] == '>') {
          EmitCard(ts, OP_ARROW);
          p += 2;
        } else if (PrecedesBinary(PrevSignificant(ts->Current))) {
          p = Operator(ts, c == '+' ? OP_ADD : OP_SUB, p + 1);
        } else {
          EmitCard(ts, c == '+' ? OP_PLUS : OP_NEG);
          p++;
        }
        break;
      case '.':
        if (p[1] >= '0' && p[1] <= '9') {
          p = NumberLiteral(ts, p);
        } else {
          EmitCard(ts, OP_MEMBER);
          p++;
        }
        break;
      case '/':
        if (p[1] == '*') {
          ts->CommentDepth = 1;
          p += 2;
        } else {
          p = Operator(ts, OP_DIV, p + 1);
        }
        break;
      case ':':
        ResolveColon(ts);
        p++;
        break;
      case ';':
        EmitCard(ts, CARD_STATEMENT_END);
        p++;
        break;
      case '<': p = Operator(ts, OP_LT, p + 1); break;
      case '=': p = Operator(ts, OP_ASSIGN, p + 1); break;
      case '>': p = Operator(ts, OP_GT, p + 1); break;
      case '?':
        EmitCard(ts, OP_COND);
        ts->Frame->Conditionals++;
        p++;
        break;
      case '[':
        EmitCard(ts, OP_INDEX);
        ts->Frame->Indexes++;
        p++;
        break;
      case ']':
        CloseBracket(ts);
        p++;
        break;
      case '^': p = Operator(ts, OP_BXOR, p + 1); break;
      case '|': p = Operator(ts, OP_BOR, p + 1); break;
      case '~': p = Operator(ts, OP_COMPL, p + 1); break;
      case '{': {
        // The frame is settled before the brace card is emitted, so that the card and the block
        // count below go to the function's frame when one is opened.
        bool ok = !OpensDefinition(ts) || OpenFunctionFrame(ts);
        EmitCard(ts, CARD_BLOCK_OPEN);
        ts->Frame->Blocks++;
        if (!ok) ts->Success = false;
        p++;
        break;
      }
      case '}':
        CloseBrace(ts);
        p++;
        break;
      default:
        if (c >= '0' && c <= '9')
          p = NumberLiteral(ts, p);
        else
          p = Word(ts, p);
        break;
    }
  }
}

}  // namespace

// The payload has to be in Current before this call, because Current is a new blank card
// afterwards.
void EmitCard(TokenState* ts, int kind) {
  ts->Current->Kind = int16_t(kind);
  ts->Current = NewCard(ts->Cards, ts->Current);
}

void TakeOverCard(TokenState* ts, CodeCard* card, int kind) {
  // The new blank card goes after the last card of the chain, which need not be the card taken
  // over, so last is read before Current is freed.
  CodeCard* last = ts->Current->Prev;
  FreeCard(ts->Cards, ts->Current);
  if (kind == CARD_CALL_NAME)
    CardMakeCall(ts->Cards, card);
  else
    card->Kind = int16_t(kind);
  ts->Current = NewCard(ts->Cards, last);
}

bool Tokenize(CallContext* ctx, const char* source, const BatchMarkers* markers, bool fromFile, char** resolvedName) {
  Engine* eng = ctx->Eng;
  if (resolvedName) *resolvedName = nullptr;
  // Refused before the depth is raised, so the count stays balanced on this way out.
  if (eng->TokenizeDepth >= TOKENIZE_DEPTH_MAX) {
    ReportMessage(ctx, E1016);
    return false;
  }
  // SecurityGuard refuses calls while this is above 0, and SecurityLoad and SecurityInit put off
  // their work, so it must be lowered again at the end, after failures too.
  eng->TokenizeDepth++;
  eng->SourceName = nullptr;
  eng->SourceLine = 0;

  TokenState ts{};
  ts.Ctx = ctx;
  ts.Cards = eng->Cards;
  ts.Success = true;
  if (!source) source = "";
  if (fromFile)
    ts.Reader = OpenFileSource(ctx, nullptr, source, markers, &ts.Success);
  else
    ts.Reader = OpenTextSource(nullptr, source, markers);
  // ts.Reader moves with includes and replacement texts; the name handed back is that of the
  // outermost reader.
  SourceReader* first = ts.Reader;
  bool opened = fromFile && ts.Success;

  ts.First = NewCard(ts.Cards, nullptr);
  // The whole program becomes one block, whose two ends are paired below; ExecuteStatements uses
  // the Pair of the global code to find its end.
  ts.First->Kind = CARD_BLOCK_OPEN;
  OpenGlobalFrame(&ts);
  ts.Current = NewCard(ts.Cards, ts.First);
  AppendFile(&ts);
  // A file delivers its first line at once; program text starts before its first line.
  if (ts.Success && !first->IsText) NextLine(first, ctx, &ts.Success);
  AppendLine(&ts);
  if (ts.Success) Scan(&ts);

  if (ts.Success) {
    if (ts.CommentDepth > 0) {
      RaiseError(ctx, E1003);
      ts.Success = false;
    } else if (ts.Frame == &ts.Function) {
      RaiseError(ctx, E1402, ts.Function.Name);
      ts.Success = false;
    }
  }
  // After a failure inside a definition its frame is still open, and it is dropped before the
  // global chain is closed.
  if (ts.Frame == &ts.Function) DiscardFunctionFrame(&ts);
  CodeCard* last = ts.Current;
  last->Kind = CARD_BLOCK_CLOSE;
  last->Pair = ts.First;
  ts.First->Pair = last;
  // This closing brace does not pass through CloseBrace, so its block is counted off by hand
  // before CloseFrame.
  ts.Global.Blocks--;
  if (!CloseFrame(&ts, &ts.Global)) ts.Success = false;

  // The name is a copy that the caller frees, given only for a file that opened and tokenized.
  if (ts.Success && opened && resolvedName) *resolvedName = MemStrdup(first->IsStdin ? "stdin" : first->FileName);
  eng->SourceName = nullptr;
  // A failure can leave several readers nested, so the chain is closed up to the outermost, taking
  // each parent before its child is closed.
  for (SourceReader* r = ts.Reader; r;) {
    SourceReader* parent = r->Parent;
    CloseSource(r);
    r = parent;
  }
  eng->TokenizeDepth--;
  return ts.Success;
}
