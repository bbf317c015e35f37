// Handshake time and record throughput of the secure channel: in memory (the security
// package alone) and over loopback (client and server connection with their socket
// reads, the handshake pauses switched off). Run compare.sh for the library's own
// figures beside these.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/socket.h"
#include "handshake_pump.h"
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

// A client and a server context after a handshake in memory, with the server
// certificate of the environment.
bool HandshakeInMemory(sctest::ContextPair& pair) {
  return sctest::Handshake(pair, Env().certificate, SP_PROT_TLS1_2_CLIENT, kServerProtocols, "localhost");
}

void BM_HandshakeInMemory(benchmark::State& state) {
  Env();
  for (auto _ : state) {
    sctest::ContextPair pair;
    if (!HandshakeInMemory(pair)) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_HandshakeInMemory)->Unit(benchmark::kMillisecond);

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
    // The server end without the pacing of the server connection: the token loop alone.
    std::thread server([&] { served = sctest::ServeOneHandshake(accepted, Env().certificate, kServerContextFlags); });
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

// The contexts of the record benchmarks and one 16000-byte message for them.
struct RecordBench {
  sctest::ContextPair pair;
  std::vector<uint8_t> message = std::vector<uint8_t>(16000, 0x3C);
  std::vector<uint8_t> sendBuffer = std::vector<uint8_t>(kQuorellSendBufferSize);

  // False, with the run marked, when the handshake failed.
  bool Ready(benchmark::State& state) {
    Env();
    if (HandshakeInMemory(pair)) return true;
    state.SkipWithError("handshake failed");
    return false;
  }
};

// 16000-byte records: encrypted on one side and decrypted through the record layer on
// the other, in memory.
void BM_RecordLayer16000(benchmark::State& state) {
  RecordBench bench;
  if (!bench.Ready(state)) return;
  sctest::ContextPair& pair = bench.pair;
  std::vector<uint8_t>& sendBuffer = bench.sendBuffer;
  const std::vector<uint8_t>& message = bench.message;
  std::vector<uint8_t> receive(32768);
  RecordReceiver receiver;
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
  RecordBench bench;
  if (!bench.Ready(state)) return;
  for (auto _ : state) {
    std::size_t recordLength = 0;
    EncryptRecord(bench.pair.table, &bench.pair.client, bench.sendBuffer, bench.message.data(), 16000,
                  &recordLength);
    benchmark::DoNotOptimize(recordLength);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16000);
}
BENCHMARK(BM_EncryptOnly16000);

}  // namespace

BENCHMARK_MAIN();
