/*
 * Runs CheckConfiguration on small TOML files written to a temporary folder and compares the
 * problems and warnings it returns. The fixture supplies a database file and a matching
 * certificate and key, so a test breaks just the part it is about. Problems are matched by their
 * start, which holds the file, the line and the key, so the line numbers depend on how each test
 * puts its text together. Warnings come back through a separate list and must leave the problem
 * list empty. The OpenSSL helpers make keys of several kinds and certificates with a chosen end
 * date.
 */
#include "host/ConfigCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/http/SelfSignedCertificate.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// EVP_PKEY_Q_keygen takes its extra arguments by kind: RSA wants a bit count, EC a curve name,
// ED25519 nothing. The count must be a size_t, since a plain int passed through variable arguments
// would be read with the wrong type. The result is null when generation fails.
TKey NewKey(const char* kind) {
  if (std::string(kind) == "RSA") return {EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}), &EVP_PKEY_free};
  if (std::string(kind) == "EC") return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free};
  return {EVP_PKEY_Q_keygen(nullptr, nullptr, kind), &EVP_PKEY_free};
}

// The null cipher writes the key unencrypted, so reading it back needs no passphrase. The caller
// keeps ownership of the key.
void WriteKey(const std::filesystem::path& file, EVP_PKEY* key) {
  BIO* out = BIO_new_file(file.c_str(), "w");
  ASSERT_TRUE(out && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  BIO_free(out);
}

// A self-signed certificate for `key` whose validity ends `days` from now (negative: past).
void WriteCertificate(const std::filesystem::path& file, EVP_PKEY* key, long days) {
  // The version field counts from zero, so 2 means X.509 v3.
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // The validity period is 400 days long whatever the end: with days = -10 it runs from 410 to 10
  // days ago, with days = 100 from 300 days ago to 100 days ahead. The start therefore stays
  // before the end, and lies in the past for any value below 400.
  X509_gmtime_adj(X509_getm_notBefore(certificate), (days - 400) * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(certificate), days * 86400L);
  // The name still belongs to the certificate and must not be freed. Using it as issuer too is
  // what makes the certificate self-signed.
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's size, hence the test for more than 0 and not for 1.
  ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
  BIO* out = BIO_new_file(file.c_str(), "w");
  ASSERT_TRUE(out && PEM_write_bio_X509(out, certificate) == 1);
  BIO_free(out);
  X509_free(certificate);
}

// A configuration that passes: SQLite file, one account, HTTPS with a matching pair.
class ConfigCheck : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty file is enough, as SQLite opens one of zero length as an empty database.
    FFolder.Write("corvalis.db", "");
    http::WriteSelfSignedCertificate(FFolder.Path() / "cert.pem", FFolder.Path() / "key.pem");
  }
  std::vector<std::string> Check(const std::string& database, const std::string& rest) {
    return CheckConfiguration(FFolder.Write("c.toml", "[Database]\n" + database + "\n" + rest));
  }
  static constexpr const char* kDatabase = "Database = \"corvalis.db\"";
  static constexpr const char* kHttps = "[HTTPS]\nPort = 8443\nCertificate = \"cert.pem\"\nPrivateKey = \"key.pem\"\n";
  corvalis::testing::TempFolder FFolder;
};

TEST_F(ConfigCheck, AGoodConfigurationHasNoProblem) {
  EXPECT_EQ(Check(kDatabase, std::string("[[RemoteAccounts]]\nUser = \"a\"\nRole = \"admin\"\n") + kHttps),
            std::vector<std::string>{});
}

TEST_F(ConfigCheck, EachBrokenFileIsOneLineWithItsKeyAndFile) {
  FFolder.Write("dir.pem/x", "");  // a key that cannot be read as a file
  struct Case {
    const char* Name;
    std::string Database;
    std::string Rest;
    std::string Expected;  // after "<folder>/c.toml"
  } cases[] = {
      {"bad TOML", kDatabase, "[Limits\n", ":3:"},
      {"unknown key", kDatabase, "[Limits]\nMaxConection = 5\n", ":4: Limits.MaxConection: unknown key"},
      {"out of range", kDatabase, "[Limits]\nMaxConnections = 0\n",
       ":4: Limits.MaxConnections: 0 is out of range 1 to 1000000"},
      {"missing certificate", kDatabase, "[HTTPS]\nPort = 8443\nCertificate = \"none.pem\"\nPrivateKey = \"key.pem\"\n",
       ":5: HTTPS.Certificate: " + (FFolder.Path() / "none.pem").string() + ": cannot read the certificate"},
      {"unreadable key", kDatabase, "[HTTPS]\nPort = 8443\nCertificate = \"cert.pem\"\nPrivateKey = \"dir.pem\"\n",
       ":6: HTTPS.PrivateKey: " + (FFolder.Path() / "dir.pem").string() + ": "},
      {"unreachable database", "DriverID = \"PG\"\nServer = \"127.0.0.1\"\nPort = 1\nDatabase = \"x\"", "",
       ":1: Database: cannot open the database: "},
      {"missing database file", "Database = \"gone.db\"", "", ":1: Database: cannot open the database: "},
      {"role on two lines", kDatabase, "[[RemoteAccounts]]\nUser = \"a\"\nRole = \"x\\nadmin\"\n",
       ":5: RemoteAccounts[0].Role: a role is one line of printable text"},
  };
  const std::string file = (FFolder.Path() / "c.toml").string();
  for (const auto& c : cases) {
    const auto problems = Check(c.Database, c.Rest);
    ASSERT_EQ(problems.size(), 1u) << c.Name << ": " << ::testing::PrintToString(problems);
    EXPECT_TRUE(problems[0].starts_with(file + c.Expected)) << c.Name << ": " << problems[0];
    // A problem must stay on one line even when it carries text from the TOML parser or the
    // database driver.
    EXPECT_EQ(problems[0].find('\n'), std::string::npos) << c.Name;
  }
}

// The database file is missing here too, yet no line about it is expected: with these other
// problems present, the failure to open it is not reported.
TEST_F(ConfigCheck, EveryProblemIsReportedInTheOrderOfTheFile) {
  const auto problems = Check("Database = \"gone.db\"\nColour = 1",
                              "[[RemoteAccounts]]\nUser = \"a\"\nRole = \"\\t\"\n[Limits]\nListenBacklog = 0\n"
                              "MaxConnections = \"many\"\nHeaderTimeoutSeconds = 4000\n"
                              "[Log]\nAccess = \"/nonexistent-folder/access.log\"\n[Spelling]\n[HTTPS]\nPort = 8443\n");
  const std::string file = (FFolder.Path() / "c.toml").string();
  const std::vector<std::string> starts = {file + ":3: Database.Colour: unknown key",
                                           file + ":6: RemoteAccounts[0].Role: ",
                                           file + ":8: Limits.ListenBacklog: 0 is out of range 1 to 65535",
                                           file + ":9: Limits.MaxConnections: expected an integer from 1 to 1000000",
                                           file + ":10: Limits.HeaderTimeoutSeconds: 4000 is out of range 1 to 3600",
                                           file + ":12: Log.Access: cannot write /nonexistent-folder",
                                           file + ":13: Spelling: unknown key",
                                           file + ":14: HTTPS.Certificate: missing",
                                           file + ":14: HTTPS.PrivateKey: missing"};
  ASSERT_EQ(problems.size(), starts.size()) << ::testing::PrintToString(problems);
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_TRUE(problems[i].starts_with(starts[i])) << problems[i];
}

TEST_F(ConfigCheck, TheFileItselfIsNamedAsWhatItIs) {
  std::filesystem::create_directory(FFolder.Path() / "folder.toml");
  const auto unreadable = FFolder.Write("unreadable.toml", "[Database]\n");
  // Without any permission bits the open fails with "Permission denied", the system text expected
  // in the table below.
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  struct Case {
    std::string File;
    std::string Problem;
  } cases[] = {
      {"folder.toml", "is a directory, not a configuration file"},
      {FFolder.Write("empty.toml", "").filename(), "the configuration file is empty"},
      {"gone.toml", "configuration file not found"},
      {"unreadable.toml", "cannot read the configuration file (Permission denied)"},
  };
  for (const auto& c : cases) {
    if (c.File == "unreadable.toml" && ::geteuid() == 0) continue;  // root reads every file
    const auto file = FFolder.Path() / c.File;
    // A problem with the file as a whole has "(file)" in place of a line and key, and it is the
    // sole entry.
    EXPECT_EQ(CheckConfiguration(file), std::vector<std::string>{file.string() + ": (file): " + c.Problem});
  }
}

TEST_F(ConfigCheck, AKeyOfAnyKindThatIsNotTheCertificatesIsToldSo) {
  // The certificate's key has one kind, so at least two of these three differ from it. The same
  // message is thus required when the key types differ, not just the key values.
  for (const char* kind : {"RSA", "EC", "ED25519"}) {
    const auto key = NewKey(kind);
    ASSERT_TRUE(key) << kind;
    WriteKey(FFolder.Path() / "other.pem", key.get());
    const auto problems =
        Check(kDatabase, "[HTTPS]\nPort = 8443\nCertificate = \"cert.pem\"\nPrivateKey = \"other.pem\"\n");
    ASSERT_EQ(problems.size(), 1u) << kind;
    EXPECT_NE(problems[0].find(": HTTPS.PrivateKey: "), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("the private key does not match the certificate"), std::string::npos)
        << kind << ": " << problems[0];
  }
}

TEST_F(ConfigCheck, WarningsLeaveTheCheckPassing) {
  const auto key = NewKey("EC");
  WriteKey(FFolder.Path() / "own.pem", key.get());
  struct Case {
    const char* Name;
    long CertificateDays;
    bool OthersReadTheFiles;
    std::string Accounts;
    std::vector<std::string> Warnings;  // after "<file>"
  } cases[] = {
      {"none", 100, false, "[[RemoteAccounts]]\nUser = \"a\"\n", {}},
      {"expired",
       -10,
       false,
       "[[RemoteAccounts]]\nUser = \"a\"\n",
       {":4: HTTPS.Certificate: warning: the certificate expired on "}},
      {"expiring",
       10,
       false,
       "[[RemoteAccounts]]\nUser = \"a\"\n",
       {":4: HTTPS.Certificate: warning: the certificate expires on "}},
      {"open to others",
       100,
       true,
       "[[RemoteAccounts]]\nUser = \"a\"\n",
       {":5: HTTPS.PrivateKey: warning: others may read the private key ",
        ": (file): warning: others may read this file"}},
      {"no accounts", 100, false, "", {": RemoteAccounts: warning: no accounts"}},
  };
  const std::string file = (FFolder.Path() / "c.toml").string();
  for (const auto& c : cases) {
    // Only the certificate is made anew for each case. It is signed with the same key, so the pair
    // keeps matching and no problem arises from it.
    WriteCertificate(FFolder.Path() / "own-cert.pem", key.get(), c.CertificateDays);
    FFolder.Write("c.toml",
                  "[Database]\nDatabase = \"corvalis.db\"\n[HTTPS]\nCertificate = \"own-cert.pem\"\n"
                  "PrivateKey = \"own.pem\"\nPort = 8443\n" +
                      c.Accounts);
    // The modes are set explicitly because those of newly made files depend on the umask, which
    // could add warnings to the other rows. 0640 lets the group read and must still give no
    // warning; 0644 adds the read bit for others.
    const auto mode = c.OthersReadTheFiles ? 0644 : 0640;
    ::chmod(file.c_str(), mode);
    ::chmod((FFolder.Path() / "own.pem").c_str(), mode);
    std::vector<std::string> warnings;
    EXPECT_EQ(CheckConfiguration(file, nullptr, true, &warnings), std::vector<std::string>{}) << c.Name;
    ASSERT_EQ(warnings.size(), c.Warnings.size()) << c.Name << ": " << ::testing::PrintToString(warnings);
    for (std::size_t i = 0; i < warnings.size(); ++i)
      EXPECT_TRUE(warnings[i].starts_with(file + c.Warnings[i])) << c.Name << ": " << warnings[i];
  }
}

TEST_F(ConfigCheck, WithoutTheDatabaseAnUnreachableOneIsNoProblem) {
  const std::string database = "DriverID = \"PG\"\nServer = \"127.0.0.1\"\nPort = 1\nDatabase = \"x\"";
  const auto file = FFolder.Write("c.toml", "[Database]\n" + database + "\n");
  // The third argument decides whether the database is opened: the same file gives no problem with
  // false and one with true.
  EXPECT_EQ(CheckConfiguration(file, nullptr, false), std::vector<std::string>{});
  EXPECT_EQ(CheckConfiguration(file, nullptr, true).size(), 1u);
}

TEST_F(ConfigCheck, ARoleOfAnotherNameLoadsWithAWarning) {
  TConfiguration read;
  std::vector<std::string> warnings;
  const auto problems =
      CheckConfiguration(FFolder.Write("c.toml", std::string("[Database]\n") + kDatabase +
                                                     "\n[[RemoteAccounts]]\nUser = \"a\"\nRole = \"auditor\"\n"
                                                     "[[RemoteAccounts]]\nUser = \"b\"\nRole = \"Admin\"\n"),
                         &read, true, &warnings);
  EXPECT_EQ(problems, std::vector<std::string>{});
  ASSERT_EQ(read.Accounts.size(), 2u);
  EXPECT_EQ(read.Accounts[0].Role, "auditor");
  // Whether others may read the file depends on the mode it was created with, so those warnings
  // are dropped before counting.
  std::erase_if(warnings, [](const std::string& w) { return w.find("others may read") != std::string::npos; });
  // Just the "auditor" account is warned about, so "Admin" with a capital passes without a
  // warning. Both accounts are still loaded.
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with((FFolder.Path() / "c.toml").string()) &&
              warnings[0].find(": RemoteAccounts[0].Role: warning: role \"auditor\"") != std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("loads anyway"), std::string::npos) << warnings[0];
}

TEST_F(ConfigCheck, NoSecretInTheMessages) {
  const auto problems = Check("DriverID = \"PG\"\nServer = \"127.0.0.1\"\nPort = 1\nPassword = \"s3cr3t-pw\"", "");
  // Requiring one problem makes sure the search for the password runs on a real message.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].find("s3cr3t-pw"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace corvalis::host
