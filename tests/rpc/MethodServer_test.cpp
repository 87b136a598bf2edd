/*
 * Exercises the method table of a started TDSServer: what it lists, how it finds a method by name,
 * and how Invoke turns JSON arguments into C++ values and results into reply text. MakeServer
 * publishes a small class whose methods return text, a null pointer and nothing, and each test
 * builds its own server from it. Calls go from FindMethod to Invoke on an instance that the
 * registered factory made.
 */
#include "platform/rpc/MethodServer.h"

#include <gtest/gtest.h>

#include "platform/json/JSONWriter.h"

namespace corvalis::rpc {
namespace {

// Alive counts the instances in existence, so a test can see that releasing one through an untyped
// pointer still runs this destructor.
struct TProbe {
  static inline int Alive = 0;
  TProbe() { ++Alive; }
  ~TProbe() { --Alive; }
  std::string Join(const std::string& a, const std::string& b) { return a + "|" + b; }
  std::unique_ptr<json::TJSONArray> Nothing() { return nullptr; }
  void Touch(const std::string&) {}
};

TDSServer MakeServer() {
  TDSServer server;
  // The cast to shared_ptr<void> keeps the original deleter, so the right destructor runs although
  // the server does not know the type.
  auto& probe = server.AddServerClass("TProbe", TDSLifeCycle::Invocation,
                                      [] { return std::static_pointer_cast<void>(std::make_shared<TProbe>()); });
  AddMethod(probe, &TProbe::Join, "Join", {"A", "B"}, RoleAuth("admin"));
  AddMethod(probe, &TProbe::Nothing, "Nothing", {});
  AddMethod(probe, &TProbe::Touch, "Touch", {"Value"});
  server.Start();
  return server;
}

TEST(MethodServer, TableOrderAndDescriptors) {
  const TDSServer server = MakeServer();
  // One class was added but two are listed: the started server puts DSAdmin before it.
  ASSERT_EQ(server.Classes().size(), 2u);
  EXPECT_EQ(server.Classes()[0].ClassName, "DSAdmin");
  EXPECT_EQ(server.Classes()[1].ClassName, "TProbe");
  const TDSMethod* join = server.FindMethod("TProbe.Join");
  ASSERT_TRUE(join);
  ASSERT_EQ(join->Parameters.size(), 2u);
  EXPECT_EQ(join->Parameters[1].Name, "B");
  EXPECT_EQ(join->Parameters[1].TypeName, "string");
  EXPECT_EQ(join->ResultTypeName, "string");
  EXPECT_EQ(join->Roles.AuthorizedRoles, std::vector<std::string>{"admin"});
  EXPECT_EQ(server.FindMethod("TProbe.Touch")->ResultTypeName, "");
  EXPECT_EQ(server.FindMethod("TProbe.Nothing")->ResultTypeName, "TJSONArray");
}

TEST(MethodServer, LookupIgnoresCaseAndDoubleQuotes) {
  const TDSServer server = MakeServer();
  const TDSMethod* join = server.FindMethod("TProbe.Join");
  for (const char* name : {"tprobe.join", "TPROBE.JOIN", "TProbe.\"Join\"", "tprobe.\"JOIN\""})
    EXPECT_EQ(server.FindMethod(name), join) << name;
  // Single quotes, a prefixed method name, and a missing or extra part all miss; nothing is
  // matched loosely.
  for (const char* name : {"TProbe.'Join'", "TProbe.updateJoin", "TProbe", "Join", "Other.Join", "TProbe.Join.x", ""})
    EXPECT_EQ(server.FindMethod(name), nullptr) << name;
  EXPECT_TRUE(server.FindMethod("dsadmin.getservermethods"));
}

TEST(MethodServer, InvokeConvertsArgumentsAndResults) {
  const TDSServer server = MakeServer();
  const auto& probe = *server.FindClass("TProbe");
  auto instance = probe.CreateInstance();
  std::vector<TDSArgument> arguments;
  arguments.push_back(std::make_unique<json::TJSONString>("x"));  // second one missing: empty text
  TReplyText text;
  // "x" and the empty text join to x|, and the reply holds it as a JSON string, quotes included.
  ASSERT_TRUE(server.FindMethod("TProbe.Join")->Invoke(instance.get(), arguments, text));
  EXPECT_EQ(text.Text, "\"x|\"");

  arguments.clear();
  text.Text.clear();
  // The return value says whether there is a result to send: a null array counts as one and is
  // written as null, while a void method gives false and leaves the text alone.
  EXPECT_TRUE(server.FindMethod("TProbe.Nothing")->Invoke(instance.get(), arguments, text));
  EXPECT_EQ(text.Text, "null");  // no array
  text.Text.clear();
  EXPECT_FALSE(server.FindMethod("TProbe.Touch")->Invoke(instance.get(), arguments, text));  // no result at all
  EXPECT_EQ(text.Text, "");
  instance.reset();
  EXPECT_EQ(TProbe::Alive, 0);
}

TEST(MethodServer, AStoppedServerFindsNothing) {
  TDSServer server = MakeServer();
  server.Stop();
  // The lookup fails although the table is not empty.
  EXPECT_EQ(server.FindMethod("TProbe.Join"), nullptr);
  EXPECT_EQ(server.Classes().size(), 1u);
}

}  // namespace
}  // namespace corvalis::rpc
