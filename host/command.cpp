// command.cpp - the command line: rebuilding the command text from the process
// arguments and the source search (the engine splits the text into file and arguments).
//
// POSIX hands the program words the shell has already unquoted; the interpreter works
// on one DOS-style command text, so the words are joined back with the quoting that
// makes the text split again into the same pieces. Source names are searched through
// the host's directory lists with the candidate extensions of the command line.
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/host.h"
#include "platform/platform.h"
#include "vek.h"

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Longest name part (name and extension) a search accepts, as DOS names go.
constexpr size_t NAME_PART_LIMIT = 145;

bool IsDirectoryMark(char c) { return c == '/' || c == '\\' || c == ':'; }

bool IsDriveColon(const std::string& text, size_t pos, size_t entryStart) {
  if (pos != entryStart + 1) return false;
  char c = text[entryStart];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A directory list separates entries by ";" as on DOS, and by ":" as on POSIX except
// where the colon follows a drive letter.
std::vector<std::string> SplitDirectoryList(const char* list) {
  std::vector<std::string> entries;
  if (!list) return entries;
  std::string text = list;
  size_t start = 0;
  for (size_t pos = 0; pos <= text.size(); ++pos) {
    bool end = pos == text.size() || text[pos] == ';' || (text[pos] == ':' && !IsDriveColon(text, pos, start));
    if (!end) continue;
    if (pos > start) entries.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return entries;
}

// With executable, only files the user may run are found (the command search's last
// pass, for a name without extension).
bool SearchEntries(const char* name, const std::vector<std::string>& directories, const char* const* extensions,
                   std::string* result, bool executable = false) {
  if (!name || !*name || std::strpbrk(name, "?*")) return false;
  std::string text = name;
  size_t split = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsDirectoryMark(text[i])) split = i + 1;
  }
  std::string directory = text.substr(0, split);
  std::string namePart = text.substr(split);
  if (namePart.empty() || namePart.size() >= NAME_PART_LIMIT) return false;
  for (char c : namePart) {
    if (IsBlank(c)) return false;
  }
  static const char* const OWN_EXTENSION[] = {"", nullptr};
  if (namePart.find('.') != std::string::npos || !extensions || !extensions[0]) extensions = OWN_EXTENSION;
  std::vector<std::string> own;
  const std::vector<std::string>* list = &directories;
  if (!directory.empty()) {
    own.push_back(directory);
    list = &own;
  }
  // A name with parentheses or quotes is nearly always code offered as a file name; it
  // is found only as written, so the search reads no directory for it.
  bool exact = namePart.find_first_of("()'\"") != std::string::npos;
  for (const std::string& entry : *list) {
    if (entry.empty() || entry.size() >= SOURCE_PATH_MAX) continue;
    std::string base = entry;
    if (!IsDirectoryMark(base.back())) base += '/';
    base += namePart;
    for (const char* const* extension = extensions; *extension; ++extension) {
      std::string candidate = base + *extension;
      std::string resolved;
      if (exact && !PlatformExistsAsWritten(candidate.c_str())) continue;
      if (!PlatformResolvePath(candidate.c_str(), &resolved) || PlatformIsDirectory(resolved.c_str())) continue;
      if (executable && !PlatformIsExecutable(resolved.c_str())) continue;
      std::string full = PlatformFullPath(resolved.c_str());
      if (full.empty()) continue;  // no name for it without the current directory
      *result = full;
      return true;
    }
  }
  return false;
}

}  // namespace

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
  }
  return true;
}

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  return text.size() >= length && StartsWithIgnoringCase(text.substr(text.size() - length), suffix);
}

bool EqualIgnoringCase(const std::string& text, const char* other) {
  return text.size() == std::strlen(other) && StartsWithIgnoringCase(text, other);
}

std::string BuildCommandText(int argc, const char* const* argv, std::string* inlineCode) {
  std::string text;
  if (inlineCode) inlineCode->clear();
  int first = 1;
  if (argc > 1 && StartsWithIgnoringCase(argv[1], "/SECURE=")) {
    text = argv[1];
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (!text.empty()) text += ' ';
    if (i == first) {
      bool quoted = word.size() >= 2 && (word[0] == '\'' || word[0] == '"') && word.back() == word[0];
      std::string resolved;
      // A word with parentheses or quotes names a file only as written: looking for it in
      // another case would read the whole directory for what is nearly always code.
      bool code = word.find_first_of("()'\"") != std::string::npos;
      bool names = code ? PlatformExistsAsWritten(word.c_str()) : PlatformResolvePath(word.c_str(), &resolved);
      if (!quoted && !names && word.find_first_of(" \t'\"()[]{};=") != std::string::npos) {
        bool single = word.find('\'') != std::string::npos;
        bool twin = word.find('"') != std::string::npos;
        if (single && twin) {
          // No quote of a DOS command text can hold this word; it is run as it is.
          if (inlineCode) *inlineCode = word;
        } else {
          char quote = single ? '"' : '\'';
          word = quote + word + quote;
        }
      }
    } else if (word.find_first_of(" \t") != std::string::npos) {
      word = '"' + word + '"';
    }
    text += word;
  }
  return text;
}

bool SearchFile(const char* name, const char* directories, const char* const* extensions, std::string* result) {
  if (!directories) return false;
  return SearchEntries(name, SplitDirectoryList(directories), extensions, result);
}

bool SearchStandardPlaces(HostState* host, const char* name, const char* const* extensions, std::string* result,
                          bool executable) {
  std::vector<std::vector<std::string>> lists;
  lists.push_back({"."});
  lists.push_back({"."});
  if (host && host->StartDirectory) lists.push_back({host->StartDirectory});
  if (*HostProgramDirectory()) lists.push_back({HostProgramDirectory()});
  lists.push_back(SplitDirectoryList(PlatformGetEnv("VEKPATH")));
  lists.push_back(SplitDirectoryList(PlatformGetEnv("PATH")));
  for (const std::vector<std::string>& list : lists) {
    if (SearchEntries(name, list, extensions, result, executable)) return true;
  }
  return false;
}

bool SearchCommand(HostState* host, const char* name, std::string* result) {
  static const char* const CANDIDATES[] = {".VEK", ".COM", ".EXE", ".BAT", nullptr};
  static const char* const BARE[] = {"", nullptr};
  return SearchStandardPlaces(host, name, CANDIDATES, result) || SearchStandardPlaces(host, name, BARE, result, true);
}

int HostFindSourceFile(CallContext* ctx, const char* name, char* buffer, int size, int flag) {
  if (!name || !buffer || size <= 0) return 0;
  HostState* host = ctx ? static_cast<HostState*>(EngineHost(ctx)) : nullptr;
  if (flag & FIND_COMMAND) {
    std::string hit;
    // A cut path could name another program: one that does not fit is not found.
    if (!SearchCommand(host, name, &hit) || hit.size() >= size_t(size)) return 0;
    std::snprintf(buffer, size_t(size), "%s", hit.c_str());
    return 1;
  }
  bool commandLine = !host || !host->StartDirectory;
  std::string text = name;
  static const char* const CANDIDATES[] = {".VEK", ".BAT", nullptr};
  const char* const* extensions = nullptr;
  if (commandLine) {
    // A batch file started with its own name plus ".BAT" names itself twice.
    if (EndsWithIgnoringCase(text, ".BAT.BAT")) text.resize(text.size() - 4);
    extensions = CANDIDATES;
  }
  std::string hit;
  // A path that does not fit is not found: cut short it would name another file.
  if (!SearchStandardPlaces(host, text.c_str(), extensions, &hit) || hit.size() >= size_t(size)) return 0;
  if (commandLine && host) {
    size_t slash = hit.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : hit.substr(0, slash);
    if (directory.empty()) directory.assign(1, '/');
    host->StartDirectory = MemStrdup(directory.c_str());
  }
  std::memcpy(buffer, hit.c_str(), hit.size() + 1);
  return 1;
}
