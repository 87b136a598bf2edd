// The fiscal methods through the real program: the exact reply bodies, accented text as \u
// escapes on the wire, a database that goes away between calls and comes back, and a bad row
// in a long reply.
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"
#include "support/TestDatabases.h"

namespace corvalis::e2e {
namespace {

const char* const kRows =
    "INSERT INTO ncm VALUES ('01012100','0101.21.00','Cavalos reprodutores de raça pura','2017-01-01 00:00:00',"
    "NULL,'01',1.65,7.6,'2017-01-01 00:00:00');";
const std::string kNcmBody =
    R"({"result":[[{"ncm":"01012100","ncm_formatado":"0101.21.00","descricao":"Cavalos reprodutores de ra\u00E7a pura",)"
    R"("inicio_vigencia":"2017-01-01 00:00:00","fim_vigencia":null,"codigo_situacao_pc_fisica":"01",)"
    R"("aliquota_pis_fisica":1.65,"aliquota_cofins_fisica":7.6,"data_ultima_atualizacao":"2017-01-01 00:00:00"}]]})";

class FiscalE2E : public TServerFixture {
protected:
  // A configuration with one account and the given [Database] lines.
  std::filesystem::path WriteConfig(const std::string& database) {
    const auto file = FFolder.Base() / "fiscal.toml";
    WriteFile(file, "[Database]\n" + database +
                        "\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" +
                        rpc::HashPassword("s3cret", 1000) + "\"\n");
    return file;
  }

  HttpReply Call(const std::string& path) {
    HttpRequest request;
    request.Target = "/datasnap/rest/TCorvalisFiscal/" + path;
    request.Headers.push_back(BasicAuthorization("app", "s3cret"));
    return Fetch(FServer->Local(), request);
  }
};

TEST_F(FiscalE2E, SQLiteRepliesOnTheWireAndADatabaseThatGoesAwayAndComesBack) {
  const auto file = FFolder.Base() / "fiscal.db";
  corvalis::testing::RunSqliteScript(file, corvalis::testing::SchemaScript("sqlite.sql") + kRows);
  Start(WriteConfig("DriverID = \"SQLite\"\nDatabase = \"fiscal.db\""));

  const struct {
    const char* Path;
    std::string Body;
  } cases[] = {
      {"NCM/todos", kNcmBody},
      {"TIPI/atualizados", kNcmBody},
      {"NCM/Todos", R"({"error":"parametro \"filtro\" deve ser preenchido com \"todos\" ou \"atualizados\""})"},
      {"CodigoANP/0", R"({"result":[null]})"},
      {"CodigoANP/1", R"({"result":[null]})"},
      {"BeneficioICMS/SP", R"({"result":[null]})"},
      {"PlanoReferencial/x", R"({"result":[null]})"},
  };
  for (const auto& c : cases) {
    const auto reply = Call(c.Path);
    EXPECT_EQ(reply.Body, c.Body) << c.Path;
  }

  const auto away = file.string() + ".away";
  std::filesystem::rename(file, away);
  const auto failed = Call("NCM/todos");
  EXPECT_NE(failed.Body.find(R"({"error":"unable to open database file)"), std::string::npos) << failed.Body;
  std::filesystem::rename(away, file);
  EXPECT_EQ(Call("NCM/todos").Body, kNcmBody);
}

// A row that cannot be converted, after enough good ones that the reply would go out in parts:
// never a whole-looking reply. Kept replies are made whole before they are sent, and a reply
// not kept is held whole up to ReplyHeldWholeMiB, so both versions get the failure itself.
// Past that HTTP/1.1 gets the head and parts, but no last chunk; HTTP/1.0 gets the reply held
// whole, so the failure itself.
TEST_F(FiscalE2E, ABadRowInALongReplyIsNeverTakenForAWholeOne) {
  const auto file = FFolder.Base() / "fiscal.db";
  corvalis::testing::RunSqliteScript(
      file, corvalis::testing::SchemaScript("sqlite.sql") +
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                "INSERT INTO ncm SELECT printf('%08d', i), '0101.21.00', 'Cavalos reprodutores', "
                "'2017-01-01 00:00:00', NULL, '01', 1.65, 7.6, '2017-01-01 00:00:00' FROM n;"
                "INSERT INTO ncm VALUES ('99999999', '9999.99.99', 'bad', 'garbage', NULL, '01', 1, 1, "
                "'2017-01-01 00:00:00');");
  const std::string credentials = BasicAuthorization("app", "s3cret").second;
  const struct {
    const char* Name;
    const char* Limits;
    bool CutOverHttp11;
  } cases[] = {
      {"kept", "", false},
      {"not kept", "ReplyCacheMiB = 0", false},
      {"not kept, nothing held whole", "ReplyCacheMiB = 0\nReplyHeldWholeMiB = 0", true},
  };
  std::string message;  // the same driver message in every reply that carries one
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(WriteConfig(std::string("DriverID = \"SQLite\"\nDatabase = \"fiscal.db\"\n[Limits]\n") + c.Limits));
    for (const char* version : {"1.1", "1.0"}) {
      SCOPED_TRACE(version);
      TConnection connection(FServer->Local());
      connection.Send(std::string("GET /datasnap/rest/TCorvalisFiscal/NCM/todos HTTP/") + version +
                      "\r\nHost: x\r\nAuthorization: " + credentials + "\r\n\r\n");
      if (c.CutOverHttp11 && std::string_view(version) == "1.1") {
        try {
          const auto reply = connection.ReadReply();
          ADD_FAILURE() << "a complete reply: " << reply.Status << " " << reply.Body.size() << " bytes";
        } catch (const std::runtime_error&) {
          // cut short: no last chunk
        }
      } else {
        const auto reply = connection.ReadReply();
        EXPECT_EQ(reply.Status, 500);
        EXPECT_FALSE(reply.Header("Transfer-Encoding"));
        EXPECT_TRUE(reply.Body.starts_with(R"({"error":")")) << reply.Body.substr(0, 200);
        EXPECT_LT(reply.Body.size(), 1000u);
        if (message.empty()) message = reply.Body;
        EXPECT_EQ(reply.Body, message);
      }
    }
    EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr();
  }
}

TEST_F(FiscalE2E, PostgreSQLPooledConnectionsSurviveTheDatabaseGoingAwayAndComingBack) {
  if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (test.sh starts one)";
  corvalis::testing::PgTestDatabase db;
  db.Run(corvalis::testing::SchemaScript("postgresql.sql"));
  std::string rows = kRows;
  rows.replace(rows.find("INTO ncm"), 8, "INTO corvalis.ncm");
  db.Run(rows);
  auto params = db.Params();
  std::string database = "Pooled = true\nPOOL_MaximumItems = 4\n";
  for (const char* key : {"DriverID", "Server", "Port", "Database", "User_Name", "Password"})
    database += std::string(key) + " = \"" + params[key] + "\"\n";
  Start(WriteConfig(database));

  EXPECT_EQ(Call("NCM/todos").Body, kNcmBody);
  EXPECT_EQ(Call("TIPI/todos").Body, kNcmBody);

  // The database refuses connections and its sessions are killed: the call fails with the
  // server's message; once it accepts connections again, the next call works.
  const auto admin = corvalis::testing::PgTestDatabase::AdminConnInfo();
  corvalis::testing::RunPgScript(admin, "ALTER DATABASE " + db.Name() + " WITH ALLOW_CONNECTIONS false");
  corvalis::testing::RunPgScript(
      admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db.Name() + "'");
  const auto failed = Call("NCM/todos");
  EXPECT_NE(failed.Body.find("is not currently accepting connections"), std::string::npos) << failed.Body;
  EXPECT_EQ(failed.Body.find(params["Password"]), std::string::npos);
  corvalis::testing::RunPgScript(admin, "ALTER DATABASE " + db.Name() + " WITH ALLOW_CONNECTIONS true");
  EXPECT_EQ(Call("NCM/todos").Body, kNcmBody);
}

}  // namespace
}  // namespace corvalis::e2e
