#pragma once
// Shared pieces of the secure channel tests: certificates made at test time, a private
// store directory per test, and an in-process handshake between two contexts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "secure_channel/certificate.h"
#include "secure_channel/sspi.h"

namespace sctest {

// A test authority and the certificates it (or nobody) issued, made once per process.
struct TestPki {
  std::filesystem::path directory;  // removed at process end
  sc::Certificate authority;
  sc::Certificate server;      // for 127.0.0.1 (and localhost), by the authority
  sc::Certificate expired;     // for 127.0.0.1, by the authority, expired a year ago
  sc::Certificate otherName;   // for other.example, by the authority
  sc::Certificate selfSigned;  // for 127.0.0.1, self-signed, trusted by nobody
  std::string trustFile;       // the authority as PEM
};
const TestPki& Pki();

// Back to the test binary's settings: its temporary default store, no thumbprint, no
// trust files.
void RestoreSettings();

// A fresh, empty personal store for one test; the previous settings come back after it.
class ScopedStore {
 public:
  ScopedStore();
  ~ScopedStore();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path UniqueTemporaryDirectory(const std::string& stem);

// Client and server contexts of the security package, driven in memory.
struct ContextPair {
  sc::SecurityFunctionTable* table = nullptr;
  sc::CredHandle clientCredential;
  sc::CredHandle serverCredential;
  sc::CtxtHandle client;
  sc::CtxtHandle server;
  ~ContextPair();
};

// Runs a whole handshake; the server presents `certificate`. False on any failure.
bool Handshake(ContextPair& pair, const sc::Certificate& certificate, uint32_t clientProtocols,
               uint32_t serverProtocols, const char* targetName = "127.0.0.1");

// The server end of one handshake on a connected socket, straight on the security
// package: `contextReq` may ask for a client certificate, which lands in *clientCertificate.
bool ServeOneHandshake(uint32_t socket, const sc::Certificate& certificate, uint32_t contextReq,
                       sc::Certificate* clientCertificate);

// One message encrypted on `from` as one record.
std::vector<uint8_t> Seal(sc::SecurityFunctionTable* table, sc::CtxtHandle* from, const std::string& text);

}  // namespace sctest
