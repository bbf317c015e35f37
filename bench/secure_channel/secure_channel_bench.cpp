// Handshake time and record throughput of the secure channel: in memory (the security
// package alone) and over loopback (client and server connection with their socket
// reads, the handshake pauses switched off), and the record layer's rates beside the
// library's own cipher in the same run. Run compare.sh for the library's handshake
// figures beside these.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "handshake_pump.h"
#include "platform/socket.h"
#include "reference_reporter.h"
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
  std::vector<uint8_t> message = std::vector<uint8_t>(kLargestPlaintext, 0x3C);
  std::vector<uint8_t> sendBuffer = std::vector<uint8_t>(kQuorellSendBufferSize);

  // False, with the run marked, when the handshake failed.
  bool Ready(benchmark::State& state) {
    Env();
    if (HandshakeInMemory(pair)) return true;
    state.SkipWithError("handshake failed");
    return false;
  }
  // One record of the message, or empty when encryption failed.
  std::vector<uint8_t> Record() {
    std::size_t recordLength = 0;
    if (EncryptRecord(pair.table, &pair.client, sendBuffer, message.data(), static_cast<int>(message.size()),
                      &recordLength) != SEC_E_OK) {
      return {};
    }
    return std::vector<uint8_t>(sendBuffer.begin(), sendBuffer.begin() + static_cast<std::ptrdiff_t>(recordLength));
  }
};

// The record layer's sending half: one 16000-byte message into one record, the copy
// into the send buffer included.
void BM_EncryptRecord16000(benchmark::State& state) {
  RecordBench bench;
  if (!bench.Ready(state)) return;
  for (auto _ : state) {
    std::size_t recordLength = 0;
    if (EncryptRecord(bench.pair.table, &bench.pair.client, bench.sendBuffer, bench.message.data(),
                      static_cast<int>(bench.message.size()), &recordLength) != SEC_E_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
    benchmark::DoNotOptimize(recordLength);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargestPlaintext));
}
BENCHMARK(BM_EncryptRecord16000);

// The record layer's receiving half: each record lands in the buffer it is opened in, as
// a socket's read leaves it, and comes out of the receiver into that buffer. A record
// opens only once, so each one is made first, outside the time taken: the clock runs
// around the opening alone (and so around the reference's, below).
void BM_DecryptRecord16000(benchmark::State& state) {
  RecordBench bench;
  if (!bench.Ready(state)) return;
  RecordReceiver receiver;
  for (auto _ : state) {
    std::size_t recordLength = 0;
    if (EncryptRecord(bench.pair.table, &bench.pair.client, bench.sendBuffer, bench.message.data(),
                      static_cast<int>(bench.message.size()), &recordLength) != SEC_E_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    int plain = receiver.Decrypt(bench.pair.table, &bench.pair.server, bench.sendBuffer.data(),
                                 static_cast<int>(recordLength), bench.sendBuffer.size(), false, nullptr, nullptr);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (plain != static_cast<int>(kLargestPlaintext)) {
      state.SkipWithError("decryption failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargestPlaintext));
}
BENCHMARK(BM_DecryptRecord16000)->UseManualTime();

// Both halves: a record made on one side and opened through the receiver on the other,
// in the buffer it was made in (the socket's copy between the two is not the record
// layer's).
void BM_RecordLayer16000(benchmark::State& state) {
  RecordBench bench;
  if (!bench.Ready(state)) return;
  RecordReceiver receiver;
  for (auto _ : state) {
    std::size_t recordLength = 0;
    if (EncryptRecord(bench.pair.table, &bench.pair.client, bench.sendBuffer, bench.message.data(),
                      static_cast<int>(bench.message.size()), &recordLength) != SEC_E_OK) {
      state.SkipWithError("encryption failed");
      break;
    }
    int plain = receiver.Decrypt(bench.pair.table, &bench.pair.server, bench.sendBuffer.data(),
                                 static_cast<int>(recordLength), bench.sendBuffer.size(), false, nullptr, nullptr);
    if (plain != static_cast<int>(kLargestPlaintext)) {
      state.SkipWithError("decryption failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargestPlaintext));
}
BENCHMARK(BM_RecordLayer16000);

// The reference: the library's own cipher of the negotiated suite on the same 16000
// bytes, as its speed tool measures it (a fresh nonce, the record header as additional
// data, the tag), with no record around it.
struct CipherBench {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = nullptr;
  std::vector<uint8_t> key = std::vector<uint8_t>(32, 0x5A);
  std::vector<uint8_t> nonce = std::vector<uint8_t>(12, 0x01);
  std::vector<uint8_t> header = std::vector<uint8_t>(13, 0x17);
  std::vector<uint8_t> data = std::vector<uint8_t>(kLargestPlaintext, 0x3C);
  std::vector<uint8_t> out = std::vector<uint8_t>(kLargestPlaintext);
  uint8_t tag[16] = {};
  ~CipherBench() { EVP_CIPHER_CTX_free(context); }

  // The suite the handshake of the record benchmarks agrees on, or false with the run marked.
  bool Ready(benchmark::State& state) {
    RecordBench records;
    if (!records.Ready(state)) return false;
    SecPkgContext_ConnectionInfo info;
    if (records.pair.table->QueryConnectionInfo(&records.pair.client, &info) != SEC_E_OK) {
      state.SkipWithError("no connection information");
      return false;
    }
    const std::string suite = info.cipher;
    cipher = suite.find("AES256-GCM") != std::string::npos   ? EVP_aes_256_gcm()
             : suite.find("AES128-GCM") != std::string::npos ? EVP_aes_128_gcm()
             : suite.find("CHACHA20") != std::string::npos   ? EVP_chacha20_poly1305()
                                                             : nullptr;
    if (cipher == nullptr) {
      state.SkipWithError(("no reference for " + suite).c_str());
      return false;
    }
    state.SetLabel(suite);
    return EVP_CipherInit_ex(context, cipher, nullptr, key.data(), nonce.data(), 1) == 1;
  }
  bool Seal(uint8_t* target) {
    int n = 0;
    return EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
           EVP_EncryptUpdate(context, nullptr, &n, header.data(), static_cast<int>(header.size())) == 1 &&
           EVP_EncryptUpdate(context, target, &n, data.data(), static_cast<int>(data.size())) == 1 &&
           EVP_EncryptFinal_ex(context, target + n, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
  }
  bool Open(const uint8_t* sealed) {
    int n = 0;
    return EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
           EVP_DecryptUpdate(context, nullptr, &n, header.data(), static_cast<int>(header.size())) == 1 &&
           EVP_DecryptUpdate(context, out.data(), &n, sealed, static_cast<int>(data.size())) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 &&
           EVP_DecryptFinal_ex(context, out.data() + n, &n) == 1;
  }
};

void BM_CipherSeal16000(benchmark::State& state) {
  CipherBench cipher;
  if (!cipher.Ready(state)) return;
  for (auto _ : state) {
    if (!cipher.Seal(cipher.out.data())) {
      state.SkipWithError("sealing failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargestPlaintext));
}
BENCHMARK(BM_CipherSeal16000);

void BM_CipherOpen16000(benchmark::State& state) {
  CipherBench cipher;
  if (!cipher.Ready(state)) return;
  std::vector<uint8_t> sealed(kLargestPlaintext);
  if (!cipher.Seal(sealed.data())) state.SkipWithError("sealing failed");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool opened = cipher.Open(sealed.data());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!opened) {
      state.SkipWithError("opening failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargestPlaintext));
}
BENCHMARK(BM_CipherOpen16000)->UseManualTime();

// Sealing and opening, the reference of the record layer's both halves.
void BM_CipherSealOpen16000(benchmark::State& state) {
  CipherBench cipher;
  if (!cipher.Ready(state)) return;
  std::vector<uint8_t> sealed(kLargestPlaintext);
  for (auto _ : state) {
    if (!cipher.Seal(sealed.data()) || !cipher.Open(sealed.data())) {
      state.SkipWithError("the cipher failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLargestPlaintext));
}
BENCHMARK(BM_CipherSealOpen16000);

}  // namespace

// The record layer is held to 0.85 of the cipher's rate: what it adds (the record's
// header and copies) should cost little beside the encryption itself.
int main(int argc, char** argv) {
  using bench_support::Comparison;
  return bench_support::RunWithReferences(
      argc, argv,
      {Comparison{"BM_EncryptRecord16000", "BM_CipherSeal16000", Comparison::As::kRate, 0.85},
       Comparison{"BM_DecryptRecord16000", "BM_CipherOpen16000", Comparison::As::kRate, 0.85},
       Comparison{"BM_RecordLayer16000", "BM_CipherSealOpen16000", Comparison::As::kRate, 0.85}});
}
