// image_test.cpp - tokenized code images: what a loaded image defines, how its globals
// bind, replacing and limiting, the byte layout fixed by a hand-made image, bad images
// refused by the reader, and random mutations of valid images.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/image.h"
#include "tests/unit/script_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Compile(ScriptEngine& e, const char* text) {
  size_t size = 0;
  uint8_t* image = ImageCompile(e.Root, text, false, &size);
  EXPECT_NE(image, nullptr) << e.Errors;
  Bytes bytes(image, image + (image ? size : 0));
  MemFree(image);
  return bytes;
}

Bytes GlobalBytes(ScriptEngine& e, const char* name) {
  Var* v = e.Global(name);
  int32_t count = 0;
  const uint8_t* bytes = v ? VarSpan(e.Root, v, &count) : nullptr;
  return bytes ? Bytes(bytes, bytes + count) : Bytes();
}

void SetGlobalBytes(ScriptEngine& e, const char* name, const Bytes& bytes) {
  Var* v = GlobalCreate(e.Root, name);
  VarSetTypeDim(e.Root, v, VEK_BYTE, 1);
  VarPutData(e.Root, v, bytes.data(), 0, int32_t(bytes.size()));
}

int CountDefinitions(ScriptEngine& e, const char* name) {
  int n = 0;
  for (FunctionEntry* f = e.Root->Functions->Head; f; f = f->Next) n += NameEqual(f->Def->Name, name);
  return n;
}

// Little-endian pieces of a hand-made image.
struct Image {
  Bytes B;
  Image& Byte(uint8_t b) {
    B.push_back(b);
    return *this;
  }
  Image& Long(int32_t v) {
    for (int i = 0; i < 4; i++) B.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Image& Text(const std::string& s) {
    Long(int32_t(s.size()));
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  Image& Card(int type) { return Long(type); }
  Image& Record(const std::string& name, int32_t names) { return Byte(0xFF).Text(name).Long(names); }
  Image& Empty(const std::string& name) { return Record(name, 0).Card(10).Card(11).Long(1).Long(0); }
};

TEST(Image, FunctionsCompiledInOneEngineAreCallableInAnother) {
  ScriptEngine a;
  EXPECT_EQ(a.Run("img = 0;\nmain() { img = RemoteVekCompile(\"add(x, y) { return x + y; }\\n"
                  "same(s) { return s == \\\"text\\\"; }\", 0); }"),
            0);
  EXPECT_EQ(a.Errors, "");
  ScriptEngine b;
  SetGlobalBytes(b, "img", GlobalBytes(a, "img"));
  EXPECT_EQ(b.Run("main() { RemoteVekExecute(img); return add(40, 2) * 10 + same(\"text\") + same(\"other\"); }"), 421);
  EXPECT_EQ(b.Errors, "");
}

TEST(Image, ALoadedGlobalBindsToTheLoadersGlobalCreatedWhenAbsent) {
  ScriptEngine a;
  GlobalCreate(a.Root, "counter");
  Bytes image = Compile(a, "bump() { counter = counter + 1; return counter; }");

  ScriptEngine b;
  SetGlobalBytes(b, "img", image);
  EXPECT_EQ(b.Run("counter = 41;\nmain() { RemoteVekExecute(img); return bump(); }"), 42);
  EXPECT_EQ(b.Long("counter"), 42);

  ScriptEngine c;
  ASSERT_EQ(c.Global("counter"), nullptr);
  ASSERT_TRUE(ImageRead(c.Root, image.data(), image.size()));
  EXPECT_NE(c.Global("counter"), nullptr);
  EXPECT_EQ(b.Errors + c.Errors, "");
}

TEST(Image, LoadingAgainReplacesTheDefinitions) {
  ScriptEngine a;
  Bytes one = Compile(a, "f() { return 1; }");
  Bytes two = Compile(a, "f() { return 2; }");
  ScriptEngine b;
  ASSERT_TRUE(ImageRead(b.Root, one.data(), one.size()));
  ASSERT_TRUE(ImageRead(b.Root, one.data(), one.size()));
  EXPECT_EQ(CountDefinitions(b, "f"), 1);
  ASSERT_TRUE(ImageRead(b.Root, two.data(), two.size()));
  EXPECT_EQ(CountDefinitions(b, "f"), 1);
  EXPECT_EQ(b.Run("r = f();"), 0);
  EXPECT_EQ(b.Long("r"), 2);
}

// main is written as it runs (prepared once, its locals intact); the newly tokenized
// functions are prepared for the image and stay callable.
TEST(Image, CompilingFromMainWritesMainAndKeepsTheNewFunctions) {
  ScriptEngine a;
  EXPECT_EQ(a.Run("img = 0;\nhelper() { return 5; }\n"
                  "main() { x = 1; img = RemoteVekCompile(\"extra() { return 7; }\", 0); "
                  "return x * 100 + extra() * 10 + helper(); }"),
            175);
  EXPECT_EQ(a.Errors, "");
  Bytes image = GlobalBytes(a, "img");
  ScriptEngine b;
  ASSERT_TRUE(ImageRead(b.Root, image.data(), image.size()));
  for (const char* name : {"main", "helper", "extra", ":Global Initialization:"})
    EXPECT_EQ(CountDefinitions(b, name) > 0, true) << name;
  FunctionDef* main = FunctionFind(b.Root, "main", false);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->NameCount, 1);  // x
  EXPECT_EQ(b.Run("r = helper() + extra();"), 0);
  EXPECT_EQ(b.Long("r"), 12);
}

TEST(Image, TheByteCountLimitsWhatIsRead) {
  Bytes image = Image().Empty("a").Empty("b").B;
  ScriptEngine e;
  SetGlobalBytes(e, "img", image);
  EXPECT_EQ(e.Run("main() { RemoteVekExecute(img, 26); a(); b(); }"), 255);
  EXPECT_NE(e.Errors.find("1403: Could not locate function \"b\"."), std::string::npos) << e.Errors;
  ScriptEngine whole;
  SetGlobalBytes(whole, "img", image);
  EXPECT_EQ(whole.Run("main() { RemoteVekExecute(img, -1); a(); b(); }"), 0);
  EXPECT_EQ(whole.Errors, "");
}

// The layout, card by card: a change of the format fails here in both directions.
const char* const LayoutSource = "f(p) { g = 'c' 'd'; h = \"s\"; return strlen(h) == 1 ? (p[1] + 1) * 2.5 : 'x'; }";

Bytes LayoutImage() {
  Image i;
  i.Empty(":Global Initialization:");
  i.Record("f", 2);
  i.Card(10);                                        // 0 {
  i.Card(6).Byte(0xFE).Text("g");                    // 1 g, a global
  i.Card(0x101);                                     // 2 =
  i.Card(6).Byte(0xFD).Long(2).Byte('c').Byte('d');  // 3 byte array
  i.Card(14);                                        // 4 ;
  i.Card(7).Long(0);                                 // 5 h, local 0
  i.Card(0x101);                                     // 6 =
  i.Card(6).Byte(0xFC).Long(2).Byte('s').Byte(0);    // 7 string literal
  i.Card(14);                                        // 8 ;
  i.Card(19);                                        // 9 return
  i.Card(30).Text("strlen");                         // 10 strlen(
  i.Card(7).Long(0);                                 // 11 h
  i.Card(12).Long(2);                                // 12 ) back to 10
  i.Card(0x801);                                     // 13 ==
  i.Card(6).Byte(3).Long(1);                         // 14 1
  i.Card(0x201);                                     // 15 ?
  i.Card(29);                                        // 16 (
  i.Card(7).Long(-1);                                // 17 p, the parameter
  i.Card(0xE01);                                     // 18 [
  i.Card(6).Byte(3).Long(1);                         // 19 1
  i.Card(9).Long(2);                                 // 20 ] back to 18
  i.Card(0xB01);                                     // 21 +
  i.Card(6).Byte(3).Long(1);                         // 22 1
  i.Card(8).Long(7);                                 // 23 ) back to 16
  i.Card(0xC01);                                     // 24 *
  i.Card(6).Byte(4).Long(0).Long(0x40040000);        // 25 2.5
  i.Card(34);                                        // 26 :
  i.Card(6).Byte(2).Byte('x');                       // 27 'x'
  i.Card(14);                                        // 28 ;
  i.Card(11).Long(29);                               // 29 } back to 0
  i.Long(0);
  return i.B;
}

TEST(Image, AHandMadeImageFixesTheLayout) {
  ScriptEngine a;
  GlobalCreate(a.Root, "g");
  EXPECT_EQ(Compile(a, LayoutSource), LayoutImage());

  ScriptEngine b;
  Bytes image = LayoutImage();
  ASSERT_TRUE(ImageRead(b.Root, image.data(), image.size()));
  EXPECT_EQ(b.Run("r = f(\"ab\"); s = f(\"ab\") == 247.5;"), 0);
  EXPECT_EQ(b.Errors, "");
  EXPECT_EQ(b.Long("s"), 1);
  EXPECT_EQ(b.Text("g"), "cd");
  EXPECT_EQ(VarGetFloat(b.Global("r")), 247.5);
}

Bytes Truncated(Bytes b) {
  b.pop_back();
  return b;
}

// Every way the reader refuses an image; nothing is defined then.
TEST(Image, BadImagesAreRefused) {
  auto body = [](Image i) { return i.Card(10); };
  struct Case {
    const char* What;
    Bytes Data;
  } cases[] = {
      {"marker only", Image().Byte(0xFF).B},
      {"wrong marker", Image().Byte(0xFE).Text("f").Long(0).Card(10).Card(11).Long(1).Long(0).B},
      {"truncated record", Truncated(LayoutImage())},
      {"name past the end", Image().Byte(0xFF).Long(5).Byte('f').B},
      {"negative name length", Image().Byte(0xFF).Long(-1).B},
      {"negative name count", Image().Record("f", -1).Card(10).Card(11).Long(1).Long(0).B},
      {"huge name count", Image().Record("f", 0x7FFFFFFF).Card(10).Card(11).Long(1).Long(0).B},
      {"bracket before the start", body(Image().Record("f", 0)).Card(11).Long(2).Long(0).B},
      {"bracket count of 0", body(Image().Record("f", 0)).Card(11).Long(0).Long(0).B},
      {"negative bracket count", body(Image().Record("f", 0)).Card(11).Long(-1).Long(0).B},
      {"bracket of another kind", body(Image().Record("f", 0)).Card(8).Long(1).Card(11).Long(2).Long(0).B},
      {"bracket left open", body(Image().Record("f", 0)).Card(29).Card(11).Long(2).Long(0).B},
      {"colon without a question mark", body(Image().Record("f", 0)).Card(34).Card(11).Long(2).Long(0).B},
      {"unknown value kind", body(Image().Record("f", 0)).Card(6).Byte(7).Long(0).Card(11).Long(2).Long(0).B},
      {"negative string count", body(Image().Record("f", 0)).Card(6).Byte(0xFC).Long(-1).Card(11).Long(2).Long(0).B},
      {"huge string count", body(Image().Record("f", 0)).Card(6).Byte(0xFD).Long(0x7FFFFFFF).Byte(0).B},
      {"local outside the slots", body(Image().Record("f", 1)).Card(7).Long(1).Card(11).Long(2).Long(0).B},
      {"parameter outside the slots", body(Image().Record("f", 1)).Card(7).Long(-2).Card(11).Long(2).Long(0).B},
      {"first card not a block", Image().Record("f", 0).Card(14).Card(10).Card(11).Long(1).Long(0).B},
      {"card after the block", Image().Record("f", 0).Card(10).Card(11).Long(1).Card(14).Long(0).B},
      {"no cards", Image().Record("f", 0).Long(0).B},
      {"type beyond 16 bits", body(Image().Record("f", 0)).Card(0x10006).Card(11).Long(2).Long(0).B},
      {"second record bad", Image().Empty("g").Byte(0x00).B},
  };
  for (const Case& c : cases) {
    ScriptEngine e;
    EXPECT_FALSE(ImageRead(e.Root, c.Data.data(), c.Data.size())) << c.What;
    EXPECT_EQ(CountDefinitions(e, "f") + CountDefinitions(e, "g"), 0) << c.What;
  }
  ScriptEngine e;
  EXPECT_TRUE(ImageRead(e.Root, nullptr, 0));
}

// The reader stays inside the bytes and never leaves the engine broken, whatever the
// mutation; what it accepts runs (bounded by the poll, under a guard that refuses
// every guarded built-in) without harm. Mutated code may ask for more memory than
// there is, which ends a process by design, so each round runs in a child of its own.
int PollBudget;
int LimitedPoll(CallContext*) { return --PollBudget > 0; }

void Mutate(Bytes* b, std::mt19937* random) {
  auto pick = [&](size_t n) { return n ? size_t((*random)() % n) : 0; };
  static const int32_t interesting[] = {0, 1, -1, 2, 3, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, INT32_MIN, 6, 7, 11, 30};
  int mutations = 1 + int(pick(4));
  for (int m = 0; m < mutations && !b->empty(); m++) {
    size_t at = pick(b->size());
    switch (pick(5)) {
      case 0: (*b)[at] = uint8_t((*random)()); break;
      case 1: (*b)[at] ^= uint8_t(1u << pick(8)); break;
      case 2: b->resize(at); break;
      case 3: {
        int32_t v = interesting[pick(sizeof interesting / sizeof *interesting)];
        for (size_t k = 0; k < 4 && at + k < b->size(); k++) (*b)[at + k] = uint8_t(uint32_t(v) >> (8 * k));
        break;
      }
      default: b->erase(b->begin() + long(at), b->begin() + long(std::min(b->size(), at + 1 + pick(8)))); break;
    }
  }
}

// Runs each script function the image defined once, with one argument, then removes
// them all; a run may define or replace functions itself, so they are held by handle.
void RunLoaded(ScriptEngine& e) {
  std::vector<uint64_t> loaded;
  for (FunctionEntry* f = e.Root->Functions->Head; f; f = f->Next)
    if (f->Def->IsScript && f->Def->Name[0] != ':') loaded.push_back(FunctionHandle(e.Root, f->Def));
  for (uint64_t handle : loaded) {
    FunctionDef* def = FunctionFromHandle(e.Root, handle);
    if (!def) continue;
    PollBudget = 200;
    ValueStack* args = ArgListCreate(e.Root);
    ArgListAdd(e.Root, args, VarCreateString(e.Root, "ab", 2), true);
    FunctionCall(e.Root, def, args, nullptr);
    ArgListFree(e.Root, args);
    e.Root->State = RUN_OK;
  }
  std::vector<FunctionDef*> scripts;
  for (FunctionEntry* f = e.Root->Functions->Head; f; f = f->Next)
    if (f->Def->IsScript) scripts.push_back(f->Def);
  for (FunctionDef* def : scripts) FunctionTableRemoveDef(e.Root, e.Root->Functions, def);
}

// Runs the accepted images from *next on in a child, noting in *next the one it is at;
// exits with 0, or 255 when mutated code asked for more memory than there is.
[[noreturn]] void RunImages(const std::vector<Bytes>& images, std::atomic<size_t>* next) {
  MemSetLimit(size_t{32} << 20);
  // A mutated image may recurse without end: the floor turns that into 8000 well inside
  // the thread's stack, whatever a frame of the build takes.
  volatile char here = 0;
  EngineSetStackFloor(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&here) - (size_t{4} << 20)));
  ScriptEngine e;
  EngineCallbacks(e.Root)->Poll = LimitedPoll;
  for (size_t i; (i = next->load()) < images.size(); next->store(i + 1))
    if (ImageRead(e.Root, images[i].data(), images[i].size())) RunLoaded(e);
  std::fflush(nullptr);
  _exit(0);
}

TEST(Image, RandomMutationsOfValidImagesAreReadSafely) {
  const char* sources[] = {
      LayoutSource,
      "f(a, b) { while (a < b) { a++; if (a == 3) break; } return a; }\n"
      "g(s) { switch (s[0]) { case 'x': return \"x\"; default: goto done; } done: return s.m; }",
      "h(n) { return n <= 1 ? 1 : n * h(n - 1); }\nk() { t = {1, 2, 3}; return t[1] + f(1, 2) + remove(\"x\"); }",
      "m(p) { for (i = 0; i < 3; i++) { do { p->x = i; continue; } while (0); } q = \"h\"; return q(2) + -i; }",
  };
  std::vector<Bytes> seeds;
  {
    ScriptEngine a;
    GlobalCreate(a.Root, "g");
    for (const char* s : sources) seeds.push_back(Compile(a, s));
  }
  std::mt19937 random(12345);
  std::vector<Bytes> accepted;
  int read = 0;
  {
    ScriptEngine e;
    for (int n = 0; n < 100000; n++) {
      Bytes b = seeds[random() % seeds.size()];
      Mutate(&b, &random);
      if (!ImageRead(e.Root, b.data(), b.size())) continue;
      read++;
      // Running mutated code costs a process whenever it runs out of memory: a part of
      // what is read is run.
      if (accepted.size() < 1500) accepted.push_back(b);
      std::vector<FunctionDef*> scripts;
      for (FunctionEntry* f = e.Root->Functions->Head; f; f = f->Next)
        if (f->Def->IsScript) scripts.push_back(f->Def);
      for (FunctionDef* def : scripts) FunctionTableRemoveDef(e.Root, e.Root->Functions, def);
    }
  }
  EXPECT_GT(read, 1000);
  // A child that runs out of memory is followed by one that starts after that image.
  void* shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* next = new (shared) std::atomic<size_t>(0);
  int children = 0;
  while (*next < accepted.size()) {
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunImages(accepted, next);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 255))
        << "image " << *next << " ended the run with status " << status;
    if (WEXITSTATUS(status) == 255) next->store(*next + 1);
    children++;
  }
  munmap(shared, sizeof(std::atomic<size_t>));
  std::printf("%d of 100000 mutations read, %zu of them run in %d processes\n", read, accepted.size(), children);
}

}  // namespace
