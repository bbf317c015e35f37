#pragma once
// CKoPeer: the record that describes one participant of the peer network. Each device
// family is a class of its own (CUlPeer, CZyPeer, CVrnPeer, CNx5Peer); an operation that
// is handed a record tests its class with a run-time type test that also accepts
// derived classes (dynamic_cast), so a CVrnPeer passes wherever a CZyPeer does.
//
// Readers and writers work on byte spans and never go past them: ReadFrom refuses a
// record that does not fit in the bytes it is given, WriteTo one that does not fit in
// its output.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "peer_records/peer_details.h"

namespace peer_records {

class CKoPeer {
 public:
  virtual ~CKoPeer() = default;
  CKoPeer(const CKoPeer&) = delete;
  CKoPeer& operator=(const CKoPeer&) = delete;

  // The device family (kPeerFamilyUl ... kPeerFamilyNx5); fixed by the class.
  uint32_t PeerFamily() const { return peerFamily_; }

  // The common part of the block. Callers may change the header fields that the
  // devices supply; texts go through the setters so that their lengths stay right.
  PeerDetails& Details() { return details_; }
  const PeerDetails& Details() const { return details_; }

  // Brings derived header values up to date (the Nx5 kind word); nothing elsewhere.
  virtual void Refresh() = 0;
  // Takes over another record's data when it is of this record's class (or one derived
  // from it); false and nothing changed otherwise.
  virtual bool CopyFrom(const CKoPeer& other) = 0;
  // Byte-wise comparison of the stored blocks; false for a record of another class.
  virtual bool IsEqual(const CKoPeer& other) const = 0;
  // The firmware version text: here the two units of ShortFirmware.
  virtual std::u16string GetFirmwareText() const;

  // Each setter stores its text cut to 31 UTF-16 units (never inside a surrogate pair)
  // and sets the matching length field. The host name is narrow text (UTF-8 here).
  virtual void SetName(std::u16string_view name);
  virtual void SetHostName(std::string_view hostName);
  virtual void SetText3(std::u16string_view text);

  // Reads a whole record from the start of `bytes`: the header (every field replaced),
  // then the texts. Returns the number of bytes read, or 0 with the record unchanged
  // when the record runs past `bytes` or announces a text that does not fit its field.
  virtual std::size_t ReadFrom(std::span<const uint8_t> bytes);
  // The record's length on the wire.
  virtual std::size_t GetWireSize() const;
  // Writes the whole record to the start of `out` and returns the bytes written; 0 and
  // nothing written when `out` is shorter than GetWireSize() (an empty span included).
  virtual std::size_t WriteTo(std::span<uint8_t> out) const;

  // Texts up to their first 0 unit, never past their field.
  std::u16string NameText() const;
  std::u16string HostNameText() const;
  std::u16string Text3Text() const;

 protected:
  explicit CKoPeer(uint32_t peerFamily) : peerFamily_(peerFamily) {}

  // The variable part after the header, under the same span rules as ReadFrom and
  // WriteTo; the lengths are those already in the header.
  virtual std::size_t ReadTexts(std::span<const uint8_t> bytes) = 0;
  virtual std::size_t WriteTexts(std::span<uint8_t> out) const = 0;

  // The three texts, shared by every family's ReadTexts and WriteTexts.
  std::size_t ReadCommonTexts(std::span<const uint8_t> bytes);
  std::size_t WriteCommonTexts(std::span<uint8_t> out) const;
  // Steps 1 and 2 of taking over another record's data, common to every family.
  void CopyCommonFrom(const CKoPeer& other);

 private:
  const uint32_t peerFamily_;
  PeerDetails details_{};
};

}  // namespace peer_records
