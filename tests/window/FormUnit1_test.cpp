// TForm1 on the offscreen platform: its layout, the idle rule on the real event loop, and
// the handlers through real clicks, with the desktop stubbed (and once the real error box).
#include "host/FormUnit1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "Loopback.h"
#include "ListenerControl.h"
#include "platform/http/WebModulePool.h"
#include "ModalBox.h"

namespace corvalis::host {
namespace {

using window_test::Accepts;
using window_test::FreePort;

// Runs the event loop until it has waited once, so the idle hook has run.
void RunUntilIdle() {
  QEventLoop loop;
  // With nothing else to do the loop blocks until the timer fires after 20 ms, and that wait is
  // what triggers the idle hook. The timer then ends the loop.
  QTimer::singleShot(20, &loop, &QEventLoop::quit);
  loop.exec();
}

// Puts a real form on a real listener but replaces its two ways to the desktop: opened addresses
// and reported errors are collected in lists the tests can read.
class FormTest : public ::testing::Test {
protected:
  struct Error {
    std::string Caption, Text;
  };

  void SetUp() override { FForm.show(); }

  // The buttons' enabled states are updated when the loop goes idle, not by the click itself, so
  // every click is followed by an idle turn before States is read.
  void Click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    RunUntilIdle();
  }

  // The defaulted comparison lets a test check all four controls in one expectation.
  struct Enabled {
    bool Start, Stop, Port, OpenBrowser;
    bool operator==(const Enabled&) const = default;
  };
  Enabled States() const {
    return {FForm.ButtonStart->isEnabled(), FForm.ButtonStop->isEnabled(), FForm.EditPort->isEnabled(),
            FForm.ButtonOpenBrowser->isEnabled()};
  }

  // The order is needed: the listener refers to the pool, the service to the listener, and the
  // form to the service and, through its callbacks, to both lists. The form is built last and
  // destroyed first.
  http::TWebModulePool FPool{[] { return std::make_unique<http::TWebModule>(); }};
  http::THttpListener FServer{FPool};
  window_test::ListenerControl FService{FServer};
  std::vector<std::string> FOpened;
  std::vector<Error> FErrors;
  TForm1 FForm{FService,
               {.OpenUrl = [this](const std::string& url) { FOpened.push_back(url); },
                .ShowError =
                    [this](const std::string& caption, const std::string& text) {
                      FErrors.push_back({caption, text});
                    }}};
};

TEST_F(FormTest, WindowAndControlsAsDesigned) {
  EXPECT_EQ(FForm.windowTitle(), "Corvalis WS");
  EXPECT_EQ(FForm.geometry(), QRect(271, 114, 399, 235));
  EXPECT_EQ(FForm.font().family(), "Tahoma");
  EXPECT_EQ(FForm.font().pixelSize(), 11);
  // The text is stored beside the pointer because QWidget has no text() of its own; label, button
  // and edit field each bring theirs.
  const struct {
    QWidget* Control;
    const char* Name;
    QRect Geometry;
    QString Text;
  } controls[] = {
      {FForm.ButtonStart, "ButtonStart", {24, 8, 75, 25}, FForm.ButtonStart->text()},
      {FForm.ButtonStop, "ButtonStop", {105, 8, 75, 25}, FForm.ButtonStop->text()},
      {FForm.Label1, "Label1", {24, 48, 20, 13}, FForm.Label1->text()},
      {FForm.EditPort, "EditPort", {24, 67, 121, 21}, FForm.EditPort->text()},
      {FForm.ButtonOpenBrowser, "ButtonOpenBrowser", {24, 112, 107, 25}, FForm.ButtonOpenBrowser->text()},
  };
  // Matched to the controls by index, so both lists must keep the same order.
  const char* texts[] = {"Start", "Stop", "Port", "8080", "Open Browser"};
  for (std::size_t i = 0; i < std::size(controls); ++i) {
    SCOPED_TRACE(controls[i].Name);
    EXPECT_EQ(controls[i].Control->objectName(), controls[i].Name);
    EXPECT_EQ(controls[i].Control->parentWidget(), &FForm);
    EXPECT_EQ(controls[i].Control->geometry(), controls[i].Geometry);
    EXPECT_EQ(controls[i].Text, texts[i]);
    EXPECT_TRUE(controls[i].Control->isVisible());
  }
}

TEST_F(FormTest, TabOrderAndFirstFocus) {
  std::vector<QString> order;
  // The focus chain is a ring, so the walk ends on coming back to the button it started from.
  // Widgets that Tab does not reach are passed over.
  QWidget* widget = FForm.ButtonStart;
  do {
    if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget->objectName());
    widget = widget->nextInFocusChain();
  } while (widget != FForm.ButtonStart);
  EXPECT_EQ(order, (std::vector<QString>{"ButtonStart", "ButtonStop", "EditPort", "ButtonOpenBrowser"}));
  EXPECT_EQ(FForm.Label1->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(FForm.focusWidget(), FForm.ButtonStart);
}

TEST_F(FormTest, IdleRuleFollowsTheListenerOnTheEventLoop) {
  // No event loop has run yet, so the form must already show the stopped state when it opens.
  EXPECT_EQ(States(), (Enabled{true, false, true, true}));
  FForm.EditPort->setText(QString::number(FreePort()));
  Click(FForm.ButtonStart);
  // An assertion, since the states checked next mean nothing if the listener did not start.
  ASSERT_TRUE(FServer.Active());
  EXPECT_EQ(States(), (Enabled{false, true, false, true}));
  Click(FForm.ButtonStop);
  ASSERT_FALSE(FServer.Active());
  EXPECT_EQ(States(), (Enabled{true, false, true, true}));
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(FormTest, HandlersReadThePortField) {
  // First the Start button, then Open Browser with another port, to show that each handler reads
  // the field anew when clicked.
  const auto first = FreePort();
  FForm.EditPort->setText(QString::number(first));
  Click(FForm.ButtonStart);
  EXPECT_TRUE(Accepts(first));
  Click(FForm.ButtonStop);

  const auto second = FreePort();
  const QString typed = " " + QString::number(second);
  FForm.EditPort->setText(typed);
  Click(FForm.ButtonOpenBrowser);
  // The listener was stopped before this click, so Open Browser must have started it, and on the
  // new port only.
  EXPECT_TRUE(Accepts(second));
  EXPECT_FALSE(Accepts(first));
  EXPECT_EQ(FOpened, std::vector<std::string>{"http://localhost:" + typed.toStdString()});
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(FormTest, FailureShowsTheErrorBoxAndOpensNothing) {
  FForm.EditPort->setText("abc");
  Click(FForm.ButtonOpenBrowser);
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_EQ(FErrors[0].Caption,
            ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString()));
  // The box ends the sentence with a full stop, which the conversion's own message does not have.
  EXPECT_EQ(FErrors[0].Text, "'abc' is not a valid integer value.");
  EXPECT_TRUE(FOpened.empty());
  EXPECT_FALSE(FServer.Active());
  // After the failure the form is still in its stopped state, so the operator can correct the port
  // and try again.
  EXPECT_EQ(States(), (Enabled{true, false, true, true}));
}

// The default error report is a modal box with the error icon and the application's title.
TEST(FormErrorBox, IsAModalCriticalMessageBox) {
  http::TWebModulePool pool{[] { return std::make_unique<http::TWebModule>(); }};
  http::THttpListener server{pool};
  window_test::ListenerControl service{server};
  // ShowError is left out, so the form falls back on its default, the real message box.
  TForm1 form(service, {.OpenUrl = [](const std::string&) {}});
  form.show();
  // A trailing blank is refused, unlike a leading one.
  form.EditPort->setText("8080 ");
  window_test::TModalBoxSeen box;
  // Must be scheduled before the handler is called: the handler blocks inside the box's own event
  // loop, and the timer fires there to read and accept it.
  window_test::AcceptNextModalBox(box);
  // Called directly, without a mouse click; it returns once the box has been accepted, so `box` is
  // filled in by the next line.
  form.ButtonStartClick(form.ButtonStart);
  EXPECT_EQ(box.Title.toStdString(),
            ApplicationTitle(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString()));
  EXPECT_EQ(box.Text, "'8080 ' is not a valid integer value.");
  EXPECT_EQ(box.Icon, QMessageBox::Critical);
  EXPECT_TRUE(box.Modal);
  EXPECT_FALSE(server.Active());
}

}  // namespace
}  // namespace corvalis::host
