// What one hostile request can make the real program hold, and what it can keep others from:
// big JSON bodies, delta lists that claim millions of tables or rows, slow readers on a
// rollback-journal database file, a pool of one connection. Each hostile input has the peak
// resident memory the program may reach above where it stood before it (figures printed).
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "MenuDelta.h"
#include "ServerFixture.h"
#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/rpc/FDJSONLists.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/storage/FDJSONMarshal.h"
#include "platform/storage/FDJSONStream.h"
#include "platform/storage/FDStorageDataSet.h"
#include "platform/text/Base64.h"
#include "support/DeltaBombs.h"
#include "support/PeakMemory.h"

namespace corvalis::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kApplyTarget = "/datasnap/rest/TCorvalisWS/%22ApplyChanges%22";
const std::string kEchoTarget = "/datasnap/rest/TCorvalisWS/%22EchoString%22";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class BoundsE2E : public TServerFixture {
protected:
  // A configuration on `database` with an "admin" and an "app" account (role "application",
  // which may not call EchoString).
  std::filesystem::path WriteConfig(const std::filesystem::path& database, const std::string& extra = "") {
    const auto file = FFolder.Base() / "bounds.toml";
    const std::string hash = rpc::HashPassword("s3cret", 1000);
    WriteFile(file, "[Database]\nDriverID = \"SQLite\"\nDatabase = \"" + database.string() + "\"\n" + extra +
                        "\n[[RemoteAccounts]]\nUser = \"admin\"\nRole = \"admin\"\nPassword = \"" + hash +
                        "\"\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" + hash +
                        "\"\n");
    return file;
  }
  std::filesystem::path DemoDatabase() { return FFolder.DemoConfig().parent_path() / "corvalis.db"; }

  HttpReply Post(const std::string& target, std::string body, const std::string& user = "admin") {
    HttpRequest request;
    request.Method = "POST";
    request.Target = target;
    request.Headers.push_back(BasicAuthorization(user, "s3cret"));
    request.Body = std::move(body);
    return Fetch(FServer->Local(), request);
  }
  HttpReply Read(const std::string& target) {
    HttpRequest request;
    request.Target = target;
    request.Headers.push_back(BasicAuthorization("admin", "s3cret"));
    return Fetch(FServer->Local(), request);
  }

  // A delta list that sets MIG_XE102_OBS of the first menu row of FISCAL to `text`.
  std::string DeltaBody(const std::string& text) {
    const HttpReply reply = Read("/datasnap/rest/TCorvalisWS/GetMenuDesenv/FISCAL");
    EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 200);
    return MenuDelta(reply.Body, text);
  }
  // A delta list of `entries` entries, each setting DESCRICAO (a column never written) of the
  // first menu row of FISCAL to `text`.
  std::string ManyEntriesBody(const std::string& text, int entries) {
    const HttpReply reply = Read("/datasnap/rest/TCorvalisWS/GetMenuDesenv/FISCAL");
    EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 200);
    return MenuDelta(reply.Body, text, 1, "DESCRICAO", entries);
  }
  // A delta list whose one entry holds `stream`.
  static std::string StreamBody(const std::string& stream) {
    return json::ToJSON(
        *db::WriteMarshalledList("TFDJSONDeltas", {{"tMenuDesenv", text::EncodeBase64Lines(db::Deflate(stream))}}));
  }
  static bool Succeeded(const HttpReply& reply) { return reply.Status == 200 && reply.Body == "{\"result\":[]}"; }
};

// 16 MiB of {"_parameters":[0,0,...]}: 8 million values, as many nodes.
std::string ZerosBody() {
  std::string body = "{\"_parameters\":[0";
  body.reserve(16u << 20);
  while (body.size() < (16u << 20) - 4) body += ",0";
  return body + "]}";
}

// Bytes that deflate does not shrink: the largest entry a body can carry.
std::string Incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 88172645463325252ull;
  for (auto& byte : bytes) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

TEST_F(BoundsE2E, HostileBodiesStayWithinTheirMemory) {
  Start(WriteConfig(DemoDatabase()));
  const struct {
    const char* Name;
    std::string Target, User, Body;
    int Status;
    std::string BodyStart;
    // The program's peak rise (the request's body itself included). glibc keeps blocks of up to
    // 32 MiB in its arenas, so the same request measures differently from run to run: the bounds
    // are what one request may reach, not what it usually takes.
    double MaxMiB;
  } cases[] = {
      {"16 MiB JSON to a method the caller may not call", kEchoTarget, "app", ZerosBody(), 403,
       "{\"error\":\"app is not authorized", 64},
      {"16 MiB JSON to a method the caller may call", kEchoTarget, "admin", ZerosBody(), 413,
       "{\"error\":\"Message content holds more than the", 56},
      {"2,000,000 empty tables", kApplyTarget, "admin", StreamBody(testing::EmptyTablesStream(2000000)), 500,
       "{\"error\":\"Error Message: Decompressed stream larger than", 64},
      {"400,000 empty tables", kApplyTarget, "admin", StreamBody(testing::EmptyTablesStream(400000)), 500,
       "{\"error\":\"Error Message: Invalid binary storage stream: more tables than the limit allows", 64},
      {"400,000 unchanged rows", kApplyTarget, "admin", StreamBody(testing::UnchangedRowsStream(400000)), 200,
       "{\"result\":[]}", 64},
      {"1,000,000 unchanged rows", kApplyTarget, "admin", StreamBody(testing::UnchangedRowsStream(1000000)), 500,
       "{\"error\":\"Error Message: Decompressed stream larger than", 64},
      {"8 MiB that do not compress (the largest entry decoded)", kApplyTarget, "admin",
       StreamBody(Incompressible(8u << 20)), 500,
       "{\"error\":\"Error Message: Invalid binary storage stream: bad magic", 64},
      {"20 MiB that do not compress (a body longer than any delta within the limits)", kApplyTarget, "admin",
       StreamBody(Incompressible(20u << 20)), 413, "{\"error\":\"Message content holds more than the", 64},
      {"16 entries of one 8,000,000-character text", kApplyTarget, "app",
       ManyEntriesBody(std::string(8000000, 'x'), 16), 500,
       "{\"error\":\"Error Message: Invalid binary storage stream: more decoded bytes than the limit allows", 64},
  };
  Read("/datasnap/rest/TCorvalisWS/ReverseString/warm");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::this_thread::sleep_for(1500ms);  // the server gives back what the last request freed
    const testing::TPeakMemory peak(FServer->Pid());
    const auto start = std::chrono::steady_clock::now();
    auto hostile = std::async(std::launch::async, [&] { return Post(c.Target, c.Body, c.User); });
    std::this_thread::sleep_for(100ms);
    const auto legitimateStart = std::chrono::steady_clock::now();
    const HttpReply legitimate = Read("/datasnap/rest/TCorvalisFiscal/CodigoANP/1");
    const double legitimateSeconds = SecondsSince(legitimateStart);
    EXPECT_EQ(legitimate.Status, 200) << legitimate.Body.substr(0, 300);
    const HttpReply reply = hostile.get();
    EXPECT_EQ(reply.Status, c.Status) << reply.Body.substr(0, 300);
    EXPECT_TRUE(reply.Body.starts_with(c.BodyStart)) << reply.Body.substr(0, 300);
    if (testing::kPeakMemoryMeaningful) {
      EXPECT_LE(peak.RiseMiB(), c.MaxMiB);
    }
    std::printf("[ figures  ] %s: %zu bytes, %.2f s, peak +%.1f MiB; a call meanwhile %.3f s\n", c.Name, c.Body.size(),
                SecondsSince(start), peak.RiseMiB(), legitimateSeconds);
  }
}

// While a large delta is being decoded, a legitimate ApplyChanges writes: the decode holds no
// lock of the database.
TEST_F(BoundsE2E, LegitimateChangesPassDuringALargeDelta) {
  Start(WriteConfig(DemoDatabase()));
  const std::string legitimate = DeltaBody("durante a bomba");
  const std::string large = StreamBody(testing::UnchangedRowsStream(400000));
  std::vector<std::future<HttpReply>> hostile;
  for (int i = 0; i < 2; ++i)
    hostile.push_back(std::async(std::launch::async, [&] { return Post(kApplyTarget, large); }));
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  const HttpReply reply = Post(kApplyTarget, legitimate);
  const double seconds = SecondsSince(start);
  EXPECT_TRUE(Succeeded(reply)) << reply.Status << " " << reply.Body;
  for (auto& call : hostile) EXPECT_TRUE(Succeeded(call.get()));
  std::printf("[ figures  ] legitimate ApplyChanges during two large deltas: %.3f s\n", seconds);
}

// Reads the reply to `request` a little at a time, pausing between reads, as a slow client
// does; true when a whole 200 reply arrived.
bool ReadSlowly(const Peer& peer, const HttpRequest& request) {
  TConnection connection(peer);
  connection.Send(Serialize(request, peer));
  std::string raw;
  char buffer[8192];
  for (;;) {
    const ssize_t got = recv(connection.Fd(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(got));
    std::this_thread::sleep_for(1ms);
  }
  try {
    return ParseReply(raw, false).Status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// Four readers of the whole NCM table (two of them slow) and two writers at once, on a file in
// rollback-journal mode: no call fails. CORVALIS_CONTENTION_SECONDS sets how long.
TEST_F(BoundsE2E, ReadersAndWritersOnARollbackJournalFileNeverFail) {
  const auto file = FFolder.Base() / "rollback.db";
  std::filesystem::copy_file(DemoDatabase(), file);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  const char* env = std::getenv("CORVALIS_CONTENTION_SECONDS");
  const auto duration = std::chrono::seconds(env ? std::atoi(env) : 3);
  Start(WriteConfig(file));
  const std::string bodies[] = {DeltaBody("primeiro"), DeltaBody("segundo")};
  HttpRequest read;
  read.Target = "/datasnap/rest/TCorvalisFiscal/NCM/todos";
  read.Headers.push_back(BasicAuthorization("admin", "s3cret"));
  std::atomic<int> reads{0}, writes{0}, failures{0};
  std::string firstFailure;
  std::mutex failureLock;
  const auto fail = [&](const std::string& what) {
    ++failures;
    std::lock_guard lock(failureLock);
    if (firstFailure.empty()) firstFailure = what.substr(0, 300);
  };
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, slow = i < 2] {
      while (std::chrono::steady_clock::now() < deadline) {
        if (slow) {
          if (ReadSlowly(FServer->Local(), read)) ++reads;
          else fail("slow read");
          continue;
        }
        const HttpReply reply = Fetch(FServer->Local(), read);
        if (reply.Status == 200 && reply.Body.starts_with("{\"result\":[[{")) ++reads;
        else fail(std::to_string(reply.Status) + " " + reply.Body);
      }
    });
  for (const auto& body : bodies)
    clients.emplace_back([&, body] {
      while (std::chrono::steady_clock::now() < deadline) {
        const HttpReply reply = Post(kApplyTarget, body);
        if (Succeeded(reply)) ++writes;
        else fail(std::to_string(reply.Status) + " " + reply.Body);
      }
    });
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures, 0) << firstFailure;
  EXPECT_GT(reads, 0);
  EXPECT_GT(writes, 0);
  std::printf("[ figures  ] rollback journal, %lld s: %d reads, %d writes, %d failed\n",
              static_cast<long long>(duration.count()), reads.load(), writes.load(), failures.load());
}

// A pool of one connection serves calls: the start-up module's connection is not the pool's.
TEST_F(BoundsE2E, PoolOfOneServesCalls) {
  Start(WriteConfig(DemoDatabase(), "Pooled = true\nPOOL_MaximumItems = 1\nPOOL_WaitTimeout = 5000"));
  for (int i = 0; i < 3; ++i) {
    const HttpReply reply = Read("/datasnap/rest/TCorvalisFiscal/NCM/todos");
    EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 300);
  }
  EXPECT_TRUE(Succeeded(Post(kApplyTarget, DeltaBody("um só"))));
}

}  // namespace
}  // namespace corvalis::e2e
