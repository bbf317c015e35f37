/*
 * Lets a test arm one fault per operation, which TakeFault hands out until its count is used up,
 * and replace the address table with rows of its own. One mutex guards both. ClearFaults resets
 * only the faults, so the table stays replaced until SetAddressTable gets an empty optional.
 */
#include "platform/fault_injection.h"

#include <array>
#include <atomic>
#include <mutex>

namespace platform::testing {
namespace {

struct Fault {
  int error = 0;
  uint32_t remaining = 0;
};

std::mutex faultMutex;
std::array<Fault, static_cast<size_t>(Operation::kCount)> faults;
// Lets the backends skip the lock entirely when no test armed anything.
std::atomic<bool> anyFault{false};
std::optional<std::vector<net::AddressRow>> addressTable;

}  // namespace

void FailNext(Operation operation, int error, uint32_t count) {
  std::lock_guard lock(faultMutex);
  // Replaces whatever was armed for this operation; counts do not add up.
  faults[static_cast<size_t>(operation)] = Fault{error, count};
  anyFault.store(true);
}

void ClearFaults() {
  std::lock_guard lock(faultMutex);
  faults.fill(Fault{});
  anyFault.store(false);
}

bool TakeFault(Operation operation, int* error) {
  // A relaxed read is enough because the fault itself is read under the mutex.
  if (!anyFault.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(faultMutex);
  Fault& fault = faults[static_cast<size_t>(operation)];
  if (fault.remaining == 0) return false;
  --fault.remaining;
  *error = fault.error;
  return true;
}

void SetAddressTable(std::optional<std::vector<net::AddressRow>> rows) {
  std::lock_guard lock(faultMutex);
  addressTable = std::move(rows);
}

bool AddressTableOverride(std::vector<net::AddressRow>* rows) {
  std::lock_guard lock(faultMutex);
  if (!addressTable) return false;
  *rows = *addressTable;
  return true;
}

}  // namespace platform::testing
