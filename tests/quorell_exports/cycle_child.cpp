// A host program that uses only the four exports: it uninitialises the library once
// before the engine ever started and twice while the engine has not settled yet, and
// checks in between that the engine's TCP listener is there or gone. The first engine
// runs at the product's own timings; the second at the percentage of them given as the
// argument (100 when none). It reports to the test in "@@ " lines; an uninitialise that
// outlives its watchdog is reported as hung.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "child_report.h"
#include "timing_scale.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "quorell.h"

namespace {

namespace net = platform::net;

constexpr int32_t kInstance = 2;
constexpr uint16_t kTcpPort = 8955 + 2 * (kInstance - 1);
// Far beyond the settle wait and the engine's own stop bounds: only a hang gets here.
constexpr uint32_t kWatchdogMs = 90000;

using test_support::Report;

// Uninitialises on a thread of its own and returns how long it took.
unsigned long long TimedUninitialise() {
  const uint64_t start = platform::TickCount64();
  auto worker = platform::Thread::Create([] {
    UnInitializePeerDLL();
    return 0u;
  });
  if (worker == nullptr || worker->Wait(kWatchdogMs) != platform::kWaitObject0) {
    Report("hung");
    std::_Exit(3);
  }
  return static_cast<unsigned long long>(platform::TickCount64() - start);
}

// 1 when something listens on the engine's port on this machine.
int Listening() {
  const net::SocketHandle socket = net::Socket(net::SocketType::kStream);
  const bool connected = net::Connect(socket, net::MakeSocketAddress(net::MakeAddress(127, 0, 0, 1), kTcpPort)) == 0;
  net::CloseSocket(socket);
  return connected ? 1 : 0;
}

void Poll() {
  std::vector<PeerEntry> storage(QUORELL_MAX_ENTRIES);
  std::vector<PeerEntry*> entries;
  for (PeerEntry& entry : storage) entries.push_back(&entry);
  int32_t count = 0;
  uint8_t found = 0;
  GetPeerList(entries.data(), "", kInstance, &count, &found);
}

}  // namespace

int main(int argc, char** argv) {
  const int againPercent = argc > 1 ? std::atoi(argv[1]) : 100;
  // Before any list was asked for there is no engine to stop.
  InitializePeerDLL();
  Report("idle %llu", TimedUninitialise());
  Report("listening-before %d", Listening());

  // The first list starts the engine; it is still listening for its peers when the
  // host leaves again.
  InitializePeerDLL();
  Poll();
  Report("listening %d", Listening());
  Report("unsettled %llu", TimedUninitialise());
  Report("listening-after %d", Listening());

  // The library starts over: a fresh engine, the same port.
  timing_scale::testing::SetScale(static_cast<uint32_t>(againPercent), 100);
  InitializePeerDLL();
  Poll();
  Poll();
  Report("listening-again %d", Listening());
  Report("unsettled-again %llu", TimedUninitialise());
  Report("done");
  return 0;
}
