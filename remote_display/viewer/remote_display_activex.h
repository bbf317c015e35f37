#pragma once
// CRemoteDisplayActiveX: the remote display control as a host places it on its window.
// It owns the dialog for its whole life; its window (created by the host through
// CreateControlWindow) holds the dialog's window at its top-left corner. Start and
// Start_Zy choose the screen size from the recorder type, store the address and the
// web user ID, size the dialog and let its next paint start the session.

#include <QWidget>
#include <QPointer>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote_display/viewer/remote_disp_dialog.h"

class QWidget;

namespace remote_display {

// The result type of the control's methods, with the values the control returns.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;

class CRemoteDisplayActiveX {
 public:
  CRemoteDisplayActiveX() = default;
  ~CRemoteDisplayActiveX();
  CRemoteDisplayActiveX(const CRemoteDisplayActiveX&) = delete;
  CRemoteDisplayActiveX& operator=(const CRemoteDisplayActiveX&) = delete;

  // Creates the control's window as a child of `parent` and the dialog's window inside
  // it. Destroying the control's window (or its parent) stops the session.
  QWidget* CreateControlWindow(QWidget* parent);
  QWidget* controlWindow() const { return window_; }

  // Both always return S_OK; problems show in the dialog's status line only. A call
  // while a session runs stops that session first, so that the next paint starts one
  // for the new recorder and never two at a time.
  HRESULT Start(std::u16string_view IPAdd, int16_t sRecType, int16_t sWebUserID);
  // `Securebit` is accepted and has no effect: every session tries TLS first.
  HRESULT Start_Zy(std::u16string_view IPAdd, int16_t sRecType, int16_t sWebUserID, int32_t Securebit);

  CRemoteDispDialog& dialog() { return m_dialog; }
  // What the last Start stored: the screen size and the address up to its first colon.
  int32_t screenWidth() const { return m_dialog.core().width(); }
  int32_t screenHeight() const { return m_dialog.core().height(); }
  const std::u16string& hostAddress() const { return m_dialog.core().address(); }

 private:
  HRESULT StartWithSize(std::u16string_view address, int32_t width, int32_t height, int16_t webUserId);

  CRemoteDispDialog m_dialog;
  QPointer<QWidget> window_;
};

}  // namespace remote_display
