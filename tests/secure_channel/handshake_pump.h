#pragma once
// Handshakes driven straight on the security package, shared by the secure channel tests
// and benchmarks: a client and a server context exchanging tokens in memory, and the
// server end of one handshake on a connected socket.

#include <cstdint>

#include "platform/socket.h"
#include "secure_channel/certificate.h"
#include "secure_channel/sspi.h"

namespace sctest {

// Client and server contexts of the security package and their credentials, freed with it.
struct ContextPair {
  sc::SecurityFunctionTable* table = nullptr;
  sc::CredHandle clientCredential;
  sc::CredHandle serverCredential;
  sc::CtxtHandle client;
  sc::CtxtHandle server;
  ContextPair() = default;
  ContextPair(const ContextPair&) = delete;
  ContextPair& operator=(const ContextPair&) = delete;
  ~ContextPair();
};

// Runs a whole handshake in memory; the server presents `certificate`. False on any failure.
bool Handshake(ContextPair& pair, const sc::Certificate& certificate, uint32_t clientProtocols,
               uint32_t serverProtocols, const char* targetName = "127.0.0.1");

// The server end of one handshake on a connected socket, without the pacing of the server
// connection: `contextReq` may ask for a client certificate, which then lands in
// *clientCertificate (when given).
bool ServeOneHandshake(platform::net::SocketHandle socket, const sc::Certificate& certificate, uint32_t contextReq,
                       sc::Certificate* clientCertificate = nullptr);

}  // namespace sctest
