// GetMenuDesenv over 5,000 menu rows and ApplyChanges of 1,000 modified rows, in process on an
// SQLite file: calls per second, bytes on the wire, and where the time goes (the stages of the
// streamed list, timed one by one on the same data).
// Usage: menu_bench <SQLite file holding the schema, no menu rows>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/storage/FDBinaryReader.h"
#include "platform/storage/FDBinaryWriter.h"
#include "platform/storage/FDStorageDataSet.h"
#include "platform/db/SqlParams.h"
#include "platform/db/StatementRunner.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/text/Base64.h"
#include "platform/rpc/FDJSONLists.h"
#include "platform/storage/ZlibStream.h"
#include "services/CorvalisWS.h"
#include "platform/storage/FDJSONMarshal.h"

using namespace corvalis;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs body the given number of times and returns the mean seconds per run. Results leave through
// the variables body captures, so after the call they hold what the last run produced.
template <class F>
double Time(int times, F&& body) {
  const auto start = Clock::now();
  for (int i = 0; i < times; ++i) body();
  return Seconds(start) / times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace fs = std::filesystem;
  const fs::path file = argv[1];
  if (!fs::exists(file)) {
    std::fprintf(stderr, "%s: create it with the schema first (sqlite3)\n", file.c_str());
    return 2;
  }
  const db::ConnectionParams params = {{"DriverID", "SQLite"}, {"Database", file.string()}};
  {
    // The connection lives only in this block, so it is gone before the first timed call. One
    // transaction spans the 5,000 inserts, which spares SQLite a commit for each row.
    db::TDatabaseConnection connection(params);
    connection.StartTransaction();
    const auto insert = db::ParseSql(
        "insert into corvalis.menu_desenv (codigo, descricao, pai, tipo, dll, comando, ordem, form, unit, codigo_opcao,"
        " modulo, versao_inicial, firedac, base_unit, categoria, processo, quarentena, d7, obsoleto, data_criacao,"
        " mig_xe102_check, mig_xe102_obs, err_extraoptions, err_resize) values (:c, :d, :p, 1, 'modulo.dll', :cmd, :o,"
        " :f, :u, :op, 'BENCH', '1.0', 1, 'uBaseCad', 'CAD', 'Cadastro', 0, 0, 0, '2015-03-02 09:00:00', 0,"
        " 'Migração pendente', 0, 0)");
    for (int i = 1; i <= 5000; ++i) {
      const std::string n = std::to_string(i);
      // The eight values follow the order in which the named parameters first appear in the
      // statement. Integer division groups the rows by parent: row 120 gets pai 2 and ordem 20,
      // while rows 1 to 49 get pai 0.
      db::RunStatement(connection, insert,
                       {std::int64_t{i}, "Opção de menu número " + n, std::int64_t{i / 50}, "Cmd" + n,
                        std::int64_t{i % 50}, "TFrmCadastro" + n, "uFrmCadastro" + n, "OP" + n},
                       {}, nullptr);
    }
    connection.Commit();
  }

  // ---- GetMenuDesenv ----
  // As the method server writes it: the rows streamed into the reply's text; and, for
  // comparison, the list built as JSON values first. The two replies must be equal.
  using TTraits = rpc::TDSResultTraits<std::unique_ptr<rpc::TFDJSONDataSets>>;
  // Each call constructs its own module, so that cost is part of the time per call. valuesReply
  // does the same, which keeps the two figures comparable.
  const auto streamedReply = [&] {
    services::TCorvalisWS module(params);
    std::string text = "{\"result\":[";
    TTraits::Append(text, module.GetMenuDesenv("BENCH"));
    return text + "]}";
  };
  const auto valuesReply = [&] {
    services::TCorvalisWS module(params);
    std::string text = "{\"result\":[";
    json::AppendJSON(text, *TTraits::To(module.GetMenuDesenv("BENCH")));
    return text + "]}";
  };
  std::string reply;
  const int getCalls = 20;
  const double perGet = Time(getCalls, [&] { reply = streamedReply(); });
  std::string values;
  const double perGetValues = Time(getCalls, [&] { values = valuesReply(); });
  // Only the replies of the last run on each side are compared; the table does not change between
  // the two timings.
  if (reply != values) {
    std::printf("GetMenuDesenv: the streamed reply differs from the list of values\n");
    return 1;
  }
  // The same with a row changed before every call (not timed): no call finds its stream's text
  // kept from the call before, and each one compresses.
  double changedTotal = 0;
  {
    db::TDatabaseConnection connection(params);
    const auto change = db::ParseSql("update corvalis.menu_desenv set ordem = ordem + 1 where codigo = 1");
    for (int i = 0; i < getCalls; ++i) {
      // Raising ordem in one row is enough to make the content differ from the previous call. The
      // clock starts after the update, so the figure covers the reply alone.
      db::RunStatement(connection, change, {}, {}, nullptr);
      const auto start = Clock::now();
      reply = streamedReply();
      changedTotal += Seconds(start);
    }
  }
  const double perGetChanged = changedTotal / getCalls;
  // No update runs after the loop's last reply, so both texts describe the same table state.
  if (reply != valuesReply()) {
    std::printf("GetMenuDesenv: the streamed reply after a change differs from the list of values\n");
    return 1;
  }
  // The streamed path's stages, each timed alone on the same data: the statement's rows
  // streamed and dropped; the rows written into the binary stream; the stream compressed; its
  // Base64 text; the marshalled list around it.
  services::TCorvalisWS module(params);
  // The returned list is dropped. The stages below work directly on this module's tMenuDesenv, so
  // the call has to come before them.
  module.GetMenuDesenv("BENCH");
  // The callback does nothing, so this measures producing the rows without encoding them.
  const double query = Time(5, [&] { module.tMenuDesenv.StreamRows([] {}); });
  module.tMenuDesenv.Open();
  const db::TFDStorage storage = db::FDStorageOfDataSet(module.tMenuDesenv, "tMenuDesenv");
  std::string stream, compressed, base64;
  // The rows were opened beforehand and are walked again on each run, so query time stays out of
  // this stage. Row numbers start at 0 on every run, and the result must match WriteFDBinary over
  // the same content, as checked below.
  const double encode = Time(10, [&] {
    db::TQuery& rows = module.tMenuDesenv;
    db::TFDBinaryTableWriter writer(db::FDStorageHeadOfDataSet(rows, "tMenuDesenv"));
    db::TFDTextScratch scratch;
    std::uint32_t rowID = 0;
    for (rows.First(); !rows.Eof(); rows.Next())
      db::WriteFDRecord(writer, rows.CurrentRow()->Current, rowID++, scratch);
    stream = writer.Finish();
  });
  if (stream != db::WriteFDBinary(storage)) {
    std::printf("GetMenuDesenv: the records written one at a time differ from the content written whole\n");
    return 1;
  }
  // Each stage takes the previous one's output: stream, then compressed, then base64, then the
  // marshalled list. Reordering these lines would time a stage on an empty string.
  const double deflate = Time(10, [&] { compressed = db::Deflate(stream); });
  const double base = Time(10, [&] { base64 = text::EncodeBase64Lines(compressed); });
  const double marshal = Time(10, [&] {
    std::string text = json::ToJSON(*db::WriteMarshalledList("TFDJSONDataSets", {{"tMenuDesenv", base64}}));
  });
  // Shares are percentages of the sum of the separately timed stages, not of perGet, so they add
  // up to 100 before rounding.
  const double stages = query + encode + deflate + base + marshal;
  const auto share = [&](double stage) { return 100 * stage / stages; };
  std::printf(
      "GetMenuDesenv, 5000 rows: %.1f calls/s streamed, the table unchanged between calls (%.1f ms a call: the text"
      " of the stream kept from the call before); %.1f calls/s with a row changed before every call (%.1f ms); %.1f"
      " through the list of values, same bytes; %zu bytes on the wire (stream %zu, zlib %zu)\n",
      1 / perGet, 1e3 * perGet, 1 / perGetChanged, 1e3 * perGetChanged, 1 / perGetValues, reply.size(), stream.size(),
      compressed.size());
  std::printf(
      "  stages: query %.0f%% (%.1f ms), binary encoding %.0f%% (%.1f ms), compression %.0f%% (%.1f ms), Base64"
      " %.0f%%, marshalling and JSON %.0f%%\n",
      share(query), 1e3 * query, share(encode), 1e3 * encode, share(deflate), 1e3 * deflate, share(base),
      share(marshal));

  // ---- ApplyChanges of 1,000 modified rows ----
  db::TMemTable client(db::FieldDefsOf(storage.Tables[0]));
  client.Open();
  db::LoadFDStorageTable(storage.Tables[0], client);
  client.First();
  // The loop does not test for the end of the table; it relies on the 5,000 rows loaded above. Row
  // 0 gets the text "Migração revisada 0", row 999 "Migração revisada 999".
  for (int i = 0; i < 1000; ++i, client.Next()) {
    client.Edit();
    client.FieldByName("MIG_XE102_OBS").SetAsString("Migração revisada " + std::to_string(i));
    client.FieldByName("ERR_RESIZE").SetAsInteger(1);
    client.Post();
  }
  rpc::TFDJSONDeltas deltas;
  deltas.Add("tMenuDesenv", client);
  const std::string body = json::ToJSON(*deltas.ToJSON());
  const int applyCalls = 10;
  // Every run parses the same body again and applies it through a new target, so perApply spans
  // everything from the request's text to the return of ApplyChanges.
  const double perApply = Time(applyCalls, [&] {
    rpc::TDSArgument argument = json::ParseJSONValue(body);
    services::TCorvalisWS target(params);
    target.ApplyChanges(rpc::TDSParamTraits<rpc::TFDJSONDeltas>::From(argument));
  });
  // The body holds the single entry added to deltas, so entries[0] is the tMenuDesenv text. The
  // stages below undo its layers in order, each one reading what the one before left behind.
  const auto entries = db::ReadMarshalledList(*json::ParseJSONValue(body));
  std::string inflated, decoded;
  const double parse = Time(10, [&] { json::ParseJSONValue(body); });
  const double unbase = Time(10, [&] { decoded = text::DecodeBase64Lines(entries[0].Text); });
  const double inflate = Time(10, [&] { inflated = db::Inflate(decoded); });
  const double read = Time(10, [&] {
    db::TMemTable delta(services::TCorvalisWS::MenuFields());
    delta.Open();
    db::LoadFDStorageTable(db::ReadFDBinary(inflated).Tables[0], delta);
  });
  // What the last share reports is a remainder, not a measurement: it includes everything in a
  // call that was not timed alone, such as constructing the target. With 100 ms a call and stages
  // of 10, 1, 4 and 25 ms, it would be 60 ms.
  const double rest = perApply - parse - unbase - inflate - read;
  std::printf("ApplyChanges, 1000 modified rows: %.1f calls/s, %zu bytes on the wire (stream %zu)\n", 1 / perApply,
              body.size(), inflated.size());
  std::printf(
      "  JSON parsing %.0f%%, Base64 %.1f%%, decompression %.1f%%, binary decoding %.0f%%, SQL and commit %.0f%%\n",
      100 * parse / perApply, 100 * unbase / perApply, 100 * inflate / perApply, 100 * read / perApply,
      100 * rest / perApply);
  return 0;
}
