/*
 * Holds the table of published classes and resolves a full method name to its entry by a linear
 * search that ignores ASCII case. Classes are added while the server is stopped; Start puts the
 * administrative class in front and opens method lookup, and Stop undoes both.
 */
#include "platform/rpc/MethodServer.h"

#include "platform/text/AsciiText.h"
#include "platform/json/JSONWriter.h"
#include "platform/rpc/AdminMethods.h"

namespace corvalis::rpc {

std::string_view LifeCycleName(TDSLifeCycle lifeCycle) {
  switch (lifeCycle) {
    case TDSLifeCycle::Server: return "Server";
    case TDSLifeCycle::Session: return "Session";
    case TDSLifeCycle::Invocation: return "Invocation";
  }
  return "Invocation";
}

std::string TDSParamTraits<std::string>::From(TDSArgument& argument) {
  if (!argument || argument->IsNull()) return {};
  if (const auto* text = argument->TryAs<json::TJSONString>()) return std::string(text->Str());
  // A number 5 therefore arrives as the text 5.
  return json::ToJSON(*argument);
}

void TDSResultTraits<std::string>::Append(std::string& out, std::string&& value) { json::AppendJSONString(out, value); }

TDSServer::TDSServer() = default;

TDSServerClass& TDSServer::AddServerClass(std::string className, TDSLifeCycle lifeCycle,
                                          std::function<std::shared_ptr<void>()> createInstance) {
  if (FStarted) throw EMethodServerError("Server classes cannot be added to a started server");
  if (!createInstance) throw EMethodServerError("OnGetClass event not set or it did not provide a class reference");
  FClasses.push_back({std::move(className), lifeCycle, std::move(createInstance), {}});
  // The reference points into a vector: it holds only until the next class is added or the server
  // starts.
  return FClasses.back();
}

void TDSServer::Start() {
  if (FStarted) return;
  // Inserting at the front shifts the other classes, so Stop can rely on the first one being the
  // administrative class. The flag is set last, so an exception here leaves the server not
  // started.
  FClasses.insert(FClasses.begin(), MakeAdminClass(*this));
  FStarted = true;
}

void TDSServer::Stop() {
  if (!FStarted) return;
  FClasses.erase(FClasses.begin());  // the administrative class comes with the start
  FStarted = false;
}

const TDSServerClass* TDSServer::FindClass(std::string_view className) const {
  for (const auto& serverClass : FClasses)
    if (text::SameTextAscii(serverClass.ClassName, className)) return &serverClass;
  return nullptr;
}

const TDSMethod* TDSServer::FindMethod(std::string_view fullName) const {
  if (!FStarted) return nullptr;
  // The first dot splits the name: "A.B.C" means method "B.C" of class "A".
  const auto dot = fullName.find('.');
  if (dot == std::string_view::npos) return nullptr;
  std::string_view methodName = fullName.substr(dot + 1);
  // The size check keeps a single quote character from counting as both the opening and the
  // closing one.
  if (methodName.size() >= 2 && methodName.front() == '"' && methodName.back() == '"')
    methodName = methodName.substr(1, methodName.size() - 2);
  const TDSServerClass* serverClass = FindClass(fullName.substr(0, dot));
  if (!serverClass) return nullptr;
  for (const auto& method : serverClass->Methods)
    if (text::SameTextAscii(method.MethodName, methodName)) return &method;
  return nullptr;
}

}  // namespace corvalis::rpc
