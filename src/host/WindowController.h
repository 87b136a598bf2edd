#pragma once
// The control window's logic, free of any widget toolkit so that tests drive it without a
// display: the handlers of "Start", "Stop" and "Open Browser", the idle rule, and the error
// box that a failing handler shows. The window (TForm1) only reads its controls and calls in.
#include <functional>
#include <string>
#include <string_view>

#include "host/ServiceControl.h"

namespace corvalis::host {

// Opens a URL with the desktop's default program; must not block.
using UrlOpener = std::function<void(const std::string& url)>;
// Shows a modal error box: caption, text.
using ErrorReport = std::function<void(const std::string& caption, const std::string& text)>;

// Which controls the idle rule leaves enabled.
struct TControlStates {
  bool ButtonStart = false;
  bool ButtonStop = false;
  bool EditPort = false;
  bool ButtonOpenBrowser = false;
  bool operator==(const TControlStates&) const = default;
};

// The application's title from the program file's name: up to its first ".", first letter
// upper case and every later letter lower case ("corvalis-ws" gives "Corvalis-ws").
std::string ApplicationTitle(std::string_view programFileName);

// The message as the error box shows it: a "." added unless it already ends with one.
std::string ErrorBoxText(std::string_view message);

class TWindowController {
public:
  // The service must outlive the controller.
  TWindowController(IServiceControl& service, UrlOpener openUrl, ErrorReport showError, std::string applicationTitle);

  // The handlers. A failure is shown as the error box (the listener is then inactive) and
  // the handler returns false; nothing escapes into the event loop.
  bool ButtonStartClick(const std::string& portText);
  bool ButtonStopClick();
  // "Open Browser" starts the listener as "Start" does, then opens "http://localhost:" and the
  // port text as typed, or "https://localhost:<HTTPS port>" when the listener serves HTTPS only.
  bool ButtonOpenBrowserClick(const std::string& portText);
  TControlStates ApplicationEvents1Idle() const;

  // Starts the listener on the port in the text unless it is active; throws what failed.
  void StartListener(const std::string& portText);
  // The service's Stop: sessions end, then the listener, which waits for running requests and
  // drops its bindings; the next start binds anew from the port text.
  void StopListener();

  const std::string& Title() const { return FTitle; }

private:
  bool Report(const std::function<void()>& handler);

  IServiceControl& FService;
  UrlOpener FOpenUrl;
  ErrorReport FShowError;
  std::string FTitle;
};

}  // namespace corvalis::host
