#include "host/DemoInit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sqlite3.h>

#include "host/DemoData.h"
#include "host/DemoSql.h"
#include "platform/http/SelfSignedCertificate.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/rpc/RandomBytes.h"
#include "platform/text/Base64.h"

namespace corvalis::host {
namespace {

struct TDemoAccount {
  const char* User;
  const char* Role;
};
constexpr TDemoAccount kDemoAccounts[] = {
    {"admin", "admin"}, {"desenv", "desenv"}, {"CorvalisDesktopApplication", "application"}};

std::string NewPassword() {
  const auto bytes = rpc::RandomBytes(18);
  std::string text = text::EncodeBase64(bytes.data(), bytes.size());  // 24 characters, no padding
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;       // easy to type into a URL or shell
  return text;
}

// Creates `file` with its final mode (the umask may only narrow it), never through a link and
// never over anything already there.
int CreateNew(const std::filesystem::path& file, mode_t mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error(file.string() + ": cannot create (" + std::strerror(errno) + ")");
  return fd;
}

void WriteNew(const std::filesystem::path& file, mode_t mode, const std::string& text) {
  const int fd = CreateNew(file, mode);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::close(fd);
      std::filesystem::remove(file);
      throw std::runtime_error(file.string() + ": cannot write");
    }
    done += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) {
    std::filesystem::remove(file);
    throw std::runtime_error(file.string() + ": cannot write");
  }
}

void CreateDatabase(const std::filesystem::path& file) {
  // The service's own data: readable by its group at most. SQLite fills the empty file and
  // gives its journal files the same mode.
  ::close(CreateNew(file, 0640));
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    std::filesystem::remove(file);
    throw std::runtime_error(file.string() + ": " + message);
  }
  char* error = nullptr;
  // Pages of 16 KiB: the reference tables are read whole, a quarter as many reads as with
  // SQLite's 4 KiB (set before the first table; WAL keeps it from changing later).
  // Write-ahead log: readers never wait for a writer, writers only for each other.
  const std::string script = std::string("PRAGMA page_size = 16384;\nPRAGMA journal_mode = WAL;\nBEGIN;\n") +
                             kSqliteSchema + kSqliteDemoSample + "\nCOMMIT;";
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    sqlite3_close(db);
    std::filesystem::remove(file);
    throw std::runtime_error(file.string() + ": " + message);
  }
  sqlite3_close(db);
  try {
    db::TDatabaseConnection connection({{"DriverID", "SQLite"}, {"Database", file.string()}});
    WriteDemoData(connection);
  } catch (...) {
    std::filesystem::remove(file);
    throw;
  }
}

}  // namespace

std::vector<TDemoAccountPassword> InitDemo(const std::filesystem::path& folder, int httpsPort) {
  std::filesystem::create_directories(folder);
  const auto config = folder / "corvalis-ws.toml";
  const auto database = folder / "corvalis.db";
  const auto certificate = folder / "https-certificate.pem";
  const auto key = folder / "https-key.pem";
  // A dangling link counts as there: nothing is written through one.
  for (const auto& file : {config, database, certificate, key})
    if (std::filesystem::exists(std::filesystem::symlink_status(file)))
      throw std::runtime_error(file.string() + " already exists; not overwritten");

  CreateDatabase(database);
  http::WriteSelfSignedCertificate(certificate, key);

  std::vector<TDemoAccountPassword> passwords;
  std::string text =
      "# CorvalisWS demo configuration, written by --init-demo.\n"
      "[Database]\n"
      "DriverID  = \"SQLite\"\n"
      "Database  = \"corvalis.db\"\n"
      "User_Name = \"corvalis_ws\"\n"
      "Password  = \"\"\n"
      "\n"
      "# Every key of [Limits] is optional; see the README for all of them and their defaults.\n"
      "[Limits]\n"
      "ListenBacklog = 511           # a burst of new connections waits in the kernel, not refused\n"
      "\n"
      "# HTTPS beside HTTP, with a self-signed certificate for localhost: replace both files\n"
      "# with your own for a service that others reach.\n"
      "[HTTPS]\n"
      "Port        = " +
      std::to_string(httpsPort) +
      "\n"
      "Certificate = \"https-certificate.pem\"\n"
      "PrivateKey  = \"https-key.pem\"\n";
  for (const auto& account : kDemoAccounts) {
    passwords.push_back({account.User, NewPassword()});
    text += std::string("\n[[RemoteAccounts]]\nUser     = \"") + account.User + "\"\nRole     = \"" + account.Role +
            "\"\nPassword = \"" + rpc::HashPassword(passwords.back().Password) + "\"\n";
  }
  // Password hashes: the owner's alone from the moment the file exists.
  WriteNew(config, 0600, text);
  return passwords;
}

}  // namespace corvalis::host
