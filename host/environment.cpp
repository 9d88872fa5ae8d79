// environment.cpp - the environment written back to the parent command processor at
// the end of every run.
//
// On DOS a child's environment vanished with it, so the interpreter copied its whole
// environment into its parent's block. Here that block lives in the engine's virtual
// machine; when VEK_ENV_OUT names a file, the same final environment is also written
// there as POSIX shell commands, so that a calling shell script can apply it with ".".
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "vek.h"

namespace {

// What the process inherited: names that are gone at the end are unset in the shell file.
std::vector<std::string> g_startEnvironment;

// Only names a POSIX shell accepts can be exported or unset.
bool ShellName(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

// Single quotes keep every byte as it is; a quote inside ends them, is escaped and
// opens them again.
std::string Quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string NameOf(const std::string& entry) {
  size_t eq = entry.find('=');
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

// written: the final environment reached the parent, so the file carries it; else the
// file is left empty, as the parent keeps what it had.
void WriteShellFile(const std::vector<std::string>& environment, bool written) {
  const char* path = PlatformGetEnv("VEK_ENV_OUT");
  if (!path || !*path) return;
  std::string text;
  if (written) {
    std::vector<std::string> names;
    for (const std::string& entry : environment) {
      size_t eq = entry.find('=');
      if (eq == std::string::npos || eq == 0) continue;
      std::string name = entry.substr(0, eq);
      names.push_back(name);
      if (ShellName(name)) text += "export " + name + "=" + Quoted(entry.substr(eq + 1)) + "\n";
    }
    for (const std::string& entry : g_startEnvironment) {
      std::string name = NameOf(entry);
      bool kept = false;
      for (const std::string& n : names) kept = kept || n == name;
      if (!kept && ShellName(name)) text += "unset " + name + "\n";
    }
  }
  FILE* f = PlatformOpenFile(path, "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

void HostRememberEnvironment() {
  g_startEnvironment = PlatformEnvironment();
  EngineSetProcessInfo(HostCommandText(), g_startEnvironment);
}

bool HostWriteBackEnvironment(CallContext* root) {
  std::vector<std::string> environment = PlatformEnvironment();
  int outcome = EngineWriteParentEnvironment(root, environment);
  WriteShellFile(environment, outcome > 0);
  if (outcome >= 0) return true;
  ReportMessage(root, E6400);
  return false;
}
