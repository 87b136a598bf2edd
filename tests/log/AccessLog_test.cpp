/*
 * Formats request records with a fixed time and duration, and compares the access line, or the
 * part of it under test, with the expected text. The cases cover the formats, the user's name, the
 * redaction of secrets in targets and referers, and replies that have no request. The last tests
 * use a real file to follow lines through writing, flushing, reopening and destruction.
 */
#include "platform/log/AccessLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/Base64.h"

namespace corvalis::log {
namespace {

// 2026-12-15 18:05:55 UTC
constexpr std::chrono::system_clock::time_point kWhen{std::chrono::seconds(1797357955)};

// The address set here is the same one that Line puts in the record, and each expected line starts
// with it.
http::TWebRequest Request(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::TWebRequest request;
  request.Method = "GET";
  request.Target = std::move(target);
  request.Headers = std::move(headers);
  request.RemoteAddr = "10.0.0.1";
  return request;
}

// The record keeps only a pointer to the request, which may be null for a reply sent before a
// request could be read. Time and duration are fixed so that whole lines can be compared.
std::string Line(const http::TWebRequest* request, int status = 200, std::uint64_t bytes = 5,
                 TAccessFormat format = TAccessFormat::Combined) {
  http::TRequestRecord record{request, "10.0.0.1", status, bytes, kWhen, std::chrono::microseconds(1234)};
  return FormatAccessLine(record, format);
}

class AccessLogTest : public ::testing::Test {
protected:
  // The expected lines carry the offset +0000, so the zone must not depend on the machine. tzset
  // makes the C library take up the changed variable.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Each format, with the request's own protocol version; combined is nginx's exactly (a parser
// anchored at the end of the line takes it).
TEST_F(AccessLogTest, EachFormatWithTheRequestsProtocolVersion) {
  const std::string text = "admin:s3cret";
  const auto basic = "Basic " + text::EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  auto request =
      Request("/datasnap/rest/TCorvalisWS/ReverseString/abc?sid=S1", {{"Authorization", basic},
                                                                      {"Referer", "http://x/\"q\""},
                                                                      {"User-Agent", "ua\x01\xC3\xA9"},
                                                                      {"Pragma", "dssession=SECRET-SESSION"}});
  const std::string combined =
      "10.0.0.1 - admin [15/Dec/2026:18:05:55 +0000] \"GET /datasnap/rest/TCorvalisWS/ReverseString/abc?[redacted] "
      "HTTP/1.1\" 200 5 \"http://x/\\\"q\\\"\" \"ua\\x01\\xc3\\xa9\"";
  // Version 11 is written as HTTP/1.1 and 10 as HTTP/1.0. The JSON line escapes twice: a quote
  // first becomes \" as in the combined line, then both characters are escaped again for JSON, so
  // a JSON reader gets back the text of the combined line.
  const struct {
    TAccessFormat Format;
    std::uint8_t Version;
    std::string Expected;
  } cases[] = {
      {TAccessFormat::Combined, 11, combined},
      {TAccessFormat::Combined, 10, std::string(combined).replace(combined.find("HTTP/1.1"), 8, "HTTP/1.0")},
      {TAccessFormat::CombinedDuration, 11, combined + " 1234"},
      {TAccessFormat::Json, 10,
       R"({"time":"2026-12-15T18:05:55+00:00","remote_addr":"10.0.0.1","remote_user":"admin","method":"GET",)"
       R"("uri":"\/datasnap\/rest\/TCorvalisWS\/ReverseString\/abc?[redacted]","protocol":"HTTP\/1.0",)"
       R"("status":200,"body_bytes_sent":5,"referer":"http:\/\/x\/\\\"q\\\"","user_agent":"ua\\x01\\xc3\\xa9",)"
       R"("duration_us":1234})"},
  };
  for (const auto& c : cases) {
    request.Version = c.Version;
    const auto line = Line(&request, 200, 5, c.Format);
    EXPECT_EQ(line, c.Expected) << AccessFormatName(c.Format);
    // Checked in each format apart from the whole-line comparison, so a leak is reported as such.
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
    EXPECT_EQ(line.find("SECRET-SESSION"), std::string::npos);
    EXPECT_EQ(ParseAccessFormat(AccessFormatName(c.Format)), c.Format);
  }
  // Format names are matched with their case.
  EXPECT_EQ(ParseAccessFormat("Combined"), std::nullopt);
}

// The user is named whichever blanks the authentication accepts around the credentials.
TEST_F(AccessLogTest, BasicUserAfterBlankOrTab) {
  const std::string text = "admin:s3cret";
  const auto encoded = text::EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Even no blank at all after "Basic" gives the name. Another scheme, missing credentials or text
  // that is not Base64 gives "-".
  const struct {
    std::string Authorization;
    const char* User;
  } cases[] = {
      {"Basic " + encoded, "admin"},
      {"Basic\t" + encoded, "admin"},
      {"Basic \t " + encoded + "\t", "admin"},
      {"Basic" + encoded, "admin"},
      {"Bearer " + encoded, "-"},
      {"Basic", "-"},
      {"Basic %%%", "-"},
  };
  for (const auto& c : cases) {
    const auto request = Request("/p", {{"Authorization", c.Authorization}});
    // The blank and bracket after the name make the match cover the whole name, not just its
    // beginning.
    EXPECT_NE(Line(&request).find(std::string("10.0.0.1 - ") + c.User + " ["), std::string::npos) << c.Authorization;
  }
}

TEST_F(AccessLogTest, QueriesThatCarrySessionsOrCredentialsAreNotWritten) {
  // One secret parameter redacts the whole query, so the harmless a=1 goes with it. Names are
  // compared without case and after percent decoding: %73 is "s", so %73id counts as sid. A name
  // without a value counts too, but sidx does not, since the whole name must match.
  const struct {
    const char* Target;
    const char* Written;
  } cases[] = {
      {"/p?a=1&b=two", "/p?a=1&b=two"},  {"/p?sid=ABC", "/p?[redacted]"},    {"/p?a=1&SID=ABC", "/p?[redacted]"},
      {"/p?%73id=ABC", "/p?[redacted]"}, {"/p?password=x", "/p?[redacted]"}, {"/p?dssession=x&y", "/p?[redacted]"},
      {"/p?token", "/p?[redacted]"},     {"/p?sidx=1", "/p?sidx=1"},         {"/p?", "/p?"},
      {"/a b\"c", "/a b\\\"c"},
  };
  for (const auto& c : cases) {
    const auto request = Request(c.Target);
    const auto line = Line(&request);
    EXPECT_NE(line.find(std::string("\"GET ") + c.Written + " HTTP/1.1\""), std::string::npos) << c.Target << "\n"
                                                                                               << line;
  }
}

TEST_F(AccessLogTest, RefererLosesUserInformationAndSecretQueries) {
  // User information ends at the last @ before the path, so a@b@x:8080 leaves x:8080. The relative
  // address has no host part, and the @ in its query stays.
  const struct {
    const char* Referer;
    const char* Written;
  } cases[] = {
      {"http://x/page?a=1", "http://x/page?a=1"}, {"http://x/page?sid=S", "http://x/page?[redacted]"},
      {"http://user:pw@x/page", "http://x/page"}, {"https://a@b@x:8080/p?token=t", "https://x:8080/p?[redacted]"},
      {"/relative?x=@", "/relative?x=@"},
  };
  for (const auto& c : cases) {
    const auto request = Request("/", {{"Referer", c.Referer}});
    const auto line = Line(&request);
    // The request has no User-Agent header, so the "-" that follows closes the match right after
    // the referer.
    EXPECT_NE(line.find(std::string(" \"") + c.Written + "\" \"-\""), std::string::npos) << c.Referer << "\n" << line;
  }
}

TEST_F(AccessLogTest, RepliesWithoutARequestAndWithoutABody) {
  // A body of zero bytes is "-" in the combined line but the number 0 in JSON, where missing texts
  // are empty strings instead of "-".
  EXPECT_EQ(Line(nullptr, 431, 0), "10.0.0.1 - - [15/Dec/2026:18:05:55 +0000] \"-\" 431 - \"-\" \"-\"");
  EXPECT_EQ(Line(nullptr, 400, 0, TAccessFormat::Json),
            R"({"time":"2026-12-15T18:05:55+00:00","remote_addr":"10.0.0.1","remote_user":"","method":"","uri":"",)"
            R"("protocol":"","status":400,"body_bytes_sent":0,"referer":"","user_agent":"","duration_us":1234})");
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(AccessLogTest, WritesToItsFileAndOpensItAgainWhenAsked) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("access-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "access.log";
  {
    TAccessLog log(file.string());
    log.Write("one");
    log.Write("two");
    log.Flush();
    // An open file keeps its identity when renamed, so "three" still lands in access.log.1
    // although it is written after the rename.
    std::filesystem::rename(file, folder / "access.log.1");  // as logrotate does
    log.Write("three");
    // Puts "three" into the renamed file before Reopen turns to a new one under the old name.
    log.Flush();
    log.Reopen();
    log.Write("four");
  }  // destruction writes what waits
  EXPECT_EQ(ReadAll(folder / "access.log.1"), "one\ntwo\nthree\n");
  EXPECT_EQ(ReadAll(file), "four\n");
  // The file that Reopen created grants nothing to users outside its owner and group.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  std::filesystem::remove_all(folder);
}

TEST_F(AccessLogTest, AFileThatCannotBeOpenedStopsStartUp) {
  // The folder is missing, so the constructor itself throws, before a line could be lost.
  EXPECT_THROW(TAccessLog("/nonexistent-folder/access.log"), EAccessLogError);
}

}  // namespace
}  // namespace corvalis::log
