#pragma once
// TForm1: the control window. A port field, "Start", "Stop" and "Open Browser"; the logic
// lives in TWindowController, this class only lays out the controls and wires their events.
//
// The window drives the service (the Application, which owns the listener and releases it in
// the shutdown order) through IServiceControl, as the headless runner does.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "host/WindowController.h"

namespace corvalis::host {

// What the window asks of the desktop; tests replace both.
struct TFormDesktop {
  UrlOpener OpenUrl{};      // default: QDesktopServices::openUrl
  ErrorReport ShowError{};  // default: a modal QMessageBox with an error icon
};

class TForm1 : public QWidget {
public:
  using Desktop = TFormDesktop;

  TForm1(IServiceControl& service, Desktop desktop = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  QPushButton* ButtonStart = nullptr;
  QPushButton* ButtonStop = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* EditPort = nullptr;
  QPushButton* ButtonOpenBrowser = nullptr;

  void FormCreate(QObject* Sender);
  void ButtonStartClick(QObject* Sender);
  void ButtonStopClick(QObject* Sender);
  void ButtonOpenBrowserClick(QObject* Sender);
  // Runs each time the event loop has nothing left to do and is about to wait.
  void ApplicationEvents1Idle(QObject* Sender, bool& Done);

  TWindowController& Controller() { return FController; }

private:
  std::string PortText() const;

  TWindowController FController;
};

}  // namespace corvalis::host
