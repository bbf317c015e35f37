// The test network itself: hosts reach each other, broadcasts cross the bridge, host
// names resolve as asked, and nothing is left behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "netlab.h"
#include "platform/socket.h"
#include "platform/time.h"

namespace {

namespace net = platform::net;
constexpr uint16_t kProbePort = 47123;
constexpr const char* kRoleSetting = "RL_NETLAB_ROLE";

// The probe runs as a child inside a namespace, a copy of this binary that main() sends
// here instead of to the tests: "receive" waits for one datagram on the probe port and
// prints its sender; "send:ADDRESS" sends three datagrams there. The exit status is 1
// when a step failed.
int Probe(net::SocketHandle socket, const std::string& role) {
  if (role == "receive") {
    if (net::Bind(socket, net::MakeSocketAddress(net::kAnyAddress, kProbePort)) != 0) return 1;
    net::SetReceiveTimeout(socket, 10000);
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    net::SocketAddressV4 sender;
    int count = net::RecvFrom(socket, buffer, sizeof buffer, &sender);
    std::printf("%s %s\n", count > 0 ? "got" : "none", net::FormatAddress(sender.address).c_str());
  } else if (role.rfind("send:", 0) == 0) {
    uint32_t target = 0;
    if (!net::ParseAddress(role.substr(5), &target) || net::SetBroadcast(socket, true) != 0) return 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (net::SendTo(socket, "probe", 5, net::MakeSocketAddress(target, kProbePort)) != 5) return 1;
      platform::Sleep(50);
    }
    std::printf("sent\n");
  }
  return 0;
}

int RunProbe(const std::string& role) {
  const net::SocketHandle socket = net::Socket(net::SocketType::kDatagram);
  if (socket == net::kInvalidSocket) return 1;
  const int status = Probe(socket, role);
  std::fflush(stdout);
  net::CloseSocket(socket);
  return status;
}

std::unique_ptr<platform::ChildProcess> StartProbe(const netlab::Network& network, int host,
                                                   const std::string& role) {
  return network.Run(host, {platform::CurrentExecutablePath()}, {{kRoleSetting, role}});
}

bool ReadUntil(platform::ChildProcess& child, const std::string& prefix, std::string* line) {
  while (child.ReadLine(line, 15000)) {
    if (line->rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(Netlab, HostsReachEachOtherAndEverythingIsRemoved) {
  std::string whyNot;
  std::string namespaceName;
  {
    auto network = netlab::Network::Create({.hosts = 2}, &whyNot);
    if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
    namespaceName = network->hosts()[0].namespaceName;
    const auto& hosts = network->hosts();
    EXPECT_NE(hosts[0].address, hosts[1].address);

    // A directed broadcast from host 0 reaches host 1 across the bridge.
    auto receiver = StartProbe(*network, 1, "receive");
    std::string line;
    ASSERT_TRUE(ReadUntil(*receiver, "ready", &line));
    auto sender = StartProbe(*network, 0, "send:" + network->broadcastText());
    ASSERT_TRUE(ReadUntil(*receiver, "got", &line)) << line;
    EXPECT_EQ(line, "got " + hosts[0].addressText);

    auto child = network->Run(1, {"sh", "-c", "hostname; getent hosts $(hostname)"});
    ASSERT_NE(child, nullptr);
    std::string name, resolved;
    ASSERT_TRUE(child->ReadLine(&name, 10000));
    ASSERT_TRUE(child->ReadLine(&resolved, 10000));
    EXPECT_EQ(name, hosts[1].hostName);
    EXPECT_EQ(resolved.substr(0, hosts[1].addressText.size()), hosts[1].addressText);
  }
  std::string output;
  netlab::RunCommand("ip netns list", &output);
  EXPECT_EQ(output.find(namespaceName), std::string::npos) << output;
}

TEST(Netlab, HostNameCanResolveToLoopbackAsOnDebian) {
  std::string whyNot;
  auto network = netlab::Network::Create({.hosts = 1, .hostNameResolvesToLoopback = true}, &whyNot);
  if (network == nullptr) GTEST_SKIP() << "no test network here: " << whyNot;
  auto child = network->Run(0, {"sh", "-c", "getent hosts $(hostname)"});
  ASSERT_NE(child, nullptr);
  std::string resolved;
  ASSERT_TRUE(child->ReadLine(&resolved, 10000));
  EXPECT_EQ(resolved.substr(0, 9), "127.0.1.1");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* role = std::getenv(kRoleSetting)) return RunProbe(role);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
