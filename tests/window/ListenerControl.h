#pragma once
// A listener alone as the service the window's logic drives: Start and Stop without an
// application or a database behind them.
#include <optional>

#include "host/ServiceControl.h"
#include "platform/http/HttpListener.h"

namespace corvalis::window_test {

class ListenerControl : public host::IServiceControl {
public:
  explicit ListenerControl(http::THttpListener& listener) : FListener(listener) {}
  void StartListener(long long port) override {
    if (FListener.Active()) return;
    FListener.SetDefaultPort(port);
    FListener.Activate();
  }
  void StopListener() override { FListener.Deactivate(); }
  bool ListenerActive() const override { return FListener.Active(); }
  std::optional<int> HttpsOnlyPort() const override {
    if (FListener.HttpEnabled()) return std::nullopt;
    return FListener.HttpsPort();
  }

private:
  http::THttpListener& FListener;
};

}  // namespace corvalis::window_test
