// Handshake time and record throughput of the secure channel: in memory (the security
// package alone) and over loopback (client and server connection with their socket
// reads, the handshake pauses switched off). Run compare.sh for the library's own
// figures beside these.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/socket.h"
#include "secure_channel/certificate.h"
#include "secure_channel/record_receiver.h"
#include "secure_channel/record_sender.h"
#include "secure_channel/settings.h"
#include "secure_channel/sspi.h"
#include "secure_channel/timings.h"
#include "secure_channel/tls_certificate.h"
#include "secure_channel/tls_client.h"
#include "secure_channel/tls_server.h"

namespace {

using namespace sc;
namespace net = platform::net;

// The server certificate (self-signed for 127.0.0.1 and localhost), a private store
// and a trust file holding it, removed at exit.
struct Environment {
  std::filesystem::path directory;
  Certificate certificate;
  Environment() {
    directory = std::filesystem::temp_directory_path() / "sc-bench-store";
    std::filesystem::remove_all(directory);
    CertificateRequest request;
    request.commonName = "localhost";
    request.dnsNames = {"localhost"};
    request.ipAddresses = {"127.0.0.1"};
    request.usages = {kOidServerAuthentication};
    certificate = CertCreate(request);
    SetCertificateStoreDirectory((directory / "store").string());
    CV7TLSCertificate::Instance().PersonalStore()->Add(certificate);
    std::string trust = (directory / "trust.pem").string();
    FILE* out = std::fopen(trust.c_str(), "w");
    std::string pem = CertToPem(certificate, false);
    std::fwrite(pem.data(), 1, pem.size(), out);
    std::fclose(out);
    SetTrustFile(Product::kVistorel, trust);
    SetTrustFile(Product::kQuorell, trust);
    net::StartSockets();
  }
  ~Environment() {
    std::error_code code;
    std::filesystem::remove_all(directory, code);
  }
};

Environment& Env() {
  static Environment environment;
  return environment;
}

struct Pair {
  SecurityFunctionTable* table = InitSecurityInterface();
  CredHandle clientCredential, serverCredential;
  CtxtHandle client, server;
  ~Pair() {
    if (client.IsSet()) table->DeleteSecurityContext(&client);
    if (server.IsSet()) table->DeleteSecurityContext(&server);
    if (clientCredential.IsSet()) table->FreeCredentialsHandle(&clientCredential);
    if (serverCredential.IsSet()) table->FreeCredentialsHandle(&serverCredential);
  }
  bool Handshake() {
    SchannelCred clientData;
    clientData.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    SchannelCred serverData;
    serverData.grbitEnabledProtocols = kServerProtocols;
    serverData.paCred = {Env().certificate};
    table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, clientData, &clientCredential);
    table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, serverData, &serverCredential);
    std::vector<uint8_t> toServer, toClient;
    auto step = [&](bool isServer, std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
      SecBuffer inBuffers[2] = {{static_cast<uint32_t>(in.size()), SECBUFFER_TOKEN, in.data()}, {}};
      SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
      SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
      uint32_t attributes = 0;
      SECURITY_STATUS status;
      if (isServer) {
        bool first = !server.IsSet();
        status = table->AcceptSecurityContext(&serverCredential, first ? nullptr : &server, &input, kServerContextFlags,
                                              0, first ? &server : nullptr, &output, &attributes);
      } else {
        bool first = !client.IsSet();
        status = table->InitializeSecurityContext(&clientCredential, first ? nullptr : &client, "localhost",
                                                  kClientContextFlags, 0, SECURITY_NATIVE_DREP,
                                                  first ? nullptr : &input, 0, first ? &client : nullptr, &output,
                                                  &attributes);
      }
      if (token.pvBuffer != nullptr) {
        auto* bytes = static_cast<uint8_t*>(token.pvBuffer);
        out.insert(out.end(), bytes, bytes + token.cbBuffer);
        table->FreeContextBuffer(token.pvBuffer);
      }
      in.clear();
      return status;
    };
    SECURITY_STATUS c = step(false, toClient, toServer), s = SEC_I_CONTINUE_NEEDED;
    for (int round = 0; round < 10 && (c != SEC_E_OK || s != SEC_E_OK); ++round) {
      if (s != SEC_E_OK && !toServer.empty()) s = step(true, toServer, toClient);
      if (c != SEC_E_OK && !toClient.empty()) c = step(false, toClient, toServer);
      if (Failed(c) || Failed(s)) return false;
    }
    return c == SEC_E_OK && s == SEC_E_OK;
  }
};

void BM_HandshakeInMemory(benchmark::State& state) {
  Env();
  for (auto _ : state) {
    Pair pair;
    if (!pair.Handshake()) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_HandshakeInMemory)->Unit(benchmark::kMillisecond);

// The server end of one handshake on a connected socket, without the pacing of the
// server connection: the security package's token loop alone.
bool ServeHandshake(net::SocketHandle socket) {
  SecurityFunctionTable* table = InitSecurityInterface();
  SchannelCred data;
  data.grbitEnabledProtocols = kServerProtocols;
  data.paCred = {Env().certificate};
  CredHandle credential;
  CtxtHandle context;
  if (table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, data, &credential) != SEC_E_OK) {
    return false;
  }
  std::vector<uint8_t> buffer(65536);
  std::size_t count = 0;
  bool done = false;
  for (int pass = 0; pass < 20 && !done; ++pass) {
    int n = net::Recv(socket, buffer.data() + count, buffer.size() - count);
    if (n <= 0) break;
    count += static_cast<std::size_t>(n);
    SecBuffer in[2] = {{static_cast<uint32_t>(count), SECBUFFER_TOKEN, buffer.data()}, {}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, in};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    uint32_t attributes = 0;
    bool first = !context.IsSet();
    SECURITY_STATUS status = table->AcceptSecurityContext(&credential, first ? nullptr : &context, &input,
                                                          kServerContextFlags, 0, first ? &context : nullptr,
                                                          &output, &attributes);
    if (token.pvBuffer != nullptr) {
      net::Send(socket, token.pvBuffer, token.cbBuffer);
      table->FreeContextBuffer(token.pvBuffer);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (Failed(status)) break;
    done = status == SEC_E_OK;
    count = 0;
  }
  if (context.IsSet()) table->DeleteSecurityContext(&context);
  table->FreeCredentialsHandle(&credential);
  return done;
}

// The viewer's client handshake over loopback, the server certificate's chain and name
// checks included.
void BM_HandshakeOverLoopback(benchmark::State& state) {
  Env();
  uint32_t loopback = net::MakeAddress(127, 0, 0, 1);
  net::SocketHandle listener = net::Socket(net::SocketType::kStream);
  net::Bind(listener, net::MakeSocketAddress(loopback, 0));
  net::Listen(listener, 4);
  net::SocketAddressV4 local;
  net::GetSockName(listener, &local);
  for (auto _ : state) {
    net::SocketHandle client = net::Socket(net::SocketType::kStream);
    net::Connect(client, net::MakeSocketAddress(loopback, net::NetworkToHost16(local.port)));
    net::SocketHandle accepted = net::Accept(listener, nullptr);
    net::SetReceiveTimeout(client, 5000);
    net::SetReceiveTimeout(accepted, 5000);
    bool served = false;
    std::thread server([&] { served = ServeHandshake(accepted); });
    TlsClient tls(Product::kVistorel);
    SocketChannel channel(client);
    SECURITY_STATUS status = tls.Handshake(channel, u"localhost");
    server.join();
    if (status != SEC_E_OK || !served) state.SkipWithError("handshake failed");
    tls.Release();
    net::CloseSocket(client);
    net::CloseSocket(accepted);
  }
  net::CloseSocket(listener);
}
BENCHMARK(BM_HandshakeOverLoopback)->Unit(benchmark::kMillisecond);

// 16000-byte records: encrypted on one side and decrypted through the record layer on
// the other, in memory.
void BM_RecordLayer16000(benchmark::State& state) {
  Env();
  Pair pair;
  if (!pair.Handshake()) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<uint8_t> message(16000, 0x3C);
  std::vector<uint8_t> sendBuffer(kQuorellSendBufferSize);
  std::vector<uint8_t> receive(32768);
  RecordReceiver receiver(kClientOverflowSize);
  for (auto _ : state) {
    std::size_t recordLength = 0;
    if (EncryptRecord(pair.table, &pair.client, sendBuffer, message.data(), static_cast<int>(message.size()),
                      &recordLength) != SEC_E_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
    std::memcpy(receive.data(), sendBuffer.data(), recordLength);
    int plain = receiver.Decrypt(pair.table, &pair.server, receive.data(), static_cast<int>(recordLength),
                                 kLargestPlaintext, false, nullptr, nullptr);
    if (plain != 16000) {
      state.SkipWithError("decryption failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16000);
}
BENCHMARK(BM_RecordLayer16000);

void BM_EncryptOnly16000(benchmark::State& state) {
  Env();
  Pair pair;
  if (!pair.Handshake()) {
    state.SkipWithError("handshake failed");
    return;
  }
  std::vector<uint8_t> message(16000, 0x3C);
  std::vector<uint8_t> sendBuffer(kQuorellSendBufferSize);
  for (auto _ : state) {
    std::size_t recordLength = 0;
    EncryptRecord(pair.table, &pair.client, sendBuffer, message.data(), 16000, &recordLength);
    benchmark::DoNotOptimize(recordLength);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16000);
}
BENCHMARK(BM_EncryptOnly16000);

}  // namespace

BENCHMARK_MAIN();
