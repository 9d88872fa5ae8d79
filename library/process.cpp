// process.cpp - spawn and system, and the command runner they share with the shell.
//
// spawn builds an argument vector from its arguments and hands it to the command
// runner; system hands one text to the command processor. Both flush every stream
// first, so what the script wrote comes before what the child writes, and both return
// only after the child has ended. The host's command search is reached through the
// engine's FindSourceFile callback (FIND_COMMAND), as the library never calls the host.
#include "library/process.h"

#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "engine/profile.h"
#include "library/format.h"
#include "platform/platform.h"
#include "platform/process_platform.h"

namespace {

const char* const BATCH_BEGIN = "GOTO VN_EXIT";
const char* const BATCH_END = ":VN_EXIT";

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
  size_t length = std::strlen(suffix);
  return text.size() >= length + 1 && NameEqual(text.c_str() + text.size() - length, suffix);
}

// The command text of a two-argument spawn, split as DOS programs split their command
// tails: a word ends at a blank, a double quote runs on to the next one (quotes stay).
std::vector<std::string> SplitCommand(const char* text, size_t length) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < length && IsBlank(text[pos])) ++pos;
  if (pos == length) {
    words.emplace_back();
    return words;
  }
  while (pos < length) {
    std::string word;
    while (pos < length && text[pos] != ' ') {
      if (text[pos] == '"') {
        const void* close = std::memchr(text + pos + 1, '"', length - pos - 1);
        size_t end = close ? size_t(static_cast<const char*>(close) - text) + 1 : length;
        word.append(text + pos, end - pos);
        pos = end;
      } else {
        word += text[pos++];
      }
    }
    words.push_back(std::move(word));
    while (pos < length && IsBlank(text[pos])) ++pos;
  }
  return words;
}

// One spawn parameter as text: a string, a character, an integer or a float.
bool ParameterText(CallContext* ctx, Var* v, std::string* text) {
  int type = VarDataType(v);
  int dimension = VarDimension(v);
  if (type == VEK_BYTE && dimension == 1) {
    int32_t count = 0;
    const char* bytes = reinterpret_cast<const char*>(VarSpan(ctx, v, &count));
    if (bytes && count > 0) text->assign(bytes, strnlen(bytes, size_t(count)));
    return true;
  }
  if (dimension != 0) return false;
  char buffer[512];
  switch (type) {
    case VEK_BYTE: {
      uint8_t c = VarGetByte(v);
      if (c == 0) return false;
      text->assign(1, char(c));
      return true;
    }
    case VEK_INT:
      std::snprintf(buffer, sizeof buffer, "%ld", long(VarGetLong(v)));
      *text = buffer;
      return true;
    case VEK_FLOAT:
      std::snprintf(buffer, sizeof buffer, "%f", VarGetFloat(v));
      *text = buffer;
      return true;
    default: return false;
  }
}

bool RefuseParameter(CallContext* ctx, int number) {
  ReportMessage(ctx, E5114, number);
  return false;
}

// Words 1 on of a spawn with three or more arguments: the arguments after the command,
// or the elements of a lone array up to its first null element.
bool ParameterWords(CallContext* ctx, std::vector<std::string>* words) {
  int count = ParamCount(ctx);
  Var* list = count == 3 ? GetParam(ctx, 2) : nullptr;
  if (list && VarDimension(list) >= 1 && !VarIsString(list)) {
    int32_t min = 0;
    int32_t max = VarArrayMax(ctx, list, &min);
    for (int32_t i = 0; i <= max && i >= min; i++) {
      Var* element = VarCreateElement(ctx, list, i);
      std::string text;
      bool ends = VarIsNull(ctx, element);
      bool converted = ends || ParameterText(ctx, element, &text);
      VarRelease(element);
      if (ends) break;
      if (!converted) return RefuseParameter(ctx, i + 1);
      words->push_back(std::move(text));
    }
    return true;
  }
  for (int i = 2; i < count; i++) {
    Var* v = GetParam(ctx, i);
    if (!v) return false;
    std::string text;
    if (!ParameterText(ctx, v, &text)) return RefuseParameter(ctx, i - 1);
    words->push_back(std::move(text));
  }
  return true;
}

std::string Processor() {
  const char* comspec = PlatformGetEnv("COMSPEC");
  if (!comspec || !*comspec) return "/bin/sh";
  std::string resolved;
  if (PlatformResolvePath(comspec, &resolved)) return resolved;
  return PlatformHostPath(comspec);
}

}  // namespace

int RunCommand(CallContext* ctx, int mode, const std::vector<std::string>& words) {
  std::fflush(nullptr);
  if (words.empty() || words[0].empty()) return -1;
  HostCallbacks* callbacks = EngineCallbacks(ctx);
  if (!callbacks || !callbacks->FindSourceFile) return -1;
  std::vector<char> buffer(SOURCE_PATH_MAX);
  if (!callbacks->FindSourceFile(ctx, words[0].c_str(), buffer.data(), int(buffer.size()), FIND_COMMAND)) return -1;
  std::string path = buffer.data();

  bool script = EndsWithIgnoringCase(path, ".VEK");
  bool batch = EndsWithIgnoringCase(path, ".BAT");
  if (script || batch) {
    std::string arguments;
    for (size_t i = 1; i < words.size(); i++) {
      if (i > 1) arguments += ' ';
      arguments += words[i];
    }
    BatchMarkers markers = {nullptr, BATCH_BEGIN, BATCH_END};
    int code = 255;
    int completed = Interpret(ctx, path.c_str(), arguments.c_str(), batch ? &markers : nullptr, CTX_OWN_SCRIPT,
                              INTERP_NOINHERIT_GLOBAL | INTERP_FILE, nullptr, &code);
    return completed ? code : 255;
  }
  if (mode == SPAWN_OVERLAY) return ProcessPlatformReplace(path.c_str(), words) ? 0 : -1;
  return ProcessPlatformRun(path.c_str(), words, false);
}

int RunCommandProcessor(const char* text) {
  std::fflush(nullptr);
  std::string processor = Processor();
  return ProcessPlatformRun(processor.c_str(), {processor, "-c", text ? text : ""}, true);
}

bool CommandProcessorAvailable() { return ProcessPlatformCanRun(Processor().c_str()); }

int BuiltinSpawn(CallContext* ctx) {
  Var* modeArg = GetParamChecked(ctx, 0, CHECK_NUMERIC);
  if (!modeArg) return 0;
  int32_t mode = VarGetLong(modeArg);
  bool accepted = mode == SPAWN_WAIT || (PROFILE_DOS16 && (mode == SPAWN_OVERLAY || mode == SPAWN_SWAP));
  if (!accepted) {
    ReportMessage(ctx, E5113, int(mode));
    return 0;
  }
  size_t length = 0;
  const uint8_t* command = FormatArgument(ctx, 1, &length);
  if (!command) return 0;
  std::vector<std::string> words;
  if (ParamCount(ctx) == 2) {
    words = SplitCommand(reinterpret_cast<const char*>(command), length);
  } else {
    words.emplace_back(reinterpret_cast<const char*>(command), length);
    if (!ParameterWords(ctx, &words)) return 0;
  }
  ReturnLong(ctx, RunCommand(ctx, mode, words));
  return 0;
}

// A leading scalar selects swapping in vndos (P_SWAP, the only scalar skipped there);
// vndos32 skips any leading scalar. A null command only asks for the processor.
int BuiltinSystem(CallContext* ctx) {
  std::fflush(nullptr);
  int count = ParamCount(ctx);
  int at = 0;
  Var* first = GetParam(ctx, 0);
  if (!first) return 0;
  if (VarDimension(first) == 0) {
    bool skip = PROFILE_DOS16 ? VarIsNumeric(first) && VarGetLong(first) == SPAWN_SWAP : true;
    if (skip) at = 1;
  }
  if (at >= count) {
    ReturnLong(ctx, CommandProcessorAvailable() ? 1 : 0);
    return 0;
  }
  Var* command = GetParam(ctx, at);
  if (!command) return 0;
  if (at == count - 1 && VarIsNull(ctx, command)) {
    ReturnLong(ctx, CommandProcessorAvailable() ? 1 : 0);
    return 0;
  }
  size_t length = 0;
  const uint8_t* format = FormatArgument(ctx, at, &length);
  if (!format) return 0;
  FormatText text;
  if (at == count - 1) {
    text.Append(reinterpret_cast<const char*>(format), length);
  } else {
    FormatSource source;
    FormatSourceDirect(&source, ctx, at + 1);
    if (!FormatOutput(&source, format, length, &text)) return 0;
  }
  // The processor takes a C string: a command with a zero byte inside would run only
  // its first part, which is not what was asked.
  if (text.Length && std::memchr(text.Data, 0, text.Length)) {
    ReturnLong(ctx, -1);
    return 0;
  }
  ReturnLong(ctx, RunCommandProcessor(text.Data ? text.Data : ""));
  return 0;
}
