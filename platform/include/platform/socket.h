#pragma once
// Blocking IPv4 sockets with Windows Sockets semantics: functions return -1
// (kSocketError) or kInvalidSocket on failure and keep the Windows Sockets error number
// of the calling thread in LastSocketError().
//
// Two guarantees the threaded socket classes rely on:
// - Closing or shutting down a socket from one thread makes a Recv, RecvFrom or
//   Accept blocked on it in another thread return at once (kWsaInterrupted after a
//   close; 0 from Recv and RecvFrom after a shutdown of the receiving side).
// - A handle value is never reused, so a late call on a closed handle fails with
//   kWsaNotSocket instead of reaching a newer socket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

using SocketHandle = uint32_t;
inline constexpr SocketHandle kInvalidSocket = 0xFFFFFFFFu;
inline constexpr int kSocketError = -1;

inline constexpr uint16_t kAddressFamilyInet = 2;
inline constexpr uint32_t kAnyAddress = 0;                // INADDR_ANY, network order
inline constexpr uint32_t kBroadcastAddress = 0xFFFFFFFFu;  // INADDR_BROADCAST

// The 16-byte IPv4 socket address as Windows and POSIX both lay it out: family, port
// in network byte order, address in network byte order, eight zero bytes.
struct SocketAddressV4 {
  uint16_t family = kAddressFamilyInet;
  uint16_t port = 0;     // network byte order
  uint32_t address = 0;  // network byte order
  uint8_t zero[8] = {};
};
static_assert(sizeof(SocketAddressV4) == 16);

// Byte order helpers (network order is big-endian).
uint16_t HostToNetwork16(uint16_t value);
uint16_t NetworkToHost16(uint16_t value);
uint32_t HostToNetwork32(uint32_t value);
uint32_t NetworkToHost32(uint32_t value);

// Builds an address from host-order parts: MakeAddress(127, 0, 0, 1) in network order.
uint32_t MakeAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
SocketAddressV4 MakeSocketAddress(uint32_t addressNetworkOrder, uint16_t portHostOrder);
// "a.b.c.d" of a network-order address.
std::string FormatAddress(uint32_t addressNetworkOrder);
// Parses a dotted quad; false for anything else.
bool ParseAddress(std::string_view text, uint32_t* addressNetworkOrder);
// True for every address of 127.0.0.0/8.
bool IsLoopback(uint32_t addressNetworkOrder);

enum class SocketType { kStream, kDatagram };
enum class ShutdownHow { kReceive = 0, kSend = 1, kBoth = 2 };

// The sockets library start (WSAStartup 2.2): 0 or an error number.
int StartSockets();
int StopSockets();

int LastSocketError();
void SetLastSocketError(int error);

SocketHandle Socket(SocketType type);
int CloseSocket(SocketHandle socket);
int Shutdown(SocketHandle socket, ShutdownHow how);

int Bind(SocketHandle socket, const SocketAddressV4& address);
int Listen(SocketHandle socket, int backlog);
SocketHandle Accept(SocketHandle socket, SocketAddressV4* peer);
// Connects; with a non-zero `timeoutMs` an attempt that has not completed by then
// fails with kWsaTimedOut (the socket is then of no further use but to close).
int Connect(SocketHandle socket, const SocketAddressV4& address, uint32_t timeoutMs = 0);

// Send sends all of the bytes (blocking) or fails; returns the count sent.
int Send(SocketHandle socket, const void* data, std::size_t length);
int SendTo(SocketHandle socket, const void* data, std::size_t length,
           const SocketAddressV4& destination);
// Returns the count received, 0 when the peer closed, or kSocketError.
int Recv(SocketHandle socket, void* buffer, std::size_t capacity);
int RecvFrom(SocketHandle socket, void* buffer, std::size_t capacity, SocketAddressV4* sender);

// Waits until the socket is readable (or writable): 1 ready, 0 time-out, kSocketError.
int WaitReadable(SocketHandle socket, uint32_t timeoutMs);
int WaitWritable(SocketHandle socket, uint32_t timeoutMs);

// Options the protocol code uses.
int SetNoDelay(SocketHandle socket, bool on);
int SetLingerOff(SocketHandle socket);
int SetBroadcast(SocketHandle socket, bool on);
int SetReuseAddress(SocketHandle socket, bool on);
int SetReceiveTimeout(SocketHandle socket, uint32_t timeoutMs);
// A stream Send that can hand the system no byte for this long fails with kWsaTimedOut
// (bytes sent before stay sent); 0, the default, waits without limit.
int SetSendTimeout(SocketHandle socket, uint32_t timeoutMs);

int GetPeerName(SocketHandle socket, SocketAddressV4* peer);
int GetSockName(SocketHandle socket, SocketAddressV4* local);

// Resolves a host name or dotted quad to IPv4 addresses (network order), in the order
// the name service gives them. 0 or a Windows Sockets error number (11001 and kin).
int ResolveIPv4(std::string_view host, std::vector<uint32_t>* addresses);

// The machine's host name; 0 or an error number.
int HostName(std::string* name);

// The IPv4 addresses "of this machine's host name" as Windows would give them: the
// machine's own non-loopback interface addresses in address-table order, and only when
// there are none the name service's answer for the host name.
int HostAddresses(std::vector<uint32_t>* addresses);

// One row of the IPv4 address table.
struct AddressRow {
  uint32_t address = 0;  // network order
  uint32_t mask = 0;     // network order
  uint32_t interfaceIndex = 0;
};

// Every interface address with its mask, sorted ascending by address as the Windows
// sorted table is (10.1.2.3 before 192.168.10.20). 0 or an error number.
int AddressTable(std::vector<AddressRow>* rows);

}  // namespace platform::net
