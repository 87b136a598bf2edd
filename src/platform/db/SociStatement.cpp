// Other drivers (ODBC, Oracle) through SOCI's dynamic rows. SOCI reads decimals as doubles
// here, so digits beyond a double's precision are not kept on these routes.
#include <soci/soci.h>

#include <deque>

#include "platform/db/StatementRunner.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::db {
namespace {

TFieldDef ColumnDef(const soci::column_properties& properties) {
  TFieldDef def;
  def.Name = properties.get_name();
  switch (properties.get_data_type()) {
    case soci::dt_string: def.DataType = ftString; break;
    case soci::dt_date: def.DataType = ftDateTime; break;
    case soci::dt_double: def.DataType = ftFloat; break;
    case soci::dt_integer: def.DataType = ftInteger; break;
    case soci::dt_long_long:
    case soci::dt_unsigned_long_long: def.DataType = ftLargeint; break;
    case soci::dt_blob: def.DataType = ftBlob; break;
    case soci::dt_xml: def.DataType = ftMemo; break;
  }
  return def;
}

// Each case asks for the C++ type SOCI holds for that column type, because row.get throws on any
// other. Integers are all widened to 64 bits, even where ColumnDef declares ftInteger.
TFieldValue RowValue(const soci::row& row, std::size_t i) {
  // Must come first: get without an indicator throws on a null. It also lets a null blob through,
  // while a blob with content ends in the error below.
  if (row.get_indicator(i) == soci::i_null) return std::monostate();
  switch (row.get_properties(i).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml: return row.get<std::string>(i);
    case soci::dt_double: return row.get<double>(i);
    case soci::dt_integer: return static_cast<std::int64_t>(row.get<int>(i));
    case soci::dt_long_long: return static_cast<std::int64_t>(row.get<long long>(i));
    case soci::dt_unsigned_long_long: return static_cast<std::int64_t>(row.get<unsigned long long>(i));
    case soci::dt_date: {
      const std::tm tm = row.get<std::tm>(i);
      // std::tm counts years from 1900 and months from 0, so 5 March 2024 is held as 124, 2, 5. It
      // has no fraction of a second, hence the final 0.
      return TDateTime::EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                       0);
    }
    case soci::dt_blob: break;
  }
  throw EDatabaseError("Column \"" + row.get_properties(i).get_name() + "\" has a type this driver route cannot read");
}

}  // namespace

// Runs one statement and returns its affected rows when there is no receiver, otherwise 0 after
// handing on the columns and rows.
std::int64_t RunSociStatement(TDatabaseConnection& connection, const TParsedSql& sql, const TRecordValues& values,
                              const std::vector<TFieldType>& types, TResultReceiver* receiver) {
  (void)types;  // values carry their type here
  soci::session& session = connection.Session();
  // One placeholder per occurrence, bound in text order: drivers such as ODBC bind each "?"
  // on its own, so a repeated name gets its value once per occurrence.
  const std::string text = sql.Rewrite(":p", true);
  // SOCI keeps references to the bound values and indicators until execution. A deque leaves its
  // elements in place as it grows, where a vector would move them, and these are declared before
  // the statement so that they outlive it.
  std::deque<std::string> strings;
  std::deque<long long> integers;
  std::deque<double> doubles;
  std::deque<soci::indicator> indicators;
  try {
    soci::row row;
    soci::statement st(session);
    for (const auto& occurrence : sql.Occurrences) {
      // Values are stored per parameter and bound per occurrence: for ":a, :b, :a" the
      // placeholders :p1, :p2 and :p3 take values 0, 1 and 0.
      const TFieldValue& v = values[occurrence.Param];
      soci::indicator& ind =
          indicators.emplace_back(std::holds_alternative<std::monostate>(v) ? soci::i_null : soci::i_ok);
      // The stored value, not the declared type, picks the binding. Whatever is not an integer,
      // boolean or double goes as text, and a null as an empty string whose indicator marks it
      // null.
      if (auto* i32 = std::get_if<std::int32_t>(&v)) st.exchange(soci::use(integers.emplace_back(*i32), ind));
      else if (auto* i64 = std::get_if<std::int64_t>(&v)) st.exchange(soci::use(integers.emplace_back(*i64), ind));
      else if (auto* b = std::get_if<bool>(&v)) st.exchange(soci::use(integers.emplace_back(*b ? 1 : 0), ind));
      else if (auto* d = std::get_if<double>(&v)) st.exchange(soci::use(doubles.emplace_back(*d), ind));
      else st.exchange(soci::use(strings.emplace_back(ind == soci::i_null ? std::string() : ParamText(v)), ind));
    }
    // The uses and this into must be exchanged before define_and_bind, which attaches them to the
    // prepared statement.
    if (receiver) st.exchange(soci::into(row));
    st.alloc();
    st.prepare(text);
    st.define_and_bind();
    bool got = false;
    {
      threads::TPeerWait wait;  // the server works; our core is free meanwhile
      // With true, execute also fetches the first row, and got tells whether there was one; that
      // is why the loop reads the row before it calls fetch.
      got = st.execute(receiver != nullptr);
    }
    if (!receiver) return st.get_affected_rows();
    bool described = false;
    TRecordValues values2;
    while (got) {
      if (!described) {
        TResultColumns columns;
        for (std::size_t i = 0; i < row.size(); ++i) columns.push_back(ColumnDef(row.get_properties(i)));
        receiver->Columns(columns);
        values2.resize(row.size());
        described = true;
      }
      // Every element is assigned anew, so it does not matter if the receiver moved the previous
      // values out. The conversion has to finish before fetch overwrites row.
      for (std::size_t i = 0; i < row.size(); ++i) values2[i] = RowValue(row, i);
      receiver->Row(values2);
      got = st.fetch();
    }
    // An empty result never enters the loop, yet the receiver still needs its columns, for example
    // to check declared fields against them.
    if (!described) {
      TResultColumns columns;
      for (std::size_t i = 0; i < row.size(); ++i) columns.push_back(ColumnDef(row.get_properties(i)));
      receiver->Columns(columns);
    }
    return 0;
  } catch (const soci::soci_error& e) {
    // Only SOCI's own errors are translated; an EDatabaseError from RowValue or the receiver
    // passes through as it is.
    throw EDatabaseError(e.get_error_message());
  }
}

}  // namespace corvalis::db
