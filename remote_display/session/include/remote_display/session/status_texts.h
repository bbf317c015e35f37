/*
 * Fixed UTF-16 wording for the remote display dialog: its status line, buttons, labels, message
 * boxes and secure-zone cover. Each constant is a view of a string literal, so it needs no
 * allocation, stays valid for the whole run and can go straight to the SessionView calls that take
 * a view. ViewEventQueue takes an owned std::u16string instead, so text sent from the worker must
 * be copied explicitly. Nothing here picks a text; that is left to the code that uses them.
 */
#pragma once
// The texts the dialog shows, exactly as users and their documentation know them,
// blanks and spelling included: they are compared by scripts that watch the status line.

#include <string_view>

namespace remote_display {

// Shown from the dialog's creation until the worker starts.
inline constexpr std::u16string_view kStatusConnecting{u"Status :             Connecting..."};
// Followed by the recorder's address while the worker connects.
inline constexpr std::u16string_view kStatusConnectingToPrefix{u"Status:               Connecting to "};
inline constexpr std::u16string_view kStatusVersionMismatch{u"Status:               Mismatch in the Vistorel Version."};
// Like kStatusConnecting and kStatusViewMode, this has a blank before the colon, which the other
// status lines lack, so code that looks for a common lead-in must accept both forms.
inline constexpr std::u16string_view kStatusAlreadyViewing{u"Status :             User already remote viewing"};
inline constexpr std::u16string_view kStatusViewMode{u"Status :             View Mode"};
inline constexpr std::u16string_view kStatusControlMode{u"Status:               Control Mode"};
inline constexpr std::u16string_view kStatusViewModeFailed{u"Status:               View Mode (Last Action Failed. Please Try Again)"};
// Begins with the whole of kStatusControlMode, so a prefix test for that text matches this one
// too; only comparing the full line tells success from failure.
inline constexpr std::u16string_view kStatusControlModeFailed{u"Status:               Control Mode (Last Action Failed. Please Try Again)"};

// Refusals of a login, each shown in view mode.
inline constexpr std::u16string_view kStatusInvalidUserOrPassword{u"Status:               View Mode (Invalid user name or password)"};
inline constexpr std::u16string_view kStatusPasswordModule{u"Status:               View Mode (Password module not initialized)"};
inline constexpr std::u16string_view kStatusInvalidUserId{u"Status:               View Mode (Invalid user ID)"};
inline constexpr std::u16string_view kStatusDeniedDay{u"Status:               View Mode (Access denied for this day)"};
inline constexpr std::u16string_view kStatusDeniedTime{u"Status:               View Mode (Access denied for this time)"};
inline constexpr std::u16string_view kStatusDeniedPage{u"Status:               View Mode (Access denied to login to this page)"};
inline constexpr std::u16string_view kStatusInvalidArguments{u"Status:               View Mode (Invalid arguments)"};
inline constexpr std::u16string_view kStatusPasswordExpired{u"Status:               View Mode (Password expired. Contact administrator)"};
inline constexpr std::u16string_view kStatusAccountLocked{u"Status:               View Mode (User account locked. Contact administrator)"};
inline constexpr std::u16string_view kStatusPermissionLevel{u"Status:               View Mode (Not enough permission level)"};
inline constexpr std::u16string_view kStatusUnknownError{u"Status:               View Mode (Unknown error)"};
inline constexpr std::u16string_view kStatusChangePassword{u"Status:               View Mode (Change password for first time - CFR Rule)"};
inline constexpr std::u16string_view kStatusServerError{u"Status:               View Mode (Server error)"};
// Shares its wording up to "Invalid user" with the name-or-password and user ID refusals; the
// closing bracket is what sets it apart.
inline constexpr std::u16string_view kStatusInvalidUser{u"Status:               View Mode (Invalid user)"};
inline constexpr std::u16string_view kStatusNotLoggedIn{u"Status:               View Mode (User not logged in)"};
inline constexpr std::u16string_view kStatusLoggedOff{u"Status:               View Mode (User logged off)"};
inline constexpr std::u16string_view kStatusWebAccessDisabled{u"Status:               View Mode (Web access disabled)"};
inline constexpr std::u16string_view kStatusPasswordSystemDisabled{u"Status:               View Mode (Password system disabled )"};
inline constexpr std::u16string_view kStatusNoRemotePrivilege{u"Status:               View Mode (User do not have enough previlige to remotely control)"};
// This refusal and the next describe what is happening at the recorder, not a fault in the
// credentials, so the same login may succeed later.
inline constexpr std::u16string_view kStatusLocalEditing{u"Status:               View Mode (Local editing in progress)"};
inline constexpr std::u16string_view kStatusAnotherRemoteUser{u"Status:               View Mode (Another remote user currently accessing in control mode)"};

// The session ended before the greeting because the TLS policy forbids a plain link.
inline constexpr std::u16string_view kStatusSecureLinkRefused{u"Status:               Not connected (the link to the recorder cannot be secured)"};
inline constexpr std::u16string_view kStatusCertificateChanged{u"Status:               Not connected (the recorder's certificate has changed)"};

// The caption does not decide what a press does: SessionState::controlGranted does. The flag
// changes at once while a queued caption waits for the next drain, so the two can differ briefly.
inline constexpr std::u16string_view kTakeControl{u"Take Control"};
inline constexpr std::u16string_view kReleaseControl{u"Release Control"};
inline constexpr std::u16string_view kPrintButton{u"Print"};
inline constexpr std::u16string_view kUserNameLabel{u"Username"};
inline constexpr std::u16string_view kPasswordLabel{u"Password"};

// SessionView::ShowModalMessage takes the text first and the caption second, both as the same
// type, so swapped arguments would still compile.
inline constexpr std::u16string_view kSessionExpiredText{u"User session is expired, please login again."};
inline constexpr std::u16string_view kSessionExpiredCaption{u"Warning"};
// FillRectWithText draws this on one line, so it must not contain a line break.
inline constexpr std::u16string_view kSecureZoneText{u"Remote user operating in Secure Zone: Please wait!"};
inline constexpr std::u16string_view kStopFailedText{u"Some Exception occurred while closing the Vistorel."};
inline constexpr std::u16string_view kStopFailedCaption{u"Vistorel"};

}  // namespace remote_display
