#pragma once
// A seam where tests make a system call fail: the next `count` calls of one operation
// fail with the given Windows Sockets error before the system is asked.

#include <cstdint>

namespace platform::testing {

enum class Operation { kSocket, kBind, kListen, kAccept, kConnect, kSend, kRecv, kSetOption, kCount };

void FailNext(Operation operation, int error, uint32_t count = 1);
void ClearFaults();

// Used by the backends: true (and the error) when the call is to fail.
bool TakeFault(Operation operation, int* error);

}  // namespace platform::testing
