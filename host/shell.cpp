// shell.cpp - the interactive shell: start-up scripts, the prompt, the line editor with
// its filters, and the run of each command.
//
// The shell runs on the host's one engine when the command text is empty or names a
// directory. autoload.vek shares the shell's own tables, so what it defines (PROMPT,
// insert_mode, filter functions) stays for the whole session; every command runs a
// script in tables of its own or hands the line to the command processor. Keys come
// from the console one at a time; on a terminal the editor places the cursor itself,
// otherwise (input or output not a terminal) it only writes what the keys change.
// Keys come through the virtual machine's keyboard service, as getch has them.
#include "host/shell.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <string>

#include "host/host.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "vek.h"

namespace {

const char* const DEFAULT_PROMPT = "[Varnelo  $P]: ";
const char* const AUTOLOAD_NAME = "autoload.vek";
const char* const AUTOEXEC_NAME = "autoexec.vek";
constexpr size_t PROMPT_PATH_LIMIT = 143;
constexpr int KEY_LEFT = 75;
constexpr int KEY_RIGHT = 77;
constexpr int KEY_DELETE = 83;

void Write(const std::string& text) {
  if (!text.empty()) PlatformWriteStdout(text.data(), text.size());
}

// The text of a string value up to its terminator; false when the value is no string.
bool StringOf(CallContext* ctx, Var* var, std::string* text) {
  if (!var || !VarIsString(var)) return false;
  int32_t count = 0;
  const char* bytes = reinterpret_cast<const char*>(VarSpan(ctx, var, &count));
  if (!bytes || count <= 0) {
    text->clear();
    return true;
  }
  const void* end = std::memchr(bytes, 0, size_t(count));
  text->assign(bytes, end ? size_t(static_cast<const char*>(end) - bytes) : size_t(count));
  return true;
}

// A filter's error or exit is its own: the shell goes on with a clean state.
void ForgetOutcome(CallContext* root) { ContextClearRunState(root); }

std::string ExpandPrompt(const char* text) {
  std::string out;
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] != '$') {
      out += text[i];
      continue;
    }
    char code = text[++i];
    if (!code) break;
    switch (std::toupper(static_cast<unsigned char>(code))) {
      case 'E': out += '\x1b'; break;
      case 'G': out += '>'; break;
      case 'H': out += '\b'; break;
      case 'I': break;
      case 'P': out += PlatformCurrentDirectory().substr(0, PROMPT_PATH_LIMIT); break;
      default: out += code; break;
    }
  }
  return out;
}

void WritePrompt(CallContext* root) {
  const char* text = PlatformGetEnv("PROMPT");
  std::string global;
  if (!text && StringOf(root, GlobalFind(root, "PROMPT"), &global)) text = global.c_str();
  Write(ExpandPrompt(text ? text : DEFAULT_PROMPT));
}

// The line editor: one line, its cursor index, and where it starts on the screen.
class LineEditor {
 public:
  explicit LineEditor(CallContext* root) : root_(root) {}
  // false: no line (end of input before anything was typed, or a termination request)
  bool Read(std::string* result);

 private:
  void MoveTo(size_t index);
  void WriteFrom(size_t index, const std::string& text);
  void Place();
  void Resize(int columns, int rows);
  bool Overwrites();
  bool Filter(FunctionDef* fn, int* key, bool* extended, bool* printable);

  CallContext* root_;
  std::string line_;
  int cursor_ = 0;
  bool screen_ = false;
  int startColumn_ = 0, startRow_ = 0, columns_ = 80, rows_ = 25;
};

// On a terminal the cursor is moved to the screen position of a line index; elsewhere
// nothing is written, since a file or pipe has no cursor to move.
void LineEditor::MoveTo(size_t index) {
  if (!screen_) return;
  long linear = startColumn_ + long(index);
  long row = startRow_ + linear / columns_;
  if (row < 0) row = 0;
  if (row > rows_ - 1) row = rows_ - 1;
  ConsoleSetCursor(int(linear % columns_), int(row));
}

// Writes text at the position of a line index. A text that fills the last column
// leaves the terminal waiting to wrap; a blank and a backspace make it wrap (and
// scroll) now, so that the screen agrees with the positions computed here.
void LineEditor::WriteFrom(size_t index, const std::string& text) {
  MoveTo(index);
  Write(text);
  size_t end = index + text.size();
  if (screen_ && end > 0 && end == line_.size() && (startColumn_ + long(end)) % columns_ == 0) Write(" \b");
}

void LineEditor::Place() {
  std::fflush(stdout);
  if (!screen_) return;
  long endRow = startRow_ + (startColumn_ + long(line_.size())) / columns_;
  if (endRow > rows_ - 1) startRow_ -= int(endRow - (rows_ - 1));
  MoveTo(size_t(cursor_));
}

// The window changed size: back over the line as far as the old geometry puts it, take
// that place as the new start and write the line again.
void LineEditor::Resize(int columns, int rows) {
  long count = cursor_ + long((startColumn_ + cursor_) / columns_) * (columns - columns_ - 1);
  int column = 0, row = 0;
  ConsoleGetCursor(&column, &row);
  long linear = long(row) * columns + column - (count > 0 ? count : 0);
  if (linear < 0) linear = 0;
  startColumn_ = int(linear % columns);
  startRow_ = int(linear / columns);
  columns_ = columns;
  rows_ = rows;
  WriteFrom(0, line_);
}

bool LineEditor::Overwrites() {
  Var* mode = GlobalFind(root_, "insert_mode");
  return mode && VarDataType(mode) == VEK_INT && VarDimension(mode) == 0 && VarGetLong(mode) == 0;
}

// Calls the character filter with the editor's five values and takes back what it left
// in them; true when it asks for the line to be drawn again.
bool LineEditor::Filter(FunctionDef* fn, int* key, bool* extended, bool* printable) {
  Var* values[5] = {VarCreateString(root_, line_.data(), line_.size()), VarCreateLong(root_, cursor_),
                    VarCreateByte(root_, uint8_t(*key)), VarCreateByte(root_, *extended ? 1 : 0),
                    VarCreateByte(root_, *printable ? 1 : 0)};
  ValueStack* args = ArgListCreate(root_);
  for (Var* value : values) ArgListAdd(root_, args, value, false);
  Var* result = nullptr;
  bool redraw = false;
  if (FunctionCall(root_, fn, args, &result) && result && VarIsDefined(nullptr, result) &&
      !VarToBool(root_, result, &redraw))
    redraw = false;
  ArgListFree(root_, args);
  StringOf(root_, values[0], &line_);  // a line that is no longer a string stays as it was
  cursor_ = VarGetLong(values[1]);
  *key = VarGetLong(values[2]) & 0xFF;
  *extended = VarGetLong(values[3]) != 0;
  *printable = VarGetLong(values[4]) != 0;
  for (Var* value : values) VarRelease(value);
  ForgetOutcome(root_);
  return redraw;
}

bool LineEditor::Read(std::string* result) {
  screen_ = ConsoleInputIsTerminal() && ConsoleOutputIsTerminal();
  ConsoleScreenSize(&columns_, &rows_);
  if (screen_) ConsoleGetCursor(&startColumn_, &startRow_);
  ConsoleBeginKeys();
  bool got = false;
  for (;;) {
    if (QuitFlag) break;
    // Keys come through the BIOS keyboard service, so a key a script has seen waiting
    // (kbhit) is the editor's next one.
    uint16_t code = 0;
    int key = EngineKeyWait(root_, &code) ? code & 0xFF : -1;
    bool extended = false;
    if (key == 0) {
      key = code >> 8;
      extended = true;
    }
    if (BreakFlag) {
      BreakFlag = 0;
      line_.clear();
      if (QuitFlag) break;
      Write("^C\n");
      got = true;
      break;
    }
    if (key < 0) {  // the end of input: what was typed still counts as a line
      if (!line_.empty()) Write("\n");
      got = !line_.empty();
      break;
    }
    int columns = 0, rows = 0;
    ConsoleScreenSize(&columns, &rows);
    if (columns != columns_ || rows != rows_) Resize(columns, rows);

    bool printable = !extended && std::isprint(key);
    bool everyKey = false;
    FunctionDef* filter = ShellFilterFunction(root_, SHELL_FILTER_CHARACTER, &everyKey);
    if (filter && (!printable || everyKey)) {
      size_t before = line_.size();
      if (Filter(filter, &key, &extended, &printable)) {
        std::string text = line_;
        if (text.size() < before) text.append(before - text.size(), ' ');
        WriteFrom(0, text);
        Place();
      }
    }

    if (key != 0) {
      if (cursor_ < 0) cursor_ = 0;
      if (cursor_ > int(line_.size())) cursor_ = int(line_.size());
      if (extended) {
        if (key == KEY_LEFT && cursor_ > 0) {
          --cursor_;
        } else if (key == KEY_RIGHT && cursor_ < int(line_.size())) {
          ++cursor_;
        } else if (key == KEY_DELETE && cursor_ < int(line_.size())) {
          line_.erase(size_t(cursor_), 1);
          WriteFrom(size_t(cursor_), line_.substr(size_t(cursor_)) + " ");
        }
      } else if (key == '\r' || key == '\n') {
        MoveTo(line_.size());
        Write("\n");
        got = true;
        break;
      } else if (printable) {
        if (line_.capacity() < line_.size() + 1) line_.reserve(line_.size() + 50);
        if (cursor_ < int(line_.size()) && Overwrites())
          line_[size_t(cursor_)] = char(key);
        else
          line_.insert(size_t(cursor_), 1, char(key));
        WriteFrom(size_t(cursor_), line_.substr(size_t(cursor_)));
        ++cursor_;
      } else if (key == '\b' && cursor_ > 0) {
        line_.erase(size_t(--cursor_), 1);
        if (screen_)
          WriteFrom(size_t(cursor_), line_.substr(size_t(cursor_)) + " ");
        else
          Write("\b" + line_.substr(size_t(cursor_)) + " \b");
      }
    }
    Place();
  }
  ConsoleEndKeys();
  std::fflush(stdout);
  if (got) *result = line_;
  return got;
}

// Prompt, editor, trimming and the command filter. false: no line.
bool ReadCommandLine(CallContext* root, std::string* line) {
  if (QuitFlag) return false;
  WritePrompt(root);
  LineEditor editor(root);
  std::string typed;
  if (!editor.Read(&typed)) return false;
  *line = Trim(typed);
  if (FunctionDef* fn = ShellFilterFunction(root, SHELL_FILTER_COMMAND, nullptr)) {
    Var* text = VarCreateString(root, line->data(), line->size());
    ValueStack* args = ArgListCreate(root);
    ArgListAdd(root, args, text, false);
    FunctionCall(root, fn, args, nullptr);
    ArgListFree(root, args);
    if (!StringOf(root, text, line)) line->clear();
    VarRelease(text);
    ForgetOutcome(root);
  }
  return !QuitFlag;
}

bool FindCommand(HostState* host, const std::string& name, std::string* path) {
  return SearchCommand(host, name.c_str(), path);
}

// Runs one command line; false when a script command failed, which ends the shell.
bool RunCommand(CallContext* root, const std::string& line) {
  HostState* host = static_cast<HostState*>(EngineHost(root));
  size_t word = 0;
  while (word < line.size() && line[word] != ' ' && line[word] != '\t') ++word;
  std::string path;
  if (!FindCommand(host, line.substr(0, word), &path)) return true;
  if (path.size() >= 5 && EndsWithIgnoringCase(path, ".VEK")) {
    int code = 0;
    return Interpret(root, path.c_str(), line.c_str() + word, nullptr, CTX_OWN_SCRIPT,
                     INTERP_NOINHERIT_GLOBAL | INTERP_FILE, nullptr, &code) != 0;
  }
  // A program ended by the break key leaves the cursor after the terminal's "^C".
  if (RunCommandProcessor(line.c_str()) == 128 + SIGINT) Write("\n");
  return true;
}

void RunStartupScripts(CallContext* root) {
  HostState* host = static_cast<HostState*>(EngineHost(root));
  std::string path;
  int code = 0;
  if (FindCommand(host, AUTOLOAD_NAME, &path)) Interpret(root, path.c_str(), "", nullptr, 0, 0, nullptr, &code);
  if (FindCommand(host, AUTOEXEC_NAME, &path))
    Interpret(root, path.c_str(), "", nullptr, CTX_OWN_SCRIPT, INTERP_FILE, nullptr, &code);
}

}  // namespace

int HostRunShell(CallContext* root) {
  DefineLong(root, "_SHELL_", 1);
  HostShowUsage();
  ShellFiltersBegin(root);
  RunStartupScripts(root);

  std::string line;
  while (ReadCommandLine(root, &line)) {
    if (line.empty()) continue;
    if (EqualIgnoringCase(line, "EXIT")) break;
    if (!RunCommand(root, line)) break;
  }

  ShellFiltersEnd(root);
  ConsoleRestore();
  return 0;
}
