/*
 * Answers a viewer's TLS handshake through the SSPI function table and then decrypts what the
 * viewer sends. Accept runs the handshake over the raw channel and returns a stream only when it
 * is complete; Receive then takes whole records from pending_, decrypts them and hands out the
 * data through plain_. Bytes that arrive behind the end of the handshake pass from Accept to
 * Receive in pending_, so none are lost.
 */
#include "recorder_tls_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "secure_channel/record_format.h"
#include "secure_channel/tls_server.h"

namespace recorder_sim {
namespace {

std::string Hex(sc::SECURITY_STATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
  return text;
}

}  // namespace

std::unique_ptr<RecorderTlsStream> RecorderTlsStream::Accept(std::unique_ptr<sc::ByteChannel> raw,
                                                             const sc::Certificate& certificate,
                                                             std::vector<uint8_t> initial, RecordLog log,
                                                             std::string* error) {
  std::unique_ptr<RecorderTlsStream> stream(new RecorderTlsStream());
  stream->raw_ = std::move(raw);
  stream->log_ = std::move(log);
  auto fail = [error](const std::string& why) -> std::unique_ptr<RecorderTlsStream> {
    if (error != nullptr) *error = why;
    return nullptr;
  };
  // From here on a failure drops stream, and its destructor releases just the handles that were
  // set so far.
  stream->table_ = sc::InitSecurityInterface();
  if (stream->table_ == nullptr) return fail("the security package cannot be loaded");
  sc::SchannelCred data;
  data.paCred = {certificate};
  data.grbitEnabledProtocols = sc::kServerProtocols;
  data.dwFlags = sc::kServerCredentialFlags;
  sc::SECURITY_STATUS status = stream->table_->AcquireCredentialsHandle(
      sc::kUnifiedSecurityPackage, sc::SECPKG_CRED_INBOUND, data, &stream->credential_);
  if (status != sc::SEC_E_OK) return fail("the certificate cannot serve: " + Hex(status));

  std::vector<uint8_t> buffer = std::move(initial);
  std::vector<uint8_t> chunk(16384);
  // Bytes the caller has already read are worked on first; waiting on the socket for them would
  // stall, as the viewer has sent them and expects an answer.
  bool needMore = buffer.empty();
  for (int pass = 0; pass < 64; ++pass) {
    if (needMore) {
      int received = stream->raw_->Receive(chunk.data(), chunk.size());
      if (received <= 0) return fail("the viewer closed during the handshake");
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + received);
    }
    sc::SecBuffer in[2] = {{static_cast<uint32_t>(buffer.size()), sc::SECBUFFER_TOKEN, buffer.data()}, {}};
    sc::SecBufferDesc input{sc::SECBUFFER_VERSION, 2, in};
    sc::SecBuffer token{0, sc::SECBUFFER_TOKEN, nullptr};
    sc::SecBufferDesc output{sc::SECBUFFER_VERSION, 1, &token};
    uint32_t attributes = 0;
    // The first call creates the context through the output argument; later calls pass it in as
    // the one to go on with.
    bool first = !stream->context_.IsSet();
    status = stream->table_->AcceptSecurityContext(&stream->credential_, first ? nullptr : &stream->context_, &input,
                                                   sc::kServerContextFlags, 0, first ? &stream->context_ : nullptr,
                                                   &output, &attributes);
    if (token.pvBuffer != nullptr) {
      int sent = status == sc::SEC_E_OK || status == sc::SEC_I_CONTINUE_NEEDED
                     ? stream->raw_->Send(static_cast<const uint8_t*>(token.pvBuffer), token.cbBuffer)
                     : 0;
      stream->table_->FreeContextBuffer(token.pvBuffer);
      if (sent < 0) return fail("the viewer's connection broke during the handshake");
    }
    // Checked before Failed because this status is an error code too. The buffer stays whole and
    // the next pass appends to it.
    if (status == sc::SEC_E_INCOMPLETE_MESSAGE) {
      needMore = true;
      continue;
    }
    if (sc::Failed(status)) return fail("the handshake failed: " + Hex(status));
    // SECBUFFER_EXTRA counts the unused bytes at the end: with 600 in the buffer and 100 extra,
    // the first 500 are erased. Without it the whole buffer was used.
    std::size_t extra =
        in[1].BufferType == sc::SECBUFFER_EXTRA ? std::min<std::size_t>(in[1].cbBuffer, buffer.size()) : 0;
    buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(extra));
    if (status == sc::SEC_E_OK) {
      stream->pending_ = std::move(buffer);
      return stream;
    }
    needMore = buffer.empty();
  }
  return fail("the handshake did not finish");
}

RecorderTlsStream::~RecorderTlsStream() {
  if (table_ == nullptr) return;
  if (context_.IsSet()) table_->DeleteSecurityContext(&context_);
  if (credential_.IsSet()) table_->FreeCredentialsHandle(&credential_);
}

int RecorderTlsStream::Receive(uint8_t* buffer, std::size_t capacity) {
  std::vector<uint8_t> chunk(16384);
  // Runs until there is data to hand out. A record with no data leaves plain_ empty and the loop
  // goes on, as a return of 0 would mean that the viewer had closed.
  while (plainOffset_ >= plain_.size()) {
    // Negative means that the bytes cannot be a TLS record, 0 that the record is not complete yet.
    long size = sc::TlsRecordSize(pending_.data(), pending_.size());
    if (size < 0) return -1;
    if (size == 0) {
      int received = raw_->Receive(chunk.data(), chunk.size());
      if (received <= 0) return received;
      pending_.insert(pending_.end(), chunk.begin(), chunk.begin() + received);
      continue;
    }
    std::vector<uint8_t> record(pending_.begin(), pending_.begin() + size);
    pending_.erase(pending_.begin(), pending_.begin() + size);
    sc::SecBuffer buffers[4] = {{static_cast<uint32_t>(record.size()), sc::SECBUFFER_DATA, record.data()}, {}, {}, {}};
    sc::SecBufferDesc message{sc::SECBUFFER_VERSION, 4, buffers};
    sc::SECURITY_STATUS status = table_->DecryptMessage(&context_, &message, 0, nullptr);
    // The viewer ended the TLS session with a close notification, so this reads as an orderly end
    // and not as an error.
    if (status == sc::SEC_I_CONTEXT_EXPIRED) return 0;
    if (status != sc::SEC_E_OK) return -1;
    const sc::SecBuffer* data = nullptr;
    for (const sc::SecBuffer& b : buffers) {
      if (b.BufferType == sc::SECBUFFER_DATA && data == nullptr) data = &b;
    }
    std::size_t length = data != nullptr ? data->cbBuffer : 0;
    if (log_) log_(length, record.size());
    const auto* bytes = data != nullptr ? static_cast<const uint8_t*>(data->pvBuffer) : nullptr;
    // Copied out because the decrypted bytes may lie inside record, which is gone after this pass.
    plain_.assign(bytes, bytes + length);
    plainOffset_ = 0;
  }
  // What does not fit stays for the next call: 300 bytes of data read with a capacity of 256 come
  // out as 256 and then 44.
  std::size_t count = std::min(capacity, plain_.size() - plainOffset_);
  std::memcpy(buffer, plain_.data() + plainOffset_, count);
  plainOffset_ += count;
  return static_cast<int>(count);
}

std::string RecorderTlsStream::Description() {
  sc::SecPkgContext_ConnectionInfo info;
  if (table_ == nullptr || table_->QueryConnectionInfo(&context_, &info) != sc::SEC_E_OK) return {};
  const char* version = info.dwProtocol == sc::SP_PROT_TLS1_2_SERVER   ? "TLS 1.2"
                        : info.dwProtocol == sc::SP_PROT_TLS1_3_SERVER ? "TLS 1.3"
                                                                       : "TLS";
  return std::string(version) + ", " + info.cipher;
}

}  // namespace recorder_sim
