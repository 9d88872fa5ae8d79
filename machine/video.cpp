// video.cpp - the text screen and keyboard of the virtual machine on the console.
//
// Video memory at B800:0000 is drawn on the terminal when standard output is one: each
// changed cell is written at its row and column with its colours (the DOS attribute as
// ANSI colours, the character through code page 437), and the cursor is put back where
// it was. When output is not a terminal nothing is drawn and the memory simply holds
// what was written. Keys come from the console, which turns terminal sequences into DOS
// keys; the "key waiting" service reads one ahead and holds it.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "machine/machine_internal.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

// Code page 437 as Unicode, for the bytes that are not plain ASCII.
const uint16_t LOW_GLYPHS[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
                                 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
                                 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
const uint16_t HIGH_GLYPHS[129] = {
    0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF,
    0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1,
    0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593,
    0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5,
    0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264,
    0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

void PutGlyph(std::string* out, uint8_t c) {
  uint32_t u = c < 0x20 ? LOW_GLYPHS[c] : c < 0x7F ? c : HIGH_GLYPHS[c - 0x7F];
  if (u < 0x80) {
    *out += char(u);
  } else if (u < 0x800) {
    *out += char(0xC0 | (u >> 6));
    *out += char(0x80 | (u & 0x3F));
  } else {
    *out += char(0xE0 | (u >> 12));
    *out += char(0x80 | ((u >> 6) & 0x3F));
    *out += char(0x80 | (u & 0x3F));
  }
}

// DOS colours are BGR-ordered, ANSI colours RGB-ordered.
const int ANSI_ORDER[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void PutAttribute(std::string* out, uint8_t a) {
  if (a == 0x07) {
    *out += "\x1b[0m";
    return;
  }
  char sgr[32];
  std::snprintf(sgr, sizeof sgr, "\x1b[0;%d;%d%sm", ((a & 8) ? 90 : 30) + ANSI_ORDER[a & 7],
                40 + ANSI_ORDER[(a >> 4) & 7], (a & 0x80) ? ";5" : "");
  *out += sgr;
}

uint32_t PageBytes(Machine* m) {
  uint32_t bytes = uint32_t(m->Columns * m->Rows * 2);
  return (bytes + 0xFFF) & ~0xFFFu;
}
uint32_t PageStart(Machine* m, int page) { return MACHINE_VIDEO + uint32_t(page) * PageBytes(m); }
int ActivePage(Machine* m) { return m->Memory[MachineLinear(SEG_BDA, 0x62)] & 7; }

// Draws the cells of the active page that lie in [linear, linear + size).
void Draw(Machine* m, uint32_t linear, uint32_t size) {
  if (!m->Terminal || m->Columns <= 0) return;
  uint32_t start = PageStart(m, ActivePage(m));
  uint32_t cells = uint32_t(m->Columns * m->Rows);
  if (linear + size <= start) return;
  uint32_t first = linear > start ? (linear - start) / 2 : 0;
  uint32_t last = (linear + size - start + 1) / 2;
  if (last > cells) last = cells;
  if (start + last * 2 > MACHINE_VIDEO + MACHINE_VIDEO_SIZE) last = (MACHINE_VIDEO + MACHINE_VIDEO_SIZE - start) / 2;
  if (first >= last) return;
  std::string out =
      "\x1b"
      "7";
  int lastAttribute = -1;
  uint32_t expect = UINT32_MAX;
  for (uint32_t cell = first; cell < last; cell++) {
    if (cell != expect || cell % uint32_t(m->Columns) == 0) {
      char move[32];
      std::snprintf(move, sizeof move, "\x1b[%u;%uH", cell / uint32_t(m->Columns) + 1, cell % uint32_t(m->Columns) + 1);
      out += move;
    }
    uint8_t ch = m->Memory[start + cell * 2], attribute = m->Memory[start + cell * 2 + 1];
    if (attribute != lastAttribute) PutAttribute(&out, attribute);
    lastAttribute = attribute;
    PutGlyph(&out, ch);
    // The last column may leave the terminal waiting to wrap; the next cell moves anyway.
    expect = cell + 1;
  }
  out +=
      "\x1b[0m\x1b"
      "8";
  fflush(stdout);
  PlatformWriteStdout(out.data(), out.size());
}

}  // namespace

void ConsoleOutput(const char* bytes, size_t count) {
  if (!count) return;
  fflush(stdout);
  PlatformWriteStdout(bytes, count);
}

void VideoChanged(Machine* m, uint32_t linear, uint32_t size) { Draw(m, linear, size); }

void VideoFill(Machine* m, int page, int top, int left, int bottom, int right, uint8_t ch, uint8_t attribute) {
  uint32_t start = PageStart(m, page);
  for (int row = top; row <= bottom; row++) {
    for (int column = left; column <= right; column++) {
      uint32_t cell = start + uint32_t(row * m->Columns + column) * 2;
      if (cell + 1 >= MACHINE_VIDEO + MACHINE_VIDEO_SIZE) return;
      m->Memory[cell] = ch;
      m->Memory[cell + 1] = attribute;
    }
  }
}

// Scrolls the window top..bottom, left..right of a page by lines (0: clears it) and
// fills the rows it opens with blanks of attribute.
void VideoScroll(Machine* m, int page, int lines, bool up, int top, int left, int bottom, int right,
                 uint8_t attribute) {
  int columns, rows;
  MachineScreenSize(m, nullptr, &columns, &rows);
  if (right >= columns) right = columns - 1;
  if (bottom >= rows) bottom = rows - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  uint32_t start = PageStart(m, page);
  uint32_t end = MACHINE_VIDEO + MACHINE_VIDEO_SIZE;
  for (int i = 0; i < height - lines; i++) {
    int to = up ? top + i : bottom - i, from = up ? to + lines : to - lines;
    uint32_t dst = start + uint32_t(to * columns + left) * 2, src = start + uint32_t(from * columns + left) * 2;
    uint32_t bytes = uint32_t(right - left + 1) * 2;
    if (dst + bytes > end || src + bytes > end) break;
    std::memmove(m->Memory + dst, m->Memory + src, bytes);
  }
  if (up)
    VideoFill(m, page, bottom - lines + 1, left, bottom, right, ' ', attribute);
  else
    VideoFill(m, page, top, left, top + lines - 1, right, ' ', attribute);
  if (page != ActivePage(m) || !m->Terminal) return;
  // Clearing the whole screen in its usual colours is the terminal's own clear.
  if (lines == height && attribute == 0x07 && top == 0 && left == 0 && bottom == rows - 1 && right == columns - 1) {
    fflush(stdout);
    ConsoleClear();
    return;
  }
  for (int row = top; row <= bottom; row++)
    Draw(m, start + uint32_t(row * columns + left) * 2, uint32_t(right - left + 1) * 2);
}

void MachineScreenSize(Machine* m, CallContext*, int* columns, int* rows) {
  int c = 80, r = 25;
  ConsoleScreenSize(&c, &r);
  if (c < 1) c = 80;
  if (r < 1) r = 25;
  if (c > 255) c = 255;
  if (r > 256) r = 256;
  m->Columns = c;
  m->Rows = r;
  uint32_t bda = MachineLinear(SEG_BDA, 0);
  MachinePutWord(m, bda + 0x4A, uint16_t(c));
  MachinePutWord(m, bda + 0x4C, uint16_t(PageBytes(m) > 0xFFFF ? 0xFFFF : PageBytes(m)));
  m->Memory[bda + 0x84] = uint8_t(r - 1);
  *columns = c;
  *rows = r;
}

void ScreenCursorGet(Machine* m, int* column, int* row) {
  (void)m;
  int c = 0, r = 0;
  ConsoleGetCursor(&c, &r);
  *column = c;
  *row = r;
}

void ScreenCursorSet(Machine* m, int column, int row) {
  (void)m;
  fflush(stdout);
  ConsoleSetCursor(column, row);
}

bool MachineKeyWait(Machine* m, uint16_t* code) {
  if (m->KeyHeld) {
    m->KeyHeld = false;
    *code = m->HeldKey;
    return true;
  }
  fflush(stdout);
  int key = ConsoleGetKey();
  if (key < 0) return false;
  if (key == 0) {
    int scan = ConsoleGetKey();
    *code = uint16_t((scan < 0 ? 0 : scan & 0xFF) << 8);
    return true;
  }
  *code = uint16_t(key & 0xFF);
  return true;
}

bool MachineKeyReady(Machine* m) {
  if (m->KeyHeld) return true;
  fflush(stdout);
  if (!ConsoleKeyReady()) return false;
  uint16_t code;
  if (!MachineKeyWait(m, &code)) return true;  // the end of input is never waited for
  m->KeyHeld = true;
  m->HeldKey = code;
  return true;
}
