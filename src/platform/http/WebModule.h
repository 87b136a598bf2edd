#pragma once
// The web module: actions tried in order, then dispatcher components, then the default
// action. One instance serves one request at a time; the pool (WebModulePool) reuses it
// for later requests, so nothing caller-specific may survive between requests except what
// BeforeDispatch sets afresh each time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"

namespace corvalis::http {

// A component that may answer a request after the actions (REST dispatcher, file dispatcher).
class IWebDispatch {
public:
  virtual ~IWebDispatch() = default;
  // The path pattern that decides whether the component is asked at all.
  virtual std::string PathPattern() const = 0;
  // True when the component answered the request.
  virtual bool DispatchRequest(const WebRequest& request, WebResponse& response) = 0;
};

struct TWebActionItem {
  using Handler = std::function<void(const WebRequest&, WebResponse&)>;
  std::string Name;
  std::string PathInfo;  // pattern
  bool Enabled = true;
  bool Default = false;
  Handler OnAction;  // fills the reply (page producer content or a handler)
};

// Pattern match used for actions: a pattern or path of exactly "/" counts as empty, and a
// pattern not starting with "/" gets one in front.
bool ActionMatches(std::string pattern, std::string_view pathInfo);

class TWebModule {
public:
  virtual ~TWebModule() = default;

  // Runs the dispatch order; failures from actions or components become the error page.
  void HandleRequest(const WebRequest& request, WebResponse& response);

  TWebActionItem* FindAction(std::string_view name);

protected:
  virtual void BeforeDispatch(const WebRequest&, WebResponse&) {}

  std::vector<TWebActionItem> FActions;
  std::vector<IWebDispatch*> FDispatchers;  // owned by the derived module, asked in order
};

}  // namespace corvalis::http
