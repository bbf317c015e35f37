#pragma once
// Shared pieces of the secure channel tests: certificates made at test time, a private
// store directory per test, a first ClientHello, a collecting channel and one sealed
// record; the in-memory handshakes come from handshake_pump.h.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "handshake_pump.h"
#include "secure_channel/byte_channel.h"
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

// The certificates of the decision tables: who signed one, which usage it allows.
enum class SignedBy {
  kAuthority,       // the test authority of Pki()
  kOtherAuthority,  // an authority no server of the tests names
  kIntermediate,    // an authority that the test authority issued
  kItself,          // self-signed
};
enum class Usage { kServer, kClient, kServerAndClient, kUnrestricted };

// One certificate of a table's store, described rather than made, so that a case reads
// as what the decision sees.
struct StoreEntry {
  StoreEntry(std::string name, SignedBy by = SignedBy::kAuthority, Usage allowed = Usage::kServer, bool key = true,
             std::string alternative = {})
      : commonName(std::move(name)), signedBy(by), usage(allowed), withKey(key),
        alternativeName(std::move(alternative)) {}
  static StoreEntry TheIntermediate() {
    StoreEntry entry("Test Intermediate");
    entry.isIntermediate = true;
    return entry;
  }

  std::string commonName;
  SignedBy signedBy = SignedBy::kAuthority;
  Usage usage = Usage::kServer;
  bool withKey = true;
  std::string alternativeName;  // one DNS subject alternative name; empty: none
  bool isIntermediate = false;  // the intermediate authority itself, without its key
};

// The entry's certificate, made once per process for each distinct entry (keys are slow
// to make and the tables share many).
sc::Certificate EntryCertificate(const StoreEntry& entry);

// Back to the test binary's settings: its temporary default store, no thumbprint, no
// trust files.
void RestoreSettings();

// A fresh, empty personal store for one test, in a directory of its own that also holds
// the pinned certificates beside it; the previous settings come back after it.
class ScopedStore {
 public:
  ScopedStore();
  ~ScopedStore();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path pinFile() const { return root_ / "pinned-recorders"; }

 private:
  std::filesystem::path root_;
  std::filesystem::path path_;
};

std::filesystem::path UniqueTemporaryDirectory(const std::string& stem);

// The ClientHello record that a fresh client context asking for `target` sends first. The
// client credential (TLS 1.2) and the context stay in `pair`. Empty on failure.
std::vector<uint8_t> FirstClientHello(ContextPair& pair, const char* target);

// A plain channel that keeps whatever is sent through it and has nothing to receive.
class CollectingChannel final : public sc::ByteChannel {
 public:
  int Send(const uint8_t* data, std::size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    return static_cast<int>(length);
  }
  int Receive(uint8_t*, std::size_t) override { return -1; }
  int LastError() const override { return 0; }
  bool IsOpen() const override { return true; }
  void Close() override {}

  std::vector<uint8_t> bytes;
};

// One message encrypted on `from` as one record.
std::vector<uint8_t> Seal(sc::SecurityFunctionTable* table, sc::CtxtHandle* from, const std::string& text);

}  // namespace sctest
