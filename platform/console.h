// console.h - the keyboard and the text screen, as the BIOS keyboard and video services
// gave them on DOS, realised on a POSIX terminal.
//
// Keys: when standard input is a terminal it is put in raw mode (no echo, one byte at a
// time, signals still on) only while keys are read, and terminal escape sequences
// become DOS keys (0 and then a scan code for extended keys). When standard input is
// not a terminal, keys are its bytes. Screen: when standard output is a terminal, its
// window size, ANSI cursor moves and clearing; otherwise an 80x25 screen whose cursor
// follows what is written through ConsoleNoteOutput. The line editor of the shell and
// the keyboard and screen built-ins both work through these functions.
#pragma once
#include <cstddef>

bool ConsoleInputIsTerminal();
bool ConsoleOutputIsTerminal();

// Waits for the next key: an ASCII byte (Enter 13, Backspace 8), or 0 and then the scan
// code at the next call for an extended key (Up 72, Down 80, Left 75, Right 77, Home
// 71, End 79, PgUp 73, PgDn 81, Insert 82, Delete 83, F1-F10 59-68, F11 133, F12 134).
// -1 at the end of input. A break or termination signal while waiting gives 3, the
// byte Ctrl-C types, so the caller looks at its break flags.
int ConsoleGetKey();
// True when a key (or the scan code of an extended key) can be read without waiting,
// also at the end of input.
bool ConsoleKeyReady();

// Keeps the terminal in raw mode from Begin to the matching End (they nest), so that
// keys typed ahead while a line is edited are neither echoed nor held back by the
// terminal's own line editing. Outside such a span each key read switches by itself.
void ConsoleBeginKeys();
void ConsoleEndKeys();

// Window size (80x25 when output is not a terminal); cursor position, 0-based.
void ConsoleScreenSize(int* columns, int* rows);
void ConsoleGetCursor(int* column, int* row);
void ConsoleSetCursor(int column, int row);
void ConsoleClear();

// Moves the remembered cursor of a screen that is not a terminal over bytes written to
// standard output (line feed, carriage return, backspace, tab, wrapping and scrolling
// at 80x25).
void ConsoleNoteOutput(const char* bytes, size_t count);

// Gives the terminal back its modes (echo, canonical input). Safe at any time and from
// a signal handler; the first use of raw mode also arranges it for the process exit.
void ConsoleRestore();

// Scan code of a terminal escape sequence, given the bytes after the escape character:
// the code (> 0), 0 for a complete sequence that names no DOS key, -1 while the
// sequence is incomplete.
int ConsoleEscapeScanCode(const char* sequence, size_t length);
