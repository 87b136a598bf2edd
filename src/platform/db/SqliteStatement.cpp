// SQLite through the session's own handle: values come back with the storage class they were
// stored in, which the declared fields then convert exactly.
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/db/StatementRunner.h"

namespace corvalis::db {
namespace {

using namespace sqlite_api;

struct TStmtCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

bool Contains(const std::string& upper, const char* part) { return upper.find(part) != std::string::npos; }

// The declared column type, as SQLite's own affinity rules read it, made a field definition.
TFieldDef ColumnDef(sqlite3_stmt* stmt, int column) {
  TFieldDef def;
  def.Name = sqlite3_column_name(stmt, column);
  const char* decl = sqlite3_column_decltype(stmt, column);
  std::string upper = decl ? decl : "";
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  int first = 0, second = 0;
  if (const auto open = upper.find('('); open != std::string::npos)
    std::sscanf(upper.c_str() + open, "(%d,%d", &first, &second);
  if (Contains(upper, "INT")) {
    def.DataType = ftLargeint;
  } else if (Contains(upper, "CHAR") || Contains(upper, "CLOB") || Contains(upper, "TEXT")) {
    def.DataType = ftString;
    def.Size = first;
  } else if (Contains(upper, "BLOB")) {
    def.DataType = ftBlob;
  } else if (Contains(upper, "REAL") || Contains(upper, "FLOA") || Contains(upper, "DOUB")) {
    def.DataType = ftFloat;
  } else if (Contains(upper, "TIME") || Contains(upper, "DATE")) {
    def.DataType = ftDateTime;
  } else if (Contains(upper, "NUM") || Contains(upper, "DEC")) {
    def.DataType = ftFMTBcd;
    def.Precision = first;
    def.Scale = second;
  } else {
    def.DataType = ftString;  // no declared type (an expression): its text
  }
  return def;
}

[[noreturn]] void Fail(sqlite3* db) { throw EDatabaseError(sqlite3_errmsg(db)); }

}  // namespace

std::int64_t RunSqliteStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                                const std::vector<TFieldType>& types, TResultReceiver* receiver) {
  (void)types;  // values carry their type here
  auto* backend = static_cast<soci::sqlite3_session_backend*>(connection.Session().get_backend());
  sqlite3* db = backend->conn_;
  // "?NNN" numbers the parameters, so every occurrence of one name shares its value.
  const std::string text = sql.Rewrite("?");
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &raw, nullptr) != SQLITE_OK) Fail(db);
  std::unique_ptr<sqlite3_stmt, TStmtCloser> stmt(raw);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    const TFieldValue& v = values[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(raw, at);
    } else if (auto* i32 = std::get_if<std::int32_t>(&v)) {
      rc = sqlite3_bind_int64(raw, at, *i32);
    } else if (auto* i64 = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(raw, at, *i64);
    } else if (auto* b = std::get_if<bool>(&v)) {
      rc = sqlite3_bind_int64(raw, at, *b ? 1 : 0);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(raw, at, *d);
    } else if (auto* bytes = std::get_if<TBytes>(&v)) {
      rc = sqlite3_bind_blob64(raw, at, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
    } else {
      const std::string s = ParamText(v);
      rc = sqlite3_bind_text64(raw, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) Fail(db);
  }
  const int count = sqlite3_column_count(raw);
  if (receiver && count > 0) {
    TResultColumns columns;
    for (int c = 0; c < count; ++c) columns.push_back(ColumnDef(raw, c));
    receiver->Columns(columns);
  }
  TRecordValues row(static_cast<std::size_t>(count));
  while (true) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail(db);
    if (!receiver) continue;
    for (int c = 0; c < count; ++c) {
      TFieldValue& v = row[static_cast<std::size_t>(c)];
      // The column's value is read where the statement holds it (one look-up per column
      // instead of one per reading); this thread alone uses the connection meanwhile.
      sqlite3_value* value = sqlite3_column_value(raw, c);
      switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: v = static_cast<std::int64_t>(sqlite3_value_int64(value)); break;
        case SQLITE_FLOAT: v = sqlite3_value_double(value); break;
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
          const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
          // Texts the receiver converts (dates, decimals) stay here: their room is reused.
          if (auto* kept = std::get_if<std::string>(&v)) kept->assign(text, size);
          else v.emplace<std::string>(text, size);
          break;
        }
        case SQLITE_BLOB: {
          const auto* p = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
          v = TBytes(p, p + sqlite3_value_bytes(value));
          break;
        }
        default: v = std::monostate();
      }
    }
    receiver->Row(row);
  }
  return count > 0 ? 0 : sqlite3_changes64(db);
}

}  // namespace corvalis::db
