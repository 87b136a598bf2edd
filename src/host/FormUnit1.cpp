/*
 * Builds the control window at fixed pixel positions and turns its clicks into calls on the
 * controller, which decides what happens. Start and Open Browser hand over the text of the port
 * field; Stop passes nothing. The way back is by polling: whenever the event loop is about to
 * wait, the window asks the controller for the control states and applies them. No click handler
 * therefore enables or disables a control itself.
 */
#include "host/FormUnit1.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace corvalis::host {
namespace {

// The parent owns the button and deletes it, so callers keep a plain pointer.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, int left, int top, int width, int height) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setGeometry(left, top, width, height);
  return button;
}

void OpenWithDesktop(const std::string& url) {
  // Hands the URL to xdg-open (or the portal) and returns at once; the result is ignored.
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace

// Each hook falls back to its default on its own, so a caller can replace one and leave the other
// empty.
TForm1::TForm1(IServiceControl& service, Desktop desktop, QWidget* parent)
    : QWidget(parent),
      FController(service, desktop.OpenUrl ? std::move(desktop.OpenUrl) : UrlOpener(OpenWithDesktop),
                  desktop.ShowError ? std::move(desktop.ShowError)
                                    : ErrorReport([this](const std::string& caption, const std::string& text) {
                                        QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                                                        QString::fromStdString(text), QMessageBox::Ok, this);
                                        // Blocks until the box is closed but runs an event loop of
                                        // its own, so the idle hook keeps updating the controls
                                        // meanwhile.
                                        box.exec();
                                      }),
                  ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString())) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Corvalis WS"));
  setGeometry(271, 114, 399, 235);  // client area
  QFont font(QStringLiteral("Tahoma"));
  // Pixels rather than points, to match the fixed pixel geometry of the controls.
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);  // button face
  setAutoFillBackground(true);

  ButtonStart = Button(this, "ButtonStart", "Start", 24, 8, 75, 25);
  ButtonStop = Button(this, "ButtonStop", "Stop", 105, 8, 75, 25);
  Label1 = new QLabel(QStringLiteral("Port"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(24, 48, 20, 13);
  EditPort = new QLineEdit(QStringLiteral("8080"), this);
  EditPort->setObjectName(QStringLiteral("EditPort"));
  EditPort->setGeometry(24, 67, 121, 21);
  ButtonOpenBrowser = Button(this, "ButtonOpenBrowser", "Open Browser", 24, 112, 107, 25);

  // Each call puts the second control right after the first, so the pairs must follow the chain:
  // Start, Stop, port, Open Browser.
  setTabOrder(ButtonStart, ButtonStop);
  setTabOrder(ButtonStop, EditPort);
  setTabOrder(EditPort, ButtonOpenBrowser);
  ButtonStart->setFocus();

  connect(ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(ButtonStart); });
  connect(ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(ButtonStop); });
  connect(ButtonOpenBrowser, &QPushButton::clicked, this, [this] { ButtonOpenBrowserClick(ButtonOpenBrowser); });
  // Must come last: it runs the idle handler, which dereferences the buttons and the port field
  // created above.
  FormCreate(this);
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(QObject*) {
  // The event loop's "about to wait" is the moment its queue has run empty: the idle hook.
  // Setting a control to the state it has already posts nothing, so the loop settles.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      bool done = true;
      ApplicationEvents1Idle(this, done);
    });
  bool done = true;
  // Sets the states once directly, so they are right before the loop first waits, and also when
  // there is no dispatcher to connect to.
  ApplicationEvents1Idle(this, done);
}

// The port goes over as typed; nothing in this class parses or checks it.
void TForm1::ButtonStartClick(QObject*) { FController.ButtonStartClick(PortText()); }

void TForm1::ButtonStopClick(QObject*) { FController.ButtonStopClick(); }

void TForm1::ButtonOpenBrowserClick(QObject*) { FController.ButtonOpenBrowserClick(PortText()); }

void TForm1::ApplicationEvents1Idle(QObject*, bool&) {
  const TControlStates states = FController.ApplicationEvents1Idle();
  ButtonStart->setEnabled(states.ButtonStart);
  ButtonStop->setEnabled(states.ButtonStop);
  EditPort->setEnabled(states.EditPort);
  ButtonOpenBrowser->setEnabled(states.ButtonOpenBrowser);
}

std::string TForm1::PortText() const { return EditPort->text().toStdString(); }

}  // namespace corvalis::host
