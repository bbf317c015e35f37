#pragma once
// The secure channel every session of the dialog tries first. Kept in a file of its own:
// the secure channel's headers name the security package's status codes, which
// <windows.h> defines as macros.

#include "remote_display/session/secure_channel.h"

namespace remote_display::win32_dialog {

SecureChannelFactory DefaultSecureChannelFactory();

}  // namespace remote_display::win32_dialog
