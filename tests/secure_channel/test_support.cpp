#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/socket.h"
#include "secure_channel/settings.h"
#include "secure_channel/tls_certificate.h"
#include "secure_channel/tls_server.h"

namespace sctest {
namespace fs = std::filesystem;

fs::path UniqueTemporaryDirectory(const std::string& stem) {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path path = fs::temp_directory_path() /
                  (stem + "-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(path);
  return path;
}

namespace {

struct PkiHolder {
  TestPki pki;
  PkiHolder() {
    pki.directory = UniqueTemporaryDirectory("sc-pki");
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    sc::CertificateRequest ca;
    ca.commonName = "Test Authority";
    ca.certificateAuthority = true;
    pki.authority = sc::CertCreate(ca);

    sc::CertificateRequest server;
    server.commonName = "127.0.0.1";
    server.ipAddresses = {"127.0.0.1"};
    server.dnsNames = {"localhost"};
    server.usages = {sc::kOidServerAuthentication};
    server.issuer = pki.authority;
    pki.server = sc::CertCreate(server);

    sc::CertificateRequest expired = server;
    expired.notBefore = now - 2 * 365 * 86400;
    expired.notAfter = now - 365 * 86400;
    pki.expired = sc::CertCreate(expired);

    sc::CertificateRequest other = server;
    other.commonName = "other.example";
    other.ipAddresses.clear();
    other.dnsNames = {"other.example"};
    pki.otherName = sc::CertCreate(other);

    sc::CertificateRequest self = server;
    self.issuer = nullptr;
    pki.selfSigned = sc::CertCreate(self);

    pki.trustFile = (pki.directory / "authority.pem").string();
    std::ofstream(pki.trustFile) << sc::CertToPem(pki.authority, false);
  }
  ~PkiHolder() {
    std::error_code code;
    fs::remove_all(pki.directory, code);
  }
};

}  // namespace

const TestPki& Pki() {
  static PkiHolder holder;
  return holder.pki;
}

namespace {

// No test may reach the user's own store: until a test sets its own, every store of this
// binary is one temporary directory, removed at the end.
class QuietStoreEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = UniqueTemporaryDirectory("sc-default-store");
    sc::SetCertificateStoreDirectory(path_.string());
  }
  void TearDown() override {
    std::error_code code;
    fs::remove_all(path_, code);
  }
  static const fs::path& path() { return path_; }

 private:
  static fs::path path_;
};
fs::path QuietStoreEnvironment::path_;

[[maybe_unused]] ::testing::Environment* const quietStore =
    ::testing::AddGlobalTestEnvironment(new QuietStoreEnvironment);

}  // namespace

void RestoreSettings() {
  sc::ResetSettings();
  sc::SetCertificateStoreDirectory(QuietStoreEnvironment::path().string());
  sc::SetServerThumbprint("");
  sc::SetTrustFile(sc::Product::kVistorel, "");
  sc::SetTrustFile(sc::Product::kQuorell, "");
}

ScopedStore::ScopedStore() : path_(UniqueTemporaryDirectory("sc-store")) {
  sc::SetCertificateStoreDirectory(path_.string());
  sc::SetServerThumbprint("");
  sc::CV7TLSCertificate::Instance().ResetStore();
  sc::CV7TLSServCleComm::ClearCredentialCacheForTesting();
}

ScopedStore::~ScopedStore() {
  sc::CV7TLSCertificate::Instance().ResetStore();
  sc::CV7TLSServCleComm::ClearCredentialCacheForTesting();
  RestoreSettings();
  std::error_code code;
  fs::remove_all(path_, code);
}

ContextPair::~ContextPair() {
  if (table == nullptr) return;
  if (client.IsSet()) table->DeleteSecurityContext(&client);
  if (server.IsSet()) table->DeleteSecurityContext(&server);
  if (clientCredential.IsSet()) table->FreeCredentialsHandle(&clientCredential);
  if (serverCredential.IsSet()) table->FreeCredentialsHandle(&serverCredential);
}

bool Handshake(ContextPair& pair, const sc::Certificate& certificate, uint32_t clientProtocols,
               uint32_t serverProtocols, const char* targetName) {
  using namespace sc;
  pair.table = InitSecurityInterface();
  if (pair.table == nullptr) return false;
  SchannelCred clientData;
  clientData.grbitEnabledProtocols = clientProtocols;
  clientData.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  SchannelCred serverData = clientData;
  serverData.grbitEnabledProtocols = serverProtocols;
  serverData.paCred = {certificate};
  if (pair.table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_OUTBOUND, clientData,
                                           &pair.clientCredential) != SEC_E_OK ||
      pair.table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, serverData,
                                           &pair.serverCredential) != SEC_E_OK) {
    return false;
  }
  std::vector<uint8_t> toServer;
  std::vector<uint8_t> toClient;
  auto step = [&](bool server, std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    SecBuffer inBuffers[2] = {{static_cast<uint32_t>(in.size()), SECBUFFER_TOKEN, in.data()}, {}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, inBuffers};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
    uint32_t attributes = 0;
    SECURITY_STATUS status;
    if (server) {
      bool first = !pair.server.IsSet();
      status = pair.table->AcceptSecurityContext(&pair.serverCredential, first ? nullptr : &pair.server, &input,
                                                 0x1811C, 0, first ? &pair.server : nullptr, &output, &attributes);
    } else {
      bool first = !pair.client.IsSet();
      status = pair.table->InitializeSecurityContext(&pair.clientCredential, first ? nullptr : &pair.client,
                                                     targetName, 0xC11C, 0, 0x10, first ? nullptr : &input, 0,
                                                     first ? &pair.client : nullptr, &output, &attributes);
    }
    if (token.pvBuffer != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(token.pvBuffer);
      out.insert(out.end(), bytes, bytes + token.cbBuffer);
      pair.table->FreeContextBuffer(token.pvBuffer);
    }
    in.clear();
    return status;
  };
  SECURITY_STATUS clientStatus = step(false, toClient, toServer);
  SECURITY_STATUS serverStatus = SEC_I_CONTINUE_NEEDED;
  for (int round = 0; round < 10; ++round) {
    if (serverStatus != SEC_E_OK && !toServer.empty()) serverStatus = step(true, toServer, toClient);
    if (Failed(serverStatus)) return false;
    if (clientStatus != SEC_E_OK && !toClient.empty()) clientStatus = step(false, toClient, toServer);
    if (Failed(clientStatus)) return false;
    if (clientStatus == SEC_E_OK && serverStatus == SEC_E_OK) return true;
  }
  return false;
}

bool ServeOneHandshake(uint32_t socket, const sc::Certificate& certificate, uint32_t contextReq,
                       sc::Certificate* clientCertificate) {
  using namespace sc;
  SecurityFunctionTable* table = InitSecurityInterface();
  ContextPair pair;
  pair.table = table;
  SchannelCred data;
  data.grbitEnabledProtocols = 0x1540;
  data.paCred = {certificate};
  if (table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, data, &pair.serverCredential) !=
      SEC_E_OK) {
    return false;
  }
  std::vector<uint8_t> buffer(65536);
  std::size_t count = 0;
  for (int pass = 0; pass < 20; ++pass) {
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
    if (token.pvBuffer != nullptr) {
      platform::net::Send(socket, token.pvBuffer, token.cbBuffer);
      table->FreeContextBuffer(token.pvBuffer);
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (Failed(status)) return false;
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

std::vector<uint8_t> Seal(sc::SecurityFunctionTable* table, sc::CtxtHandle* from, const std::string& text) {
  using namespace sc;
  SecPkgContext_StreamSizes sizes;
  if (table->QueryStreamSizes(from, &sizes) != SEC_E_OK) return {};
  std::vector<uint8_t> record(sizes.cbHeader + text.size() + sizes.cbTrailer);
  std::memcpy(record.data() + sizes.cbHeader, text.data(), text.size());
  SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                          {static_cast<uint32_t>(text.size()), SECBUFFER_DATA, record.data() + sizes.cbHeader},
                          {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + text.size()},
                          {}};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  if (table->EncryptMessage(from, 0, &message, 0) != SEC_E_OK) return {};
  record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  return record;
}

}  // namespace sctest
