// value_test.cpp - unit tests of the value model and of accounted allocation.
//
// These cover what scripts cannot observe directly: record pools, the exact element
// count and spare capacity of storages, the literal parser's end positions and the
// release of deep data. No context is passed, so failures show only as results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/memory.h"
#include "engine/value.h"

namespace {

// Every test starts from pools the value model did not create itself.
class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    varPool_ = PoolCreate(sizeof(Var));
    memPool_ = PoolCreate(sizeof(VarMem));
    ValuePoolsUse(varPool_, memPool_);
  }
  void TearDown() override {
    ValuePoolsUse(nullptr, nullptr);
    PoolDestroy(varPool_);
    PoolDestroy(memPool_);
  }
  RecordPool* varPool_ = nullptr;
  RecordPool* memPool_ = nullptr;
};

Var* Literal(const char* text, const char** end = nullptr) {
  Var* v = VarCreate(nullptr, VEK_UNKNOWN, 0);
  const char* stop = nullptr;
  if (!VarFromLiteral(nullptr, v, text, &stop)) {
    VarRelease(v);
    v = nullptr;
  }
  if (end) *end = stop;
  return v;
}

TEST(PoolTest, CachesUpToTheLimitAndReusesTheMostRecentRecord) {
  RecordPool* pool = PoolCreate(24);
  EXPECT_EQ(pool->Count, 0);
  void* a = PoolTake(pool);
  void* b = PoolTake(pool);
  memset(static_cast<char*>(a) + sizeof(RecordPool*), 0x5A, 24 - sizeof(RecordPool*));
  PoolGive(a);
  EXPECT_EQ(pool->Count, 1);
  void* again = PoolTake(pool);
  EXPECT_EQ(again, a);
  RecordPool* owner;
  memcpy(&owner, again, sizeof owner);
  EXPECT_EQ(owner, pool);
  for (size_t i = sizeof(RecordPool*); i < 24; i++) EXPECT_EQ(static_cast<char*>(again)[i], 0);

  // Records beyond a full cache are freed, not cached.
  void* extra[POOL_CACHE + 2];
  for (int i = 0; i < POOL_CACHE + 2; i++) extra[i] = PoolTake(pool);
  EXPECT_EQ(pool->Count, 0);
  PoolGive(again);
  PoolGive(b);
  for (int i = 0; i < POOL_CACHE + 2; i++) PoolGive(extra[i]);
  EXPECT_EQ(pool->Count, POOL_CACHE);
  PoolDestroy(pool);
}

TEST(MemoryTest, AccountsBlocksWithoutSizesFromTheCaller) {
  size_t base = MemInUse();
  char* p = static_cast<char*>(MemAlloc(100));
  for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
  EXPECT_GE(MemInUse(), base + 100);
  p = static_cast<char*>(MemRealloc(p, 5000));
  EXPECT_GE(MemInUse(), base + 5000);
  MemFree(p);
  EXPECT_EQ(MemInUse(), base);
  char* s = MemStrndup("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  MemFree(s);
  EXPECT_EQ(MemInUse(), base);
}

TEST(MemoryDeathTest, PassingTheLimitEndsTheProcess) {
  EXPECT_EXIT(
      {
        MemSetLimit(MemInUse() + 4096);
        MemAlloc(8192);
      },
      ::testing::ExitedWithCode(255), "\a\a0003: Insufficient Memory to continue operation.");
  EXPECT_EXIT(MemAlloc(SIZE_MAX - 8), ::testing::ExitedWithCode(255), "0003");
  EXPECT_EXIT(MemRealloc(MemAlloc(8), SIZE_MAX / 2), ::testing::ExitedWithCode(255), "0003");
}

TEST_F(ValueTest, NegativeIndexGrowsDownward) {
  Var* a = VarCreate(nullptr, VEK_UNKNOWN, 0);
  Var* e = VarCreateElement(nullptr, a, -3);
  Var* one = VarCreateLong(nullptr, 1);
  ASSERT_TRUE(VarAssign(nullptr, e, one));
  EXPECT_EQ(VarDataType(a), VEK_INT);
  EXPECT_EQ(a->Mem->ElementCnt, 4u);
  EXPECT_EQ(a->Mem->ZeroIndex, -3);
  int32_t min = 99;
  EXPECT_EQ(VarArrayMax(nullptr, a, &min), 0);
  EXPECT_EQ(min, -3);
  EXPECT_EQ(VarGetLongAt(a, -3), 1);
  EXPECT_EQ(VarGetLongAt(a, -2), 0);
  EXPECT_EQ(VarGetLongAt(a, 0), 0);
  // Reading beyond the end extends the array with zeros.
  EXPECT_EQ(VarGetLongAt(a, 10), 0);
  EXPECT_EQ(VarArrayMax(nullptr, a, nullptr), 10);
  VarRelease(one);
  VarRelease(e);
  VarRelease(a);
}

TEST_F(ValueTest, UpwardFillKeepsCountExactWithGeometricCapacity) {
  Var* a = VarCreate(nullptr, VEK_INT, 1);
  int capacityChanges = 0;
  uint32_t capacity = a->Mem->Capacity;
  const int n = 200000;
  for (int i = 0; i < n; i++) {
    VarPutLongAt(a, i, i);
    ASSERT_EQ(a->Mem->ElementCnt, uint32_t(i + 1));
    if (a->Mem->Capacity != capacity) capacityChanges++, capacity = a->Mem->Capacity;
  }
  EXPECT_LT(capacityChanges, 40);
  EXPECT_LE(a->Mem->Capacity, uint32_t(2 * n));
  EXPECT_EQ(VarGetLongAt(a, n - 1), n - 1);

  // An exact span shrinks the count exactly and keeps the values inside it.
  VarSetArraySpan(nullptr, a, -2, 9);
  EXPECT_EQ(a->Mem->ElementCnt, 12u);
  EXPECT_EQ(a->Mem->ZeroIndex, -2);
  EXPECT_GE(a->Mem->Capacity, a->Mem->ElementCnt);
  EXPECT_EQ(VarGetLongAt(a, 9), 9);
  EXPECT_EQ(VarGetLongAt(a, -2), 0);
  VarSetArraySpan(nullptr, a, 3, 5);
  EXPECT_EQ(a->Mem->ElementCnt, 3u);
  EXPECT_EQ(VarGetLongAt(a, 3), 3);
  VarRelease(a);
}

// Growth downward keeps spare room at the front, so filling one index at a time below
// the lowest costs few reallocations; type and dimension changes later start from a
// buffer whose front room is given back.
TEST_F(ValueTest, DownwardFillKeepsSpareRoomAtTheFront) {
  const int n = 200000;
  Var* a = VarCreate(nullptr, VEK_INT, 1);
  size_t before = MemAllocations();
  for (int i = 0; i < n; i++) {
    VarPutLongAt(a, -i, i);
    ASSERT_EQ(a->Mem->ElementCnt, uint32_t(i + 1));
  }
  EXPECT_LT(MemAllocations() - before, 60u);
  EXPECT_EQ(a->Mem->ZeroIndex, -(n - 1));
  for (int i = 0; i < n; i += 997) ASSERT_EQ(VarGetLongAt(a, -i), i);
  // Upward growth after downward growth keeps both ends.
  VarPutLongAt(a, 5, 55);
  EXPECT_EQ(VarGetLongAt(a, 5), 55);
  EXPECT_EQ(VarGetLongAt(a, 1 - n), n - 1);
  VarSetArraySpan(nullptr, a, -3, 0);
  EXPECT_EQ(a->Mem->ElementCnt, 4u);
  EXPECT_EQ(a->Mem->Front, 0u);
  EXPECT_EQ(VarGetLongAt(a, -3), 3);
  VarRelease(a);

  // Rows of a two-dimensional array and structures below index 0 stay where they were.
  Var* m = VarCreate(nullptr, VEK_UNKNOWN, 0);
  for (int i = 0; i < 300; i++) {
    Var* row = VarCreateElement(nullptr, m, -i);
    Var* cell = VarCreateElement(nullptr, row, 1);
    Var* v = VarCreateLong(nullptr, i);
    ASSERT_TRUE(VarAssign(nullptr, cell, v));
    VarRelease(v);
    VarRelease(cell);
    VarRelease(row);
  }
  for (int i = 0; i < 300; i += 7) {
    Var* row = VarCreateElement(nullptr, m, -i);
    ASSERT_EQ(VarGetLongAt(row, 1), i);
    VarRelease(row);
  }
  VarRelease(m);

  // A typeless array grown downward takes a type, then gains a dimension.
  Var* u = VarCreate(nullptr, VEK_UNKNOWN, 1);
  for (int i = 0; i < 100; i++) VarRelease(VarCreateElement(nullptr, u, -i));
  ASSERT_GT(u->Mem->Front, 0u);
  ASSERT_TRUE(VarSetTypeDim(nullptr, u, VEK_FLOAT, 1));
  EXPECT_EQ(u->Mem->ElementCnt, 100u);
  EXPECT_EQ(u->Mem->ElementSize, 8);
  VarPutLongAt(u, -99, 25);
  EXPECT_EQ(VarGetLongAt(u, -99), 25);
  VarRelease(u);
  Var* w = VarCreate(nullptr, VEK_UNKNOWN, 1);
  for (int i = 0; i < 100; i++) VarRelease(VarCreateElement(nullptr, w, -i));
  ASSERT_TRUE(VarSetTypeDim(nullptr, w, VEK_BYTE, 2));
  Var* row = VarCreateElement(nullptr, w, -50);
  VarPutByteAt(row, 3, 7);
  EXPECT_EQ(VarGetByteAt(row, 3), 7);
  VarRelease(row);
  VarRelease(w);
}

TEST_F(ValueTest, ConversionsTruncateSaturateAndWrap) {
  struct Case {
    double in;
    int32_t asInt;
    uint8_t asByte;
  } cases[] = {
      {3.9, 3, 3},
      {-3.9, -3, 253},
      {1e300, INT32_MAX, 255},
      {-1e300, INT32_MIN, 0},
      {NAN, 0, 0},
      {2147483647.5, INT32_MAX, 255},
      {-2147483648.9, INT32_MIN, 0},
      {300.0, 300, 44},
  };
  Var* i = VarCreate(nullptr, VEK_INT, 0);
  Var* b = VarCreate(nullptr, VEK_BYTE, 0);
  for (const Case& c : cases) {
    Var* f = VarCreateFloat(nullptr, c.in);
    EXPECT_EQ(VarGetLong(f), c.asInt) << c.in;
    EXPECT_EQ(VarGetByte(f), c.asByte) << c.in;
    ASSERT_TRUE(VarAssign(nullptr, i, f));
    EXPECT_EQ(VarDataType(i), VEK_INT);
    EXPECT_EQ(VarGetLong(i), c.asInt) << c.in;
    ASSERT_TRUE(VarAssign(nullptr, b, f));
    EXPECT_EQ(VarGetLong(b), c.asByte) << c.in;
    VarRelease(f);
  }
  Var* big = VarCreateLong(nullptr, 300);
  VarAssign(nullptr, b, big);
  EXPECT_EQ(VarGetLong(b), 44);
  // An undefined Var takes the source's type.
  Var* u = VarCreate(nullptr, VEK_UNKNOWN, 0);
  Var* f = VarCreateFloat(nullptr, 3.9);
  VarAssign(nullptr, u, f);
  EXPECT_EQ(VarDataType(u), VEK_FLOAT);
  EXPECT_EQ(VarGetFloat(u), 3.9);
  for (Var* v : {i, b, big, u, f}) VarRelease(v);
}

TEST_F(ValueTest, CharacterLiterals) {
  struct Case {
    const char* text;
    int type;
    int dim;
    const char* bytes;
    size_t count;  // elements, terminator included
    bool marked;
  } cases[] = {
      {"\"abc\"", VEK_BYTE, 1, "abc", 4, true},
      {"`a\\n`", VEK_BYTE, 1, "a\\n", 4, true},
      {"'a'", VEK_BYTE, 0, "a", 1, false},
      {"'ab'", VEK_BYTE, 1, "ab", 2, false},
      {"\"\\400\"", VEK_BYTE, 1,
       "\0"
       "0",
       3, true},
      {"\"\\101\\x41\\xZ\"", VEK_BYTE, 1, "AA\0Z", 5, true},
      {"\"\\a\\b\\f\\n\\r\\t\\v\\q\\\"\"", VEK_BYTE, 1, "\a\b\f\n\r\t\vq\"", 10, true},
      {"  \t\"\"", VEK_BYTE, 1, "", 1, true},
  };
  for (const Case& c : cases) {
    const char* end;
    Var* v = Literal(c.text, &end);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(*end, 0) << c.text;
    EXPECT_EQ(VarDataType(v), c.type) << c.text;
    ASSERT_EQ(VarDimension(v), c.dim) << c.text;
    if (c.dim == 0) {
      EXPECT_EQ(VarGetByte(v), uint8_t(c.bytes[0]));
    } else {
      EXPECT_EQ(v->Mem->ElementCnt, c.count) << c.text;
      EXPECT_EQ(bool(v->Mem->ZeroTerminated), c.marked) << c.text;
      int32_t n;
      uint8_t* p = VarSpan(nullptr, v, &n);
      ASSERT_EQ(size_t(n), c.count);
      size_t content = c.marked ? c.count - 1 : c.count;
      EXPECT_EQ(memcmp(p, c.bytes, content), 0) << c.text;
      if (c.marked) {
        EXPECT_EQ(p[content], 0);
      }
    }
    EXPECT_EQ(v->IsLiteral, 0u);
    VarRelease(v);
  }
  for (const char* bad : {"''", "\"abc", "'a", "\"x\\"}) {
    Var* v = Literal(bad);
    EXPECT_EQ(v, nullptr) << bad;
    VarRelease(v);
  }
  // A back-tick literal has no escapes.
  Var* raw = Literal("`x\\`");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->Mem->ElementCnt, 3u);
  VarRelease(raw);
}

TEST_F(ValueTest, NumberLiteralsTakeTheLongerParse) {
  struct Case {
    const char* text;
    int type;
    double value;
    size_t length;
  } cases[] = {
      {"1.5", VEK_FLOAT, 1.5, 3},
      {"15", VEK_INT, 15, 2},
      {"0x1F", VEK_INT, 31, 4},
      {"017", VEK_INT, 15, 3},
      {"1e3", VEK_FLOAT, 1000, 3},
      {"08", VEK_FLOAT, 8, 2},
      {".5", VEK_FLOAT, 0.5, 2},
      {"5.", VEK_FLOAT, 5, 2},
      {"1e", VEK_INT, 1, 1},
      {"0x", VEK_INT, 0, 1},
      {"0xG", VEK_INT, 0, 1},
      {"99999999999", VEK_INT, 2147483647, 11},
      {"-99999999999", VEK_INT, -2147483648.0, 12},
      {"0xFFFFFFFF", VEK_INT, -1, 10},
      {"0x100000001", VEK_INT, 1, 11},
      {"0x000000000000000000000000000000012", VEK_INT, 1, 34},
      {"0x1p3", VEK_INT, 1, 3},
      {"1e999", VEK_FLOAT, HUGE_VAL, 5},
      {"1e-999", VEK_FLOAT, 0, 6},
      {"12abc", VEK_INT, 12, 2},
      {"-7", VEK_INT, -7, 2},
  };
  for (const Case& c : cases) {
    const char* end;
    Var* v = Literal(c.text, &end);
    ASSERT_NE(v, nullptr) << c.text;
    EXPECT_EQ(VarDataType(v), c.type) << c.text;
    EXPECT_EQ(VarGetFloat(v), c.value) << c.text;
    EXPECT_EQ(size_t(end - c.text), c.length) << c.text;
    VarRelease(v);
  }
  for (const char* bad : {"abc", ".", "-", "inf", "nan"}) {
    Var* v = Literal(bad);
    EXPECT_EQ(v, nullptr) << bad;
    VarRelease(v);
  }
}

TEST_F(ValueTest, ArraysAreSharedAndViewsAreOffsets) {
  Var* a = Literal("\"hello\"");
  Var* b = VarCreate(nullptr, VEK_UNKNOWN, 0);
  ASSERT_TRUE(VarAssign(nullptr, b, a));
  EXPECT_EQ(b->Mem, a->Mem);
  VarPutByteAt(b, 0, 'j');
  EXPECT_EQ(VarGetByteAt(a, 0), 'j');
  Var* view = VarCreateView(nullptr, a, 2);
  Var* d = VarCreate(nullptr, VEK_UNKNOWN, 0);
  VarAssign(nullptr, d, view);
  EXPECT_EQ(VarGetByteAt(d, 0), 'l');
  int32_t diff = 0;
  EXPECT_TRUE(VarDifference(nullptr, d, a, &diff));
  EXPECT_EQ(diff, 2);
  int r = 0;
  EXPECT_TRUE(VarCompare(nullptr, d, a, &r));
  EXPECT_GT(r, 0);

  // Unrelated arrays: no difference, but a fixed order.
  Var* other = Literal("\"jello\"");
  EXPECT_FALSE(VarDifference(nullptr, a, other, &diff));
  int ab, ba;
  VarCompare(nullptr, a, other, &ab);
  VarCompare(nullptr, other, a, &ba);
  EXPECT_NE(ab, 0);
  EXPECT_EQ(ab, -ba);
  // A literal operand compares contents.
  other->IsLiteral = 1;
  EXPECT_TRUE(VarCompare(nullptr, a, other, &r));
  EXPECT_EQ(r, 0);
  // Comparing with 0 tests for a NULL array; with 5 it is an error.
  Var* zero = VarCreateLong(nullptr, 0);
  Var* five = VarCreateLong(nullptr, 5);
  EXPECT_TRUE(VarCompare(nullptr, a, zero, &r));
  EXPECT_EQ(r, 1);
  EXPECT_FALSE(VarCompare(nullptr, a, five, &r));
  for (Var* v : {a, b, view, d, other, zero, five}) VarRelease(v);
}

TEST_F(ValueTest, StringsKeepTheirTerminator) {
  Var* s = Literal("\"ab\"");
  EXPECT_EQ(s->Mem->ElementCnt, 3u);
  VarPutByteAt(s, 2, 'c');
  EXPECT_EQ(s->Mem->ElementCnt, 4u);
  EXPECT_EQ(VarGetByteAt(s, 3), 0);
  // Bytes taken from the storage itself survive the buffer moving as it grows.
  int32_t n;
  uint8_t* p = VarSpan(nullptr, s, &n);
  VarPutData(nullptr, s, p, 3, n);
  p = VarSpan(nullptr, s, &n);
  EXPECT_STREQ(reinterpret_cast<char*>(p), "abcabc");
  // The same when resolving the destination is what moves the buffer.
  VarSetArraySpan(nullptr, s, 0, 3);
  Var* below = VarCreateView(nullptr, s, 0);
  below->Offset = -4;
  p = VarSpan(nullptr, s, &n);
  VarPutData(nullptr, below, p, 0, 3);
  EXPECT_EQ(VarGetByteAt(s, -4), 'a');
  EXPECT_EQ(VarGetByteAt(s, -2), 'c');
  VarRelease(below);
  Var* copy = VarCreate(nullptr, VEK_INT, 0);
  VarCopyString(nullptr, copy, s);
  EXPECT_NE(copy->Mem, s->Mem);
  EXPECT_TRUE(VarIsString(copy));
  EXPECT_TRUE(copy->Mem->ZeroTerminated);
  EXPECT_STREQ(reinterpret_cast<char*>(VarDataPointer(nullptr, copy)), "abca");
  VarRelease(s);
  VarRelease(copy);
}

// A string of known length (a line read, a literal's copy) is one block of exactly its
// size, charged as any block of that size, and grows afterwards as any string does.
TEST_F(ValueTest, StringOfKnownLengthIsOneExactBlock) {
  Var* warm[3];  // the records of the three strings below now come from the pools
  for (Var*& w : warm) w = VarCreateString(nullptr, "warm", 4);
  for (Var* w : warm) VarRelease(w);
  size_t allocations = MemAllocations(), used = MemInUse();
  Var* s = VarCreateString(nullptr, "line\n", 5);
  EXPECT_EQ(MemAllocations() - allocations, 1u);
  EXPECT_EQ(MemInUse() - used, MemCost(6));
  EXPECT_EQ(s->Mem->ElementCnt, 6u);
  EXPECT_EQ(s->Mem->Capacity, 6u);
  EXPECT_TRUE(s->Mem->ZeroTerminated);
  EXPECT_STREQ(reinterpret_cast<char*>(VarDataPointer(nullptr, s)), "line\n");
  VarPutByteAt(s, 8, 'x');
  EXPECT_EQ(s->Mem->ElementCnt, 10u);
  EXPECT_EQ(VarGetByteAt(s, 6), 0);
  EXPECT_EQ(VarGetByteAt(s, 9), 0);

  // Without text the bytes are zeros; an empty text is its terminator alone.
  Var* blank = VarCreateString(nullptr, nullptr, 3);
  Var* empty = VarCreateString(nullptr, "", 0);
  EXPECT_EQ(blank->Mem->ElementCnt, 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(VarGetByteAt(blank, i), 0);
  EXPECT_EQ(empty->Mem->ElementCnt, 1u);
  EXPECT_EQ(VarGetByteAt(empty, 0), 0);
  VarRelease(s);
  VarRelease(blank);
  VarRelease(empty);
  EXPECT_EQ(MemInUse(), used);
}

TEST_F(ValueTest, StructuresCopyMembersAndShareArrayMembers) {
  Var* s = VarCreate(nullptr, VEK_STRUCT, 0);
  MemberList* sl = VarMembers(nullptr, s);
  Var* x = MemberFind(nullptr, sl, "Alpha", true, VEK_INT, 0);
  VarPutLong(x, 1);
  EXPECT_EQ(MemberFind(nullptr, sl, "ALPHA", false, 0, 0), x);
  Var* arr = MemberFind(nullptr, sl, "arr", true, VEK_INT, 1);
  MemberFind(nullptr, sl, "unset", true, VEK_UNKNOWN, 0);
  Var* t = VarCreate(nullptr, VEK_UNKNOWN, 0);
  ASSERT_TRUE(VarAssign(nullptr, t, s));
  MemberList* tl = VarMembers(nullptr, t);
  EXPECT_EQ(MemberDefinedCount(tl), 2);
  EXPECT_EQ(MemberFind(nullptr, tl, "unset", false, 0, 0), nullptr);
  VarPutLong(VarMember(nullptr, t, "alpha"), 7);
  EXPECT_EQ(VarGetLong(x), 1);
  EXPECT_EQ(VarMember(nullptr, t, "arr")->Mem, arr->Mem);
  int r = 1;
  EXPECT_TRUE(VarCompare(nullptr, s, t, &r));
  EXPECT_NE(r, 0);
  VarPutLong(x, 7);
  EXPECT_TRUE(VarCompare(nullptr, s, t, &r));
  EXPECT_EQ(r, 0);

  // foo.x = foo is refused, also one level down.
  Var* inner = MemberFind(nullptr, sl, "inner", true, VEK_STRUCT, 0);
  Var* deep = MemberFind(nullptr, VarMembers(nullptr, inner), "deep", true, VEK_UNKNOWN, 0);
  EXPECT_FALSE(VarAssign(nullptr, x, s));
  EXPECT_FALSE(VarAssign(nullptr, deep, s));
  // t = t.sub copies out of the member before the old members go.
  Var* sub = MemberFind(nullptr, tl, "sub", true, VEK_STRUCT, 0);
  MemberFind(nullptr, VarMembers(nullptr, sub), "leaf", true, VEK_INT, 0);
  ASSERT_TRUE(VarAssign(nullptr, t, sub));
  EXPECT_NE(VarMember(nullptr, t, "leaf"), nullptr);
  EXPECT_EQ(VarMember(nullptr, t, "alpha"), nullptr);

  const char* name;
  Var* first = MemberNext(sl, nullptr, &name);
  EXPECT_EQ(first, x);
  EXPECT_STREQ(name, "Alpha");
  EXPECT_EQ(MemberNext(sl, first, &name), arr);
  MemberDelete(nullptr, sl, "ARR");
  EXPECT_EQ(MemberNext(sl, first, &name), VarMember(nullptr, s, "unset"));
  VarRelease(s);
  VarRelease(t);
}

TEST_F(ValueTest, LongMemberListsKeepTheirOrderThroughTheIndex) {
  // Enough members that lookups go through the index; deleting the first, a middle and
  // the last one and adding after them leaves the order of creation.
  Var* s = VarCreate(nullptr, VEK_STRUCT, 0);
  MemberList* list = VarMembers(nullptr, s);
  const int n = 100;
  for (int i = 0; i < n; i++) {
    Var* v = MemberFind(nullptr, list, ("m" + std::to_string(i)).c_str(), true, VEK_INT, 0);
    VarPutLong(v, i);
  }
  EXPECT_NE(list->Index, nullptr);
  EXPECT_EQ(VarGetLong(MemberFind(nullptr, list, "M57", false, 0, 0)), 57);
  MemberDelete(nullptr, list, "m0");
  MemberDelete(nullptr, list, "m50");
  MemberDelete(nullptr, list, "m99");
  MemberDelete(nullptr, list, "m98");
  EXPECT_EQ(MemberFind(nullptr, list, "m50", false, 0, 0), nullptr);
  EXPECT_EQ(VarGetLong(MemberFind(nullptr, list, "m51", false, 0, 0)), 51);
  EXPECT_EQ(VarGetLong(MemberFind(nullptr, list, "m1", false, 0, 0)), 1);
  VarPutLong(MemberFind(nullptr, list, "new", true, VEK_INT, 0), -1);
  VarPutLong(MemberFind(nullptr, list, "m50", true, VEK_INT, 0), -2);
  std::string order;
  for (Member* m = list->First; m; m = m->Next) order += std::string(m->Name) + " ";
  std::string expected;
  for (int i = 1; i < 98; i++)
    if (i != 50) expected += "m" + std::to_string(i) + " ";
  EXPECT_EQ(order, expected + "new m50 ");
  EXPECT_STREQ(list->Last->Name, "m50");
  EXPECT_EQ(VarGetLong(MemberFind(nullptr, list, "M50", false, 0, 0)), -2);
  EXPECT_EQ(MemberDefinedCount(list), 98);
  // A copy is a list of its own, found by name as well.
  Var* t = VarCreate(nullptr, VEK_UNKNOWN, 0);
  ASSERT_TRUE(VarAssign(nullptr, t, s));
  EXPECT_EQ(VarGetLong(VarMember(nullptr, t, "new")), -1);
  int r = 1;
  EXPECT_TRUE(VarCompare(nullptr, s, t, &r));
  EXPECT_EQ(r, 0);
  MemberDelete(nullptr, list, nullptr);
  EXPECT_EQ(list->First, nullptr);
  EXPECT_EQ(list->Index, nullptr);
  VarRelease(s);
  VarRelease(t);
}

TEST_F(ValueTest, MultiDimensionalTypeAndNullRows) {
  // Typing an undefined element of an undefined 2-D array types the whole array.
  Var* m = VarCreate(nullptr, VEK_UNKNOWN, 0);
  Var* row = VarCreateElement(nullptr, m, 1);
  Var* cell = VarCreateElement(nullptr, row, 2);
  EXPECT_EQ(VarDimension(m), 2);
  Var* five = VarCreateLong(nullptr, 5);
  ASSERT_TRUE(VarAssign(nullptr, cell, five));
  EXPECT_EQ(VarDataType(m), VEK_INT);
  Var* row0 = VarCreateElement(nullptr, m, 0);
  int32_t pos;
  EXPECT_EQ(VarResolve(row0, &pos)->DataType, VEK_INT);
  EXPECT_EQ(VarGetLongAt(row, 2), 5);
  // A typed element cannot change type.
  Var* str = Literal("\"x\"");
  EXPECT_FALSE(VarAssign(nullptr, cell, str));
  EXPECT_FALSE(VarSetTypeDim(nullptr, cell, VEK_FLOAT, 0));
  // Zero assigned to a row makes it a NULL array.
  Var* zero = VarCreateLong(nullptr, 0);
  ASSERT_TRUE(VarAssign(nullptr, row, zero));
  EXPECT_TRUE(VarIsNull(nullptr, row));
  int r = 9;
  EXPECT_TRUE(VarCompare(nullptr, row, zero, &r));
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(VarIsNull(nullptr, row0));
  // A row can be re-pointed to another array of the same dimension.
  Var* ints = VarCreate(nullptr, VEK_INT, 1);
  VarPutLongAt(ints, 0, 42);
  ASSERT_TRUE(VarAssign(nullptr, row0, ints));
  EXPECT_EQ(VarResolve(row0, &pos), ints->Mem);
  EXPECT_EQ(VarGetLongAt(row0, 0), 42);
  // Raising a 2-D array raises every row and every Var that sees one.
  Var* m3 = VarCreate(nullptr, VEK_UNKNOWN, 2);
  Var* shared = VarCreateElement(nullptr, m3, 0);
  Var* alias = VarCreateView(nullptr, shared, 0);
  EXPECT_EQ(VarDimension(alias), 1);
  ASSERT_TRUE(VarSetTypeDim(nullptr, m3, VEK_UNKNOWN, 3));
  EXPECT_EQ(VarDimension(shared), 2);
  EXPECT_EQ(VarDimension(alias), 2);
  EXPECT_FALSE(VarSetTypeDim(nullptr, m3, VEK_INT, 1));
  for (Var* v : {m, row, cell, five, row0, str, zero, ints, m3, shared, alias}) VarRelease(v);
}

TEST_F(ValueTest, ReleasingDeepDataNeedsNoDeepStack) {
  // Each level is a one-element structure array whose member holds the next level.
  Var* head = VarCreate(nullptr, VEK_STRUCT, 1);
  Var* level = VarCopy(nullptr, head);
  for (int i = 0; i < 100000; i++) {
    Var* element = VarCreateElement(nullptr, level, 0);
    Var* next = MemberFind(nullptr, VarMembers(nullptr, element), "next", true, VEK_STRUCT, 1);
    VarRelease(level);
    level = VarCopy(nullptr, next);
    VarRelease(element);
  }
  VarRelease(level);
  size_t before = MemInUse();
  VarRelease(head);
  EXPECT_LT(MemInUse(), before);
}

TEST_F(ValueTest, ReleaseReturnsEveryByte) {
  auto build = [] {
    Var* s = VarCreate(nullptr, VEK_STRUCT, 0);
    Var* grid = MemberFind(nullptr, VarMembers(nullptr, s), "grid", true, VEK_FLOAT, 3);
    for (int i = -5; i < 5; i++) {
      Var* row = VarCreateElement(nullptr, grid, i);
      Var* cell = VarCreateElement(nullptr, row, i * 3);
      Var* deep = VarCreateElement(nullptr, cell, -i);
      VarPutFloat(deep, i);
      for (Var* v : {row, cell, deep}) VarRelease(v);
    }
    Var* text = Literal("\"text\"");
    VarAssign(nullptr, MemberFind(nullptr, VarMembers(nullptr, s), "t", true, 0, 0), text);
    VarRelease(text);
    VarRelease(s);
  };
  build();
  size_t base = MemInUse();
  for (int i = 0; i < 20; i++) build();
  EXPECT_EQ(MemInUse(), base);
}

}  // namespace
