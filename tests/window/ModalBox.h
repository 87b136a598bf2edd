#pragma once
// The message box a test expects the window to show: read when it opens, then dismissed as an
// operator would.
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace corvalis::window_test {

struct TModalBoxSeen {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Modal = false;
};

// Once the event loop runs, the active modal message box (if any) is read into `seen` and
// accepted. `seen` must outlive the event loop's next turn.
inline void AcceptNextModalBox(TModalBoxSeen& seen) {
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen = {box->windowTitle(), box->text(), box->icon(), box->isModal()};
    box->accept();
  });
}

}  // namespace corvalis::window_test
