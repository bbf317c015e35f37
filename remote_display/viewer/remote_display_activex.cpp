#include "remote_display/viewer/remote_display_activex.h"

#include <QWidget>

#include "remote_display/session/session_settings.h"

namespace remote_display {

CRemoteDisplayActiveX::~CRemoteDisplayActiveX() {
  // The host normally destroys the window first; a control released while its window
  // is still up takes the window along, and the dialog's stop sequence runs then.
  delete window_.data();
}

QWidget* CRemoteDisplayActiveX::CreateControlWindow(QWidget* parent) {
  if (window_) return window_;
  window_ = new QWidget(parent);
  // The control draws nothing of its own: the dialog covers its window.
  window_->setAttribute(Qt::WA_NoSystemBackground, false);
  m_dialog.Create(window_);
  window_->show();
  if (screenWidth() > 0) window_->setMinimumSize(DialogWidth(screenWidth()), DialogHeight(screenHeight()));
  return window_;
}

HRESULT CRemoteDisplayActiveX::Start(std::u16string_view IPAdd, int16_t sRecType, int16_t sWebUserID) {
  const ScreenSize size = ScreenSizeForRecorderType(sRecType, false);
  return StartWithSize(IPAdd, size.width, size.height, sWebUserID);
}

HRESULT CRemoteDisplayActiveX::Start_Zy(std::u16string_view IPAdd, int16_t sRecType,
                                        int16_t sWebUserID, int32_t Securebit) {
  (void)Securebit;
  const ScreenSize size = ScreenSizeForRecorderType(sRecType, true);
  return StartWithSize(IPAdd, size.width, size.height, sWebUserID);
}

HRESULT CRemoteDisplayActiveX::StartWithSize(std::u16string_view address, int32_t width,
                                             int32_t height, int16_t webUserId) {
  m_dialog.core().StoreStart(address, width, height, webUserId);
  // The next paint starts the session; ask for one rather than wait for the platform.
  m_dialog.SetStartPending();
  m_dialog.ResizeToScreen();
  if (window_) window_->setMinimumSize(DialogWidth(width), DialogHeight(height));
  return S_OK;
}

}  // namespace remote_display
