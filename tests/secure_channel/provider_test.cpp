// The security package on OpenSSL, driven in memory: handshakes as token exchanges, one
// record per message, decryption with surplus and partial records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "secure_channel/sspi.h"
#include "secure_channel/tls_server.h"
#include "test_support.h"

namespace {

using namespace sc;
using sctest::ContextPair;
using sctest::Pki;

// Runs one decryption on the server context, so the bytes must come from the client's side.
// Returns a copy of the plaintext, empty if no data buffer came back, and copies any surplus input
// to *extra, which is left untouched when there is none.
std::string DecryptOne(ContextPair& pair, std::vector<uint8_t>& bytes, SECURITY_STATUS* status,
                       std::vector<uint8_t>* extra = nullptr) {
  SecBuffer buffers[4] = {{static_cast<uint32_t>(bytes.size()), SECBUFFER_DATA, bytes.data()}, {}, {}, {}};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  *status = pair.table->DecryptMessage(&pair.server, &message, 0, nullptr);
  std::string text;
  // Results are found by buffer type, not by position. The search skips slot 0, which carried the
  // input: if a call leaves it as it was, it is still typed as data and would pass ciphertext off
  // as text.
  for (int i = 1; i < 4; ++i) {
    if (buffers[i].BufferType == SECBUFFER_DATA) {
      text.assign(static_cast<const char*>(buffers[i].pvBuffer), buffers[i].cbBuffer);
    }
    if (buffers[i].BufferType == SECBUFFER_EXTRA && extra != nullptr) {
      const auto* from = static_cast<const uint8_t*>(buffers[i].pvBuffer);
      extra->assign(from, from + buffers[i].cbBuffer);
    }
  }
  return text;
}

TEST(Provider, StatusValuesAreThoseOfTheSecurityPackage) {
  // Compared as unsigned because the status type is signed. The leading digit tells the kinds
  // apart: 0x8... values are errors, while 0x0009... values are informational and let the
  // handshake go on.
  EXPECT_EQ(static_cast<uint32_t>(SEC_I_CONTINUE_NEEDED), 0x00090312u);
  EXPECT_EQ(static_cast<uint32_t>(SEC_E_INCOMPLETE_MESSAGE), 0x80090318u);
  EXPECT_EQ(static_cast<uint32_t>(SEC_I_INCOMPLETE_CREDENTIALS), 0x00090320u);
  EXPECT_EQ(static_cast<uint32_t>(SEC_E_INTERNAL_ERROR), 0x80090304u);
  // 10060 is 0x274C, placed in the low 16 bits under 0x80070000.
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(10060)), 0x8007274Cu);
  EXPECT_EQ(SECBUFFER_EXTRA, 5u);
}

TEST(Provider, HandshakeGivesTls12ToTheClientAndItsStreamSizes) {
  ContextPair pair;
  ASSERT_TRUE(sctest::Handshake(pair, Pki().server, SP_PROT_TLS1_2_CLIENT, kServerProtocols));
  SecPkgContext_ConnectionInfo info;
  ASSERT_EQ(pair.table->QueryConnectionInfo(&pair.client, &info), SEC_E_OK);
  EXPECT_EQ(info.dwProtocol, SP_PROT_TLS1_2_CLIENT);
  SecPkgContext_StreamSizes sizes;
  ASSERT_EQ(pair.table->QueryStreamSizes(&pair.client, &sizes), SEC_E_OK);
  // 16384 is 2^14, the largest plaintext TLS allows in one record.
  EXPECT_EQ(sizes.cbMaximumMessage, 16384u);
  EXPECT_EQ(sizes.cBuffers, 4u);
  // Only lower bounds, since the exact overhead depends on the negotiated cipher; 5 bytes is the
  // bare record header.
  EXPECT_GE(sizes.cbHeader, 5u);
  EXPECT_GE(sizes.cbTrailer, 16u);
  Certificate peer;
  ASSERT_EQ(pair.table->QueryRemoteCertificate(&pair.client, &peer), SEC_E_OK);
  // The client's copy was built from what arrived in the handshake, so the two are compared by
  // thumbprint and not as objects.
  EXPECT_EQ(CertThumbprint(peer), CertThumbprint(Pki().server));
}

// What the installed library accepts of the server's protocol set: TLS 1.0 and 1.1 stay
// below its security floor even though the server enables them.
TEST(Provider, ProtocolVersionsTheLibraryAccepts) {
  struct Case {
    uint32_t client;
    bool succeeds;
    uint32_t serverProtocol;
  };
  // Each client offers a single version against the server's full set, so the outcome depends on
  // that version alone. The 0 in the failing rows is never compared.
  const Case cases[] = {{SP_PROT_TLS1_CLIENT, false, 0},
                        {SP_PROT_TLS1_1_CLIENT, false, 0},
                        {SP_PROT_TLS1_2_CLIENT, true, SP_PROT_TLS1_2_SERVER},
                        {SP_PROT_TLS1_3_CLIENT, true, SP_PROT_TLS1_3_SERVER}};
  for (const Case& c : cases) {
    // A new pair per case, so no context or credential carries over from the previous version.
    ContextPair pair;
    bool done = sctest::Handshake(pair, Pki().server, c.client, kServerProtocols);
    EXPECT_EQ(done, c.succeeds) << std::hex << c.client;
    // A handshake that failed as expected has no connection to query.
    if (!done) continue;
    SecPkgContext_ConnectionInfo info;
    ASSERT_EQ(pair.table->QueryConnectionInfo(&pair.server, &info), SEC_E_OK);
    // Asked on the server context, the protocol comes back as the server's constant, not the
    // client's.
    EXPECT_EQ(info.dwProtocol, c.serverProtocol);
  }
}

TEST(Provider, OneMessageIsOneRecordAndDecryptsWithSurplus) {
  ContextPair pair;
  ASSERT_TRUE(sctest::Handshake(pair, Pki().server, SP_PROT_TLS1_2_CLIENT, kServerProtocols));
  // TLS numbers records implicitly, so they have to be decrypted in the order in which they were
  // sealed.
  std::vector<uint8_t> first = sctest::Seal(pair.table, &pair.client, "first message");
  std::vector<uint8_t> second = sctest::Seal(pair.table, &pair.client, "second");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], 23);
  // Bytes 3 and 4 hold the body length, high byte first, without the 5 byte header. Length bytes 0
  // and 37, for example, mean a record of 42 bytes, so equality shows that the message became
  // exactly one record.
  EXPECT_EQ((first[3] << 8 | first[4]) + 5, static_cast<int>(first.size()));

  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  SECURITY_STATUS status;
  std::vector<uint8_t> extra;
  EXPECT_EQ(DecryptOne(pair, both, &status, &extra), "first message");
  EXPECT_EQ(status, SEC_E_OK);
  // The surplus is the second record unchanged and still encrypted, ready to be passed in again as
  // it is.
  EXPECT_EQ(extra, second);
  EXPECT_EQ(DecryptOne(pair, extra, &status), "second");
  EXPECT_EQ(status, SEC_E_OK);
}

TEST(Provider, PartialRecordIsIncompleteAndTamperingFails) {
  ContextPair pair;
  ASSERT_TRUE(sctest::Handshake(pair, Pki().server, SP_PROT_TLS1_2_CLIENT, kServerProtocols));
  std::vector<uint8_t> record = sctest::Seal(pair.table, &pair.client, "split across reads");
  // Four kinds of shortage: no bytes, part of the header, a full header without a body, and a
  // record lacking just its last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{5}, record.size() - 1}) {
    std::vector<uint8_t> part(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut));
    SECURITY_STATUS status;
    DecryptOne(pair, part, &status);
    EXPECT_EQ(status, SEC_E_INCOMPLETE_MESSAGE) << cut;
  }
  std::vector<uint8_t> whole = record;
  SECURITY_STATUS status;
  // The same record still decrypts after four incomplete attempts, so those must not have consumed
  // input or advanced the context's record count.
  EXPECT_EQ(DecryptOne(pair, whole, &status), "split across reads");
  EXPECT_EQ(status, SEC_E_OK);

  std::vector<uint8_t> tampered = sctest::Seal(pair.table, &pair.client, "tampered");
  // Flips one bit near the end and leaves the header alone, so the record still has its full
  // length and the failure comes from its contents.
  tampered[tampered.size() - 3] ^= 0x40;
  DecryptOne(pair, tampered, &status);
  EXPECT_TRUE(Failed(status));
  // Text in place of a record has to be refused, not reported as incomplete: read as a length, 'L'
  // and 'O' (0x4C4F) would announce 19535 bytes, and a reader would go on waiting for them.
  std::vector<uint8_t> garbage = {'H', 'E', 'L', 'L', 'O', ' ', 'w', 'o', 'r', 'l', 'd'};
  DecryptOne(pair, garbage, &status);
  EXPECT_EQ(status, SEC_E_INVALID_TOKEN);
}

TEST(Provider, HandshakeInputThatEndsInsideARecordIsIncomplete) {
  ContextPair pair;
  // Also sets pair.table, which the rest of the test uses, so it has to run first.
  std::vector<uint8_t> hello = sctest::FirstClientHello(pair, "example.test");
  ASSERT_FALSE(hello.empty());
  SecurityFunctionTable* table = pair.table;
  SchannelCred serverData;
  serverData.grbitEnabledProtocols = kServerProtocols;
  serverData.paCred = {Pki().server};
  ASSERT_EQ(table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, serverData,
                                            &pair.serverCredential), SEC_E_OK);
  SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc output{SECBUFFER_VERSION, 1, &token};
  uint32_t attributes = 0;

  std::vector<uint8_t> half(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(hello.size() / 2));
  SecBuffer in[2] = {{static_cast<uint32_t>(half.size()), SECBUFFER_TOKEN, half.data()}, {}};
  SecBufferDesc input{SECBUFFER_VERSION, 2, in};
  // Even an incomplete first call fills pair.server; the next call relies on that and passes it as
  // the existing context.
  EXPECT_EQ(table->AcceptSecurityContext(&pair.serverCredential, nullptr, &input, kServerContextFlags, 0, &pair.server,
                                         &output, &attributes),
            SEC_E_INCOMPLETE_MESSAGE);
  // Nothing may be sent to the client before its hello has been read completely.
  EXPECT_EQ(token.cbBuffer, 0u);
  // The whole ClientHello, now with the start of a next record behind it.
  std::vector<uint8_t> more = hello;
  // Three of the five header bytes of another handshake record. The hello is given again from its
  // beginning, since the incomplete call consumed nothing.
  more.insert(more.end(), {22, 3, 3});
  SecBuffer in2[2] = {{static_cast<uint32_t>(more.size()), SECBUFFER_TOKEN, more.data()}, {}};
  SecBufferDesc input2{SECBUFFER_VERSION, 2, in2};
  EXPECT_EQ(table->AcceptSecurityContext(&pair.serverCredential, &pair.server, &input2, kServerContextFlags, 0, nullptr,
                                         &output, &attributes),
            SEC_I_CONTINUE_NEEDED);
  EXPECT_GT(token.cbBuffer, 0u);
  // The package has turned the empty second buffer into a report of the surplus. The caller must
  // keep those last 3 bytes and put them in front of what it reads next, as ServeOneHandshake
  // does.
  EXPECT_EQ(in2[1].BufferType, SECBUFFER_EXTRA);
  EXPECT_EQ(in2[1].cbBuffer, 3u);
  table->FreeContextBuffer(token.pvBuffer);
}

TEST(Provider, UnknownHandlesAndPackagesAreRefused) {
  SecurityFunctionTable* table = InitSecurityInterface();
  ASSERT_NE(table, nullptr);
  // Repeated calls return the same table, so callers share it and do not own it.
  EXPECT_EQ(table, InitSecurityInterface());
  CredHandle credential;
  SchannelCred data;
  EXPECT_EQ(table->AcquireCredentialsHandle("Some Other Package", SECPKG_CRED_OUTBOUND, data, &credential),
            SEC_E_INVALID_PARAMETER);
  data.paCred = {Pki().authority};
  // The list still has one entry, but it holds no certificate; a check for an empty list alone
  // would let it through.
  data.paCred[0] = nullptr;
  EXPECT_EQ(table->AcquireCredentialsHandle(kUnifiedSecurityPackage, SECPKG_CRED_INBOUND, data, &credential),
            SEC_E_NO_CREDENTIALS);
  // Values that no call handed out. They must be recognised as unknown and refused with a status,
  // both when querying and when deleting.
  CtxtHandle bogus{12345, 678};
  SecPkgContext_StreamSizes sizes;
  EXPECT_EQ(table->QueryStreamSizes(&bogus, &sizes), SEC_E_INVALID_HANDLE);
  EXPECT_EQ(table->DeleteSecurityContext(&bogus), SEC_E_INVALID_HANDLE);
}

}  // namespace
