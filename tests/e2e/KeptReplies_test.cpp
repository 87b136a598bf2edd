// The fiscal replies kept in memory, through the real program: the same bytes as made afresh,
// ETag and 304 over HTTP/1.0, HTTP/1.1, gzip and HTTPS, and every change to the data seen by
// the next call (SQLite: another connection, another process; PostgreSQL: a person's UPDATE,
// seen by two instances alike).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "Curl.h"
#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/rpc/ReplyCache.h"
#include "support/Gunzip.h"
#include "support/TestDatabases.h"

namespace corvalis::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kUser = "probe";
const std::string kPassword = "kept-s3cret";

std::string Accounts() {
  return "\n[[RemoteAccounts]]\nUser = \"" + kUser + "\"\nRole = \"application\"\nPassword = \"" +
         rpc::HashPassword(kPassword, 1000) + "\"\n";
}

void SqliteExec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class KeptReplies : public TServerFixture {
protected:
  // The demo configuration and database, with an account of the test's own.
  void StartDemo() {
    const fs::path demo = FFolder.DemoConfig();
    WriteFile(demo, ReadFileText(demo) + Accounts());
    Start(demo);
    FDatabase = demo.parent_path() / "corvalis.db";
  }

  HttpReply Call(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                 const Peer* peer = nullptr) {
    HttpRequest request;
    request.Target = "/datasnap/rest/TCorvalisFiscal/" + path;
    request.Headers = std::move(headers);
    request.Headers.push_back(BasicAuthorization(kUser, kPassword));
    return Fetch(peer ? *peer : FServer->Local(), request);
  }

  fs::path FDatabase;
};

TEST_F(KeptReplies, ValidatorsOverHttp10Http11AndGzipAndTheSameBytesAsMadeAfresh) {
  StartDemo();
  const auto first = Call("NCM/todos");
  ASSERT_EQ(first.Status, 200);
  ASSERT_GT(first.Body.size(), 1000000u);
  const auto etag = first.Header("ETag");
  ASSERT_TRUE(etag);
  EXPECT_EQ(first.Header("Cache-Control"), "private, no-cache");
  EXPECT_EQ(first.Header("Vary"), "Accept-Encoding");
  EXPECT_EQ(first.Header("Content-Length"), std::to_string(first.Body.size()));

  // Kept: the same bytes and validator; the cache set to nothing gives the same bytes made afresh.
  const auto again = Call("NCM/todos");
  EXPECT_EQ(again.Body, first.Body);
  EXPECT_EQ(again.Header("ETag"), etag);

  // HTTP/1.1 and HTTP/1.0, with the tag among others and weak: 304 without a body.
  const struct {
    const char* Name;
    std::string IfNoneMatch;
    int Status;
  } cases[] = {
      {"exact", *etag, 304},
      {"listed", "\"other\", " + *etag, 304},
      {"weak", "W/" + *etag, 304},
      {"another", "\"0123\"", 200},
  };
  for (const auto& c : cases) {
    const auto reply = Call("NCM/todos", {{"If-None-Match", c.IfNoneMatch}});
    EXPECT_EQ(reply.Status, c.Status) << c.Name;
    EXPECT_EQ(reply.Header("ETag"), etag) << c.Name;
    EXPECT_EQ(reply.Header("Cache-Control"), "private, no-cache") << c.Name;
    if (c.Status == 304) {
      EXPECT_EQ(reply.Body, "") << c.Name;
      EXPECT_FALSE(reply.Header("Content-Length")) << c.Name;
    }
    const std::string raw = "GET /datasnap/rest/TCorvalisFiscal/NCM/todos HTTP/1.0\r\nAuthorization: " +
                            BasicAuthorization(kUser, kPassword).second + "\r\nIf-None-Match: " + c.IfNoneMatch +
                            "\r\n\r\n";
    const auto old = SendRaw(FServer->Local(), raw);
    EXPECT_EQ(old.Status, c.Status) << c.Name << " HTTP/1.0";
    EXPECT_EQ(old.Body.size(), c.Status == 304 ? 0u : first.Body.size()) << c.Name << " HTTP/1.0";
  }

  // gzip: its own tag; the plain tag does not validate it, nor its tag the plain form.
  const auto gzip = Call("NCM/todos", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzip.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(testing::Gunzip(gzip.Body), first.Body);
  const auto gzipTag = gzip.Header("ETag");
  ASSERT_TRUE(gzipTag);
  EXPECT_NE(*gzipTag, *etag);
  EXPECT_EQ(Call("NCM/todos", {{"Accept-Encoding", "gzip"}}).Body, gzip.Body);
  EXPECT_EQ(Call("NCM/todos", {{"Accept-Encoding", "gzip"}, {"If-None-Match", *gzipTag}}).Status, 304);
  EXPECT_EQ(Call("NCM/todos", {{"Accept-Encoding", "gzip"}, {"If-None-Match", *etag}}).Status, 200);
  EXPECT_EQ(Call("NCM/todos", {{"If-None-Match", *gzipTag}}).Status, 200);

  // Kept by method and arguments: each its own bytes and tag, the same on the second call.
  std::vector<std::string> tags;
  for (const char* path : {"NCM/atualizados", "TIPI/todos", "PlanoReferencial/x", "PlanoReferencial/y",
                           "BeneficioICMS/SP", "BeneficioICMS/RJ", "BeneficioICMS/XX", "CodigoANP/1", "CodigoANP/0"}) {
    const auto one = Call(path);
    const auto two = Call(path);
    EXPECT_EQ(one.Status, 200) << path;
    EXPECT_EQ(two.Body, one.Body) << path;
    EXPECT_EQ(two.Header("ETag"), one.Header("ETag")) << path;
    tags.push_back(one.Header("ETag").value_or(""));
  }
  EXPECT_EQ(Call("TIPI/todos").Body, first.Body);  // the same rows as NCM
  EXPECT_EQ(tags[1], *etag);                       // the same bytes, the same tag
  EXPECT_EQ(tags[2], tags[3]);                     // filtro plays no part
  EXPECT_NE(tags[4], tags[5]);
  EXPECT_EQ(tags[6], tags[8]);  // {"result":[null]} both

  // A refused filtro is no reply to keep: the error each time, with no validator.
  for (int i = 0; i < 2; ++i) {
    const auto refused = Call("NCM/Todos");
    EXPECT_EQ(refused.Status, 500);
    EXPECT_FALSE(refused.Header("ETag"));
  }

  // HTTPS: the same tag, and 304.
  const std::string url =
      "https://localhost:" + std::to_string(FServer->HttpsPort()) + "/datasnap/rest/TCorvalisFiscal/NCM/todos";
  const std::string curl =
      "--cacert " + (FFolder.Base() / "data/https-certificate.pem").string() + " -u " + kUser + ":" + kPassword + " ";
  EXPECT_EQ(Curl(curl + "-o /dev/null -w '%{http_code} %{size_download}' " + url),
            "200 " + std::to_string(first.Body.size()));
  EXPECT_EQ(Curl(curl + "-o /dev/null -H 'If-None-Match: " + *etag + "' -w '%{http_code} %{size_download}' " + url),
            "304 0");
  EXPECT_EQ(Curl(curl + "--compressed -o /dev/null -H 'If-None-Match: " + *gzipTag + "' -w '%{http_code}' " + url),
            "304");
}

TEST_F(KeptReplies, SQLiteChangesByAnotherConnectionAndAnotherProcessSeenOnTheNextCall) {
  StartDemo();
  const auto before = Call("PlanoReferencial/x");
  ASSERT_EQ(before.Status, 200);
  ASSERT_EQ(Call("PlanoReferencial/x").Header("ETag"), before.Header("ETag"));

  // Another connection (this test's own) commits a change.
  SqliteExec(FDatabase,
             "UPDATE plano_contas_referencial SET descricao = 'Mudou por outra conexao' "
             "WHERE codigo = (SELECT min(codigo) FROM plano_contas_referencial)");
  const auto changed = Call("PlanoReferencial/x");
  EXPECT_NE(changed.Body.find("Mudou por outra conexao"), std::string::npos);
  EXPECT_NE(changed.Header("ETag"), before.Header("ETag"));
  EXPECT_EQ(Call("PlanoReferencial/x", {{"If-None-Match", *before.Header("ETag")}}).Status, 200);

  // Another process: the sqlite3 shell.
  const std::string command = "sqlite3 " + FDatabase.string() +
                              " \"UPDATE plano_contas_referencial SET descricao = 'Mudou por outro processo' "
                              "WHERE codigo = (SELECT min(codigo) FROM plano_contas_referencial)\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto again = Call("PlanoReferencial/x");
  EXPECT_NE(again.Body.find("Mudou por outro processo"), std::string::npos);
  EXPECT_EQ(again.Body.find("Mudou por outra conexao"), std::string::npos);

  // A long table made again after a change (hashed as it is made): its bytes and their ETag.
  const auto large = Call("NCM/todos");
  ASSERT_EQ(large.Status, 200);
  SqliteExec(FDatabase, "UPDATE ncm SET descricao = 'Mudou' WHERE rowid = 1");
  const auto remade = Call("NCM/todos");
  ASSERT_EQ(remade.Status, 200);
  EXPECT_NE(remade.Body.find("\"Mudou\""), std::string::npos);
  EXPECT_EQ(remade.Header("ETag"), corvalis::rpc::StrongETag(remade.Body));
  EXPECT_EQ(Call("NCM/todos", {{"If-None-Match", corvalis::rpc::StrongETag(remade.Body)}}).Status, 304);
}

TEST_F(KeptReplies, PostgreSQLChangesSeenByEveryInstanceOnTheNextCall) {
  if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (test.sh starts one)";
  corvalis::testing::PgTestDatabase db;
  db.Run(corvalis::testing::SchemaScript("postgresql.sql"));
  db.Run("INSERT INTO corvalis.beneficio_icms VALUES ('SP000001','SP','00','2020-01-01',NULL,'2020-01-01','E')");
  auto params = db.Params();
  std::string database = "[Database]\n";
  for (const char* key : {"DriverID", "Server", "Port", "Database", "User_Name", "Password"})
    database += std::string(key) + " = \"" + params[key] + "\"\n";
  const auto config = FFolder.Base() / "pg.toml";
  WriteFile(config, database + Accounts());
  Start(config);
  ProgramFolder otherFolder("other");
  ServerProcess other(otherFolder, config);
  other.Start();
  const Peer second = other.Local();

  const auto a = Call("BeneficioICMS/SP");
  const auto b = Call("BeneficioICMS/SP", {}, &second);
  ASSERT_EQ(a.Status, 200);
  EXPECT_NE(a.Body.find("SP000001"), std::string::npos);
  EXPECT_EQ(b.Body, a.Body);
  EXPECT_EQ(b.Header("ETag"), a.Header("ETag"));  // the same on every instance
  EXPECT_EQ(Call("BeneficioICMS/SP", {{"If-None-Match", *a.Header("ETag")}}, &second).Status, 304);

  // A person's UPDATE, and then a whole table emptied: each instance's next call sees it.
  db.Run("UPDATE corvalis.beneficio_icms SET cst = '41' WHERE codigo_beneficio = 'SP000001'");
  for (const Peer* peer : {static_cast<const Peer*>(nullptr), &second}) {
    const auto changed = Call("BeneficioICMS/SP", {}, peer);
    EXPECT_NE(changed.Body.find("\"cst\":\"41\""), std::string::npos) << changed.Body;
    EXPECT_NE(changed.Header("ETag"), a.Header("ETag"));
  }
  db.Run("TRUNCATE corvalis.beneficio_icms");
  EXPECT_EQ(Call("BeneficioICMS/SP", {}, &second).Body, R"({"result":[null]})");
  EXPECT_EQ(Call("BeneficioICMS/SP").Body, R"({"result":[null]})");
  EXPECT_EQ(other.Stop(), 0) << other.Stderr();
}

}  // namespace
}  // namespace corvalis::e2e
