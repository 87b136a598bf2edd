/*
 * Answers web requests through two tables of callbacks: pages in FActions, REST calls and static
 * files in FDispatchers. The constructor fills both tables and then connects the server container.
 * For each request BeforeDispatch has to run first, because it stores the request that the tag
 * handler and IsLocalCaller read later, and it switches the invoker page on or off. File requests
 * pass through a hook that can bring the proxy script up to date and name its file as the one to
 * serve.
 */
#include "web/WebModuleUnit1.h"

#include <ctime>
#include <stdexcept>

#include "platform/http/LocalCaller.h"
#include "platform/rpc/JavaScriptProxyWriter.h"
#include "platform/text/AsciiText.h"
#include "server/ServerContainerUnit1.h"
#include "web/ProxyRefresh.h"

namespace corvalis::web {

namespace {

// strftime returns 0 when the text does not fit the 128 bytes, which gives an empty string here.
// localtime_r fills the caller's own tm, so threads do not share a result.
std::string ServerTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  const auto size = std::strftime(buffer, sizeof buffer, "%x %X", &local);  // regional short date, long time
  return std::string(buffer, size);
}

}  // namespace

TWebModule1::TWebModule1(const TWebModuleSettings& settings)
    : ServerFunctionInvoker("templates/serverfunctioninvoker.html", settings.ProgramFolder),
      ReverseString("templates/reversestring.html", settings.ProgramFolder),
      WebFileDispatcher1(settings.ProgramFolder),
      FProgramFile(settings.ProgramFile.empty() ? RunningProgramFile() : settings.ProgramFile) {
  // Both pages share one tag handler. These callbacks and those below hold this or references to
  // members, so the module must stay at the address where it was built.
  for (http::TPageProducer* producer : {&ServerFunctionInvoker, &ReverseString})
    producer->OnHTMLTag = [this](std::string_view tag, const http::TagParams&) {
      return ServerFunctionInvokerHTMLTag(tag);
    };
  // Content() runs at each request, not here, so its tags see the request being answered.
  auto page = [](const http::TPageProducer& producer) {
    return [&producer](const http::TWebRequest&, http::TWebResponse& response) { response.Body = producer.Content(); };
  };
  // ReverseStringAction must stay first, because WebModuleDefaultAction runs FActions.front(). The
  // invoker's name must match the one WebModuleCreate looks up.
  FActions = {
      {"ReverseStringAction", "/ReverseString", true, false, page(ReverseString)},
      {"ServerFunctionInvokerAction", "/ServerFunctionInvoker", true, false, page(ServerFunctionInvoker)},
      {"DefaultAction", "/", true, true,
       [this](const http::TWebRequest& request, http::TWebResponse& response) {
         WebModuleDefaultAction(request, response);
       }},
  };
  FDispatchers = {
      {rpc::TDSRESTWebDispatcher::kPathPattern,
       [this](const http::TWebRequest& request, http::TWebResponse& response) {
         return DSRESTWebDispatcher1.DispatchRequest(request, response);
       }},
      {"/*", [this](const http::TWebRequest& request,
                    http::TWebResponse& response) { return WebFileDispatcher1.DispatchRequest(request, response); }},
  };
  WebFileDispatcher1.OnBeforeDispatch = [this](std::filesystem::path& fileName, const http::TWebRequest&,
                                               http::TWebResponse&) { WebFileDispatcher1BeforeDispatch(fileName); };
  // Comes last because it looks up an action in the table filled above.
  WebModuleCreate(settings.Server);
}

void TWebModule1::WebModuleCreate(server::TServerContainer1* container) {
  FServerFunctionInvokerAction = FindAction("ServerFunctionInvokerAction");
  // Without a container the dispatcher keeps the pointers it was built with, which is why the
  // proxy hook tests Server before using it.
  if (container) {
    DSRESTWebDispatcher1.Server = &container->MethodServer();
    DSRESTWebDispatcher1.SessionManager = &container->SessionManager;
    DSRESTWebDispatcher1.AuthenticationManager = &container->AuthenticationManager();
  }
}

bool TWebModule1::IsLocalCaller() const { return FRequest && http::IsLocalCaller(*FRequest); }

void TWebModule1::BeforeDispatch(const http::TWebRequest& request, http::TWebResponse&) {
  // Borrowed for the length of the request. It must be set before IsLocalCaller() below reads it.
  FRequest = &request;
  if (FServerFunctionInvokerAction) FServerFunctionInvokerAction->Enabled = IsLocalCaller();
}

void TWebModule1::WebModuleDefaultAction(const http::TWebRequest& request, http::TWebResponse& response) {
  // With ScriptName "/app", a PathInfo of "/nothing" is redirected to "/app/". The start page
  // itself is answered in place, so the redirect does not repeat.
  if (request.PathInfo.empty() || request.PathInfo == "/") {
    FActions.front().OnAction(request, response);  // the ReverseString producer's page
    return;
  }
  response.SendRedirect(request.ScriptName + "/");
}

std::string TWebModule1::ServerFunctionInvokerHTMLTag(std::string_view tagString) const {
  using text::SameTextAscii;
  // Text taken from the request is escaped: a forged Host header must not become markup.
  using http::HtmlEscape;
  // A page may be produced only after BeforeDispatch has stored the request. Tag names match in
  // any ASCII letter case, and an unknown tag becomes empty text.
  const http::TWebRequest& request = *FRequest;
  if (SameTextAscii(tagString, "urlpath")) return HtmlEscape(request.ScriptName);
  if (SameTextAscii(tagString, "port")) return std::to_string(request.ServerPort());
  if (SameTextAscii(tagString, "host")) return HtmlEscape(request.Host());
  if (SameTextAscii(tagString, "classname")) return "TCorvalisWS";
  if (SameTextAscii(tagString, "loginrequired")) return DSRESTWebDispatcher1.AuthenticationManager ? "true" : "false";
  if (SameTextAscii(tagString, "serverfunctionsjs")) return HtmlEscape(request.ScriptName) + "/js/serverfunctions.js";
  if (SameTextAscii(tagString, "servertime")) return ServerTime();
  // A remote caller gets no link, in step with BeforeDispatch, which disables the page behind it.
  if (SameTextAscii(tagString, "serverfunctioninvoker"))
    return IsLocalCaller() ? "<div><a href=\"" + HtmlEscape(request.ScriptName) +
                                 "/ServerFunctionInvoker\" target=\"_blank\">Server Functions</a></div>"
                           : std::string();
  return {};
}

void TWebModule1::WebFileDispatcher1BeforeDispatch(std::filesystem::path& fileName) {
  // Every letter case of the proxy's name, and of its folder, is answered with the folder's one
  // proxy file. The proxy describes the methods of the server the REST dispatcher serves. A
  // failure (the folder missing, the disk full) ends the request with the error page; the file
  // is not served and the next request tries again.
  if (!IsProxyFileName(fileName)) return;
  const auto& root = WebFileDispatcher1.RootDirectory();
  // lexically_relative compares the paths as text, without touching the disk: root "/www" and file
  // "/www/js/a.js" give "js/a.js". An empty result from RefreshProxy leaves the requested name
  // unchanged.
  const auto refreshed = RefreshProxy(root, fileName.lexically_relative(root), FProgramFile, [this] {
    if (!DSRESTWebDispatcher1.Server) throw std::runtime_error("No method server to describe in the proxy");
    return rpc::WriteJavaScriptProxy(*DSRESTWebDispatcher1.Server);
  });
  if (refreshed) fileName = refreshed->File;
}

std::unique_ptr<http::TWebModule> CreateWebModule(const TWebModuleSettings& settings) {
  return std::make_unique<TWebModule1>(settings);
}

}  // namespace corvalis::web
