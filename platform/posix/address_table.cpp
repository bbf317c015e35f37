/*
 * Lists the machine's IPv4 interface addresses from getifaddrs, or a test's own table when one is
 * set.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/socket.h"

namespace platform::net {

int AddressTable(std::vector<AddressRow>* rows) {
  rows->clear();
  // A test's rows skip the sort below.
  if (testing::AddressTableOverride(rows)) return 0;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return TranslateNativeError(errno);
  for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // An interface without an address has a null ifa_addr, so that check must come before the
    // family is read.
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
    AddressRow row;
    row.address = reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr;
    if (item->ifa_netmask != nullptr) {
      row.mask = reinterpret_cast<sockaddr_in*>(item->ifa_netmask)->sin_addr.s_addr;
    }
    row.interfaceIndex = ::if_nametoindex(item->ifa_name);
    rows->push_back(row);
  }
  ::freeifaddrs(list);
  // The Windows table is sorted by the address read as a number in host order.
  std::stable_sort(rows->begin(), rows->end(), [](const AddressRow& a, const AddressRow& b) {
    return NetworkToHost32(a.address) < NetworkToHost32(b.address);
  });
  return 0;
}

}  // namespace platform::net
