#pragma once
// The dialog's window: a thin Qt widget that hands every event the dialog cares about to
// its CRemoteDispDialog, which keeps all state. The dialog object outlives its window,
// as the control object keeps it while its window comes and goes.

#include <QWidget>

namespace remote_display {

class CRemoteDispDialog;

class DialogWindow final : public QWidget {
 public:
  DialogWindow(CRemoteDispDialog& owner, QWidget* parent);
  // Runs the dialog's stop sequence while the child controls still exist.
  ~DialogWindow() override;
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  CRemoteDispDialog& owner_;
};

}  // namespace remote_display
