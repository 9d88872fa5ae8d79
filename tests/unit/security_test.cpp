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
const std::set<std::string> Guarded = {"asm",        "inport",    "inportw",  "interrupt",     "outport",
                                       "outportw",   "peek",      "poke",     "spawn",         "system",
                                       "InSecurity", "Directory", "FullPath", "SplitFileName", "RemoteVekExecute",
                                       "fopen",      "freopen",   "fclose",   "tmpfile",       "remove",
                                       "rename",     "ungetc",    "chdir",    "getcwd",        "mkdir",
                                       "rmdir",      "putenv",    "vfprintf", "vfscanf",       "vsprintf",
                                       "rvsprintf",  "vsscanf"};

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

// One case: a security file, one or two programs run in turn with the exit code of
// the last, what the errors must hold (null: no error at all), and what record() saw.
struct GuardCase {
  const char* What;
  const char* Security;  // null: no security file
  const char* Script;
  const char* Second;  // run after Script when not null
  int Code;
  const char* Error;
  const char* Log;
  bool End;  // the engine is ended before the checks (the term hook runs)
};

const GuardCase GuardCases[] = {
    {"free built-ins never reach the guard", "VekSecurityGuard(data, name) { record(name); return 0; }",
     "main() { s = \"\"; sprintf(s, \"%d\", strlen(\"abc\")); record(s); getenv(\"PATH\"); }", nullptr, 0, nullptr, "3",
     false},
    // The data Var is the same in every call, so it counts them; the name comes in
    // upper case, then the call's own arguments by reference: a guard can change them.
    {"the guard receives the data, the name and the arguments by reference",
     "VekSecurityGuard(data, name, a, b) {\n"
     "  if (!defined(data)) data = 0;\n"
     "  data++;\n"
     "  record(name); record(data);\n"
     "  if (!strcmp(name, \"PUTENV\")) b = \"changed\";\n"
     "  return 1;\n"
     "}",
     "main() { putenv(\"VEK_GUARD_PROBE2\", \"orig\"); record(getenv(\"VEK_GUARD_PROBE2\")); getcwd(); }", nullptr, 0,
     nullptr, "PUTENV/1/changed/GETCWD/2", false},
    {"a guard calling guarded built-ins is not asked about them",
     "VekSecurityGuard(data, name) { record(name); getcwd(); InSecurity(1, \"strlen\", \"x\"); return 1; }",
     "main() { getcwd(); }", nullptr, 0, nullptr, "GETCWD", false},
    {"a guard that returns nothing refuses", "VekSecurityGuard(data, name) { }", "main() { getcwd(); }", nullptr, 255,
     "8100: Security function did not approve call to \"getcwd\".", "", false},
    {"a refusal names the built-in as its table spells it",
     "VekSecurityGuard(data, name) { return !strcmp(name, \"SPAWN\"); }", "main() { x = tmpFile(); }", nullptr, 255,
     "8100: Security function did not approve call to \"tmpfile\".", "", false},
    {"the hooks are invisible to the script", "VekSecurityGuard(data, name) { return 1; }",
     "main() { VekSecurityGuard(0, \"x\"); }", nullptr, 255, "1403: Could not locate function \"VekSecurityGuard\".",
     "", false},
    // A script's functions cannot stand in for the hooks, nor for the built-ins the
    // hooks call, but the hooks may call the script's other functions.
    {"the script cannot replace the hooks or what they call",
     "VekSecurityGuard(data, name) { helper(); return !strcmp(name, \"SPAWN\"); }",
     "VekSecurityGuard(data, name) { return 1; }\nstrcmp(a, b) { return 0; }\n"
     "helper() { record(\"helper\"); }\nmain() { getcwd(); }",
     nullptr, 255, "8100: Security function did not approve call to \"getcwd\".", "helper", false},
    {"a script's defines do not reach the security file",
     "VekSecurityGuard(data, name) { return !strcmp(name, \"SPAWN\"); }", "#define strcmp !\nmain() { getcwd(); }",
     nullptr, 255, "8100: Security function did not approve call to \"getcwd\".", "", false},
    {"the security file's defines do not reach the script",
     "#define SECRET 1\nVekSecurityGuard(data, name) { return SECRET; }",
     "main() { getcwd(); record(defined(SECRET)); }", nullptr, 0, nullptr, "0", false},
    {"without a guard hook every guarded call gives 8102", "VekSecurityInit(data) { return 1; }",
     "main() { getcwd(); }", nullptr, 255,
     "8102: No Security! VekSecurityGuard() not available. getcwd() not approved.", "", false},
    {"a condition calling a guarded built-in gives 8103", "VekSecurityGuard(data, name) { return 1; }",
     "#if getcwd()\n#endif\nmain() { }", nullptr, 255,
     "8103: Insecure function not allowed during conditional compilation.", "", false},
    {"init runs once before the first program, term when the engine ends",
     "VekSecurityInit(data) { data = 10; record(\"init\"); return 1; }\n"
     "VekSecurityGuard(data, name) { data++; return 1; }\n"
     "VekSecurityTerm(data) { record(data); return 1; }\n"
     "record(\"global code of the security file\");",
     "main() { record(\"one\"); getcwd(); }", "main() { record(\"two\"); getcwd(); getcwd(); }", 0, nullptr,
     "init/one/two/13", true},
    {"init must return true", "VekSecurityInit(data) { return 0; }\nVekSecurityGuard(data, name) { return 1; }",
     "main() { record(\"ran\"); }", nullptr, 255, "8100: Security function did not approve call to \"\".", "", false},
    {"term must return true", "VekSecurityTerm(data) { record(\"term\"); }", "main() { }", nullptr, 0,
     "8100: Security function did not approve call to \"\".", "term", true},
    {"a security file that does not tokenize fails every run", "VekSecurityGuard(data, name) { return \"open; }",
     "main() { record(\"ran\"); }", "main() { record(\"ran\"); }", 255, "1105", "", false},
    {"InSecurity tells the init hook its value before and 0 after",
     "VekSecurityInit(data, value) {\n"
     "  if (!defined(data)) { data = 0; return 1; }\n"
     "  record(value); return 1;\n"
     "}\n"
     "VekSecurityGuard(data, name) { record(name); return 1; }",
     "twice(x) { record(\"call\"); return x * 2; }\nmain() { return InSecurity(7, \"twice\", 21); }", nullptr, 42,
     nullptr, "INSECURITY/7/call/0", false},
    {"InSecurity does not call the function when the init hook refuses",
     "VekSecurityInit(data, value) { if (!defined(data)) { data = 0; return 1; } return 0; }\n"
     "VekSecurityGuard(data, name) { return 1; }",
     "f() { record(\"called\"); }\nmain() { InSecurity(1, \"f\"); }", nullptr, 255,
     "8100: Security function did not approve call to \"\".", "", false},
    {"InSecurity without a security file gives 8002", nullptr, "main() { InSecurity(1, \"strlen\", \"x\"); }", nullptr,
     255, "8002: No security file running. InSecurity() not valid.", "", false},
};

TEST_F(SecurityTest, HooksAndRefusals) {
  for (const GuardCase& c : GuardCases) {
    Log.clear();
    auto e = Make(c.Security);
    int code = e->Run(c.Script);
    if (c.Second) code = e->Run(c.Second);
    if (c.End) e->Destroy();
    EXPECT_EQ(code, c.Code) << c.What;
    if (c.Error) {
      EXPECT_TRUE(Has(e->Errors, c.Error)) << c.What << ": " << e->Errors;
    } else {
      EXPECT_EQ(e->Errors, "") << c.What;
    }
    EXPECT_EQ(Log, c.Log) << c.What;
  }
  PlatformPutEnv("VEK_GUARD_PROBE2", nullptr);
}

}  // namespace
