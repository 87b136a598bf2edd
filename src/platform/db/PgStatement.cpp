// PostgreSQL through the session's libpq connection, text mode: every value arrives as the
// server's text, so numeric digits and timestamps reach the declared fields unrounded.
#include <soci/soci.h>
#include <soci/postgresql/soci-postgresql.h>
#include <libpq-fe.h>

#include <memory>
#include <optional>

#include "platform/db/StatementRunner.h"
#include "platform/db/ConnectionOptions.h"
#include "platform/db/PgExec.h"

namespace corvalis::db {
namespace {

// Type OIDs of the server's catalog (stable across versions).
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kNumeric = 1700
};

// Builds the definition from the result's metadata alone, so it works for a result without rows. A
// type not listed, such as uuid or json, becomes ftString and keeps the server's text.
TFieldDef ColumnDef(const PGresult* result, int column) {
  TFieldDef def;
  def.Name = PQfname(result, column);
  const int mod = PQfmod(result, column);
  switch (PQftype(result, column)) {
    case kBool: def.DataType = ftBoolean; break;
    case kInt2: def.DataType = ftSmallint; break;
    case kInt4: def.DataType = ftInteger; break;
    case kInt8: def.DataType = ftLargeint; break;
    case kFloat4:
    case kFloat8: def.DataType = ftFloat; break;
    case kNumeric:
      def.DataType = ftFMTBcd;
      // The modifier is -1 for a numeric declared without precision, and then Precision and Scale
      // keep their defaults. Otherwise it is 4 plus the precision in the high 16 bits and the
      // scale in the low ones: numeric(10,2) gives 655366, less 4 is 655362, which splits into 10
      // and 2.
      if (mod >= 4) {
        def.Precision = ((mod - 4) >> 16) & 0xffff;
        def.Scale = (mod - 4) & 0xffff;
      }
      break;
    case kDate: def.DataType = ftDate; break;
    case kTime: def.DataType = ftTime; break;
    case kTimestamp:
    case kTimestampTz: def.DataType = ftDateTime; break;
    case kBytea: def.DataType = ftBlob; break;
    case kBpchar:
    case kVarchar:
      def.DataType = ftString;
      // The length modifier also counts 4 extra: varchar(20) arrives as 24 and gives 20. Without a
      // declared length it is -1 and Size becomes 0.
      def.Size = mod >= 4 ? mod - 4 : 0;
      break;
    default: def.DataType = ftString;
  }
  return def;
}

// Declared parameter types the server is told; the others it infers from where they stand.
// A string parameter goes as text, so it compares without blank padding even against a
// char(n) column, as an Oracle bind variable does.
Oid ParamOid(TFieldType type) {
  switch (type) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo: return kText;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftShortint:
    case ftByte: return kInt4;
    case ftLargeint:
    // An unsigned 32-bit value can reach 4294967295, beyond int4, so ftLongWord goes as int8.
    case ftLongWord: return kInt8;
    default: return 0;
  }
}

}  // namespace

// Returns the affected row count of a command, or 0 for a statement that yields rows, which go to
// the receiver instead. A failed statement raises EDatabaseError.
std::int64_t RunPgStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                            const std::vector<TFieldType>& types, TResultReceiver* receiver) {
  // The cast is unchecked: the connection's session must be on SOCI's PostgreSQL backend.
  auto* backend = static_cast<soci::postgresql_session_backend*>(connection.Session().get_backend());
  PGconn* conn = backend->conn_;
  const std::string text = sql.Rewrite("$");
  std::vector<std::optional<std::string>> texts;
  texts.reserve(values.size());
  for (const auto& v : values)
    texts.push_back(std::holds_alternative<std::monostate>(v) ? std::nullopt : std::optional(ParamText(v)));
  // The pointers reach into the strings of texts, so they are taken only once that vector is
  // complete, and it must stay unchanged until the statement has run. A null pointer is sent as
  // SQL NULL, which keeps it apart from an empty string.
  std::vector<const char*> pointers;
  for (const auto& t : texts) pointers.push_back(t ? t->c_str() : nullptr);
  std::vector<Oid> oids;
  // The types list may be shorter than the values; a parameter without an entry gets 0, which
  // leaves its type to the server.
  for (std::size_t i = 0; i < values.size(); ++i) oids.push_back(i < types.size() ? ParamOid(types[i]) : 0);
  const TPgResult result = PgRun(
      conn,
      [&](PGconn* c) {
        return PQsendQueryParams(c, text.c_str(), static_cast<int>(pointers.size()), oids.data(), pointers.data(),
                                 nullptr, nullptr, 0);
      },
      connection.Options().CmdExecTimeout);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK) {
    const char* affected = PQcmdTuples(result.get());
    // PQcmdTuples gives "3" for an update of three rows but an empty string for a command such as
    // CREATE TABLE, on which stoll would throw.
    return affected && *affected ? std::stoll(affected) : 0;
  }
  if (status != PGRES_TUPLES_OK) {
    std::string message = PgMessage(PQresultErrorMessage(result.get()));
    // A null result also counts as a fatal error and has no message of its own, so the text then
    // comes from the connection.
    if (message.empty()) message = PgMessage(PQerrorMessage(conn));
    throw EDatabaseError(message);
  }
  if (!receiver) return 0;
  const int columnCount = PQnfields(result.get());
  TResultColumns columns;
  for (int c = 0; c < columnCount; ++c) columns.push_back(ColumnDef(result.get(), c));
  // Called before the first row and also when there are none, since a receiver such as
  // TQueryLoader sets up its column mapping here.
  receiver->Columns(columns);
  const int rowCount = PQntuples(result.get());
  // One row serves the whole result. A receiver may move or swap its values out but must leave it
  // at columnCount elements, as the loop indexes it again.
  TRecordValues row(static_cast<std::size_t>(columnCount));
  for (int r = 0; r < rowCount; ++r) {
    for (int c = 0; c < columnCount; ++c) {
      TFieldValue& v = row[static_cast<std::size_t>(c)];
      // PQgetvalue returns an empty string for a null, so only this test tells the two apart.
      if (PQgetisnull(result.get(), r, c)) {
        v = std::monostate();
        continue;
      }
      const char* text = PQgetvalue(result.get(), r, c);
      const auto size = static_cast<std::size_t>(PQgetlength(result.get(), r, c));
      // A text the receiver left here keeps its room for the next.
      if (auto* kept = std::get_if<std::string>(&v)) kept->assign(text, size);
      else v.emplace<std::string>(text, size);
    }
    receiver->Row(row);
  }
  return 0;
}

}  // namespace corvalis::db
