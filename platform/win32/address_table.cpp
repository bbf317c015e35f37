#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/socket.h"

namespace platform::net {

int AddressTable(std::vector<AddressRow>* rows) {
  rows->clear();
  if (testing::AddressTableOverride(rows)) return 0;
  // The table may grow between asking for its size and reading it; a few rounds settle.
  std::vector<DWORD> storage;  // DWORD-aligned, as the table's rows need
  ULONG size = 0;
  DWORD status = ERROR_INSUFFICIENT_BUFFER;
  for (int round = 0; round < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++round) {
    storage.assign(size / sizeof(DWORD) + 1, 0);
    size = static_cast<ULONG>(storage.size() * sizeof(DWORD));
    status = ::GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE*>(storage.data()), &size, TRUE);
  }
  if (status == ERROR_NO_DATA) return 0;  // no interface has an IPv4 address
  if (status != NO_ERROR) return static_cast<int>(status);
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(storage.data());
  for (DWORD index = 0; index < table->dwNumEntries; ++index) {
    const MIB_IPADDRROW& native = table->table[index];
    AddressRow row;
    row.address = native.dwAddr;
    row.mask = native.dwMask;
    row.interfaceIndex = native.dwIndex;
    rows->push_back(row);
  }
  // Windows sorts the table it was asked to sort by the address read as a number in host
  // order; sorting again keeps that promise on systems that order it another way.
  std::stable_sort(rows->begin(), rows->end(), [](const AddressRow& a, const AddressRow& b) {
    return NetworkToHost32(a.address) < NetworkToHost32(b.address);
  });
  return 0;
}

}  // namespace platform::net
