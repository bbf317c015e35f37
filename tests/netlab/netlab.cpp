/*
 * Builds and removes a test network by running ip commands through a shell and judging them by
 * exit status. Create() makes the bridge, then a namespace, a veth pair and a hosts file for each
 * host, and notes the names in the Network as it goes, so that the destructor can also undo a
 * partial build. Run() and Shell() start programs in the finished namespaces and depend on Quote()
 * to carry text through the shell unchanged.
 */
#include "netlab.h"

#include <cstdio>
#include <fstream>
#include <random>

#include "platform/socket.h"

namespace netlab {
namespace {

// Makes one shell word of the text. Within single quotes only the quote itself is special, so it
// is written as close, escaped quote, reopen: it's becomes 'it'\''s'. Empty text becomes '', which
// still counts as an argument.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

// Returns -1 when the command cannot be started or does not end in time. Lines are appended to
// `output`, so a string reused for several commands gathers the text of them all.
int RunCommand(const std::string& command, std::string* output) {
  auto child = platform::ChildProcess::Spawn({"sh", "-c", command + " 2>&1"});
  if (child == nullptr) return -1;
  child->CloseInput();
  std::string line;
  // The time limit is for each line, so a command that keeps printing may run longer in total.
  while (child->ReadLine(&line, 30000)) {
    if (output != nullptr) *output += line + "\n";
  }
  int status = -1;
  if (!child->Wait(30000, &status)) {
    child->Kill();
    child->Wait(5000, &status);
    return -1;
  }
  return status;
}

std::unique_ptr<Network> Network::Create(const Options& options, std::string* whyNot) {
  std::string output;
  if (RunCommand("command -v ip", &output) != 0) {
    *whyNot = "iproute2 (ip) is not installed";
    return nullptr;
  }
  std::random_device seed;
  std::mt19937 random(seed());
  char tag[8];
  // The mask and the padding give exactly five hex digits, 0x2a becoming 0002a. The tag must stay
  // short because Linux limits interface names to 15 characters.
  std::snprintf(tag, sizeof tag, "%05x", static_cast<unsigned>(random() & 0xFFFFF));
  // A random third octet keeps concurrent networks on separate subnets; these
  // addresses exist only inside the network namespaces made here.
  int subnet = 1 + static_cast<int>(random() % 250);

  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Network> network(new Network);
  network->tag_ = tag;
  network->bridge_ = "rl" + network->tag_ + "br";
  network->broadcast_ = "10.213." + std::to_string(subnet) + ".255";  // inside the namespaces only
  if (RunCommand("ip link add " + network->bridge_ + " type bridge && ip link set " + network->bridge_ +
                     " up",
                 &output) != 0) {
    *whyNot = "cannot create a bridge (root and CAP_NET_ADMIN are needed): " + output;
    return nullptr;
  }
  for (int index = 0; index < options.hosts; ++index) {
    Host host;
    host.namespaceName = "rl" + network->tag_ + "h" + std::to_string(index);
    // Index 0 gets the last octet 1. As 255 is the broadcast address, a /24 has room for 254
    // hosts.
    host.addressText = "10.213." + std::to_string(subnet) + "." + std::to_string(index + 1);  // namespace only
    platform::net::ParseAddress(host.addressText, &host.address);
    host.hostName = host.namespaceName;
    std::string outside = "rl" + network->tag_ + "v" + std::to_string(index);
    std::string inside = "rl" + network->tag_ + "p" + std::to_string(index);
    const std::string& ns = host.namespaceName;
    // The inside end moves into its namespace before it gets an address and is brought up, because
    // Linux drops both when an interface changes namespace. The && chain stops at the first step
    // that fails.
    std::string command =
        "ip netns add " + ns + " && ip link add " + outside + " type veth peer name " + inside +
        " && ip link set " + inside + " netns " + ns + " && ip link set " + outside + " master " +
        network->bridge_ + " && ip link set " + outside + " up && ip -n " + ns + " link set lo up" +
        " && ip -n " + ns + " addr add " + host.addressText + "/24 broadcast " + network->broadcast_ +
        " dev " + inside + " && ip -n " + ns + " link set " + inside + " up";
    // Recorded before the command runs, so that the destructor also cleans up a host that was only
    // half made.
    network->hosts_.push_back(host);
    if (RunCommand(command, &output) != 0) {
      *whyNot = "cannot create network namespaces: " + output;
      return nullptr;  // the destructor removes what was made
    }
    // `ip netns exec` mounts files of /etc/netns/NAME over /etc, which gives each host
    // its own view of its name.
    std::string folder = "/etc/netns/" + ns;
    RunCommand("mkdir -p " + folder);
    std::ofstream hosts(folder + "/hosts");
    hosts << "127.0.0.1 localhost\n";
    hosts << (options.hostNameResolvesToLoopback ? std::string("127.0.1.1") : host.addressText) << " "
          << host.hostName << "\n";
    network->hostsFiles_.push_back(folder);
  }
  return network;
}

Network::~Network() {
  // Exit statuses are ignored here: after a failed Create() some of these objects may not exist.
  for (const Host& host : hosts_) RunCommand("ip netns del " + host.namespaceName);
  for (const std::string& folder : hostsFiles_) RunCommand("rm -rf " + Quote(folder));
  for (size_t index = 0; index < hosts_.size(); ++index) {
    // Deleting a namespace removes its veth end and with it the peer; this catches a
    // half-made pair.
    RunCommand("ip link del rl" + tag_ + "v" + std::to_string(index) + " 2>/dev/null");
  }
  if (!bridge_.empty()) RunCommand("ip link del " + bridge_);
}

std::unique_ptr<platform::ChildProcess> Network::Run(int host, const std::vector<std::string>& argv,
                                                     const platform::ChildProcess::Environment& extra) const {
  // at() throws std::out_of_range for a bad index; a negative one becomes a huge number in the
  // cast.
  const Host& target = hosts_.at(static_cast<size_t>(host));
  std::string command;
  // Quoting each argument keeps its spaces and shell characters literal. The exec in front of the
  // command lets the program replace the shell instead of running as its child.
  for (const std::string& argument : argv) command += Quote(argument) + " ";
  // A UTS namespace of its own gives the process the host's name.
  std::vector<std::string> full = {"ip", "netns", "exec", target.namespaceName, "unshare", "--uts",
                                   "sh", "-c", "hostname " + Quote(target.hostName) + " && exec " + command};
  return platform::ChildProcess::Spawn(full, extra);
}

int Network::Shell(int host, const std::string& command) const {
  const Host& target = hosts_.at(static_cast<size_t>(host));
  // Quote() carries the command whole through the shell of RunCommand(), so variables and
  // operators in it are handled by the inner shell, inside the namespace. Unlike Run(), this sets
  // no host name.
  return RunCommand("ip netns exec " + target.namespaceName + " sh -c " + Quote(command));
}

}  // namespace netlab
