/*
 * Finds the ":name" marks in a statement and later puts numbered placeholders in their place.
 * ParseSql keeps the text as given and records each mark's offset, length and parameter index in
 * text order. Rewrite copies the stretches between those marks, so Text and Occurrences must stay
 * as parsed.
 */
#include "platform/db/SqlParams.h"

namespace corvalis::db {
namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

}  // namespace

// Folds only A to Z; other bytes, such as those of accented letters, must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int TParsedSql::IndexOf(const std::string& name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (SameName(Names[i], name)) return static_cast<int>(i);
  return -1;
}

std::string TParsedSql::Rewrite(const std::string& prefix, bool perOccurrence) const {
  std::string out;
  out.reserve(Text.size() + Occurrences.size() * 4);
  std::size_t at = 0, count = 0;
  for (const auto& o : Occurrences) {
    out.append(Text, at, o.Offset - at);
    // For "a = :x or b = :x" and prefix "$" both marks become $1; with perOccurrence they become
    // $1 and $2.
    out += prefix + std::to_string(perOccurrence ? ++count : o.Param + 1);
    at = o.Offset + o.Length;
  }
  out.append(Text, at, std::string::npos);
  return out;
}

TParsedSql ParseSql(std::string text) {
  TParsedSql parsed;
  parsed.Text = std::move(text);
  const std::string& s = parsed.Text;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || c == '"') {  // a doubled quote inside is an escaped one: the scan goes on
      // In 'it''s' the scan stops at the second quote, and the third opens a new literal that runs
      // to the end.
      const std::size_t close = s.find(c, i + 1);
      i = close == std::string::npos ? n : close + 1;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      const std::size_t eol = s.find('\n', i);
      i = eol == std::string::npos ? n : eol + 1;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      // Skips both colons of a cast, or the second in x::int would start a parameter.
      i += 2;
    } else if (c == ':' && i + 1 < n && IsNameStart(s[i + 1]) && (i == 0 || !IsNameChar(s[i - 1]))) {
      std::size_t end = i + 1;
      while (end < n && IsNameChar(s[end])) ++end;
      const std::string name = s.substr(i + 1, end - i - 1);
      int index = parsed.IndexOf(name);
      if (index < 0) {
        index = static_cast<int>(parsed.Names.size());
        parsed.Names.push_back(name);
      }
      // The length includes the colon: in "id = :id" the mark has offset 5 and length 3.
      parsed.Occurrences.push_back({i, end - i, static_cast<std::size_t>(index)});
      i = end;
    } else {
      ++i;
    }
  }
  return parsed;
}

}  // namespace corvalis::db
