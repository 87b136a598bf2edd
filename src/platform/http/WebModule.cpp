/*
 * Picks who answers a request: the first enabled action whose pattern fits, else a dispatcher
 * component that reports success, else the default action. They share one response object.
 */
#include "platform/http/WebModule.h"

#include <exception>

#include "platform/http/PathPattern.h"
#include "platform/text/AsciiText.h"

namespace corvalis::http {

TWebActionItem* TWebModule::FindAction(std::string_view name) {
  for (auto& action : FActions)
    if (text::SameTextAscii(action.Name, name)) return &action;
  return nullptr;
}

void TWebModule::HandleRequest(const TWebRequest& request, TWebResponse& response) {
  try {
    BeforeDispatch(request, response);
    const TWebActionItem* defaultAction = nullptr;
    for (const auto& action : FActions) {
      // Noted before the Enabled and path checks, so a disabled or non-matching action can still
      // be the fallback; of several defaults the last one wins.
      if (action.Default) defaultAction = &action;
      if (action.Enabled && MatchesActionPathPattern(action.PathInfo, request.PathInfo)) {
        action.OnAction(request, response);
        return;
      }
    }
    for (const auto& dispatcher : FDispatchers) {
      std::string pattern = dispatcher.PathPattern;
      if (!pattern.empty() && pattern.front() != '/') pattern.insert(pattern.begin(), '/');
      if (MatchesPathPattern(pattern, request.PathInfo) && dispatcher.DispatchRequest(request, response)) return;
    }
    if (defaultAction) defaultAction->OnAction(request, response);
  } catch (const std::exception& e) {
    // Whatever a failed handler had already put into the response is discarded here.
    SetErrorPage(response, e.what(), request.PathInfo);
  }
}

}  // namespace corvalis::http
