#pragma once
// The last socket error of each thread and the helpers that set it, shared by the
// backends. What differs between them is only how a failed system call tells its error,
// and each backend says that in FailNative and ResolverError.

#include "platform/fault_injection.h"

namespace platform::net::detail {

// Makes `error` the calling thread's last socket error; returns kSocketError.
int Fail(int error);

// Records the error of the system call that just failed; returns kSocketError.
// Each backend defines it.
int FailNative();

// The Windows Sockets number for a failed getaddrinfo's status. Each backend defines it.
int ResolverError(int status);

// True, with the injected error as the last one, when a test asked `operation` to fail.
bool Faulted(testing::Operation operation);

}  // namespace platform::net::detail
