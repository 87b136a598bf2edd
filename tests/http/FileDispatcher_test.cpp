/*
 * Checks how a request path becomes a file's reply, against real files in a temporary folder. A
 * request ends in one of three ways: DispatchRequest returns false and leaves the response alone,
 * returns true with 404, or returns true with the file or a 304. The fixture writes the files
 * first; tests then add links, times or a hook before they dispatch. The hook, where set, runs
 * between accepting the path and reading the file, so it can create the file or end the request by
 * throwing.
 */
#include "platform/http/FileDispatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "support/TempFolder.h"
#include "platform/http/HttpDate.h"

namespace corvalis::http {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// The UTF-8 byte order mark, three bytes long.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The path goes in as PathInfo unchanged, so a test that wants percent signs decoded must do it
// first. An empty date sends no If-Modified-Since header.
TWebRequest MakeRequest(std::string method, std::string pathInfo, std::string ifModifiedSince = {}) {
  TWebRequest request;
  request.Method = std::move(method);
  request.PathInfo = std::move(pathInfo);
  if (!ifModifiedSince.empty()) request.Headers.emplace_back("If-Modified-Since", std::move(ifModifiedSince));
  return request;
}

// The root is a subfolder, so that files beside it show whether a request can climb out.
class FileDispatcherTest : public ::testing::Test {
protected:
  FileDispatcherTest() {
    // Lies beside the root, with an extension that would be served, so a refusal of it comes from
    // its place and not from its type.
    FFolder.Write("secret.css", "outside the root");
    // Each file holds its own name, so a body tells which file was read. The set includes a .txt
    // and files under the top "templates" folder, which must not be served.
    for (const char* name : {"style.css", "upper.CSS", "js/app.js", "img/pic.png", "index.htm", "page.html",
                             "photo.jpg", "photo.jpeg", "photo.jpe", "anim.gif", "readme.txt",
                             "templates/reversestring.html", "templates/sub/x.css", "css/templates/ok.css"})
      FFolder.Write("root/"s + name, "content of "s + name);
  }

  std::filesystem::path Root() const { return FFolder.Path() / "root"; }

  corvalis::testing::TempFolder FFolder;
};

TEST_F(FileDispatcherTest, ServesListedExtensionsWithTheirContentTypes) {
  const struct {
    const char* Path;
    // The file expected to be read, which differs from Path where the path is first normalised:
    // "//js/./app.js" ends at "js/app.js".
    const char* File;
    const char* ContentType;
  } cases[] = {
      {"/style.css", "style.css", "text/css"},
      {"/upper.CSS", "upper.CSS", "text/css"},
      {"/js/app.js", "js/app.js", "text/javascript"},
      {"/img/pic.png", "img/pic.png", "image/x-png"},
      {"/index.htm", "index.htm", "text/html"},
      {"/page.html", "page.html", "text/html"},
      {"/photo.jpg", "photo.jpg", "image/jpeg"},
      {"/photo.jpeg", "photo.jpeg", "image/jpeg"},
      {"/photo.jpe", "photo.jpe", "image/jpeg"},
      {"/anim.gif", "anim.gif", "image/gif"},
      {"style.css", "style.css", "text/css"},                         // "/" put in front
      {"//js/./app.js", "js/app.js", "text/javascript"},              // empty and "." segments
      {"/js\\app.js", "js/app.js", "text/javascript"},                // "\" separates folders
      {"/css/templates/ok.css", "css/templates/ok.css", "text/css"},  // only the top "templates" is refused
  };
  const TWebFileDispatcher dispatcher(Root());
  for (const auto& c : cases) {
    TWebResponse response;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("GET", c.Path), response)) << c.Path;
    EXPECT_EQ(response.StatusCode, 200) << c.Path;
    EXPECT_EQ(response.ContentType, c.ContentType) << c.Path;
    EXPECT_EQ(response.Body, "content of "s + c.File) << c.Path;
    // ContentLengthOnly is for replies to HEAD; a GET carries its body instead.
    EXPECT_FALSE(response.ContentLengthOnly.has_value()) << c.Path;
  }
}

TEST_F(FileDispatcherTest, RequestsThatAreNotForAFileAreLeftToTheCaller) {
  const struct {
    std::string Method;
    // A std::string and not a const char*, because two of the paths hold a zero byte, which would
    // cut a C string short: "/style.css%00.png" would become the valid "/style.css".
    std::string Path;
  } cases[] = {
      {"POST", "/style.css"},
      {"PUT", "/style.css"},
      {"OPTIONS", "/style.css"},
      {"GET", "/"},
      {"GET", ""},
      {"GET", "/readme.txt"},
      {"GET", "/noextension"},
      {"GET", "/style."},
      {"GET", "/style.css/"},
      {"GET", "/templates/reversestring.html"},
      {"GET", "/TEMPLATES/ReverseString.html"},
      {"HEAD", "/Templates/sub/x.css"},
      {"GET", "\\templates\\reversestring.html"},
      {"GET", "//templates/reversestring.html"},
      {"GET", "/./templates/reversestring.html"},
      {"GET", "/js/../templates/reversestring.html"},
      {"GET", "/../secret.css"},
      {"GET", "/js/../../secret.css"},
      {"GET", "/..\\secret.css"},
      {"GET", PercentDecode("/%2e%2e/secret.css")},
      {"GET", PercentDecode("/js%2f..%2f..%2fsecret.css")},
      {"GET", PercentDecode("/%5c..%5csecret.css")},
      {"GET", PercentDecode("/%2ftemplates%2freversestring.html")},
      {"GET", PercentDecode("/style.css%00.png")},
      {"GET", "/st\0yle.css"s},
      {"GET", "/.git/secret.js"},  // dot-folders and dot-files, at any depth
      {"HEAD", "/js/.hidden/app.js"},
      {"GET", "/.style.css"},
      {"GET", "/js/.app.js"},
      {"GET", "/.css"},
      {"GET", "\\.git\\secret.js"},
      {"GET", PercentDecode("/%2egit/secret.js")},
  };
  TWebFileDispatcher dispatcher(Root());
  int hookCalls = 0;
  // Counts calls, to show that a path is turned down before the hook could act on it, for instance
  // by generating a file.
  dispatcher.OnBeforeDispatch = [&](const auto&, const auto&, auto&) { ++hookCalls; };
  for (const auto& c : cases) {
    TWebResponse response;
    EXPECT_FALSE(dispatcher.DispatchRequest(MakeRequest(c.Method, c.Path), response)) << c.Method << " " << c.Path;
    // 200 is what a fresh TWebResponse holds; together with the empty body and type it shows that
    // the response was not touched, so the caller can go on to fill it.
    EXPECT_EQ(response.StatusCode, 200) << c.Path;
    EXPECT_TRUE(response.Body.empty()) << c.Path;
    EXPECT_TRUE(response.ContentType.empty()) << c.Path;
  }
  EXPECT_EQ(hookCalls, 0);
}

TEST_F(FileDispatcherTest, MissingOrNonRegularFileGives404) {
  std::filesystem::create_directories(Root() / "folder.js");
  // Opening a pipe for reading normally blocks until somebody writes to it, so a dispatcher that
  // opened it before checking its kind would hang here.
  ASSERT_EQ(::mkfifo((Root() / "pipe.css").c_str(), 0600), 0);
  const TWebFileDispatcher dispatcher(Root());
  // "%2e%2e" here is what a doubly encoded request decodes to: a plain name, decoded only once.
  for (const char* path :
       {"/missing.css", "/nofolder/x.js", "/folder.js", "/pipe.css", "/style.css/x.css", "/%2e%2e/secret.css"}) {
    for (const char* method : {"GET", "HEAD"}) {
      TWebResponse response;
      // True although nothing is found: the path has a served extension, so the dispatcher answers
      // the request itself and the caller must not.
      EXPECT_TRUE(dispatcher.DispatchRequest(MakeRequest(method, path), response)) << path;
      EXPECT_EQ(response.StatusCode, 404) << method << " " << path;
      EXPECT_TRUE(response.Body.empty()) << path;
    }
  }
}

TEST_F(FileDispatcherTest, HookSeesTheFullPathAsRequestedAndRunsBeforeTheFileIsRead) {
  TWebFileDispatcher dispatcher(Root());
  std::filesystem::path seen;
  // The file does not exist until this hook writes it, so the 200 below is possible only if the
  // hook runs before the lookup.
  dispatcher.OnBeforeDispatch = [&](const std::filesystem::path& fileName, const TWebRequest&, TWebResponse&) {
    seen = fileName;
    // Write takes a name relative to the temporary folder, so the full path is cut back to
    // "root/js/ServerFunctions.JS".
    FFolder.Write(fileName.lexically_relative(FFolder.Path()), "generated");
  };
  TWebResponse response;
  ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("GET", "/js/ServerFunctions.JS"), response));
  // The upper-case extension is matched but not rewritten: the hook gets the name in the request's
  // own spelling, which matters on a file system that tells case apart.
  EXPECT_EQ(seen, Root() / "js" / "ServerFunctions.JS");
  EXPECT_EQ(response.StatusCode, 200);
  EXPECT_EQ(response.Body, "generated");
}

TEST_F(FileDispatcherTest, HookFailureEndsTheRequest) {
  TWebFileDispatcher dispatcher(Root());
  dispatcher.OnBeforeDispatch = [](const auto&, const auto&, auto&) { throw std::runtime_error("disk full"); };
  TWebResponse response;
  // The exception reaches the caller unchanged. The file exists and could have been served, so the
  // empty body shows that it was not read after the hook failed.
  EXPECT_THROW(dispatcher.DispatchRequest(MakeRequest("GET", "/style.css"), response), std::runtime_error);
  EXPECT_TRUE(response.Body.empty());
}

TEST_F(FileDispatcherTest, IfModifiedSinceWithinOneSecondOfTheFileGives304) {
  // The 400 ms matter because an HTTP date has whole seconds. The file is at 10:20:30.4 and its
  // own date reads 10:20:30, so an exact comparison would never give 304.
  const auto lastWrite = sys_days{2023y / March / 14} + 10h + 20min + 30s + 400ms;
  FFolder.SetLastWriteTime("root/style.css", lastWrite);
  const struct {
    // The distance counts in both directions: a date 0.6 s after the file matches, but one 1.6 s
    // after it does not, even though the file has not changed since. A date that cannot be parsed
    // is ignored and the file is sent.
    std::string IfModifiedSince;
    int Status;
  } cases[] = {
      {FormatHttpDate(lastWrite), 304},       // 0.4 s before the file
      {FormatHttpDate(lastWrite + 1s), 304},  // 0.6 s after
      {"Tuesday, 14-Mar-23 10:20:30 GMT", 304},
      {"Tue Mar 14 10:20:30 2023", 304},
      {FormatHttpDate(lastWrite - 1s), 200},  // 1.4 s before
      {FormatHttpDate(lastWrite + 2s), 200},  // 1.6 s after
      {"not a date", 200},
  };
  const TWebFileDispatcher dispatcher(Root());
  for (const auto& c : cases) {
    TWebResponse response;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("GET", "/style.css", c.IfModifiedSince), response));
    EXPECT_EQ(response.StatusCode, c.Status) << c.IfModifiedSince;
    EXPECT_EQ(response.ContentType, "text/css") << c.IfModifiedSince;
    // The body is empty exactly when the status is 304; the content type is set either way.
    EXPECT_EQ(response.Body.empty(), c.Status == 304) << c.IfModifiedSince;
  }
}

TEST_F(FileDispatcherTest, ByteOrderMarkOfTextFilesBecomesCharsetAndIsNotSent) {
  const struct {
    const char* File;
    std::string Bytes;
    const char* ContentType;
    // The body expected after the mark is taken off. A file of nothing but the mark becomes empty,
    // two of its three bytes are no mark and are sent, and a PNG keeps all its bytes because it is
    // not text.
    std::string Body;
  } cases[] = {
      {"bom.js", std::string(kBom) + "var a;", "text/javascript; charset=utf-8", "var a;"},
      {"bom.HTML", std::string(kBom), "text/html; charset=utf-8", ""},
      {"plain.js", "var a;", "text/javascript", "var a;"},
      {"short.css", "\xEF\xBB", "text/css", "\xEF\xBB"},
      {"bom.png", std::string(kBom) + "PNG", "image/x-png", std::string(kBom) + "PNG"},
      {"bom.txt", std::string(kBom) + "x", "text/plain; charset=iso-8859-1", "x"},  // names a charset already
  };
  TWebFileDispatcher dispatcher(Root());
  // The extension txt is not served by default, so it is added here, with a charset that must stay
  // as given even though the mark is still removed.
  dispatcher.WebFileExtensions.push_back({"txt", "text/plain; charset=iso-8859-1"});
  for (const auto& c : cases) {
    FFolder.Write("root/"s + c.File, c.Bytes);
    TWebResponse get, head;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("GET", "/"s + c.File), get)) << c.File;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("HEAD", "/"s + c.File), head)) << c.File;
    EXPECT_EQ(get.ContentType, c.ContentType) << c.File;
    EXPECT_EQ(get.Body, c.Body) << c.File;
    EXPECT_EQ(head.ContentType, c.ContentType) << c.File;
    EXPECT_TRUE(head.Body.empty()) << c.File;
    // HEAD must announce the length that GET would send, without the mark: 6 for bom.js, whose
    // file has 9 bytes.
    EXPECT_EQ(head.ContentLengthOnly, c.Body.size()) << c.File;
  }
}

TEST_F(FileDispatcherTest, LastModifiedIsTheFilesLastWriteTime) {
  // The 678 ms are kept in LastModified and dropped only when it is formatted, so the comparison
  // for If-Modified-Since can work with the exact time.
  const auto lastWrite = sys_days{2021y / January / 2} + 3h + 4min + 5s + 678ms;
  FFolder.SetLastWriteTime("root/img/pic.png", lastWrite);
  const TWebFileDispatcher dispatcher(Root());
  for (const char* method : {"GET", "HEAD"}) {
    TWebResponse response;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest(method, "/img/pic.png"), response));
    ASSERT_TRUE(response.LastModified.has_value());
    EXPECT_EQ(*response.LastModified, lastWrite) << method;
    EXPECT_EQ(FormatHttpDate(*response.LastModified), "Sat, 02 Jan 2021 03:04:05 GMT");
  }
}

// A link in the root that ends at a file in it is served; one that ends anywhere else is not
// found, however it gets there.
TEST_F(FileDispatcherTest, SymbolicLinksAreFollowedOnlyWhileTheyStayInTheRoot) {
  const struct {
    const char* Name;
    // A relative target is resolved from the folder of the link. The last one passes through the
    // root and leaves it again, so it is the place where the path ends that counts, not the
    // folders on the way.
    std::filesystem::path Target;
    int Status;
    const char* Body;
  } cases[] = {
      {"relative.css", "style.css", 200, "content of style.css"},
      {"deeper.js", "js/app.js", 200, "content of js/app.js"},
      {"absolute.css", Root() / "style.css", 200, "content of style.css"},
      {"up.css", "../secret.css", 404, ""},
      {"outside.css", FFolder.Path() / "secret.css", 404, ""},
      {"passwd.css", "/etc/passwd", 404, ""},
      {"round.css", "js/../../root/../secret.css", 404, ""},
  };
  for (const auto& c : cases) std::filesystem::create_symlink(c.Target, Root() / c.Name);
  // Links to folders are judged in the same way: "parent" leads to the folder that holds the root
  // and its file is not found, while "scripts" leads to "js" inside the root and is served.
  std::filesystem::create_directory_symlink(FFolder.Path(), Root() / "parent");
  std::filesystem::create_directory_symlink(Root() / "js", Root() / "scripts");
  const TWebFileDispatcher dispatcher(Root());
  for (const auto& c : cases) {
    TWebResponse response;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("GET", "/"s + c.Name), response)) << c.Name;
    EXPECT_EQ(response.StatusCode, c.Status) << c.Name;
    EXPECT_EQ(response.Body, c.Body) << c.Name;
  }
  for (const auto& [path, status] : {std::pair{"/parent/secret.css", 404}, {"/scripts/app.js", 200}}) {
    TWebResponse response;
    ASSERT_TRUE(dispatcher.DispatchRequest(MakeRequest("GET", path), response)) << path;
    EXPECT_EQ(response.StatusCode, status) << path;
  }
}

TEST_F(FileDispatcherTest, RootIsKeptAbsoluteAndNormal) {
  // Compared in canonical form, so that a trailing separator or a "js/.." in the argument leaves
  // no trace in the stored root.
  const auto expected = std::filesystem::weakly_canonical(Root());
  EXPECT_EQ(TWebFileDispatcher(Root() / "").RootDirectory(), expected);
  EXPECT_EQ(TWebFileDispatcher(Root() / "js" / "..").RootDirectory(), expected);
}

}  // namespace
}  // namespace corvalis::http
