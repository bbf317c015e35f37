#pragma once
// A throw-away test network: one bridge, N network namespaces attached to it by veth
// pairs, each with one IPv4 address on a /24 that exists only inside these namespaces.
// Everything is removed again by the destructor, and names carry a random tag so that
// concurrent tests never meet. Needs root and iproute2.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace netlab {

struct Host {
  std::string namespaceName;
  std::string addressText;  // dotted quad
  uint32_t address = 0;     // network byte order
  std::string hostName;     // the host name its processes see
};

struct Options {
  int hosts = 2;
  // When set, each host's name resolves to 127.0.1.1 inside its namespace, as Debian
  // sets up /etc/hosts, instead of to its interface address.
  bool hostNameResolvesToLoopback = false;
};

class Network {
 public:
  // Null with `whyNot` filled when the network cannot be made here.
  static std::unique_ptr<Network> Create(const Options& options, std::string* whyNot);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  const std::vector<Host>& hosts() const { return hosts_; }
  // The directed broadcast address of the test subnet, dotted.
  const std::string& broadcastText() const { return broadcast_; }

  // Starts a program inside a host's namespace (and with its own host name).
  std::unique_ptr<platform::ChildProcess> Run(int host, const std::vector<std::string>& argv,
                                              const platform::ChildProcess::Environment& extra = {}) const;
  // Runs a shell command inside a host's namespace and returns its exit status.
  int Shell(int host, const std::string& command) const;

 private:
  Network() = default;
  std::string tag_;
  std::string bridge_;
  std::string broadcast_;
  std::vector<Host> hosts_;
  std::vector<std::string> hostsFiles_;
};

// Runs a shell command on this machine, returns its exit status and its output.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace netlab
