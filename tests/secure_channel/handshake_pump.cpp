/*
 * Drives TLS handshakes through the security package's function table, either between two contexts
 * in memory or as the server end of a socket. In memory, Handshake acquires both credentials and
 * then alternates Step calls, each of which consumes what the other side wrote and appends its own
 * token to the opposite vector. On a socket, ServeOneHandshake collects received bytes in one
 * buffer, offers them to the server context and keeps whatever was left over. Both leave their
 * handles in a ContextPair, whose destructor releases them on success and on early return alike.
 */
#include "handshake_pump.h"

#include <cstring>
#include <vector>

#include "secure_channel/tls_client.h"
#include "secure_channel/tls_server.h"

namespace sctest {

using namespace sc;

// Contexts go before the credentials they were made from, and handles that were never filled are
// skipped, so a pair abandoned halfway through a handshake can be destroyed too.
ContextPair::~ContextPair() {
  // The handles can only be released through the table, and a pair that never got one has nothing
  // to release.
  if (table == nullptr) return;
  if (client.IsSet()) table->DeleteSecurityContext(&client);
  if (server.IsSet()) table->DeleteSecurityContext(&server);
  if (clientCredential.IsSet()) table->FreeCredentialsHandle(&clientCredential);
  if (serverCredential.IsSet()) table->FreeCredentialsHandle(&serverCredential);
}

namespace {

// The output token of a step, appended to `out` and freed.
void TakeToken(SecurityFunctionTable* table, SecBuffer& token, std::vector<uint8_t>& out) {
  // A step may produce no token, in which case the pointer is still the null it was initialised
  // with.
  if (token.pvBuffer == nullptr) return;
  const auto* bytes = static_cast<const uint8_t*>(token.pvBuffer);
  out.insert(out.end(), bytes, bytes + token.cbBuffer);
  table->FreeContextBuffer(token.pvBuffer);
  token.pvBuffer = nullptr;
}

// One step of either side on everything the other side sent so far.
SECURITY_STATUS Step(ContextPair& pair, bool server, const char* targetName, std::vector<uint8_t>& in,
                     std::vector<uint8_t>& out) {
  // The second, empty buffer is room for the package to report surplus input, as ServeOneHandshake
  // reads it from in[1].
  SecBuffer inBuffers[2] = {{static_cast<uint32_t>(in.size()), SECBUFFER_TOKEN, in.data()}, {}};
  SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  uint32_t attributes = 0;
  SECURITY_STATUS status;
  if (server) {
    // A context that is not set yet marks the first call: it passes no existing context and names
    // the handle to fill. Later calls pass the existing handle and no new one.
    bool first = !pair.server.IsSet();
    status = pair.table->AcceptSecurityContext(&pair.serverCredential, first ? nullptr : &pair.server, &input,
                                               kServerContextFlags, 0, first ? &pair.server : nullptr, &output,
                                               &attributes);
  } else {
    // The client speaks first, so its opening call gets no input at all, not even an empty
    // descriptor.
    bool first = !pair.client.IsSet();
    status = pair.table->InitializeSecurityContext(&pair.clientCredential, first ? nullptr : &pair.client,
                                                   targetName, kClientContextFlags, 0, SECURITY_NATIVE_DREP,
                                                   first ? nullptr : &input, 0, first ? &pair.client : nullptr,
                                                   &output, &attributes);
  }
  TakeToken(pair.table, token, out);
  // The input was offered whole, so it is dropped here; otherwise the next step would present the
  // same bytes again.
  in.clear();
  return status;
}

}  // namespace

bool Handshake(ContextPair& pair, const Certificate& certificate, uint32_t clientProtocols, uint32_t serverProtocols,
               const char* targetName) {
  pair.table = InitSecurityInterface();
  if (pair.table == nullptr) return false;
  SchannelCred clientData;
  clientData.grbitEnabledProtocols = clientProtocols;
  clientData.dwFlags = kClientCredentialFlags;
  SchannelCred serverData;
  serverData.grbitEnabledProtocols = serverProtocols;
  serverData.dwFlags = kServerCredentialFlags;
  serverData.paCred = {certificate};
  // If either call fails, the credential already acquired stays in the pair and is freed by its
  // destructor.
  if (pair.table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, clientData,
                                           &pair.clientCredential) != SEC_E_OK ||
      pair.table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, serverData,
                                           &pair.serverCredential) != SEC_E_OK) {
    return false;
  }
  std::vector<uint8_t> toServer;
  std::vector<uint8_t> toClient;
  // This first step puts the ClientHello in toServer. Its status is not tested here: if it failed,
  // the check after the client's turn in round 0 returns false.
  SECURITY_STATUS clientStatus = Step(pair, false, targetName, toClient, toServer);
  // Not a failure and not finished, so the server takes its turn as soon as there are bytes for
  // it.
  SECURITY_STATUS serverStatus = SEC_I_CONTINUE_NEEDED;
  for (int round = 0; round < 10; ++round) {
    // A side steps only while unfinished and only when it has input. In a full TLS 1.2 handshake,
    // round 0 carries the server's flight and the client's reply, and round 1 the server's final
    // message, after which both sides are done.
    if (serverStatus != SEC_E_OK && !toServer.empty()) serverStatus = Step(pair, true, nullptr, toServer, toClient);
    if (Failed(serverStatus)) return false;
    if (clientStatus != SEC_E_OK && !toClient.empty()) {
      clientStatus = Step(pair, false, targetName, toClient, toServer);
    }
    if (Failed(clientStatus)) return false;
    if (clientStatus == SEC_E_OK && serverStatus == SEC_E_OK) return true;
  }
  // Also reached when neither side has anything left to send: the remaining rounds then do
  // nothing.
  return false;
}

bool ServeOneHandshake(platform::net::SocketHandle socket, const Certificate& certificate, uint32_t contextReq,
                       Certificate* clientCertificate) {
  ContextPair pair;
  pair.table = InitSecurityInterface();
  if (pair.table == nullptr) return false;
  SecurityFunctionTable* table = pair.table;
  SchannelCred data;
  data.grbitEnabledProtocols = kServerProtocols;
  data.paCred = {certificate};
  if (table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, data, &pair.serverCredential) !=
      SEC_E_OK) {
    return false;
  }
  std::vector<uint8_t> buffer(65536);
  std::size_t count = 0;
  for (int pass = 0; pass < 20; ++pass) {
    // New bytes land behind the count bytes kept from earlier passes, so a record split across
    // reads becomes contiguous.
    int n = platform::net::Recv(socket, buffer.data() + count, buffer.size() - count);
    if (n <= 0) return false;
    count += static_cast<std::size_t>(n);
    SecBuffer in[2] = {{static_cast<uint32_t>(count), SECBUFFER_TOKEN, buffer.data()}, {}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, in};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    uint32_t attributes = 0;
    bool first = !pair.server.IsSet();
    SECURITY_STATUS status = table->AcceptSecurityContext(&pair.serverCredential, first ? nullptr : &pair.server,
                                                          &input, contextReq, 0, first ? &pair.server : nullptr,
                                                          &output, &attributes);
    // Sent before the status is examined, so a token that accompanies a failure still goes out to
    // the peer.
    if (token.pvBuffer != nullptr) {
      platform::net::Send(socket, token.pvBuffer, token.cbBuffer);
      table->FreeContextBuffer(token.pvBuffer);
    }
    // This has to come before the Failed test: the value is an error code, but here it only means
    // that more bytes are needed. The buffer and count stay as they are, and the next pass offers
    // the old bytes again together with the new ones.
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (Failed(status)) return false;
    // The surplus is the tail of the input. With count 300 and extra 40, the bytes from offset 260
    // move to the front and count becomes 40; without surplus, count becomes 0. The ranges can
    // overlap, hence memmove.
    std::size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    std::memmove(buffer.data(), buffer.data() + count - extra, extra);
    count = extra;
    if (status == SEC_E_OK) {
      if (clientCertificate != nullptr) table->QueryRemoteCertificate(&pair.server, clientCertificate);
      return true;
    }
  }
  return false;
}

}  // namespace sctest
