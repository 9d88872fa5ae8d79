// ctype.cpp - the character-class group: the is tests and the to conversions.
//
// The classes are those of the C locale for ASCII; codes 128-255 belong to none. A test
// looks at its argument modulo 256 and answers with the class bits themselves, not 1.
#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "library/library.h"

// Each class is one bit, so a character can belong to several at once and a mask can ask for a
// union. All eight bits of uint8_t are taken: a further class needs a wider type here, in ClassOf,
// in the table and in the mask of Test.
enum ClassBit : uint8_t {
  CLASS_CONTROL = 1,
  CLASS_SPACE = 2,
  CLASS_PUNCT = 4,
  CLASS_PRINT = 8,
  CLASS_HEX = 16,
  CLASS_DIGIT = 32,
  CLASS_UPPER = 64,
  CLASS_LOWER = 128,
};

// Collects the bits range by range: 'A' (65) is printable, a hex digit and upper case, 8 + 16 + 64
// = 88, while tab (9) is control and space, 1 + 2 = 3.
static constexpr uint8_t ClassOf(int c) {
  uint8_t bits = 0;
  if (c < 32 || c == 127) bits |= CLASS_CONTROL;
  if ((c >= 9 && c <= 13) || c == 32) bits |= CLASS_SPACE;
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
    bits |= CLASS_PUNCT;
  // The blank (32) counts as printable as well as space, and IsGraph relies on this overlap to
  // leave it out.
  if (c >= 32 && c <= 126) bits |= CLASS_PRINT;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= CLASS_HEX;
  if (c >= '0' && c <= '9') bits |= CLASS_DIGIT;
  if (c >= 'A' && c <= 'Z') bits |= CLASS_UPPER;
  if (c >= 'a' && c <= 'z') bits |= CLASS_LOWER;
  return bits;
}

// Built at compile time. Bits() zeroes the whole array and the loop fills only the first 128
// entries, so the upper half stays without a class.
struct ClassTable {
  uint8_t Bits[256];
  constexpr ClassTable() : Bits() {
    for (int c = 0; c < 128; c++) Bits[c] = ClassOf(c);
  }
};
static constexpr ClassTable Classes;

// On false *c is left unset, so callers must return without using it.
static bool Character(CallContext* ctx, int32_t* c) {
  Var* v = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!v) return false;
  *c = VarGetLong(v);
  return true;
}

// The mask 255 keeps the index inside the table for every argument: 321 is looked up as 65, -1 as
// 255.
static int Test(CallContext* ctx, uint8_t mask) {
  int32_t c;
  if (Character(ctx, &c)) ReturnLong(ctx, Classes.Bits[uint32_t(c) & 255] & mask);
  return 0;
}

// The answer shows which class matched: 32 for '7', 64 for 'A', 128 for 'a'.
static int IsAlnum(CallContext* ctx) { return Test(ctx, CLASS_DIGIT | CLASS_UPPER | CLASS_LOWER); }
static int IsAlpha(CallContext* ctx) { return Test(ctx, CLASS_UPPER | CLASS_LOWER); }
static int IsCntrl(CallContext* ctx) { return Test(ctx, CLASS_CONTROL); }
static int IsDigit(CallContext* ctx) { return Test(ctx, CLASS_DIGIT); }
static int IsLower(CallContext* ctx) { return Test(ctx, CLASS_LOWER); }
static int IsUpper(CallContext* ctx) { return Test(ctx, CLASS_UPPER); }
static int IsPrint(CallContext* ctx) { return Test(ctx, CLASS_PRINT); }
static int IsPunct(CallContext* ctx) { return Test(ctx, CLASS_PUNCT); }
static int IsSpace(CallContext* ctx) { return Test(ctx, CLASS_SPACE); }
static int IsXdigit(CallContext* ctx) { return Test(ctx, CLASS_HEX); }

// Wants one class present and another absent, which a single mask for Test cannot express; the
// answer is therefore 1 or 0, with 1 for 33..126.
static int IsGraph(CallContext* ctx) {
  int32_t c;
  if (!Character(ctx, &c)) return 0;
  uint8_t bits = Classes.Bits[uint32_t(c) & 255];
  ReturnLong(ctx, (bits & CLASS_PRINT) && !(bits & CLASS_SPACE));
  return 0;
}

// No reduction here: the unsigned comparison turns negative codes into large ones, so -1 and 321
// both give 0.
static int IsAscii(CallContext* ctx) {
  int32_t c;
  if (Character(ctx, &c)) ReturnLong(ctx, uint32_t(c) < 128);
  return 0;
}

// Keeps the low seven bits, so 193 becomes 65 and -1 becomes 127.
static int ToAscii(CallContext* ctx) {
  int32_t c;
  if (Character(ctx, &c)) ReturnLong(ctx, c & 0x7F);
  return 0;
}

// The conversions do not reduce their argument: only 65..90 and 97..122 change.
static int ToLower(CallContext* ctx) {
  int32_t c;
  // 65 becomes 97, but 321 comes back unchanged although isupper accepts it.
  if (Character(ctx, &c)) ReturnLong(ctx, (c >= 'A' && c <= 'Z') ? c + 32 : c);
  return 0;
}

static int ToUpper(CallContext* ctx) {
  int32_t c;
  if (Character(ctx, &c)) ReturnLong(ctx, (c >= 'a' && c <= 'z') ? c - 32 : c);
  return 0;
}

// AddLibrary receives no row count, so the null row must stay last.
static const BuiltinEntry CtypeTable[] = {
    {"isalnum", IsAlnum, 1, 1, 1}, {"isalpha", IsAlpha, 1, 1, 1}, {"isascii", IsAscii, 1, 1, 1},
    {"iscntrl", IsCntrl, 1, 1, 1}, {"isdigit", IsDigit, 1, 1, 1}, {"isgraph", IsGraph, 1, 1, 1},
    {"islower", IsLower, 1, 1, 1}, {"isprint", IsPrint, 1, 1, 1}, {"ispunct", IsPunct, 1, 1, 1},
    {"isspace", IsSpace, 1, 1, 1}, {"isupper", IsUpper, 1, 1, 1}, {"isxdigit", IsXdigit, 1, 1, 1},
    {"toascii", ToAscii, 1, 1, 1}, {"tolower", ToLower, 1, 1, 1}, {"toupper", ToUpper, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

void RegisterCtypeGroup(CallContext* ctx) { AddLibrary(ctx, CtypeTable, nullptr, nullptr); }
