/*
 * Keeps the last socket error per thread, so a failure on one thread does not overwrite another's.
 * Faulted leaves it unchanged when no fault is armed.
 */
#include "common/socket_error.h"

#include "platform/socket.h"

namespace platform::net {
namespace {

thread_local int lastError = 0;

}  // namespace

int LastSocketError() { return lastError; }
void SetLastSocketError(int error) { lastError = error; }

namespace detail {

int Fail(int error) {
  lastError = error;
  return kSocketError;
}

bool Faulted(testing::Operation operation) {
  int error = 0;
  if (!testing::TakeFault(operation, &error)) return false;
  lastError = error;
  return true;
}

}  // namespace detail
}  // namespace platform::net
