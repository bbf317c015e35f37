/*
 * Turns the result of starting the sockets library into a load decision; a failure is traced
 * before the user sees the alert.
 */
#include "quorell/library_start.h"

#include "platform/alert.h"
#include "platform/trace.h"

namespace quorell {

bool StartAtLoad(int (*startSockets)()) {
  const int error = startSockets();
  if (error == 0) return true;
  RL_TRACE(platform::TraceChannel::kQuorell, "Quorell: the sockets library did not start, error %d", error);
  platform::ShowAlert(kAlertCaption, kSocketsFailedText);
  return false;
}

}  // namespace quorell
