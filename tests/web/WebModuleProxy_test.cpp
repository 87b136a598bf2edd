// The proxy script through the web module: written on request when missing or older than the
// program file, from the method server the REST dispatcher serves, and then served as a file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/rpc/MethodServer.h"
#include "platform/text/AsciiText.h"
#include "support/TempFolder.h"
#include "web/WebModuleUnit1.h"
#include "support/FileText.h"

namespace corvalis::web {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testing::ReadFileText;

// Each test gets its own program folder with both templates, a program file and an empty js
// folder, plus a started method server that knows one class with one method. Requests go straight
// into the module's HandleRequest, so no socket is involved.
class WebModuleProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder.Write("templates/reversestring.html", "start");
    FFolder.Write("templates/serverfunctioninvoker.html", "invoker");
    FFolder.Write("corvalis-ws", "program");
    // Dated an hour back, so a proxy written during a test is newer than the program, and the age
    // of plus 60 seconds used below still lies in the past.
    FFolder.SetLastWriteTime("corvalis-ws", FBuilt);
    fs::create_directories(FFolder.Path() / "js");
    auto& ws =
        FServer.AddServerClass("TCorvalisWS", rpc::TDSLifeCycle::Invocation, [] { return std::shared_ptr<void>(); });
    rpc::TDSMethod echo;
    echo.ClassName = "TCorvalisWS";
    echo.MethodName = "EchoString";
    echo.Parameters = {{"Value", "string"}};
    echo.ResultTypeName = "string";
    ws.Methods.push_back(echo);
    FServer.Start();
    FModule = std::make_unique<TWebModule1>(TWebModuleSettings{FFolder.Path(), FFolder.Path() / "corvalis-ws"});
    // The dispatcher gets a plain pointer, so FServer has to outlive its use by the module; the
    // member order below sees to that.
    FModule->RestDispatcher().Server = &FServer;
  }

  http::TWebResponse Send(const std::string& path, const std::string& method = "GET") {
    http::TWebRequest request;
    request.Method = method;
    request.PathInfo = path;
    request.RemoteAddr = "127.0.0.1";
    request.LocalPort = 8080;
    http::TWebResponse response;
    FModule->HandleRequest(request, response);
    return response;
  }

  // Members are destroyed in reverse order: the module goes before the server it points to, and
  // the folder goes last.
  corvalis::testing::TempFolder FFolder;
  rpc::TDSServer FServer;
  std::unique_ptr<TWebModule1> FModule;
  const std::chrono::system_clock::time_point FBuilt = std::chrono::system_clock::now() - 1h;
};

TEST_F(WebModuleProxyTest, WrittenInTheFolderRequestedAsServerfunctionsJs) {
  const struct {
    const char* Method;
    const char* Path;
    int Status;
    const char* Written;  // relative to the program folder; empty: nothing written
  } cases[] = {
      {"GET", "/js/serverfunctions.js", 200, "js/serverfunctions.js"},
      {"HEAD", "/js/serverfunctions.js", 200, "js/serverfunctions.js"},
      {"GET", "/js/ServerFunctions.JS", 200, "js/serverfunctions.js"},
      {"HEAD", "/js/SERVERFUNCTIONS.JS", 200, "js/serverfunctions.js"},
      {"GET", "/JS/ServerFunctions.JS", 200, "js/serverfunctions.js"},
      {"GET", "/Js/serverfunctions.js", 200, "js/serverfunctions.js"},
      {"GET", "/serverfunctions.js", 200, "serverfunctions.js"},
      {"GET", "/sErverfunctions.js", 200, "serverfunctions.js"},
      {"GET", "/nofolder/serverfunctions.js", 500, ""},
      {"GET", "/templates/serverfunctions.js", 302, ""},  // never a served folder
      {"POST", "/js/serverfunctions.js", 302, ""},
      {"GET", "/js/serverfunctions.css", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path);
    // Every case starts with an empty js folder and no proxy at the top, so a file left by an
    // earlier case cannot pass for this one's.
    fs::remove_all(FFolder.Path() / "js");
    fs::create_directories(FFolder.Path() / "js");
    fs::remove(FFolder.Path() / "serverfunctions.js");
    const auto response = Send(c.Path, c.Method);
    EXPECT_EQ(response.StatusCode, c.Status);
    // An empty Written starts with the terminating zero, which selects the branch for requests
    // that must leave no file.
    if (*c.Written) {
      // The file is looked up under its lower-case name: on a case-sensitive file system a request
      // for /JS/ServerFunctions.JS passes only if it ended up in the existing js folder.
      const std::string proxy = ReadFileText(FFolder.Path() / c.Written);
      EXPECT_NE(proxy.find("defineClass(\"TCorvalisWS\")"), std::string::npos) << proxy;
      EXPECT_EQ(response.ContentType, "text/javascript");
      // HEAD must write the file and report its type as GET does, but its body is not compared.
      if (std::string(c.Method) == "GET") {
        EXPECT_EQ(response.Body, proxy);
      }
      // The folder holds that one file, whatever spelling was asked for.
      const auto folder = (FFolder.Path() / c.Written).parent_path();
      std::size_t files = 0;
      for (const auto& entry : fs::directory_iterator(folder))
        files += text::SameTextAscii(entry.path().filename().string(), "serverfunctions.js") ? 1 : 0;
      EXPECT_EQ(files, 1u);
    } else {
      // The answer, above all the 500 for a folder that does not exist, must not tell the caller
      // where the program folder lies.
      EXPECT_EQ(response.Body.find(FFolder.Path().string()), std::string::npos) << response.Body;
      EXPECT_TRUE(fs::is_empty(FFolder.Path() / "js"));
      EXPECT_FALSE(fs::exists(FFolder.Path() / "serverfunctions.js"));
      // A request for a proxy in a missing folder must not create that folder.
      EXPECT_FALSE(fs::exists(FFolder.Path() / "nofolder"));
    }
  }
}

TEST_F(WebModuleProxyTest, NeverWrittenThroughALinkOutOfTheWebFolder) {
  corvalis::testing::TempFolder outside;
  // The link itself lies inside the web folder, so only resolving it shows that the file would
  // land elsewhere.
  fs::create_directory_symlink(outside.Path(), FFolder.Path() / "linkdir");
  EXPECT_EQ(Send("/linkdir/serverfunctions.js").StatusCode, 404);
  EXPECT_TRUE(fs::is_empty(outside.Path()));
}

TEST_F(WebModuleProxyTest, RewrittenOnlyWhenOlderThanTheProgram) {
  const struct {
    std::chrono::seconds Age;  // relative to the program file
    bool Rewritten;
  } cases[] = {{-60s, true}, {0s, false}, {60s, false}};
  // Only a strictly older proxy is replaced: at -60 s the file is rewritten, while at 0 s, the
  // same time as the program, and at +60 s "old" is served as it stands.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Age.count());
    FFolder.Write("js/serverfunctions.js", "old");
    // Set after the write, because writing stamps the file with the current time.
    FFolder.SetLastWriteTime("js/serverfunctions.js", FBuilt + c.Age);
    const auto response = Send("/js/serverfunctions.js");
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body != "old", c.Rewritten);
    // Holds in both outcomes: what was sent is what the folder now contains.
    EXPECT_EQ(ReadFileText(FFolder.Path() / "js/serverfunctions.js"), response.Body);
  }
}

TEST_F(WebModuleProxyTest, WithoutAMethodServerTheRequestFails) {
  // The js folder exists, so the 500 comes from the absent server and not from the path.
  FModule->RestDispatcher().Server = nullptr;
  EXPECT_EQ(Send("/js/serverfunctions.js").StatusCode, 500);
  EXPECT_FALSE(fs::exists(FFolder.Path() / "js/serverfunctions.js"));
}

}  // namespace
}  // namespace corvalis::web
