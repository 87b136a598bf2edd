/*
 * Checks the OpenAPI document that WriteOpenApi produces from a server's method table. SetUp
 * publishes a class whose methods cover the interesting parameter and result types, starts the
 * server, and parses the written text once into FDocument. The tests then walk that JSON tree,
 * comparing path names directly and larger parts as text through ToJSON, so the order of keys
 * matters there.
 */
#include "platform/rpc/OpenApiWriter.h"

#include <gtest/gtest.h>

#include "platform/json/JSONParser.h"
#include "platform/json/JSONWriter.h"
#include "platform/rpc/MethodServer.h"
#include "MethodTable.h"

namespace corvalis::rpc {
namespace {

using testing::AddClass;
using testing::AddMethod;

class OpenApiWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto& ws = AddClass(FServer, "TCorvalisWS", TDSLifeCycle::Invocation);
    AddMethod(ws, "Pair", {{"First", "string"}, {"Second", "string"}});
    AddMethod(ws, "ApplyChanges", {{"ADeltaList", "TFDJSONDeltas"}}, "");
    // Neither the repeated x nor "a b" can serve as a path placeholder as it stands, so this
    // method shows what replaces them.
    AddMethod(ws, "Twice", {{"x", "string"}, {"x", "string"}, {"a b", "string"}}, "TJSONArray");
    // A slash would split the name into two path segments.
    AddMethod(ws, "Bad/Name", {});
    auto& hidden = AddClass(FServer, "DSMetadata", TDSLifeCycle::Server);
    AddMethod(hidden, "GetDatabase", {});
    FServer.Start();
    FDocument = json::ParseJSONValue(WriteOpenApi(FServer, "T", "1.2.3"));
  }

  // The reference points into FDocument and lives as long as the fixture does.
  const json::TJSONObject& Paths() const {
    return FDocument->As<json::TJSONObject>().GetValue("paths")->As<json::TJSONObject>();
  }
  // A missing value becomes readable text, so a comparison fails with a message instead of
  // dereferencing null.
  std::string Text(const json::TJSONValue* value) const { return value ? json::ToJSON(*value) : "(none)"; }

  TDSServer FServer;
  std::unique_ptr<json::TJSONValue> FDocument;
};

TEST_F(OpenApiWriterTest, EachMethodHasTheProxysCallForms) {
  std::vector<std::string> paths;
  for (const auto& pair : Paths()) paths.emplace_back(pair.Name());
  // The form with the name in encoded quotes (%22) takes its arguments in a body; the other takes
  // them in the path. For Twice, the first x keeps its name, while the second x and "a b" are
  // named by position: arg2 and arg3.
  for (const char* expected :
       {"/datasnap/rest/TCorvalisWS/Pair/{First}/{Second}", "/datasnap/rest/TCorvalisWS/%22Pair%22",
        "/datasnap/rest/TCorvalisWS/%22ApplyChanges%22", "/datasnap/rest/TCorvalisWS/Twice/{x}/{arg2}/{arg3}"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
  for (const auto& path : paths) {
    EXPECT_EQ(path.find("ApplyChanges/"), std::string::npos) << "no GET form for an object parameter";
    EXPECT_EQ(path.find("DSMetadata"), std::string::npos);
    EXPECT_EQ(path.find("Bad"), std::string::npos) << "a name no URL can carry is left out";
  }
}

TEST_F(OpenApiWriterTest, BodiesRepliesAndSecurity) {
  const auto& post = Paths().GetValue("/datasnap/rest/TCorvalisWS/%22ApplyChanges%22")->As<json::TJSONObject>();
  // The body wraps the arguments in one _parameters array, with one item schema per parameter, so
  // maxItems is 1 here. The slash is escaped because ToJSON writes it so.
  EXPECT_EQ(Text(post.GetValue("post")->As<json::TJSONObject>().GetValue("requestBody")),
            R"({"required":true,"content":{"application\/json":{"schema":{"type":"object","properties":{)"
            R"("_parameters":{"type":"array","prefixItems":[{"type":"object","description":"A TFDJSONDeltas list in )"
            R"(its marshalled JSON form","title":"ADeltaList"}],"maxItems":1}},"required":["_parameters"]}}}})");
  const auto& get = Paths().GetValue("/datasnap/rest/TCorvalisWS/Twice/{x}/{arg2}/{arg3}")->As<json::TJSONObject>();
  const auto* ok =
      get.GetValue("get")->As<json::TJSONObject>().GetValue("responses")->As<json::TJSONObject>().GetValue("200");
  // The outer array is the reply's result list; its single item is the TJSONArray that the method
  // returns.
  EXPECT_NE(Text(ok).find(R"("result":{"type":"array","prefixItems":[{"type":"array"}]})"), std::string::npos)
      << Text(ok);
  const auto& document = FDocument->As<json::TJSONObject>();
  EXPECT_EQ(Text(document.GetValue("openapi")), "\"3.1.0\"");
  // Entries in an OpenAPI security list are alternatives, so a caller needs basic or session
  // credentials, not both.
  EXPECT_EQ(Text(document.GetValue("security")), R"([{"basic":[]},{"session":[]}])");
  const auto* schemes = document.GetValue("components")
                            ->As<json::TJSONObject>()
                            .GetValue("securitySchemes")
                            ->As<json::TJSONObject>()
                            .GetValue("session");
  EXPECT_NE(Text(schemes).find(R"("type":"apiKey","in":"header","name":"Pragma")"), std::string::npos);
}

}  // namespace
}  // namespace corvalis::rpc
