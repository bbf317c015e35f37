#pragma once
// The recorder's end of a viewer's TLS connection, for the recorder simulator: the
// server handshake on the accepted connection, then what the viewer sends is decrypted
// one record at a time, while everything the recorder sends goes out raw, as recorders
// do.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "secure_channel/byte_channel.h"
#include "secure_channel/certificate.h"
#include "secure_channel/sspi.h"

namespace recorder_sim {

class RecorderTlsStream final : public sc::ByteChannel {
 public:
  // Told of every record the viewer sent: its plaintext and its own length.
  using RecordLog = std::function<void(std::size_t plaintextLength, std::size_t recordLength)>;

  // Runs the server handshake on `raw`, presenting `certificate` (with its key).
  // `initial` holds bytes already read from `raw`. Null, with *error describing why,
  // when the handshake fails.
  static std::unique_ptr<RecorderTlsStream> Accept(std::unique_ptr<sc::ByteChannel> raw,
                                                   const sc::Certificate& certificate, std::vector<uint8_t> initial,
                                                   RecordLog log, std::string* error);
  ~RecorderTlsStream() override;

  // Plaintext of the viewer's records; 0 when the viewer closed or sent its close
  // notification, -1 on a failure or a record that does not decrypt.
  int Receive(uint8_t* buffer, std::size_t capacity) override;
  int Send(const uint8_t* data, std::size_t length) override { return raw_->Send(data, length); }
  bool IsOpen() const override { return raw_->IsOpen(); }
  void Close() override { raw_->Close(); }

  // "TLS 1.2, <cipher>".
  std::string Description();

 private:
  RecorderTlsStream() = default;

  std::unique_ptr<sc::ByteChannel> raw_;
  sc::SecurityFunctionTable* table_ = nullptr;
  sc::CredHandle credential_;
  sc::CtxtHandle context_;
  RecordLog log_;
  std::vector<uint8_t> pending_;  // received, not yet a whole record
  std::vector<uint8_t> plain_;    // decrypted, not yet returned
  std::size_t plainOffset_ = 0;
};

}  // namespace recorder_sim
