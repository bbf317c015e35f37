// The host's name and the resolver. getaddrinfo and gethostname are the same calls on
// both systems; only the numbers a failed lookup returns differ (detail::ResolverError).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>

#include "common/socket_error.h"
#include "platform/errors.h"
#include "platform/socket.h"

namespace platform::net {

// Returns 0, or an error number that is also the thread's last socket error. An empty host means
// this machine, and a dotted address is returned without asking the resolver.
int ResolveIPv4(std::string_view host, std::vector<uint32_t>* addresses) {
  addresses->clear();
  if (int status = StartSockets(); status != 0) {
    SetLastSocketError(status);
    return status;
  }
  std::string name(host);
  if (name.empty() && HostName(&name) != 0) return LastSocketError();
  uint32_t literal = 0;
  if (ParseAddress(name, &literal)) {
    addresses->push_back(literal);
    return 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
  if (status != 0) {
    SetLastSocketError(detail::ResolverError(status));
    return LastSocketError();
  }
  for (addrinfo* result = results; result != nullptr; result = result->ai_next) {
    if (result->ai_family != AF_INET || result->ai_addr == nullptr) continue;
    sockaddr_in native{};
    std::memcpy(&native, result->ai_addr, sizeof native);
    uint32_t address = native.sin_addr.s_addr;
    // Duplicates are dropped, and the resolver's order is kept.
    if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) {
      addresses->push_back(address);
    }
  }
  ::freeaddrinfo(results);
  if (addresses->empty()) {
    SetLastSocketError(kWsaNoData);
    return kWsaNoData;
  }
  return 0;
}

int HostName(std::string* name) {
  if (int status = StartSockets(); status != 0) {
    SetLastSocketError(status);
    return status;
  }
  // The last byte is never offered to gethostname, so the buffer ends in a zero even if the name
  // is cut.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) {
    detail::FailNative();
    return LastSocketError();
  }
  *name = buffer;
  return 0;
}

int HostAddresses(std::vector<uint32_t>* addresses) {
  addresses->clear();
  std::vector<AddressRow> rows;
  // A failed table read is not reported; it leads to the same fallback as a table without usable
  // rows.
  if (AddressTable(&rows) == 0) {
    for (const AddressRow& row : rows) {
      if (row.address != kAnyAddress && !IsLoopback(row.address)) addresses->push_back(row.address);
    }
  }
  if (!addresses->empty()) return 0;
  return ResolveIPv4("", addresses);
}

}  // namespace platform::net
