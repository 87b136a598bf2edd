#pragma once
// TWebModule1: decides who answers each request: its actions (start page, invoker page),
// then the REST dispatcher, then the static files, and last the default action.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/http/FileDispatcher.h"
#include "platform/http/PageProducer.h"
#include "platform/http/WebModule.h"
#include "platform/rpc/RestDispatcher.h"
#include "server/ServerContainerUnit1.h"

namespace corvalis::web {

// Where the web content lies: the folder of the program file.
struct TWebModuleSettings {
  std::filesystem::path ProgramFolder;
  // The file whose last-write time the proxy script must not predate; empty: the running
  // program's executable.
  std::filesystem::path ProgramFile = {};
  // The server container whose method server, sessions and authentication the REST calls
  // use; it outlives the modules. Null: REST calls find no method server.
  server::TServerContainer1* Server = nullptr;
};

class TWebModule1 : public http::TWebModule {
public:
  explicit TWebModule1(const TWebModuleSettings& settings);

  // True when the current request comes from the local caller (http::IsLocalCaller).
  bool IsLocalCaller() const;

  // The REST dispatcher (the form's DSRESTWebDispatcher1).
  rpc::TDSRESTWebDispatcher& RestDispatcher() { return DSRESTWebDispatcher1; }

protected:
  void BeforeDispatch(const http::TWebRequest& request, http::TWebResponse& response) override;

private:
  void WebModuleCreate(server::TServerContainer1* container);
  void WebModuleDefaultAction(const http::TWebRequest& request, http::TWebResponse& response);
  std::string ServerFunctionInvokerHTMLTag(std::string_view tagString) const;
  void WebFileDispatcher1BeforeDispatch(std::filesystem::path& fileName);  // may name the proxy's file

  rpc::TDSRESTWebDispatcher DSRESTWebDispatcher1;
  http::TPageProducer ServerFunctionInvoker;
  http::TPageProducer ReverseString;
  http::TWebFileDispatcher WebFileDispatcher1;
  http::TWebActionItem* FServerFunctionInvokerAction = nullptr;
  const http::TWebRequest* FRequest = nullptr;  // the request being served, for the tags
  std::filesystem::path FProgramFile;
};

// The class reference the web request handler makes instances from.
std::unique_ptr<http::TWebModule> CreateWebModule(const TWebModuleSettings& settings);

}  // namespace corvalis::web
