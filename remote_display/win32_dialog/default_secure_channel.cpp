/*
 * Forwards to the concrete secure-channel factory, so callers need not include that channel's
 * header.
 */
#include "remote_display/win32_dialog/default_secure_channel.h"

#include "remote_display/secure_start/vistorel_secure_channel.h"

namespace remote_display::win32_dialog {

SecureChannelFactory DefaultSecureChannelFactory() { return VistorelSecureChannelFactory(); }

}  // namespace remote_display::win32_dialog
