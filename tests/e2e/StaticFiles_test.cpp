// Static files from the program's folder: extensions and content types, folder rules,
// methods, missing files, HEAD, conditional GET, the UTF-8 mark, and requests that try to
// reach a file outside the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ServerTest.h"

namespace corvalis::e2e {
namespace {

using namespace std::string_literals;

// Requests files from a running server and compares status, headers and exact bytes with values
// written out in the tests. Before each start the fixture fills the program folder with one small
// file per rule and puts decoys with a known text outside it. Most tests walk a table of cases,
// each sent as a separate request, and the base fixture stops the server afterwards and expects a
// clean exit code. The tables depend on the exact bytes returned by Files(), so a change there has
// to be carried into the expected values.
const std::string kBom = "\xEF\xBB\xBF";
// The s suffix keeps the embedded NUL bytes: the string has 16 bytes, whereas building it from a
// plain literal would stop at the first NUL after 8.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
// Replies are searched for this text, so it must not occur in any file or page the server may
// rightly send.
const std::string kSecret = "secret beside the program folder";

// IMF-fixdate of a file's last-write time, worked out here independently of the server.
std::string HttpDateOf(const std::filesystem::path& file) {
  struct stat info {};
  // A file that cannot be read gives an empty string, which matches no date header.
  if (::stat(file.c_str(), &info) != 0) return {};
  std::tm utc{};
  gmtime_r(&info.st_mtime, &utc);
  // The names are spelled out because strftime would take them from the locale. Their order
  // follows tm_wday, where 0 is Sunday, and tm_mon, where 0 is January.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // tm_year counts from 1900. A time of 0 seconds gives "Thu, 01 Jan 1970 00:00:00 GMT"; fractions
  // of a second are dropped, as the header has no place for them.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

class StaticFilesTest : public ServerTest {
protected:
  // The files are written first and the base SetUp comes last, because it starts the server.
  void SetUp() override {
    for (const auto& [name, bytes] : Files()) WriteFile(Root() / name, bytes);
    // A folder with a served extension: asking for it must give 404, not a listing or a read
    // error.
    std::filesystem::create_directories(Root() / "folder.css");
    WriteFile(FFolder.Base() / "secret.css", kSecret);
    // A check that only compares the beginning of the path would take "programx" for something
    // inside "program"; this file catches that.
    WriteFile(FFolder.Base() / "programx" / "secret.css", kSecret);  // a sibling whose name extends the root's
    ServerTest::SetUp();
  }

  // Names and contents are paired with the rules under test: letter case of the extension, the
  // UTF-8 mark on text and on an image, the templates folder at the top and deeper down, and sizes
  // on both sides of the compression limit.
  static std::vector<std::pair<std::string, std::string>> Files() {
    return {{"site.css", "body { color: #222; }\n"},
            {"Upper.CSS", "h1 { }\n"},
            {"sub/nested.css", "p { }\n"},
            {"sub/templates/allowed.css", "only the top templates folder is kept back\n"},
            {"templates/hidden.css", "never served\n"},
            {"app.js", kBom + "var a = 'ç';\n"},
            {"plain.js", "var b = 2;\n"},
            {"page.htm", "<p>htm</p>"},
            {"page.html", kBom + "<p>html</p>"},
            {"pic.png", kPng},
            {"bom.png", kBom + kPng},  // not text: the bytes go out as they are
            {"photo.jpg", "\xFF\xD8jpg"},
            {"photo.jpeg", "\xFF\xD8jpeg"},
            {"photo.jpe", "\xFF\xD8jpe"},
            {"anim.gif", "GIF89a"},
            {"readme.txt", "not served\n"},
            {"big.css", kBom + std::string(3000, 'a')},  // compressible, above the size that is
            {"big.png", kPng + std::string(3000, 'p')}};
  }
};

// Rows for 302 and 404 leave the last two fields empty; for a 302 the redirect target is checked
// instead.
struct FileCase {
  std::string Method;
  std::string Target;
  int Status;
  std::string ContentType;  // checked for 200 and 304
  std::string Body;         // checked for 200
};

TEST_F(StaticFilesTest, ServingRules) {
  // A served extension without a file gives 404, while an unknown extension, another method or the
  // top templates folder gives 302. The templates rule comes before the search for the file:
  // /templates/nosuchfile.css redirects although it does not exist.
  const std::vector<FileCase> cases = {
      {"GET", "/site.css", 200, "text/css", "body { color: #222; }\n"},
      {"GET", "/Upper.CSS", 200, "text/css", "h1 { }\n"},
      {"GET", "/sub/nested.css", 200, "text/css", "p { }\n"},
      {"GET", "/sub/templates/allowed.css", 200, "text/css", "only the top templates folder is kept back\n"},
      {"GET", "/js/../site.css", 302, "", ""},  // a ".." segment is never mapped to a file
      {"GET", "/app.js", 200, "text/javascript; charset=utf-8", "var a = 'ç';\n"},
      {"GET", "/plain.js", 200, "text/javascript", "var b = 2;\n"},
      {"GET", "/page.htm", 200, "text/html", "<p>htm</p>"},
      {"GET", "/page.html", 200, "text/html; charset=utf-8", "<p>html</p>"},
      {"GET", "/pic.png", 200, "image/x-png", kPng},
      {"GET", "/bom.png", 200, "image/x-png", kBom + kPng},
      {"GET", "/photo.jpg", 200, "image/jpeg", "\xFF\xD8jpg"},
      {"GET", "/photo.jpeg", 200, "image/jpeg", "\xFF\xD8jpeg"},
      {"GET", "/photo.jpe", 200, "image/jpeg", "\xFF\xD8jpe"},
      {"GET", "/anim.gif", 200, "image/gif", "GIF89a"},
      {"GET", "/readme.txt", 302, "", ""},
      {"GET", "/picture.png", 404, "", ""},
      {"GET", "/nosuchfolder/x.css", 404, "", ""},
      {"GET", "/folder.css", 404, "", ""},
      {"GET", "/templates/reversestring.html", 302, "", ""},
      {"GET", "/Templates/ReverseString.html", 302, "", ""},
      {"GET", "/TEMPLATES/reversestring.html", 302, "", ""},
      {"GET", "/templates/hidden.css", 302, "", ""},
      {"GET", "/templates/nosuchfile.css", 302, "", ""},
      {"POST", "/site.css", 302, "", ""},
      {"PUT", "/site.css", 302, "", ""},
      {"DELETE", "/pic.png", 302, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.Target);
    HttpRequest request;
    request.Method = c.Method;
    request.Target = c.Target;
    // DELETE and GET go out without a body.
    if (c.Method == "POST" || c.Method == "PUT") request.Body = "x=1";
    const auto reply = Fetch(Server().Local(), request);
    EXPECT_EQ(reply.Status, c.Status);
    if (c.Status == 200) {
      EXPECT_EQ(reply.Header("Content-Type"), c.ContentType);
      EXPECT_EQ(reply.Body, c.Body);
      EXPECT_TRUE(reply.Header("Last-Modified").has_value());
    }
    if (c.Status == 302) {
      // Whatever the static rules turn away is sent to the start page.
      EXPECT_EQ(reply.Header("Location"), "/");
    }
  }
}

// HEAD announces the length GET would send (less the mark of a text file) and sends nothing.
TEST_F(StaticFilesTest, HeadGivesTheLengthWithoutBody) {
  // Lengths count bytes, not characters: "ç" takes two in UTF-8, so app.js announces 14 although
  // it has 17 on disk with its three-byte mark. bom.png keeps its mark and announces 3 + 16 = 19.
  const struct {
    std::string Target;
    std::size_t Length;
    std::string ContentType;
  } cases[] = {
      {"/site.css", std::string("body { color: #222; }\n").size(), "text/css"},
      {"/app.js", std::string("var a = 'ç';\n").size(), "text/javascript; charset=utf-8"},
      {"/bom.png", kBom.size() + kPng.size(), "image/x-png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    HttpRequest request;
    request.Method = "HEAD";
    request.Target = c.Target;
    const auto reply = Fetch(Server().Local(), request);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.Length));
    EXPECT_EQ(reply.Header("Content-Type"), c.ContentType);
    EXPECT_EQ(reply.Body, "");
    // A real GET confirms the number, so a wrong constant in the table cannot agree with a wrong
    // HEAD.
    EXPECT_EQ(Get(Server().Local(), c.Target).Body.size(), c.Length);
  }
}

// HEAD gives GET's headers, also when GET goes out gzipped; a file that goes out gzipped to
// one client says so to every client (Vary).
TEST_F(StaticFilesTest, HeadGivesGetsHeadersWithAndWithoutGzip) {
  // big.css varies in all three of its rows, even when it goes out plain, since a cache must know
  // that another client would get other bytes. site.css is too small to be compressed and big.png
  // is not a compressible type, so neither varies.
  const struct {
    std::string Target;
    std::string AcceptEncoding;
    bool Gzipped;
    bool Varies;
  } cases[] = {
      {"/big.css", "gzip", true, true},    {"/big.css", "", false, true},      {"/big.css", "gzip;q=0", false, true},
      {"/site.css", "gzip", false, false}, {"/big.png", "gzip", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target + " " + c.AcceptEncoding);
    std::optional<HttpReply> replies[2];
    for (const std::string method : {"GET", "HEAD"}) {
      HttpRequest request;
      request.Method = method;
      request.Target = c.Target;
      // An empty value means the header is left out altogether, which differs from refusing gzip
      // with q=0.
      if (!c.AcceptEncoding.empty()) request.Headers.emplace_back("Accept-Encoding", c.AcceptEncoding);
      // The comparison serves as the index: false puts GET at 0, true puts HEAD at 1.
      replies[method == "HEAD"] = Fetch(Server().Local(), request);
    }
    const auto& get = *replies[0];
    const auto& head = *replies[1];
    EXPECT_EQ(get.Status, 200);
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Body, "");
    // The body is counted as it was received, so a gzipped reply has to announce its compressed
    // length.
    EXPECT_EQ(get.Header("Content-Length"), std::to_string(get.Body.size()));
    // A header missing from both replies counts as equal, which covers Content-Encoding and Vary
    // in the plain rows.
    for (const char* name : {"Content-Length", "Content-Encoding", "Content-Type", "Vary", "Last-Modified"})
      EXPECT_EQ(head.Header(name), get.Header(name)) << name;
    EXPECT_EQ(get.Header("Content-Encoding").has_value(), c.Gzipped);
    EXPECT_EQ(get.Header("Vary") == "Accept-Encoding", c.Varies);
  }
}

TEST_F(StaticFilesTest, LastModifiedAndIfModifiedSince) {
  const auto file = Root() / "site.css";
  const auto lastWrite = HttpDateOf(file);
  EXPECT_EQ(Get(Server().Local(), "/site.css").Header("Last-Modified"), lastWrite);

  // Taken once, before any change, so each shift counts from the original time and not from the
  // previous shift.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  auto shifted = [&](long seconds) {
    // Move the file instead of the header date, so that the header form stays the server's own.
    const timespec times[2] = {{info.st_atime, 0}, {info.st_mtime + seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    return HttpDateOf(file);
  };
  // Only the file's exact date gives 304. A later date, here in 2100, still gets the whole file,
  // so the test is for equality and not for "not newer than"; an unreadable date is treated as if
  // none was sent.
  const struct {
    std::string Since;
    int Status;
  } cases[] = {
      {lastWrite, 304},
      {"Thu, 01 Jan 1998 00:00:00 GMT", 200},
      {"Fri, 01 Jan 2100 00:00:00 GMT", 200},
      {"not a date", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Since);
    HttpRequest request;
    request.Target = "/site.css";
    request.Headers = {{"If-Modified-Since", c.Since}};
    const auto reply = Fetch(Server().Local(), request);
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Header("Content-Type"), "text/css");
    if (c.Status == 304) {
      EXPECT_EQ(reply.Body, "");
    }
  }

  // The file changed after the caller's copy: the caller gets it again.
  const auto newer = shifted(60);
  // The same date that gave 304 above is now 60 seconds behind the file.
  HttpRequest request;
  request.Target = "/site.css";
  request.Headers = {{"If-Modified-Since", lastWrite}};
  const auto reply = Fetch(Server().Local(), request);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Header("Last-Modified"), newer);
}

// Decoded or raw, dot segments, encoded separators and NUL never lead to a file outside the
// program folder nor into the templates folder.
TEST_F(StaticFilesTest, EncodedTricksStayInsideTheRoot) {
  // The escapes stand for "." (%2e), "/" (%2f), "\" (%5c), "t" (%74) and NUL (%00).
  // "/sub/..%2ftemplates/reversestring.html" thus decodes to a path that climbs out of sub into
  // templates. A NUL could cut the name short in a C call, so that "/site.css%00.png" is judged as
  // an image but opens site.css.
  const struct {
    std::string Target;
    int Status;
  } cases[] = {
      {"/../secret.css", 302},
      {"/%2e%2e/secret.css", 302},
      {"/%2E%2E%2Fsecret.css", 302},
      {"/..%2fsecret.css", 302},
      {"/..%5csecret.css", 302},
      {"/%2e%2e%5c%2e%2e%5csecret.css", 302},
      {"/.%2e/secret.css", 302},
      {"/sub/..%2f..%2fsecret.css", 302},
      {"//..//secret.css", 302},
      {"/./../secret.css", 302},
      {"/../programx/secret.css", 302},
      {"/%2e%2e/programx/secret.css", 302},
      {"/%252e%252e/secret.css", 404},  // decoded once: a folder named "%2e%2e"
      {"/site.css%00", 302},
      {"/site.css%00.png", 302},
      {"/%00/../secret.css", 302},
      {"/%74emplates/reversestring.html", 302},
      {"//templates/reversestring.html", 302},
      {"/./templates/reversestring.html", 302},
      {"/templates%2freversestring.html", 302},
      {"/templates%5creversestring.html", 302},
      {"/sub/..%2ftemplates/reversestring.html", 302},
      {"/templates/./reversestring.html", 302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const auto reply = Get(Server().Local(), c.Target);
    EXPECT_EQ(reply.Status, c.Status);
    // The status alone would not show a leak, so the body is searched for the decoy's text as
    // well.
    EXPECT_EQ(reply.Body.find(kSecret), std::string::npos);
    // "<#" opens a tag in the page templates; finding it means a template went out as a plain
    // file, with its tags unfilled.
    EXPECT_EQ(reply.Body.find("<#"), std::string::npos) << "template text was served";
  }
}

}  // namespace
}  // namespace corvalis::e2e
