// security_test.cpp - the security guard: which built-ins ask it, what its hooks
// receive, how refusals, missing hooks and broken security files end a call or a run,
// and InSecurity. The security files are given as program text, which a security name
// that is not a file is read as.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/unit/script_engine.h"

namespace {

// What the hooks and scripts note with record(text), in order, separated by "/".
std::string Log;

int Record(CallContext* ctx) {
  Var* v = GetParam(ctx, 0);
  if (!v) return 0;
  if (!Log.empty()) Log += "/";
  if (VarIsString(v)) {
    int32_t count = 0;
    const char* bytes = reinterpret_cast<const char*>(VarSpan(ctx, v, &count));
    Log += bytes ? std::string(bytes, strnlen(bytes, size_t(count))) : std::string();
  } else {
    Log += std::to_string(VarGetLong(v));
  }
  return 0;
}

const BuiltinEntry ProbeTable[] = {
    {"record", Record, 1, 1, 1},
    {nullptr, nullptr, 0, 0, 0},
};

// Every guarded built-in of the library, spelled as its table spells it. Rows of groups
// not built yet are skipped until they are registered.
const std::set<std::string> Guarded = {
    "asm",     "inport",   "inportw", "interrupt", "outport",       "outportw",      "peek",
    "poke",    "spawn",    "system",  "InSecurity", "Directory",    "FullPath",      "SplitFileName",
    "RemoteVekExecute", "fopen", "freopen", "fclose", "tmpfile",   "remove",        "rename",
    "ungetc",  "chdir",    "getcwd",  "mkdir",     "rmdir",         "putenv",        "vfprintf",
    "vfscanf", "vsprintf", "rvsprintf", "vsscanf"};

const char* const RefuseAll = "VekSecurityGuard(data, name) { return 0; }";

std::vector<const BuiltinEntry*> Builtins(CallContext* root) {
  std::vector<const BuiltinEntry*> rows;
  for (LibraryEntry* lib = root->Libraries->Head; lib; lib = lib->Next)
    for (const BuiltinEntry* b = lib->Table; b->Name; b++) rows.push_back(b);
  return rows;
}

std::string Refusal(const char* name) {
  return std::string("8100: Security function did not approve call to \"") + name + "\".";
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override { Log.clear(); }
  std::unique_ptr<ScriptEngine> Make(const char* security) {
    auto e = std::make_unique<ScriptEngine>(security);
    AddLibrary(e->Root, ProbeTable, nullptr, nullptr);
    return e;
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(SecurityTest, ExactlyTheListedBuiltinsAreGuarded) {
  ScriptEngine e;
  std::set<std::string> registered;
  for (const BuiltinEntry* b : Builtins(e.Root)) {
    registered.insert(b->Name);
    EXPECT_EQ(b->Secure == 0, Guarded.count(b->Name) == 1) << b->Name;
  }
  std::string missing;
  for (const std::string& name : Guarded)
    if (!registered.count(name)) missing += " " + name;
  if (!missing.empty()) std::printf("guarded built-ins not registered yet:%s\n", missing.c_str());
}

TEST_F(SecurityTest, OnlyGuardedBuiltinsAreMarkedForApproval) {
  auto e = Make(RefuseAll);
  for (const BuiltinEntry* b : Builtins(e->Root)) {
    FunctionDef* def = FunctionFind(e->Root, b->Name, false);
    ASSERT_NE(def, nullptr) << b->Name;
    EXPECT_EQ(def->Approved, b->Secure) << b->Name;
  }
  ScriptEngine free;
  for (const BuiltinEntry* b : Builtins(free.Root)) EXPECT_EQ(FunctionFind(free.Root, b->Name, false)->Approved, 1);
}

// Each guarded built-in refused by a guard that refuses everything: 8100 names it as
// its table does, it gives no value, the run ends there, and what it would have done
// to files, directories or the environment did not happen.
TEST_F(SecurityTest, ARefusingGuardBlocksEveryGuardedBuiltin) {
  char pattern[] = "/tmp/vek-guard.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  std::string home = PlatformCurrentDirectory();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  struct Case {
    const char* Call;
    std::function<bool()> Untouched;
  };
  auto same = [] { return true; };
  auto noFile = [] { return !Exists("made.txt"); };
  std::map<std::string, Case> cases = {
      {"fopen", {"fopen(\"made.txt\", \"w\")", noFile}},
      {"freopen", {"freopen(\"made.txt\", \"w\", stdout)", noFile}},
      {"remove", {"remove(\"keep.txt\")", [] { return Exists("keep.txt"); }}},
      {"rename", {"rename(\"keep.txt\", \"moved.txt\")", [] { return Exists("keep.txt") && !Exists("moved.txt"); }}},
      {"mkdir", {"mkdir(\"newdir\")", [] { return !Exists("newdir"); }}},
      {"rmdir", {"rmdir(\"olddir\")", [] { return Exists("olddir"); }}},
      {"chdir", {"chdir(\"olddir\")", [&] { return PlatformCurrentDirectory() == PlatformFullPath(dir.c_str()); }}},
      {"putenv", {"putenv(\"VEK_GUARD_PROBE\", \"set\")", [] { return PlatformGetEnv("VEK_GUARD_PROBE") == nullptr; }}},
      {"system", {"system(\"echo x > made.txt\")", noFile}},
      {"spawn", {"spawn(P_WAIT, \"touch\", \"made.txt\")", noFile}},
      {"vsprintf", {"vsprintf(text, \"%s\", 0)", same}},
      {"poke", {"poke(pointer(text), 90)", same}},
      {"RemoteVekExecute", {"RemoteVekExecute(RemoteVekCompile(\"loaded() { }\", 0))", same}},
  };
  std::FILE* keep = std::fopen("keep.txt", "w");
  ASSERT_NE(keep, nullptr);
  std::fclose(keep);
  ASSERT_EQ(mkdir("olddir", 0755), 0);
  ScriptEngine probe;
  for (const BuiltinEntry* b : Builtins(probe.Root)) {
    if (b->Secure != 0) continue;
    auto found = cases.find(b->Name);
    std::string call = found != cases.end() ? found->second.Call : std::string(b->Name) + "()";
    std::string text = "r = 5; after = 0; text = \"same\";\nmain() { r = " + call + "; after = 1; }";
    auto e = Make(RefuseAll);
    EXPECT_EQ(e->Run(text.c_str()), 255) << b->Name;
    EXPECT_TRUE(Has(e->Errors, Refusal(b->Name))) << b->Name << ": " << e->Errors;
    EXPECT_EQ(e->Long("r"), 5) << b->Name;
    EXPECT_EQ(e->Long("after"), 0) << b->Name;
    EXPECT_EQ(e->Text("text"), "same") << b->Name;
    if (found != cases.end()) {
      EXPECT_TRUE(found->second.Untouched()) << b->Name;
    }
  }
  EXPECT_EQ(chdir(home.c_str()), 0);
  std::remove((dir + "/keep.txt").c_str());
  rmdir((dir + "/olddir").c_str());
  rmdir(dir.c_str());
}

TEST_F(SecurityTest, FreeBuiltinsNeverReachTheGuard) {
  auto e = Make("VekSecurityGuard(data, name) { record(name); return 0; }");
  EXPECT_EQ(e->Run("main() { s = \"\"; sprintf(s, \"%d\", strlen(\"abc\")); record(s); getenv(\"PATH\"); }"), 0);
  EXPECT_EQ(e->Errors, "");
  EXPECT_EQ(Log, "3");
}

// The data Var is the same in every call, so it counts them; the name comes in upper
// case, then the call's own arguments by reference: a guard can change them.
TEST_F(SecurityTest, TheGuardReceivesTheDataTheNameAndTheArgumentsByReference) {
  auto e = Make(
      "VekSecurityGuard(data, name, a, b) {\n"
      "  if (!defined(data)) data = 0;\n"
      "  data++;\n"
      "  record(name); record(data);\n"
      "  if (!strcmp(name, \"PUTENV\")) b = \"changed\";\n"
      "  return 1;\n"
      "}");
  EXPECT_EQ(e->Run("main() { putenv(\"VEK_GUARD_PROBE2\", \"orig\"); record(getenv(\"VEK_GUARD_PROBE2\")); "
                   "getcwd(); }"),
            0);
  EXPECT_EQ(e->Errors, "");
  EXPECT_EQ(Log, "PUTENV/1/changed/GETCWD/2");
  PlatformPutEnv("VEK_GUARD_PROBE2", nullptr);
}

TEST_F(SecurityTest, AGuardCallingAGuardedBuiltinIsNotAskedAboutIt) {
  auto e = Make("VekSecurityGuard(data, name) { record(name); getcwd(); InSecurity(1, \"strlen\", \"x\"); return 1; }");
  EXPECT_EQ(e->Run("main() { getcwd(); }"), 0);
  EXPECT_EQ(e->Errors, "");
  EXPECT_EQ(Log, "GETCWD");
}

TEST_F(SecurityTest, AGuardThatReturnsNothingRefuses) {
  auto e = Make("VekSecurityGuard(data, name) { }");
  EXPECT_EQ(e->Run("main() { getcwd(); }"), 255);
  EXPECT_TRUE(Has(e->Errors, Refusal("getcwd"))) << e->Errors;
}

TEST_F(SecurityTest, AGuardAllowingSpawnOnlyRefusesTheOthersByTheirTableNames) {
  auto e = Make("VekSecurityGuard(data, name) { return !strcmp(name, \"SPAWN\"); }");
  EXPECT_EQ(e->Run("main() { x = tmpFile(); }"), 255);
  EXPECT_TRUE(Has(e->Errors, Refusal("tmpfile"))) << e->Errors;
}

// The hooks are found only while they run; a script's functions cannot stand in for
// the hooks, nor for the built-ins the hooks call, but the hooks may call the script's
// other functions.
TEST_F(SecurityTest, HooksAreInvisibleToTheScriptAndCannotBeReplacedByIt) {
  const char* guard = "VekSecurityGuard(data, name) { helper(); return !strcmp(name, \"SPAWN\"); }";
  auto e = Make(guard);
  EXPECT_EQ(e->Run("main() { VekSecurityGuard(0, \"x\"); }"), 255);
  EXPECT_TRUE(Has(e->Errors, "1403: Could not locate function \"VekSecurityGuard\".")) << e->Errors;

  auto f = Make(guard);
  EXPECT_EQ(f->Run("VekSecurityGuard(data, name) { return 1; }\nstrcmp(a, b) { return 0; }\n"
                   "helper() { record(\"helper\"); }\nmain() { getcwd(); }"),
            255);
  EXPECT_TRUE(Has(f->Errors, Refusal("getcwd"))) << f->Errors;
  EXPECT_EQ(Log, "helper");
}

TEST_F(SecurityTest, WithoutAGuardHookEveryGuardedCallGives8102) {
  auto e = Make("VekSecurityInit(data) { return 1; }");
  EXPECT_EQ(e->Run("main() { getcwd(); }"), 255);
  EXPECT_TRUE(Has(e->Errors, "8102: No Security! VekSecurityGuard() not available. getcwd() not approved."))
      << e->Errors;
}

TEST_F(SecurityTest, AConditionCallingAGuardedBuiltinGives8103) {
  auto e = Make("VekSecurityGuard(data, name) { return 1; }");
  EXPECT_EQ(e->Run("#if getcwd()\n#endif\nmain() { }"), 255);
  EXPECT_TRUE(Has(e->Errors, "8103: Insecure function not allowed during conditional compilation.")) << e->Errors;
}

TEST_F(SecurityTest, InitRunsOnceBeforeTheFirstProgramAndTermWhenTheEngineEnds) {
  auto e = Make(
      "VekSecurityInit(data) { data = 10; record(\"init\"); return 1; }\n"
      "VekSecurityGuard(data, name) { data++; return 1; }\n"
      "VekSecurityTerm(data) { record(data); return 1; }\n"
      "record(\"global code of the security file\");");
  EXPECT_EQ(e->Run("main() { record(\"one\"); getcwd(); }"), 0);
  EXPECT_EQ(e->Run("main() { record(\"two\"); getcwd(); getcwd(); }"), 0);
  e->Destroy();
  EXPECT_EQ(e->Errors, "");
  EXPECT_EQ(Log, "init/one/two/13");
}

TEST_F(SecurityTest, InitAndTermMustReturnTrue) {
  auto e = Make("VekSecurityInit(data) { return 0; }\nVekSecurityGuard(data, name) { return 1; }");
  EXPECT_EQ(e->Run("main() { record(\"ran\"); }"), 255);
  EXPECT_TRUE(Has(e->Errors, Refusal(""))) << e->Errors;
  EXPECT_EQ(Log, "");

  auto f = Make("VekSecurityTerm(data) { record(\"term\"); }");
  EXPECT_EQ(f->Run("main() { }"), 0);
  f->Destroy();
  EXPECT_TRUE(Has(f->Errors, Refusal(""))) << f->Errors;
  EXPECT_EQ(Log, "term");
}

TEST_F(SecurityTest, ASecurityFileThatDoesNotTokenizeFailsEveryRun) {
  auto e = Make("VekSecurityGuard(data, name) { return \"open; }");
  EXPECT_EQ(e->Run("main() { record(\"ran\"); }"), 255);
  EXPECT_TRUE(Has(e->Errors, "1105")) << e->Errors;
  EXPECT_EQ(e->Run("main() { record(\"ran\"); }"), 255);
  EXPECT_EQ(Log, "");
}

TEST_F(SecurityTest, InSecurityTellsTheInitHookItsValueBeforeAndZeroAfter) {
  auto e = Make(
      "VekSecurityInit(data, value) {\n"
      "  if (!defined(data)) { data = 0; return 1; }\n"
      "  record(value); return 1;\n"
      "}\n"
      "VekSecurityGuard(data, name) { record(name); return 1; }");
  EXPECT_EQ(e->Run("twice(x) { record(\"call\"); return x * 2; }\n"
                   "main() { return InSecurity(7, \"twice\", 21); }"),
            42);
  EXPECT_EQ(e->Errors, "");
  EXPECT_EQ(Log, "INSECURITY/7/call/0");

  ScriptEngine none;
  EXPECT_EQ(none.Run("main() { InSecurity(1, \"strlen\", \"x\"); }"), 255);
  EXPECT_TRUE(Has(none.Errors, "8002: No security file running. InSecurity() not valid.")) << none.Errors;
}

TEST_F(SecurityTest, InSecurityDoesNotCallTheFunctionWhenTheInitHookRefuses) {
  auto e = Make(
      "VekSecurityInit(data, value) { if (!defined(data)) { data = 0; return 1; } return 0; }\n"
      "VekSecurityGuard(data, name) { return 1; }");
  EXPECT_EQ(e->Run("f() { record(\"called\"); }\nmain() { InSecurity(1, \"f\"); }"), 255);
  EXPECT_TRUE(Has(e->Errors, Refusal(""))) << e->Errors;
  EXPECT_EQ(Log, "");
}

}  // namespace
