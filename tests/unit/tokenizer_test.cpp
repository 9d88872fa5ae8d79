// tokenizer_test.cpp - the card chains the tokenizer and the pairing pass lay down:
// card kinds, pairs, argument commas, position cards, the registered chains and the card
// store they come from (shared names, numbers and call sites), which scripts only see
// indirectly through their behaviour.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/script_engine.h"

namespace {

// Each test tokenizes into ctx, a child of the engine's root with its own function and define
// tables. Code and the Global helpers then read the registered chains back from that function
// table.
class TokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = engine.Root;
    ctx = ContextCreate(root, nullptr, nullptr, 0, CTX_OWN_FUNCTIONS | CTX_OWN_DEFINES);
  }
  void TearDown() override { ContextDestroy(ctx); }

  // A fresh engine for the next case of a table.
  void Reset() {
    // ctx was created under the old root, so it goes before the engine is reset. SetUp then
    // fetches the root again, because pointers from before the reset must not be used.
    TearDown();
    engine.Reset();
    SetUp();
  }

  // The false says that text is the source itself. DefinitionsAreCutOutAndRegistered passes true
  // with a path instead.
  bool Tokenize(const char* text) { return ::Tokenize(ctx, text, nullptr, false, nullptr); }

  // Looks in ctx's own table and gives null for a name that is not registered or is not a script
  // function, so a test can also check that something was not taken for a definition.
  CodeCard* Code(const char* name) {
    FunctionDef* def = FunctionFindIn(ctx, ctx->Functions, name, false);
    return def && def->IsScript ? def->Code : nullptr;
  }

  // Significant cards of the global code between its opening and closing cards.
  std::vector<int> GlobalKinds() {
    // The walk ends at the pair of the opening card, so it relies on the pairing pass having run.
    // Without global code the list is empty.
    std::vector<int> kinds;
    CodeCard* first = Code(GLOBAL_INIT_NAME);
    if (!first) return kinds;
    for (CodeCard* c = NextSignificant(first); c && c != first->Pair; c = NextSignificant(c)) kinds.push_back(c->Kind);
    return kinds;
  }

  // The n-th significant card of the global code (0: the first after its opening card).
  CodeCard* GlobalCard(int n) {
    // Unlike GlobalKinds this does not stop at the closing card: an index equal to the number of
    // significant cards gives the closing card itself, and one beyond the chain gives null.
    // Tokenize must have succeeded first.
    CodeCard* c = NextSignificant(Code(GLOBAL_INIT_NAME));
    while (c && n-- > 0) c = NextSignificant(c);
    return c;
  }

  ScriptEngine engine;
  // Bound to engine's string, so it has to follow engine in the declaration order.
  std::string& Errors = engine.Errors;
  CallContext* root = nullptr;
  CallContext* ctx = nullptr;
};

struct KindCase {
  const char* Source;
  std::vector<int> Kinds;
};

TEST_F(TokenizerTest, CharactersBecomeTheExpectedCards) {
  // Operators take the longest match, and the card before decides between unary and binary: in
  // "a+++b" the third plus follows "++" and is OP_PLUS, while in "p->x - 1" the minus follows a
  // member and is OP_SUB. A parenthesis after a name makes a call card, after an index or a member
  // OP_CALL_VALUE, and after another group just a group. Comments nest, so only a and e remain of
  // the comment case. In "case x ? 1 : 2 :" the first colon belongs to the question mark and the
  // second ends the case.
  const KindCase cases[] = {
      {"a+++b", {CARD_NAME, OP_INC, OP_PLUS, CARD_NAME}},
      {"a - -b", {CARD_NAME, OP_SUB, OP_NEG, CARD_NAME}},
      {"-1", {OP_NEG, CARD_VALUE}},
      {"x=-1", {CARD_NAME, OP_ASSIGN, OP_NEG, CARD_VALUE}},
      {"x -= 1", {CARD_NAME, OP_SUB_ASSIGN, CARD_VALUE}},
      {"x =- 1", {CARD_NAME, OP_ASSIGN, OP_NEG, CARD_VALUE}},
      {"x=+=1", {CARD_NAME, OP_ASSIGN, OP_PLUS, OP_ASSIGN, CARD_VALUE}},
      {"a<<=2", {CARD_NAME, OP_SHL_ASSIGN, CARD_VALUE}},
      {"a>>b>=c", {CARD_NAME, OP_SHR, CARD_NAME, OP_GE, CARD_NAME}},
      {"a!=b", {CARD_NAME, OP_NE, CARD_NAME}},
      {"a===b", {CARD_NAME, OP_EQ, OP_ASSIGN, CARD_NAME}},
      {"a&&=b", {CARD_NAME, OP_LAND, OP_ASSIGN, CARD_NAME}},
      {"a->=b", {CARD_NAME, OP_ARROW, OP_ASSIGN, CARD_NAME}},
      {"a|=b^=c&=d%=e*=f/=g",
       {CARD_NAME, OP_OR_ASSIGN, CARD_NAME, OP_XOR_ASSIGN, CARD_NAME, OP_AND_ASSIGN, CARD_NAME, OP_MOD_ASSIGN,
        CARD_NAME, OP_MUL_ASSIGN, CARD_NAME, OP_DIV_ASSIGN, CARD_NAME}},
      {"!a||~b", {OP_NOT, CARD_NAME, OP_LOR, OP_COMPL, CARD_NAME}},
      {"IF While If2 Goto", {CARD_IF, CARD_WHILE, CARD_NAME, CARD_GOTO}},
      {"foo (1)", {CARD_CALL_NAME, CARD_VALUE, CARD_CALL_CLOSE}},
      {"(f)(1)", {CARD_GROUP_OPEN, CARD_NAME, CARD_GROUP_CLOSE, CARD_GROUP_OPEN, CARD_VALUE, CARD_GROUP_CLOSE}},
      {"a[1](2)", {CARD_NAME, OP_INDEX, CARD_VALUE, CARD_INDEX_CLOSE, OP_CALL_VALUE, CARD_VALUE, CARD_CALL_CLOSE}},
      {"s.f(2)", {CARD_NAME, OP_MEMBER, OP_CALL_VALUE, CARD_VALUE, CARD_CALL_CLOSE}},
      {"p->x - 1", {CARD_NAME, OP_ARROW, OP_SUB, CARD_VALUE}},
      {"x.5", {CARD_NAME, CARD_VALUE}},
      {"a /* b /* c */ d */ e // f", {CARD_NAME, CARD_NAME}},
      {"$a@\\b", {CARD_NAME}},
      {"x ? y : z;", {CARD_NAME, OP_COND, CARD_NAME, CARD_COND_COLON, CARD_NAME, CARD_STATEMENT_END}},
      {"done: x;", {CARD_LABEL, CARD_NAME, CARD_STATEMENT_END}},
      {"switch (x) { case 1: default: }",
       {CARD_SWITCH, CARD_GROUP_OPEN, CARD_NAME, CARD_GROUP_CLOSE, CARD_BLOCK_OPEN, CARD_CASE, CARD_VALUE,
        CARD_CASE_COLON, CARD_DEFAULT, CARD_CASE_COLON, CARD_BLOCK_CLOSE}},
      {"case x ? 1 : 2 :", {CARD_CASE, CARD_NAME, OP_COND, CARD_VALUE, CARD_COND_COLON, CARD_VALUE, CARD_CASE_COLON}},
  };
  for (const KindCase& c : cases) {
    // A fresh engine keeps the global code and error text of one case out of the next.
    Reset();
    EXPECT_TRUE(Tokenize(c.Source)) << c.Source << ": " << Errors;
    EXPECT_EQ(GlobalKinds(), c.Kinds) << c.Source;
  }
}

TEST_F(TokenizerTest, NamesMergeIntoGotoAndMemberCards) {
  // The name after goto, "." or "->" gets no card of its own but becomes the payload of the card
  // before it. That sets the indexes: 0 is the goto, 1 the semicolon, 2 point, 3 the member x, 4
  // the assignment, 5 p and 6 the arrow with y.
  ASSERT_TRUE(Tokenize("goto done; point.x = p->y;"));
  EXPECT_STREQ(GlobalCard(0)->Payload.Name, "done");
  EXPECT_EQ(GlobalCard(2)->Kind, CARD_NAME);
  EXPECT_EQ(GlobalCard(3)->Kind, OP_MEMBER);
  EXPECT_STREQ(GlobalCard(3)->Payload.Name, "x");
  EXPECT_STREQ(GlobalCard(6)->Payload.Name, "y");
}

TEST_F(TokenizerTest, ArgumentCommasBelongToTheirOwnCall) {
  ASSERT_TRUE(Tokenize("f(a, g(b, c), d); (a, b);"));
  // The comma in "(a, b)" stays CARD_COMMA because no call encloses it. The one after g(b, c)
  // belongs to f again, since the inner call has closed by then.
  std::vector<int> expected = {CARD_CALL_NAME,  CARD_NAME,          CARD_ARG_COMMA,    CARD_CALL_NAME, CARD_NAME,
                               CARD_ARG_COMMA,  CARD_NAME,          CARD_CALL_CLOSE,   CARD_ARG_COMMA, CARD_NAME,
                               CARD_CALL_CLOSE, CARD_STATEMENT_END, CARD_GROUP_OPEN,   CARD_NAME,      CARD_COMMA,
                               CARD_NAME,       CARD_GROUP_CLOSE,   CARD_STATEMENT_END};
  EXPECT_EQ(GlobalKinds(), expected);
  EXPECT_EQ(GlobalCard(0)->Pair, GlobalCard(10));
  EXPECT_EQ(GlobalCard(10)->Pair, GlobalCard(0));
  EXPECT_EQ(GlobalCard(3)->Pair, GlobalCard(7));
  EXPECT_EQ(GlobalCard(12)->Pair, GlobalCard(16));
}

TEST_F(TokenizerTest, ConditionalColonPairsWithItsQuestionMark) {
  // Cards 3 and 11 are the outer "?" and ":", 6 and 8 the inner ones, 4 and 10 the parentheses.
  // The inner colon comes first in the text, so pairing a question mark with the nearest colon
  // would fail here.
  ASSERT_TRUE(Tokenize("x = a ? (b ? c : d) : e;"));
  EXPECT_EQ(GlobalCard(3)->Kind, OP_COND);
  EXPECT_EQ(GlobalCard(3)->Pair, GlobalCard(11));
  EXPECT_EQ(GlobalCard(6)->Pair, GlobalCard(8));
  EXPECT_EQ(GlobalCard(4)->Pair, GlobalCard(10));
}

TEST_F(TokenizerTest, NamesNumbersAndCallNamesAreKeptOncePerEngine) {
  // Every statement here makes four significant cards, so statement k starts at card 4 * k: the
  // assignments at 0, 4 and 8, the calls at 12, 16 and 20.
  ASSERT_TRUE(Tokenize("x = 1; X = 1; x = 1.0; f(x); g(x); f(2);")) << Errors;
  // EXPECT_EQ compares the pointers here, which proves that the name is shared. EXPECT_STREQ would
  // pass for two equal copies as well.
  EXPECT_EQ(GlobalCard(0)->Payload.Name, GlobalCard(8)->Payload.Name);
  EXPECT_STREQ(GlobalCard(4)->Payload.Name, "X");  // names keep the case they were written in
  EXPECT_EQ(GlobalCard(2)->Payload.Value, GlobalCard(6)->Payload.Value);
  EXPECT_NE(GlobalCard(2)->Payload.Value, GlobalCard(10)->Payload.Value);  // 1 and 1.0 differ in type
  EXPECT_TRUE(VarIsTemporary(GlobalCard(2)->Payload.Value));
  CardStore* cards = ctx->Eng->Cards;
  const char* names[] = {"f", "g", "f"};
  for (int i = 0; i < 3; i++) {
    CodeCard* call = GlobalCard(12 + 4 * i);
    ASSERT_EQ(call->Kind, CARD_CALL_NAME);
    EXPECT_STREQ(CardCallName(cards, call), names[i]);
    EXPECT_EQ(call->Pair, GlobalCard(14 + 4 * i));
    EXPECT_EQ(call->Pair->Pair, call);
  }
  // Both calls of f have call sites of their own, yet point to one stored name.
  EXPECT_EQ(CardCallName(cards, GlobalCard(12)), CardCallName(cards, GlobalCard(20)));
}

TEST(CardStoreTest, ANameGoesWithItsLastCardAndCallSitesAreTakenAgain) {
  CardStore* store = CardStoreCreate();
  CodeCard* a = NewCard(store, nullptr);
  CodeCard* b = NewCard(store, a);
  a->Kind = b->Kind = CARD_NAME;
  // The first name and call site make the store's tables, which stay with it.
  CardSetName(store, a, "warm");
  // Taking and releasing a site here keeps the growth of the tables out of the baseline below.
  CardMakeCall(store, a);
  CardReleaseCall(store, a);
  a->Kind = CARD_NAME;
  // Cards a and b already exist at this point, so what is measured from here on is names and call
  // sites alone.
  size_t before = MemInUse();
  CardSetName(store, a, "abc");
  // The length cuts "abcdef" to "abc", so b has to find the name a already holds and not add
  // another.
  CardSetName(store, b, "abcdef", 3);
  EXPECT_EQ(a->Payload.Name, b->Payload.Name);
  // Freeing a gives up one of two uses of the name and also unlinks the card from its neighbour,
  // so b keeps "abc" and loses its Prev.
  FreeCard(store, a);
  EXPECT_STREQ(b->Payload.Name, "abc");
  EXPECT_EQ(b->Prev, nullptr);
  // The name moves from the card's payload to the call site, and from here on only CardCallName
  // reaches it.
  CardMakeCall(store, b);
  EXPECT_EQ(b->Payload.Name, nullptr);
  EXPECT_STREQ(CardCallName(store, b), "abc");
  uint32_t site = b->Site;
  CardSetCallHandle(store, b, 42);
  EXPECT_EQ(CardCallHandle(store, b), 42u);
  // b was the last user of "abc", so its name and its site go with it and memory returns to the
  // baseline.
  FreeCard(store, b);
  EXPECT_EQ(MemInUse(), before);
  CodeCard* c = NewCard(store, nullptr);
  c->Kind = CARD_NAME;
  CardMakeCall(store, c);
  // The freed site is handed out again, but with an empty name and handle 0: the 42 set through b
  // must not show up in c.
  EXPECT_EQ(c->Site, site);
  EXPECT_STREQ(CardCallName(store, c), "");
  EXPECT_EQ(CardCallHandle(store, c), 0u);
  FreeChain(store, c);
  CardStoreDestroy(store);
}

// Links are card numbers: a chain runs across slabs and stores, and the number of a
// slab given back is taken again by a later store without confusing its cards.
TEST(CardStoreTest, LinksReachCardsAcrossSlabsAndStores) {
  CardStore* first = CardStoreCreate();
  CardStore* second = CardStoreCreate();
  std::vector<CodeCard*> made;
  CodeCard* last = nullptr;
  for (int i = 0; i < 20000; i++) {
    // Every third card, starting with the first, comes from second and the others from first, so
    // the chain keeps crossing from one store to the other.
    last = NewCard(i % 3 ? first : second, last);
    last->Kind = CARD_LINE;
    last->Payload.Line = i;
    made.push_back(last);
  }
  for (size_t i = 0; i < made.size(); i++) {
    EXPECT_EQ(made[i]->Prev, i ? made[i - 1] : nullptr);
    EXPECT_EQ(made[i]->Next, i + 1 < made.size() ? made[i + 1] : nullptr);
    // One broken link is enough; going on could print thousands of failures.
    if (HasFailure()) break;
  }
  // All links are cut before the first card is freed, so that no FreeCard has a neighbour to
  // update.
  for (size_t i = 0; i < made.size(); i++) made[i]->Prev = made[i]->Next = nullptr;
  // A card has to go back to the store that made it, so this choice must match the one in the loop
  // that made the cards.
  for (size_t i = 0; i < made.size(); i++) FreeCard(i % 3 ? first : second, made[i]);
  CardStoreDestroy(second);
  // The third store is made after second is gone and while first still lives, so it can take over
  // second's slab numbers. The links from a to b to c then have to lead to the new cards.
  CardStore* third = CardStoreCreate();
  CodeCard* a = NewCard(third, nullptr);
  CodeCard* b = NewCard(third, a);
  CodeCard* c = NewCard(first, b);
  EXPECT_EQ(a->Next, b);
  EXPECT_EQ(c->Prev, b);
  EXPECT_EQ(b->Next->Prev, b);
  // A card's number has to lead back to the same address, since links hold numbers.
  EXPECT_EQ(CardAt(CardNumberOf(c)), c);
  // The chain runs through two stores, so it is taken apart before the cards go back to their own
  // stores.
  a->Next = b->Prev = b->Next = c->Prev = nullptr;
  FreeCard(third, a);
  FreeCard(third, b);
  FreeCard(first, c);
  CardStoreDestroy(third);
  CardStoreDestroy(first);
}

TEST_F(TokenizerTest, AdjacentLiteralsJoinIntoOneString) {
  ASSERT_TRUE(Tokenize("s = 'a' \"bc\" /* x */\n \"d\"; t = 'a' 'b';"));
  CodeCard* s = GlobalCard(2);
  ASSERT_EQ(s->Kind, CARD_VALUE);
  EXPECT_EQ(GlobalCard(3)->Kind, CARD_STATEMENT_END);
  int32_t count = 0;
  uint8_t* bytes = VarSpan(ctx, s->Payload.Value, &count);
  // One double-quoted part makes the whole string a literal with a closing zero byte, which is why
  // five bytes are expected for "abcd". Joined from single-quoted parts only, t has exactly two
  // bytes and is not marked as a literal.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(count)), std::string("abcd", 5));
  EXPECT_EQ(s->Payload.Value->IsLiteral, 1u);
  CodeCard* t = GlobalCard(6);
  bytes = VarSpan(ctx, t->Payload.Value, &count);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(count)), "ab");
  EXPECT_EQ(t->Payload.Value->IsLiteral, 0u);
}

TEST_F(TokenizerTest, DefinitionsAreCutOutAndRegistered) {
  // A real file is needed because the chains are to carry file and line cards.
  char path[] = "/tmp/vek-tokenizer-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs("f(a) { return a * 2; }\nx = f(3);\n", f);
  fclose(f);
  char* resolved = nullptr;
  ASSERT_TRUE(::Tokenize(ctx, path, nullptr, true, &resolved)) << Errors;
  EXPECT_STREQ(resolved, path);
  // The resolved path belongs to the caller and is released with MemFree.
  MemFree(resolved);
  remove(path);

  std::vector<int> global, function;
  CodeCard* first = Code(GLOBAL_INIT_NAME);
  for (CodeCard* c = first; c; c = c->Next) global.push_back(c->Kind == CARD_LINE ? 1000 + c->Payload.Line : c->Kind);
  // The line of the definition left no card of its own: the next line's card took its place.
  EXPECT_EQ(global, (std::vector<int>{CARD_BLOCK_OPEN, CARD_FILE, 1002, CARD_NAME, OP_ASSIGN, CARD_CALL_NAME,
                                      CARD_VALUE, CARD_CALL_CLOSE, CARD_STATEMENT_END, CARD_BLOCK_CLOSE}));
  EXPECT_EQ(first->Pair, GlobalCard(6));

  // A function's Code points at the opening brace of its body. The file card, the line card and
  // the parameter list lie before it and are reached through Prev.
  CodeCard* body = Code("f");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Kind, CARD_BLOCK_OPEN);
  CodeCard* start = body;
  while (start->Prev) start = start->Prev;
  EXPECT_STREQ(start->Payload.Name, path);
  for (CodeCard* c = start; c; c = c->Next) function.push_back(c->Kind == CARD_LINE ? 1000 + c->Payload.Line : c->Kind);
  EXPECT_EQ(function,
            (std::vector<int>{CARD_FILE, 1001, CARD_CALL_NAME, CARD_NAME, CARD_CALL_CLOSE, CARD_BLOCK_OPEN, CARD_RETURN,
                              CARD_NAME, OP_MUL, CARD_VALUE, CARD_STATEMENT_END, CARD_BLOCK_CLOSE}));
  CodeCard* last = body;
  while (last->Next) last = last->Next;
  // The closing brace ends the chain, so nothing of the global code after the definition is still
  // attached.
  EXPECT_EQ(body->Pair, last);
}

TEST_F(TokenizerTest, ParameterListsAreCheckedAndTheirCommasDropped) {
  ASSERT_TRUE(Tokenize("f(a,\n b,) { }"));
  CodeCard* body = Code("f");
  ASSERT_NE(body, nullptr);
  std::vector<int> kinds;
  CodeCard* c = body;
  while (c->Prev) c = c->Prev;
  // The head is everything before the body's brace. The comma after b is accepted, and neither
  // comma leaves a card.
  for (; c != body; c = c->Next) kinds.push_back(c->Kind);
  EXPECT_EQ(kinds, (std::vector<int>{CARD_CALL_NAME, CARD_NAME, CARD_NAME, CARD_CALL_CLOSE}));

  // The number in the message counts parameters by their commas: in "f(a b)" none has passed, so
  // the fault is still in parameter 1, while the 3 in "f(a, 3)" is parameter 2.
  const struct {
    const char* Source;
    const char* Message;
  } bad[] = {
      {"f(a, 3) { }", "1401: Invalid parameter 2 declaration for function: f."},
      {"f(a b) { }", "1401: Invalid parameter 1 declaration for function: f."},
      {"f(, a) { }", "1401: Invalid parameter 1 declaration for function: f."},
  };
  for (const auto& b : bad) {
    Reset();
    EXPECT_FALSE(Tokenize(b.Source));
    // rfind with position 0 can match only at the start, so the message has to be the first one
    // reported.
    EXPECT_EQ(Errors.rfind(b.Message, 0), 0u) << Errors;
  }
}

TEST_F(TokenizerTest, OnlyTopLevelCallsFollowedByABraceAreDefinitions) {
  // f is part of an expression and h lies inside the body of g, so neither is registered, though
  // the text still tokenizes. k counts as a definition even after return.
  ASSERT_TRUE(Tokenize("x = f(a) { }\nif (x) { }\ng() { h() { } }\nreturn k() { }"));
  EXPECT_EQ(Code("f"), nullptr);
  EXPECT_NE(Code("g"), nullptr);
  EXPECT_EQ(Code("h"), nullptr);
  EXPECT_NE(Code("k"), nullptr);
}

TEST_F(TokenizerTest, DeepNestingNeedsNoMachineStack) {
  // Pairing by recursion would take a stack frame for each of the 200000 levels.
  std::string source = "x = " + std::string(200000, '(') + "1" + std::string(200000, ')') + ";";
  ASSERT_TRUE(Tokenize(source.c_str()));
  // Cards 0 and 1 are x and the assignment, so card 2 is the outermost parenthesis. Its pair has
  // to be the last closing one, which the semicolon after it confirms.
  CodeCard* open = GlobalCard(2);
  CodeCard* close = open->Pair;
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(NextSignificant(close)->Kind, CARD_STATEMENT_END);
}

TEST_F(TokenizerTest, DefinedNamesAreReplacedAndSelfReferenceIsBounded) {
  // The text that replaces A is scanned again, so B inside it becomes 2 and the statement reads x
  // = 1 + 2.
  ASSERT_TRUE(Tokenize("#define A 1 + B\n#define B 2\nx = A;"));
  EXPECT_EQ(GlobalKinds(),
            (std::vector<int>{CARD_NAME, OP_ASSIGN, CARD_VALUE, OP_ADD, CARD_VALUE, CARD_STATEMENT_END}));
  Reset();
  EXPECT_FALSE(Tokenize("#define X Y\n#define Y X\nX"));
  EXPECT_NE(Errors.find("1015: Defined name \"X\" is replaced too deeply."), std::string::npos) << Errors;
  EXPECT_NE(Errors.find("<inline source code>:3"), std::string::npos) << Errors;
}

TEST_F(TokenizerTest, CardKindTextsComeFromTheTokenTable) {
  EXPECT_STREQ(CardKindText(CARD_CONTINUE), "CONTINUE");
  EXPECT_STREQ(CardKindText(OP_SHR_ASSIGN), ">>=");
  EXPECT_STREQ(CardKindText(OP_MEMBER), ".");
  // A name has no fixed text in the table; it and the number 0x7FFF both get the fallback string.
  EXPECT_STREQ(CardKindText(CARD_NAME), "UNTRANSLATABLE TOKEN!!");
  EXPECT_STREQ(CardKindText(0x7FFF), "UNTRANSLATABLE TOKEN!!");
}

}  // namespace
