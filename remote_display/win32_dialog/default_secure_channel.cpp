#include "remote_display/win32_dialog/default_secure_channel.h"

#include "secure_channel/vistorel_secure_channel.h"

namespace remote_display::win32_dialog {

SecureChannelFactory DefaultSecureChannelFactory() { return sc::VistorelSecureChannelFactory(); }

}  // namespace remote_display::win32_dialog
