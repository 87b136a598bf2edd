#pragma once
// Named parameters (":name") of an SQL text.
//
// A name is found only outside string literals ('...'), quoted identifiers ("..."), comments
// (-- and /* */) and PostgreSQL's "::" casts. Names compare without regard to case, so a name
// that occurs several times is one parameter. The text itself is never changed: a backend gets
// a rewritten copy with its own placeholders, and the values are always bound, never spliced.
#include <cstddef>
#include <string>
#include <vector>

namespace corvalis::db {

struct TParamOccurrence {
  std::size_t Offset = 0;  // of the ':'
  std::size_t Length = 0;  // ':' and the name
  std::size_t Param = 0;   // index into TParsedSql::Names
};

struct TParsedSql {
  std::string Text;
  std::vector<std::string> Names;             // one per parameter, as first written, in order of first use
  std::vector<TParamOccurrence> Occurrences;  // in text order

  // Index of a name (without regard to case), or -1.
  int IndexOf(const std::string& name) const;
  // Each occurrence replaced by prefix + number: "$" gives $1 for the first parameter (every
  // occurrence of one parameter the same number); with perOccurrence the numbers count
  // occurrences instead (for drivers that bind each placeholder on its own).
  std::string Rewrite(const std::string& prefix, bool perOccurrence = false) const;
};

TParsedSql ParseSql(std::string text);

// Case-insensitive ASCII comparison of names.
bool SameName(const std::string& a, const std::string& b);

}  // namespace corvalis::db
