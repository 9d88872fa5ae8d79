// string.cpp - the string and memory group: the str and mem built-ins over byte arrays.
//
// A string is a one-dimensional byte array whose text runs to its first zero byte. What
// C gives as a pointer into an argument comes back as a view of that argument sharing
// its storage; what C gives as its destination comes back as the destination itself.
// Destinations grow on demand and are never shortened, and no source is read beyond
// the elements it has. The group's library data is the strtok state of the context
// that owns the library list.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "library/library.h"

namespace {

struct TokenState {
  Var* Text;     // view at offset 0 of the string being tokenized, or null
  int32_t Next;  // where the next scan starts
};

// Bytes of a one-dimensional array seen through v, with the length of its text.
struct Bytes {
  uint8_t* Data;
  int32_t Count;   // elements from the Var's position to the end of the array
  int32_t Length;  // text length: up to the first zero byte, never beyond Count
};

}  // namespace

static uint8_t Fold(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }

// Walks over the bytes of an array go in blocks of POLL_WORK bytes with the poll
// between, so a break stops a call over gigabytes within milliseconds. step(from, to)
// does one block and answers whether to go on; false when the run was stopped.
template <typename Step>
static bool InBlocks(CallContext* ctx, int64_t first, int64_t end, Step step) {
  for (int64_t from = first; from < end; from += POLL_WORK) {
    if (!step(from, end - from < POLL_WORK ? end : from + POLL_WORK)) return true;
    if (!EnginePoll(ctx)) return false;
  }
  return true;
}

static Bytes BytesOf(CallContext* ctx, Var* v) {
  Bytes b;
  b.Data = VarPlainString(v, &b.Count);
  if (!b.Data) b.Data = VarSpan(ctx, v, &b.Count);
  if (!b.Data || b.Count < 0) b.Count = 0;
  const void* zero = b.Count ? memchr(b.Data, 0, size_t(b.Count)) : nullptr;
  b.Length = zero ? int32_t(static_cast<const uint8_t*>(zero) - b.Data) : b.Count;
  return b;
}

// Resolving a Var can make its position present and so move the buffer of a storage
// that another argument shares; taking every span twice gives pointers that all hold.
static void BytesOfAll(CallContext* ctx, Var** vars, Bytes* out, int n) {
  for (int i = 0; i < n; i++) out[i] = BytesOf(ctx, vars[i]);
  for (int i = 0; i < n; i++) out[i] = BytesOf(ctx, vars[i]);
}

static Var* Destination(CallContext* ctx, int i, bool string) {
  Var* v = GetParam(ctx, i);
  if (!v || !VarSetTypeDim(ctx, v, VEK_BYTE, 1)) return nullptr;
  if (string) VarMarkString(v);
  return v;
}

// Writes n bytes into dst at offset k as VarPutData does: those of src (which may lie in
// dst's own storage), or the byte fill n times when src is null. The destination is
// made present first and then written in pieces with the poll between, so a copy or a
// fill of gigabytes stops on a break. False when the run was stopped.
static bool PutPieces(CallContext* ctx, Var* dst, int32_t k, Var* src, uint8_t fill, int32_t n) {
  if (n <= 0) return true;
  if (!VarPrepare(ctx, dst, k, n)) return false;
  int32_t room = 0;
  uint8_t* to = VarSpan(ctx, dst, &room);
  if (!to || room < k + int64_t(n)) {  // not a plain byte array: written byte by byte
    for (int32_t i = 0; i < n; i++) VarPutByteAt(dst, k + i, src ? VarGetByteAt(src, i) : fill);
    return true;
  }
  to += k;
  const uint8_t* from = src ? BytesOf(ctx, src).Data : nullptr;  // taken after dst grew
  // An overlapping copy upward goes from the top down, as memmove would.
  bool down = from && to > from && to < from + n;
  for (int32_t done = 0; done < n;) {
    int32_t piece = n - done < POLL_WORK ? n - done : POLL_WORK;
    int32_t at = down ? n - done - piece : done;
    if (from)
      memmove(to + at, from + at, size_t(piece));
    else
      memset(to + at, fill, size_t(piece));
    done += piece;
    if (done < n && !EnginePoll(ctx)) return false;
  }
  // Written again through the value model, which keeps a string's terminator.
  uint8_t last = to[n - 1];
  VarPutData(ctx, dst, &last, k + n - 1, 1);
  return true;
}

// Copies n bytes of src into dst at offset k: the destination grows to k + n elements,
// bytes the source does not have are written as zeros, and with terminate a zero byte
// follows at k + n. False when the run was stopped.
static bool CopyInto(CallContext* ctx, Var* dst, int32_t k, Var* src, int32_t n, bool terminate) {
  if (n < 0) return true;
  int64_t total = int64_t(n) + (terminate ? 1 : 0);
  if (total == 0) return true;
  if (int64_t(k) + total > INT32_MAX) OutOfMemory();
  Bytes s = BytesOf(ctx, src);
  int32_t have = s.Count < n ? s.Count : n;
  if (have > 0 && !PutPieces(ctx, dst, k, src, 0, have)) return false;
  if (total > have) return PutPieces(ctx, dst, k + have, nullptr, 0, int32_t(total - have));
  return true;
}

static void ReturnOffset(CallContext* ctx, Var* base, int32_t index) {
  ReturnVar(ctx, VarCreateView(ctx, base, index), RETURN_NEW);
}

static int Strlen(CallContext* ctx) {
  // A plain string passes the check as it is, and its text ends within its bytes.
  int32_t count;
  Var* s = ParamAt(ctx, 0);
  if (const char* text = s ? reinterpret_cast<const char*>(VarPlainString(s, &count)) : nullptr) {
    ResultLong(ctx, int32_t(strlen(text)));
    return 0;
  }
  s = ParamChecked(ctx, 0, CHECK_STRING);
  if (s) ResultLong(ctx, BytesOf(ctx, s).Length);
  return 0;
}

static int Strcpy(CallContext* ctx) {
  Var* dst = Destination(ctx, 0, true);
  Var* src = dst ? ParamChecked(ctx, 1, CHECK_STRING) : nullptr;
  if (!src) return 0;
  if (!CopyInto(ctx, dst, 0, src, BytesOf(ctx, src).Length, true)) return 0;
  ReturnVar(ctx, dst, RETURN_COPY);
  return 0;
}

static int Strncpy(CallContext* ctx) {
  Var* dst = Destination(ctx, 0, true);
  Var* src = dst ? ParamChecked(ctx, 1, CHECK_STRING) : nullptr;
  Var* count = src ? ParamChecked(ctx, 2, CHECK_NUMERIC) : nullptr;
  if (!count) return 0;
  int32_t n = VarGetLong(count);
  if (n >= 0 && !CopyInto(ctx, dst, 0, src, n, true)) return 0;
  ReturnVar(ctx, dst, RETURN_COPY);
  return 0;
}

// strcat and strncat: each source is appended where the text ends so far.
static void Append(CallContext* ctx, int first, int last, int32_t limit) {
  Var* dst = ParamChecked(ctx, 0, CHECK_STRING);
  if (!dst) return;
  int32_t length = BytesOf(ctx, dst).Length;
  for (int i = first; i <= last; i++) {
    Var* src = ParamChecked(ctx, i, CHECK_STRING);
    if (!src) return;
    Bytes s = BytesOf(ctx, src);
    int32_t n = s.Length;
    if (limit >= 0 && n > limit) n = limit;
    if (n == s.Length && n < s.Count && n < POLL_WORK && int64_t(length) + n < INT32_MAX) {
      // A short text goes in one write with the terminator that follows it in its source
      // (the write follows bytes that lie in the destination's own storage).
      VarPutData(ctx, dst, s.Data, length, n + 1);
    } else if (!CopyInto(ctx, dst, length, src, n, true)) {
      return;
    }
    length += n;
  }
  ReturnVar(ctx, dst, RETURN_COPY);
}

static int Strcat(CallContext* ctx) {
  Append(ctx, 1, ParamCount(ctx) - 1, -1);
  return 0;
}

static int Strncat(CallContext* ctx) {
  Var* count = ParamChecked(ctx, 2, CHECK_NUMERIC);
  if (count) Append(ctx, 1, 1, VarGetLong(count));
  return 0;
}

// The two strings of a comparison, and the count when a third argument is given
// (limited is false without one).
static bool TwoStrings(CallContext* ctx, Bytes* b, int32_t* count, bool* limited) {
  Var* v[2];
  v[0] = ParamChecked(ctx, 0, CHECK_STRING);
  v[1] = v[0] ? ParamChecked(ctx, 1, CHECK_STRING) : nullptr;
  if (!v[1]) return false;
  *limited = false;
  if (ParamCount(ctx) > 2) {
    Var* c = ParamChecked(ctx, 2, CHECK_NUMERIC);
    if (!c) return false;
    *count = VarGetLong(c);
    *limited = true;
  }
  BytesOfAll(ctx, v, b, 2);
  return true;
}

// strcmp, strncmp and the folding forms. Both texts end within their arrays, and a
// byte past a text's end reads as its terminator, so nothing beyond an array is read.
static int Compare(CallContext* ctx, bool fold) {
  Bytes b[2];
  int32_t n = 0;
  bool limited;
  if (!TwoStrings(ctx, b, &n, &limited)) return 0;
  int64_t max = limited ? int64_t(uint32_t(n)) : INT64_MAX;
  // Up to the shorter text's end no byte is zero; the first difference there, or else
  // the bytes at that end (one of them the terminator), decide.
  int64_t common = b[0].Length < b[1].Length ? b[0].Length : b[1].Length;
  int64_t at = common < max ? common : max;
  const uint8_t *p = b[0].Data, *q = b[1].Data;
  bool going = InBlocks(ctx, 0, at, [&](int64_t from, int64_t to) {
    if (!fold && memcmp(p + from, q + from, size_t(to - from)) == 0) return true;
    for (int64_t i = from; i < to; i++) {
      if (fold ? Fold(p[i]) != Fold(q[i]) : p[i] != q[i]) {
        at = i;
        return false;
      }
    }
    return true;
  });
  if (!going) return 0;
  int32_t r = 0;
  if (at < max) {
    uint8_t x = at < b[0].Length ? p[at] : 0, y = at < b[1].Length ? q[at] : 0;
    if (fold) {
      x = Fold(x);
      y = Fold(y);
    }
    if (x != y) r = fold ? int32_t(x) - int32_t(y) : (x < y ? -1 : 1);
  }
  ReturnLong(ctx, r);
  return 0;
}

static int Strcmp(CallContext* ctx) { return Compare(ctx, false); }
static int Stricmp(CallContext* ctx) { return Compare(ctx, true); }

static bool StringAndChar(CallContext* ctx, Var** s, uint8_t* c) {
  *s = ParamChecked(ctx, 0, CHECK_STRING);
  Var* n = *s ? ParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (!n) return false;
  *c = VarGetByte(n);
  return true;
}

static int Strchr(CallContext* ctx) {
  Var* s;
  uint8_t c;
  if (!StringAndChar(ctx, &s, &c)) return 0;
  Bytes b = BytesOf(ctx, s);
  int32_t end = b.Length < b.Count ? b.Length + 1 : b.Count;  // the terminator counts
  const void* hit = end ? memchr(b.Data, c, size_t(end)) : nullptr;
  if (hit)
    ReturnOffset(ctx, s, int32_t(static_cast<const uint8_t*>(hit) - b.Data));
  else
    ReturnLong(ctx, 0);
  return 0;
}

static int Strrchr(CallContext* ctx) {
  Var* s;
  uint8_t c;
  if (!StringAndChar(ctx, &s, &c)) return 0;
  Bytes b = BytesOf(ctx, s);
  int32_t end = b.Length < b.Count ? b.Length + 1 : b.Count;
  // memrchr block by block, from the last block down.
  int64_t hit = -1;
  bool going = InBlocks(ctx, 0, end, [&](int64_t from, int64_t to) {
    int64_t lo = end - to, hi = end - from;
    for (int64_t i = hi - 1; i >= lo; i--) {
      if (b.Data[i] == c) {
        hit = i;
        return false;
      }
    }
    return true;
  });
  if (!going) return 0;
  if (hit >= 0)
    ReturnOffset(ctx, s, int32_t(hit));
  else
    ReturnLong(ctx, 0);
  return 0;
}

// The first place of pattern in text, -1 when there is none, -2 when the run was
// stopped: a long pattern that nearly matches everywhere costs time in the product of
// the two lengths, so the search polls as it compares.
static int32_t Find(CallContext* ctx, const Bytes& text, const Bytes& pattern, bool fold) {
  if (pattern.Length == 0) return 0;
  WorkPoll poll(ctx);
  uint8_t first = fold ? Fold(pattern.Data[0]) : pattern.Data[0];
  for (int32_t i = 0; i + pattern.Length <= text.Length; i++) {
    uint8_t c = fold ? Fold(text.Data[i]) : text.Data[i];
    if (c != first) continue;
    int32_t j = 1;
    if (fold)
      while (j < pattern.Length && Fold(text.Data[i + j]) == Fold(pattern.Data[j])) j++;
    else
      while (j < pattern.Length && text.Data[i + j] == pattern.Data[j]) j++;
    if (j == pattern.Length) return i;
    if (!poll.Step(size_t(j))) return -2;
  }
  return -1;
}

static int Search(CallContext* ctx, bool fold) {
  Var* v[2];
  v[0] = ParamChecked(ctx, 0, CHECK_STRING);
  v[1] = v[0] ? ParamChecked(ctx, 1, CHECK_STRING) : nullptr;
  if (!v[1]) return 0;
  Bytes b[2];
  BytesOfAll(ctx, v, b, 2);
  int32_t at = Find(ctx, b[0], b[1], fold);
  if (at >= 0)
    ReturnOffset(ctx, v[0], at);
  else if (at == -1)
    ReturnLong(ctx, 0);
  return 0;
}

static int Strstr(CallContext* ctx) { return Search(ctx, false); }
static int Strstri(CallContext* ctx) { return Search(ctx, true); }

// Length of the leading part of text whose characters are (accept) or are not in set.
// -1 when the run was stopped.
static int32_t Span(CallContext* ctx, const Bytes& text, const Bytes& set, bool accept) {
  bool in[256] = {};
  for (int32_t i = 0; i < set.Length; i++) in[set.Data[i]] = true;
  int64_t i = text.Length;
  bool going = InBlocks(ctx, 0, text.Length, [&](int64_t from, int64_t to) {
    for (int64_t j = from; j < to; j++) {
      if (in[text.Data[j]] != accept) {
        i = j;
        return false;
      }
    }
    return true;
  });
  return going ? int32_t(i) : -1;
}

static bool SpanArgs(CallContext* ctx, Var** v, Bytes* b) {
  v[0] = ParamChecked(ctx, 0, CHECK_STRING);
  v[1] = v[0] ? ParamChecked(ctx, 1, CHECK_STRING) : nullptr;
  if (!v[1]) return false;
  BytesOfAll(ctx, v, b, 2);
  return true;
}

static int Strspn(CallContext* ctx) {
  Var* v[2];
  Bytes b[2];
  int32_t n = SpanArgs(ctx, v, b) ? Span(ctx, b[0], b[1], true) : -1;
  if (n >= 0) ReturnLong(ctx, n);
  return 0;
}

static int Strcspn(CallContext* ctx) {
  Var* v[2];
  Bytes b[2];
  int32_t n = SpanArgs(ctx, v, b) ? Span(ctx, b[0], b[1], false) : -1;
  if (n >= 0) ReturnLong(ctx, n);
  return 0;
}

static int Strpbrk(CallContext* ctx) {
  Var* v[2];
  Bytes b[2];
  if (!SpanArgs(ctx, v, b)) return 0;
  int32_t at = Span(ctx, b[0], b[1], false);
  if (at < 0) return 0;
  if (at < b[0].Length)
    ReturnOffset(ctx, v[0], at);
  else
    ReturnLong(ctx, 0);
  return 0;
}

static int ChangeCase(CallContext* ctx, uint8_t from, int delta) {
  Var* s = ParamChecked(ctx, 0, CHECK_STRING);
  if (!s) return 0;
  Bytes b = BytesOf(ctx, s);
  bool going = InBlocks(ctx, 0, b.Length, [&](int64_t first, int64_t to) {
    for (int64_t i = first; i < to; i++)
      if (b.Data[i] >= from && b.Data[i] < from + 26) b.Data[i] = uint8_t(b.Data[i] + delta);
    return true;
  });
  if (!going) return 0;
  ReturnVar(ctx, s, RETURN_COPY);
  return 0;
}

static int Strlwr(CallContext* ctx) { return ChangeCase(ctx, 'A', 32); }
static int Strupr(CallContext* ctx) { return ChangeCase(ctx, 'a', -32); }

static int Strtok(CallContext* ctx) {
  TokenState* state = static_cast<TokenState*>(LibraryData(ctx));
  Var* first = GetParam(ctx, 0);
  if (!first || !state) return 0;
  if (!VarIsNull(ctx, first)) {
    first = ParamChecked(ctx, 0, CHECK_STRING);
    if (!first) return 0;
  } else {
    first = nullptr;
  }
  Var* delimiters = ParamChecked(ctx, 1, CHECK_STRING);
  if (!delimiters) return 0;
  if (first) {
    Var* held = VarCreateView(ctx, first, 0);
    if (state->Text) VarRelease(state->Text);
    state->Text = held;
    state->Next = 0;
  }
  if (!state->Text) {
    ReturnLong(ctx, 0);
    return 0;
  }
  Var* v[2] = {state->Text, delimiters};
  Bytes b[2];
  BytesOfAll(ctx, v, b, 2);
  bool in[256] = {};
  for (int32_t i = 0; i < b[1].Length; i++) in[b[1].Data[i]] = true;
  // The text goes on from the scan position to the next zero byte: the earlier tokens
  // have their own terminators now.
  int32_t i = state->Next < b[0].Count ? state->Next : b[0].Count;
  // The first byte at or after i that is (stop) or is not a delimiter or is zero; false
  // when the run was stopped.
  auto skip = [&](bool delimiter) {
    int64_t end = b[0].Count, found = end;
    bool going = InBlocks(ctx, i, end, [&](int64_t from, int64_t to) {
      for (int64_t j = from; j < to; j++) {
        if (!b[0].Data[j] || in[b[0].Data[j]] != delimiter) {
          found = j;
          return false;
        }
      }
      return true;
    });
    i = int32_t(found);
    return going;
  };
  if (!skip(true)) return 0;
  if (i >= b[0].Count || !b[0].Data[i]) {
    state->Next = i;
    ReturnLong(ctx, 0);
    return 0;
  }
  int32_t start = i;
  if (!skip(false)) return 0;
  if (i < b[0].Count && b[0].Data[i]) {
    b[0].Data[i] = 0;
    i++;
  }
  state->Next = i;
  ReturnOffset(ctx, state->Text, start);
  return 0;
}

static int Strerror(CallContext* ctx) {
  Var* n = ParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!n) return 0;
  const char* text = strerror(VarGetLong(n));
  ReturnVar(ctx, VarCreateString(ctx, text, strlen(text)), RETURN_NEW);
  return 0;
}

static int Memchr(CallContext* ctx) {
  Var* a = ParamChecked(ctx, 0, CHECK_BYTE | 1);
  Var* c = a ? ParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (!c) return 0;
  int64_t limit = INT64_MAX;
  if (ParamCount(ctx) > 2) {
    Var* n = ParamChecked(ctx, 2, CHECK_NUMERIC);
    if (!n) return 0;
    limit = uint32_t(VarGetLong(n));  // as C's size_t: a negative count is no limit
  } else {
    VarMarkString(a);
  }
  Bytes b = BytesOf(ctx, a);
  int64_t end = limit < b.Count ? limit : b.Count;
  const void* hit = end > 0 ? memchr(b.Data, VarGetByte(c), size_t(end)) : nullptr;
  if (hit)
    ReturnOffset(ctx, a, int32_t(static_cast<const uint8_t*>(hit) - b.Data));
  else
    ReturnLong(ctx, 0);
  return 0;
}

// memcmp and memicmp: the last element of each array stands for a terminator, so only
// the common length is compared, and a count beyond it compares one byte more against
// the zero that ends the shorter argument.
static int MemCompare(CallContext* ctx, bool fold) {
  Var* v[2];
  v[0] = ParamChecked(ctx, 0, CHECK_BYTE | 1);
  v[1] = v[0] ? ParamChecked(ctx, 1, CHECK_BYTE | 1) : nullptr;
  if (!v[1]) return 0;
  bool counted = false;
  int32_t n = 0;
  if (ParamCount(ctx) > 2) {
    Var* c = ParamChecked(ctx, 2, CHECK_NUMERIC);
    if (!c) return 0;
    n = VarGetLong(c);
    counted = n >= 0;  // a negative count compares as no count at all
  }
  Bytes b[2];
  BytesOfAll(ctx, v, b, 2);
  int32_t l1 = b[0].Count - 1, l2 = b[1].Count - 1;
  int32_t m = l1 < l2 ? l1 : l2;
  if (m < 0) m = 0;
  int32_t count = counted && n < m ? n : m;
  auto differ = [fold](uint8_t x, uint8_t y) -> int32_t {
    if (fold) return int32_t(Fold(x)) - int32_t(Fold(y));
    return x < y ? -1 : x > y ? 1 : 0;
  };
  int32_t r = 0;
  bool going = InBlocks(ctx, 0, count, [&](int64_t from, int64_t to) {
    if (!fold && memcmp(b[0].Data + from, b[1].Data + from, size_t(to - from)) == 0) return true;
    for (int64_t i = from; i < to; i++) {
      if ((r = differ(b[0].Data[i], b[1].Data[i])) != 0) return false;
    }
    return true;
  });
  if (!going) return 0;
  if (r) {
    ReturnLong(ctx, r);
    return 0;
  }
  if (counted && n > m && l1 != l2) r = l1 > l2 ? differ(b[0].Data[m], 0) : differ(0, b[1].Data[m]);
  ReturnLong(ctx, r);
  return 0;
}

static int Memcmp(CallContext* ctx) { return MemCompare(ctx, false); }
static int Memicmp(CallContext* ctx) { return MemCompare(ctx, true); }

static int Memcpy(CallContext* ctx) {
  Var* dst = Destination(ctx, 0, false);
  Var* src = dst ? ParamChecked(ctx, 1, CHECK_BYTE | 1) : nullptr;
  if (!src) return 0;
  int32_t n;
  if (ParamCount(ctx) > 2) {
    Var* c = ParamChecked(ctx, 2, CHECK_NUMERIC);
    if (!c) return 0;
    n = VarGetLong(c);
  } else {
    n = BytesOf(ctx, src).Count;
  }
  if (!CopyInto(ctx, dst, 0, src, n, false)) return 0;  // a negative count copies nothing
  ReturnVar(ctx, dst, RETURN_COPY);
  return 0;
}

static int Memset(CallContext* ctx) {
  Var* dst = Destination(ctx, 0, false);
  Var* c = dst ? ParamChecked(ctx, 1, CHECK_NUMERIC) : nullptr;
  if (!c) return 0;
  int32_t n;
  if (ParamCount(ctx) > 2) {
    Var* count = ParamChecked(ctx, 2, CHECK_NUMERIC);
    if (!count) return 0;
    n = VarGetLong(count);
  } else {
    n = BytesOf(ctx, dst).Count;
  }
  if (!PutPieces(ctx, dst, 0, nullptr, VarGetByte(c), n)) return 0;
  ReturnVar(ctx, dst, RETURN_COPY);
  return 0;
}

// Every context with a library list of its own tokenizes on its own.
static void* StringInit(CallContext* ctx, void* parentData) {
  (void)ctx;
  (void)parentData;
  return MemAlloc(sizeof(TokenState));
}

static void StringTerm(CallContext* ctx, void* data) {
  (void)ctx;
  TokenState* state = static_cast<TokenState*>(data);
  if (state && state->Text) VarRelease(state->Text);
  MemFree(state);
}

static const BuiltinEntry StringTable[] = {
    {"memchr", Memchr, 2, 3, 1},
    {"memcmp", Memcmp, 2, 3, 1, ReadsFrom(0)},
    {"memcpy", Memcpy, 2, 3, 1, ReadsArgument(1)},
    {"memicmp", Memicmp, 2, 3, 1, ReadsFrom(0)},
    {"memmove", Memcpy, 2, 3, 1, ReadsArgument(1)},
    {"memset", Memset, 2, 3, 1},
    {"strcat", Strcat, 2, -1, 1, ReadsFrom(1)},
    {"strchr", Strchr, 2, 2, 1},
    {"strcmp", Strcmp, 2, 2, 1, ReadsFrom(0)},
    {"strcmpi", Stricmp, 2, 2, 1, ReadsFrom(0)},
    {"strcpy", Strcpy, 2, 2, 1, ReadsArgument(1)},
    {"strcspn", Strcspn, 2, 2, 1, ReadsFrom(0)},
    {"strerror", Strerror, 1, 1, 1},
    {"stricmp", Stricmp, 2, 2, 1, ReadsFrom(0)},
    {"strlen", Strlen, 1, 1, 1, ReadsArgument(0)},
    {"strlwr", Strlwr, 1, 1, 1},
    {"strncat", Strncat, 3, 3, 1, ReadsArgument(1)},
    {"strncmp", Strcmp, 3, 3, 1, ReadsFrom(0)},
    {"strncmpi", Stricmp, 3, 3, 1, ReadsFrom(0)},
    {"strncpy", Strncpy, 3, 3, 1, ReadsArgument(1)},
    {"strnicmp", Stricmp, 3, 3, 1, ReadsFrom(0)},
    {"strpbrk", Strpbrk, 2, 2, 1, ReadsArgument(1)},
    {"strrchr", Strrchr, 2, 2, 1},
    {"strspn", Strspn, 2, 2, 1, ReadsFrom(0)},
    {"strstr", Strstr, 2, 2, 1, ReadsArgument(1)},
    {"strstri", Strstri, 2, 2, 1, ReadsArgument(1)},
    {"strtok", Strtok, 2, 2, 1, ReadsArgument(1)},
    {"strupr", Strupr, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterStringGroup(CallContext* ctx) { AddLibrary(ctx, StringTable, StringInit, StringTerm); }
