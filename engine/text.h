// text.h - the blank characters of command texts and source lines, and trimming by them.
//
// The reader, the tokenizer and the host's command line all split words at the same
// four characters: blank, tab, CR and LF.
#pragma once
#include <string>
#include <string_view>

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without blanks at either end.
inline std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}
