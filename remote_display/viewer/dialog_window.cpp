#include "remote_display/viewer/dialog_window.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>

#include "remote_display/viewer/remote_disp_dialog.h"

namespace remote_display {

DialogWindow::DialogWindow(CRemoteDispDialog& owner, QWidget* parent)
    : QWidget(parent), owner_(owner) {
  // Clicking the picture gives the dialog the keyboard focus, so that keys reach it.
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_KeyCompression, false);
}

DialogWindow::~DialogWindow() { owner_.OnWindowDestroyed(); }

bool DialogWindow::event(QEvent* event) {
  // Qt moves the focus on Tab before a key handler sees it; in control mode the
  // recorder gets Tab like any other key.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && owner_.ForwardsTab()) {
      if (event->type() == QEvent::KeyPress)
        keyPressEvent(key);
      else
        keyReleaseEvent(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void DialogWindow::paintEvent(QPaintEvent* event) { owner_.OnPaint(*this, *event); }

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // A key that a focused child control did not use travels up to its parent; only
  // keys typed while the dialog itself has the focus are the user's keys for the
  // recorder.
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  owner_.OnKeyDown(*event);
  event->accept();
}

void DialogWindow::keyReleaseEvent(QKeyEvent* event) {
  if (!hasFocus()) {
    event->ignore();
    return;
  }
  owner_.OnKeyUp(*event);
  event->accept();
}

void DialogWindow::focusOutEvent(QFocusEvent* event) {
  owner_.OnFocusLost();
  QWidget::focusOutEvent(event);
}

void DialogWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  owner_.OnLeftButtonDown(at.x(), at.y());
  event->accept();
}

void DialogWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint();
  owner_.OnLeftButtonUp(at.x(), at.y());
  event->accept();
}

void DialogWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  const QPoint at = event->position().toPoint();
  owner_.OnLeftButtonDoubleClick(at.x(), at.y());
  event->accept();
}

}  // namespace remote_display
