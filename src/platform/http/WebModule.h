#pragma once
// The web module: actions tried in order, then dispatcher components, then the default
// action. One instance serves one request at a time; the pool (TWebModulePool) reuses it
// for later requests, so nothing caller-specific may survive between requests except what
// BeforeDispatch sets afresh each time.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/WebRequest.h"
#include "platform/http/WebResponse.h"

namespace corvalis::http {

// A component that may answer a request after the actions (REST dispatcher, file dispatcher):
// asked only when its path pattern matches; DispatchRequest returns true when it answered.
struct TWebDispatchItem {
  std::string PathPattern;
  std::function<bool(const TWebRequest&, TWebResponse&)> DispatchRequest;
};

struct TWebActionItem {
  using Handler = std::function<void(const TWebRequest&, TWebResponse&)>;
  std::string Name;
  std::string PathInfo;  // pattern
  bool Enabled = true;
  bool Default = false;
  Handler OnAction;  // fills the reply (page producer content or a handler)
};

class TWebModule {
public:
  TWebModule() = default;
  TWebModule(const TWebModule&) = delete;  // actions and components refer to the instance
  TWebModule& operator=(const TWebModule&) = delete;
  virtual ~TWebModule() = default;

  // Runs the dispatch order; failures from actions or components become the error page.
  void HandleRequest(const TWebRequest& request, TWebResponse& response);

  TWebActionItem* FindAction(std::string_view name);

protected:
  virtual void BeforeDispatch(const TWebRequest&, TWebResponse&) {}

  std::vector<TWebActionItem> FActions;
  std::vector<TWebDispatchItem> FDispatchers;  // asked in order
};

}  // namespace corvalis::http
