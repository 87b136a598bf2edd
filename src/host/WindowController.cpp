/*
 * Turns the window's clicks into calls on the service. The button handlers run their work through
 * Report, which turns an exception into an error box and a false result. The controller keeps no
 * listener state of its own but asks the service each time.
 */
#include "host/WindowController.h"

#include <cctype>

#include "host/IntegerText.h"

namespace corvalis::host {

std::string ApplicationTitle(std::string_view programFileName) {
  // Without a "." find gives npos, and substr then takes the whole name.
  std::string title(programFileName.substr(0, programFileName.find('.')));
  for (std::size_t i = 0; i < title.size(); ++i) {
    // toupper and tolower are undefined for negative values, which a plain char above 127 can be.
    const auto c = static_cast<unsigned char>(title[i]);
    title[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return title;
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.ends_with('.')) text += '.';
  return text;
}

TWindowController::TWindowController(IServiceControl& service, UrlOpener openUrl, ErrorReport showError,
                                     std::string applicationTitle)
    : FService(service),
      FOpenUrl(std::move(openUrl)),
      FShowError(std::move(showError)),
      FTitle(std::move(applicationTitle)) {}

void TWindowController::StartListener(const std::string& portText) {
  // Returns before the text is parsed, so while the listener is active the port text is not
  // checked and raises no error.
  if (FService.ListenerActive()) return;
  // A port outside 1..65535 is refused rather than cut to 16 bits: the operator would
  // otherwise get a service on a port other than the one typed.
  FService.StartListener(StrToInt(portText));
}

void TWindowController::StopListener() { FService.StopListener(); }

bool TWindowController::ButtonStartClick(const std::string& portText) {
  return Report([&] { StartListener(portText); });
}

bool TWindowController::ButtonStopClick() {
  return Report([&] { StopListener(); });
}

bool TWindowController::ButtonOpenBrowserClick(const std::string& portText) {
  return Report([&] {
    // If the start throws, the lambda ends here and no page is opened.
    StartListener(portText);
    if (const auto httpsPort = FService.HttpsOnlyPort()) {
      FOpenUrl("https://localhost:" + std::to_string(*httpsPort));
      return;
    }
    // The text as typed, not the number: the page opens where the operator asked.
    FOpenUrl("http://localhost:" + portText);
  });
}

TControlStates TWindowController::ApplicationEvents1Idle() const {
  const bool active = FService.ListenerActive();
  // The port can be edited only while the listener is inactive, since its text takes effect at a
  // start.
  return {.ButtonStart = !active, .ButtonStop = active, .EditPort = !active, .ButtonOpenBrowser = true};
}

bool TWindowController::Report(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    // For the port text "abc" the box says "'abc' is not a valid integer value."
    FShowError(FTitle, ErrorBoxText(e.what()));
    return false;
  }
}

}  // namespace corvalis::host
