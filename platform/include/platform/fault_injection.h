#pragma once
// A seam where tests make a system call fail: the next `count` calls of one operation
// fail with the given Windows Sockets error before the system is asked.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/socket.h"

namespace platform::testing {

enum class Operation { kSocket, kBind, kListen, kAccept, kConnect, kSend, kSendTo, kRecv, kSetOption, kCount };

void FailNext(Operation operation, int error, uint32_t count = 1);
void ClearFaults();

// Replaces the machine's IPv4 address table (and so HostAddresses) until reset with
// std::nullopt, so interface choices can be tested on synthetic tables.
void SetAddressTable(std::optional<std::vector<net::AddressRow>> rows);
// Used by the backends: true and the rows when a table was set.
bool AddressTableOverride(std::vector<net::AddressRow>* rows);

// Used by the backends: true (and the error) when the call is to fail.
bool TakeFault(Operation operation, int* error);

}  // namespace platform::testing
