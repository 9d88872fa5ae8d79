// files.cpp - file names and directory listings: SplitFileName, FullPath, Directory.
//
// Names are DOS names: "\" and "/" both separate directories and a leading "X:" is a
// drive, mapped through VEK_DRIVE_X by the platform layer. Directory lists entries the
// way the DOS directory search finds them (a pattern of "*" and "?" matched without
// regard to case, hidden, system and directory entries only when asked for), one
// structure per entry, optionally through every subdirectory.
#include "library/files.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "library/format.h"
#include "platform/directory_platform.h"
#include "platform/platform.h"

namespace {

// Host paths this long or longer are refused, where DOS refused 144 characters.
constexpr size_t PATH_LIMIT = 4096;
constexpr int SEARCHABLE = 0x37;  // every attribute but the volume label
constexpr int FOUND_ONLY_WHEN_ASKED = FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_SUBDIR;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The length of the directory part: through the last ":", "\" or "/".
size_t DirectoryPartLength(const std::string& path) {
  size_t split = 0;
  for (size_t i = 0; i < path.size(); i++) {
    if (path[i] == ':' || IsSeparator(path[i])) split = i + 1;
  }
  return split;
}

bool TakePath(CallContext* ctx, int i, std::string* path) {
  size_t length = 0;
  const uint8_t* bytes = FormatArgument(ctx, i, &length);
  if (!bytes) return false;
  path->assign(reinterpret_cast<const char*>(bytes), length);
  return true;
}

void PutString(CallContext* ctx, MemberList* members, const char* name, const std::string& text) {
  Var* member = MemberFind(ctx, members, name, true, VEK_BYTE, 1);
  VarMarkString(member);
  VarPutData(ctx, member, text.c_str(), 0, int32_t(text.size() + 1));
}

void PutLong(CallContext* ctx, MemberList* members, const char* name, int64_t value) {
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  VarPutLong(MemberFind(ctx, members, name, true, VEK_INT, 0), int32_t(value));
}

// "*" matches any run of characters, "?" any one; letters match in either case. "*.*"
// matches every name, those without an extension too.
bool PatternMatches(const std::string& pattern, const std::string& name) {
  if (pattern == "*.*") return true;
  size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(name[n]))) {
      p++;
      n++;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

struct Scan {
  CallContext* Ctx;
  Var* Result;
  int Search;    // attributes searched for
  int Required;  // attributes every entry taken must have
  bool Recursive;
};

// A scan polls before every directory and every 1024 entries, read or taken.
bool ScanGoing(void* ctx) { return EnginePoll(static_cast<CallContext*>(ctx)); }

void AddEntry(Scan& scan, int32_t index, const std::string& name, const DirectoryEntry& entry) {
  Var* element = VarCreateElement(scan.Ctx, scan.Result, index);
  MemberList* members = VarMembers(scan.Ctx, element);
  PutString(scan.Ctx, members, "name", name);
  PutLong(scan.Ctx, members, "attrib", entry.Attributes);
  PutLong(scan.Ctx, members, "size", entry.Size);
  PutLong(scan.Ctx, members, "Access", entry.ModifiedTime);
  PutLong(scan.Ctx, members, "Write", entry.ModifiedTime);
  PutLong(scan.Ctx, members, "Create", entry.ModifiedTime);
  VarRelease(element);
}

// Adds the entries pattern finds from index count on; gives the new count, or -1 when
// the poll asked to stop.
int32_t ScanPattern(Scan& scan, const std::string& pattern, int32_t count) {
  HostCallbacks* callbacks = EngineCallbacks(scan.Ctx);
  if (callbacks && callbacks->Poll && !callbacks->Poll(scan.Ctx)) return -1;
  size_t split = DirectoryPartLength(pattern);
  std::string directory = pattern.substr(0, split);
  std::string namePart = pattern.substr(split);
  std::vector<DirectoryEntry> entries;
  if (!DirectoryPlatformRead(directory.empty() ? "." : directory.c_str(), &entries, ScanGoing, scan.Ctx))
    return ContextRunState(scan.Ctx) == RUN_OK ? count : -1;
  size_t taken = 0;
  for (const DirectoryEntry& entry : entries) {
    if (++taken % 1024 == 0 && !EnginePoll(scan.Ctx)) return -1;
    if (entry.Attributes & FOUND_ONLY_WHEN_ASKED & ~scan.Search) continue;
    if ((entry.Attributes & scan.Required) != scan.Required) continue;
    if (!PatternMatches(namePart, entry.Name)) continue;
    AddEntry(scan, count++, directory + entry.Name, entry);
  }
  if (!scan.Recursive) return count;
  // Deeper levels are named with the separator the pattern uses; links to directories
  // are listed but never entered, so a link loop cannot make the scan endless.
  char separator = '/';
  for (size_t i = 0; i < directory.size(); i++) {
    if (IsSeparator(directory[i])) separator = directory[i];
  }
  for (const DirectoryEntry& entry : entries) {
    if (!(entry.Attributes & FILE_ATTR_SUBDIR) || !entry.RealDirectory) continue;
    count = ScanPattern(scan, directory + entry.Name + separator + namePart, count);
    if (count < 0) return -1;
  }
  return count;
}

}  // namespace

int BuiltinSplitFileName(CallContext* ctx) {
  std::string path;
  if (!TakePath(ctx, 0, &path)) return 0;
  size_t split = DirectoryPartLength(path);
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < split) dot = path.size();
  Var* result = VarCreate(ctx, VEK_STRUCT, 0);
  MemberList* members = VarMembers(ctx, result);
  PutString(ctx, members, "dir", path.substr(0, split));
  PutString(ctx, members, "name", path.substr(split, dot - split));
  PutString(ctx, members, "ext", path.substr(dot));
  ReturnVar(ctx, result, RETURN_NEW);
  return 0;
}

// A trailing separator is kept as the script wrote it, and a drive root keeps its own:
// "C:\" names the directory VEK_DRIVE_C maps to, and so gives it with a final "/".
int BuiltinFullPath(CallContext* ctx) {
  std::string path;
  if (!TakePath(ctx, 0, &path)) return 0;
  if (path.size() >= PATH_LIMIT) {
    ReturnLong(ctx, 0);
    return 0;
  }
  bool drive = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  if (path.empty() || (drive && path.size() == 2)) path += '.';
  bool driveRoot = drive && path.size() == 3 && IsSeparator(path[2]);
  bool trailing = false;
  if (!driveRoot && path.size() > 1 && IsSeparator(path.back())) {
    trailing = true;
    path.pop_back();
  }
  // A relative name needs the current directory, which may be too long to know.
  std::string host = PlatformHostPath(path.c_str());
  if (host.empty() || host[0] != '/') {
    std::string cwd = PlatformCurrentDirectory();
    if (cwd.empty() || cwd[0] != '/' || cwd.size() >= PATH_LIMIT) {
      ReturnLong(ctx, 0);
      return 0;
    }
  }
  std::string full = PlatformFullPath(path.c_str());
  if ((driveRoot || trailing) && full != "/") full += '/';
  if (full.size() >= PATH_LIMIT) {
    ReturnLong(ctx, 0);
    return 0;
  }
  ReturnVar(ctx, VarCreateString(ctx, full.data(), full.size()), RETURN_NEW);
  return 0;
}

int BuiltinDirectory(CallContext* ctx) {
  int count = ParamCount(ctx);
  std::string pattern;
  if (count > 0 && !TakePath(ctx, 0, &pattern)) return 0;
  bool recursive = false;
  if (count > 1) {
    Var* flag = GetParam(ctx, 1);
    if (!flag || !VarToBool(ctx, flag, &recursive)) return 0;
  }
  int include = 0x31, required = 0;
  if (count > 2) {
    Var* v = GetParamChecked(ctx, 2, CHECK_WHOLE);
    if (!v) return 0;
    include = VarGetLong(v) & 0xFF;
  }
  if (count > 3) {
    Var* v = GetParamChecked(ctx, 3, CHECK_WHOLE);
    if (!v) return 0;
    required = VarGetLong(v) & 0xFF;
  }
  Var* result = VarCreate(ctx, VEK_STRUCT, 1);
  Scan scan = {ctx, result, (include | required) & SEARCHABLE, required & SEARCHABLE, recursive};
  int32_t found = ScanPattern(scan, pattern, 0);
  if (found > 0) {
    ReturnVar(ctx, result, RETURN_NEW);
  } else {
    VarRelease(result);
    ReturnLong(ctx, 0);
  }
  return 0;
}
