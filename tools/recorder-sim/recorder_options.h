#pragma once
// The simulator's settings, from its command line.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace recorder_sim {

// --flood: after the greeting, one kind of message back to back, as fast as the viewer
// takes them, instead of the test picture.
enum class Flood { kNone, kFrames, kSecureZoneFrames, kStatuses };

struct RecorderOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 976;
  int32_t width = 320;
  int32_t height = 240;
  uint32_t framesPerSecond = 5;
  std::string version = "1.0.0.10";
  int16_t sessionTimeout = 0;
  uint32_t admission = 0;
  std::map<std::u16string, std::u16string> accounts;  // user name → password
  bool secureZone = false;
  // When set, every answer to credentials is this code instead of the account check.
  std::optional<uint32_t> answer;
  // --tls: the certificate (PEM, with its key) a viewer's TLS handshake is answered with.
  std::string tlsCertificatePem;
  // --refuse-tls: a connection that starts with a ClientHello is closed.
  bool refuseTls = false;
  Flood flood = Flood::kNone;
  // --silent: accept viewers and never greet them.
  bool silent = false;
};

}  // namespace recorder_sim
