/*
 * Checks the JavaScript proxy text written from a server's method table, first by searching it for
 * expected fragments and then by running it in node. The fixture publishes three classes with no
 * callable code behind them, one of them built from names that are hostile to JavaScript, and
 * starts the server before each test. The tests hand that server to WriteJavaScriptProxy, with or
 * without a list of classes to exclude. JavaScriptString is tested alone as well, because the
 * search for class names in the proxy relies on its escaping.
 */
#include "platform/rpc/JavaScriptProxyWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/rpc/MethodServer.h"
#include "support/TempFolder.h"
#include "MethodTable.h"

namespace corvalis::rpc {
namespace {

using testing::AddClass;
using testing::AddMethod;

// A class name with every kind of character that must not reach JavaScript source raw.
const std::string kHostile = "Evil\"'\\</script>\n\xE2\x80\xA8\xC3\xA7\xF0\x9F\x98\x80";

class JavaScriptProxyWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto& ws = AddClass(FServer, "TCorvalisWS", TDSLifeCycle::Invocation);
    AddMethod(ws, "EchoString", {{"Value", "string"}});
    // The one parameter that is not a string: MethodsByVerb expects POST for this method and GET
    // for the others of this class.
    AddMethod(ws, "ApplyChanges", {{"ADeltaList", "TFDJSONDeltas"}}, "");
    AddMethod(ws, "Pair", {{"First", "string"}, {"Second", "string"}});
    AddMethod(ws, "Nothing", {});
    auto& hidden = AddClass(FServer, "DSMetadata", TDSLifeCycle::Server);
    AddMethod(hidden, "GetDatabase", {});
    auto& evil = AddClass(FServer, kHostile, TDSLifeCycle::Invocation);
    // Two parameter names cannot be JavaScript identifiers (a space, a reserved word) and one name
    // comes twice. Assigning to "__proto__" on an ordinary object replaces its prototype instead
    // of adding a property, so this method name shows whether the proxy defines its methods
    // explicitly.
    AddMethod(evil, "__proto__", {{"a b", "string"}, {"this", "string"}, {"x", "string"}, {"x", "string"}});
    AddMethod(evil, kHostile, {{"Value", "string"}});
    // A started server's table also holds its own DSAdmin class, which is why some tests exclude
    // that name too.
    FServer.Start();
  }

  TDSServer FServer;
};

TEST(JavaScriptString, EscapesAnythingThatCouldEndTheLiteralOrTheScript) {
  const std::pair<std::string, std::string> cases[] = {
      {"TCorvalisWS", R"("TCorvalisWS")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"</script><!--&'", R"("\u003C/script\u003E\u003C!--\u0026\u0027")"},
      {"l1\nl2\r\t\x01\x7F", R"("l1\nl2\r\t\u0001\u007F")"},
      {"\xC3\xA7\xE2\x80\xA8\xE2\x80\xA9", R"("\u00E7\u2028\u2029")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},  // outside the BMP: two units
      {"\xED\xA0\x80", R"("\uD800")"},            // a lone surrogate as our JSON keeps it
      {"\xFF"
       "a\xC3",
       R"("\uFFFDa\uFFFD")"},             // not UTF-8
      {"\xC0\xAF", R"("\uFFFD\uFFFD")"},  // overlong "/"
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(JavaScriptString(text), literal);
}

TEST_F(JavaScriptProxyWriterTest, OneClassPerPublishedClassButTheExcludedInTableOrder) {
  const std::string proxy = WriteJavaScriptProxy(FServer);
  EXPECT_EQ(proxy, WriteJavaScriptProxy(FServer));  // the same server, the same text
  std::size_t last = 0;
  for (const auto& serverClass : FServer.Classes()) {
    // The name is searched for in its escaped form and up to the closing parenthesis, so the
    // hostile name is found too and a longer name with the same start does not match.
    const auto at = proxy.find("defineClass(" + JavaScriptString(serverClass.ClassName) + ")");
    if (serverClass.ClassName == "DSMetadata") {
      EXPECT_EQ(at, std::string::npos);
      continue;
    }
    // This must stop the test: npos is the largest size_t, so it would pass the order check below
    // and then become the position to beat.
    ASSERT_NE(at, std::string::npos) << serverClass.ClassName;
    EXPECT_GT(at, last) << serverClass.ClassName;
    last = at;
  }
  // Both names are written in another case than the published one, so this shows that exclusion
  // ignores case.
  EXPECT_EQ(WriteJavaScriptProxy(FServer, {"dsmetadata", "TCORVALISWS"}).find("TCorvalisWS"), std::string::npos);
  // Holds for signed and unsigned char alike: a byte from 0x80 up is either negative or above the
  // limit. DEL and NUL are refused as well.
  EXPECT_TRUE(std::all_of(proxy.begin(), proxy.end(), [](char c) { return c > 0 && c < 0x7F; }));
  EXPECT_EQ(proxy.find("</script"), std::string::npos);
}

TEST_F(JavaScriptProxyWriterTest, MethodsByVerb) {
  // With these three excluded, TCorvalisWS is the class left to write.
  const std::string proxy = WriteJavaScriptProxy(FServer, {"DSMetadata", "DSAdmin", kHostile});
  // Whole functions are compared, so layout, argument order and verb are all fixed here. String
  // parameters, or none, give GET; the TFDJSONDeltas parameter gives POST.
  for (const char* expected : {
           "    defineMethod(proxyClass, \"EchoString\", function (Value) {\n"
           "      return this.connection.call(\"TCorvalisWS\", \"EchoString\", [Value], \"GET\").then(resultValue);\n"
           "    });\n",
           "    defineMethod(proxyClass, \"ApplyChanges\", function (ADeltaList) {\n"
           "      return this.connection.call(\"TCorvalisWS\", \"ApplyChanges\", [ADeltaList], \"POST\")"
           ".then(resultValue);\n"
           "    });\n",
           "    defineMethod(proxyClass, \"Pair\", function (First, Second) {\n"
           "      return this.connection.call(\"TCorvalisWS\", \"Pair\", [First, Second], \"GET\").then(resultValue);\n"
           "    });\n",
           "    defineMethod(proxyClass, \"Nothing\", function () {\n"
           "      return this.connection.call(\"TCorvalisWS\", \"Nothing\", [], \"GET\").then(resultValue);\n"
           "    });\n",
       })
    EXPECT_NE(proxy.find(expected), std::string::npos) << expected << "\nin\n" << proxy;
}

// Runs the proxy in node against a runtime that records each call, calling every method of
// every class with arguments "a1", "a2", ... The strongest check that hostile names neither
// break the script nor change what it calls.
TEST_F(JavaScriptProxyWriterTest, RunsAndCallsTheRuntimeWithTheExactNames) {
  // A shell that cannot find node returns a non-zero status, so the test is skipped on such a
  // machine instead of failing.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  corvalis::testing::TempFolder folder;
  folder.Write("serverfunctions.js", WriteJavaScriptProxy(FServer, {"DSMetadata", "DSAdmin"}));
  // The stub's call records its arguments and resolves to an object whose value is the method
  // name, so the results also show that the proxy unwraps the reply. Object.keys lists own
  // enumerable properties in the order they were defined, so "__proto__" appears only if it became
  // a real property. Each function's length, its number of declared parameters, decides how many
  // arguments it gets.
  folder.Write("run.js", R"JS(
const fs = require("fs"), vm = require("vm");
const calls = [];
const connection = { call: (c, m, args, verb) => { calls.push([c, m, args, verb]); return Promise.resolve({ value: m }); } };
const sandbox = { CorvalisRest: { Connection: function () {}, defaultConnection: () => connection, proxyClasses: {} } };
sandbox.globalThis = sandbox;
vm.runInNewContext(fs.readFileSync(process.argv[2], "utf8"), sandbox);
(async () => {
  const results = [];
  for (const name of Object.keys(sandbox.CorvalisRest.proxyClasses)) {
    const instance = new sandbox.CorvalisRest.proxyClasses[name]();
    if (sandbox[name] !== sandbox.CorvalisRest.proxyClasses[name]) results.push("not global: " + name);
    for (const method of Object.keys(Object.getPrototypeOf(instance))) {
      const args = Array.from({ length: instance[method].length }, (_, i) => "a" + (i + 1));
      results.push(await instance[method](...args));
    }
  }
  process.stdout.write(JSON.stringify({ calls, results }));
})();
)JS");
  // The proxy's path becomes process.argv[2], after node and run.js. Error output is merged in, so
  // a script that fails to load shows its message in the comparison below.
  const std::string command =
      "node " + (folder.Path() / "run.js").string() + " " + (folder.Path() / "serverfunctions.js").string() + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
  }
  // The hostile name as JSON.stringify writes it: the quote, backslash and newline are escaped,
  // while the slash, U+2028 and the other non-ASCII characters stay as they are.
  const std::string evil = R"(Evil\"'\\</script>\n)"
                           "\xE2\x80\xA8\xC3\xA7\xF0\x9F\x98\x80";
  // Four separate values for "__proto__" show that the repeated parameter got a name of its own:
  // two parameters both called x would have passed the same value twice.
  EXPECT_EQ(output, R"({"calls":[)"
                    R"(["TCorvalisWS","EchoString",["a1"],"GET"],)"
                    R"(["TCorvalisWS","ApplyChanges",["a1"],"POST"],)"
                    R"(["TCorvalisWS","Pair",["a1","a2"],"GET"],)"
                    R"(["TCorvalisWS","Nothing",[],"GET"],)"
                    R"([")" +
                        evil +
                        R"(","__proto__",["a1","a2","a3","a4"],"GET"],)"
                        R"([")" +
                        evil + R"(",")" + evil +
                        R"(",["a1"],"GET"]],)"
                        R"("results":["EchoString","ApplyChanges","Pair","Nothing","__proto__",")" +
                        evil + R"("]})");
}

}  // namespace
}  // namespace corvalis::rpc
