// Peer records: the header layout, the header check and factory, round trips for every
// family, the copy and compare rules, and the readers' and writers' bounds.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "peer_records/nx5_peer.h"
#include "peer_records/peer_factory.h"
#include "peer_records/ul_peer.h"
#include "peer_records/vrn_peer.h"
#include "peer_records/zy_peer.h"
#include "platform/text.h"

namespace peer_records {
namespace {

// The order matters: VerdictAndFactoryDecision uses these values as indexes into its `families`
// array. kNone stands for a record that was refused.
enum class Family { kNone, kUl, kZy, kVrn, kNx5 };

std::unique_ptr<CKoPeer> Make(Family family) {
  switch (family) {
    case Family::kUl: return std::make_unique<CUlPeer>();
    case Family::kZy: return std::make_unique<CZyPeer>();
    case Family::kVrn: return std::make_unique<CVrnPeer>();
    case Family::kNx5: return std::make_unique<CNx5Peer>();
    case Family::kNone: break;
  }
  return nullptr;
}

// typeid asks for the exact class. A dynamic_cast would also match derived classes, and a Vrn
// record passes for a Zy in the class test of CopyFrom and IsEqual.
Family FamilyOf(const CKoPeer* record) {
  if (record == nullptr) return Family::kNone;
  if (typeid(*record) == typeid(CUlPeer)) return Family::kUl;
  if (typeid(*record) == typeid(CZyPeer)) return Family::kZy;
  if (typeid(*record) == typeid(CVrnPeer)) return Family::kVrn;
  if (typeid(*record) == typeid(CNx5Peer)) return Family::kNx5;
  return Family::kNone;
}

// Points into the record, so it is valid only as long as the record is. Null means there is no
// separate firmware field, as with Ul, which has just the two ShortFirmware units of the header.
FirmwareText* FirmwareOf(CKoPeer& record) {
  if (auto* zy = dynamic_cast<CZyPeer*>(&record)) return &zy->Firmware();
  if (auto* nx5 = dynamic_cast<CNx5Peer*>(&record)) return &nx5->Firmware();
  return nullptr;
}

// Fills every header field and text with values that differ per `seed`.
void Fill(CKoPeer& record, uint8_t seed) {
  // A reference into the record: the assignments below bypass the setters. Only the three texts go
  // through setters, which keep the length fields in step.
  PeerDetails& d = record.Details();
  d.Address = 0x0A0B0C00u + seed;
  d.ShortFirmware = {u'A', static_cast<char16_t>(u'0' + seed % 10)};
  d.SerialNumber = 123456u + seed;
  d.StatusByte = static_cast<uint8_t>(0x10 + seed);
  d.DeviceFlag = static_cast<uint8_t>(0x20 + seed);
  d.DeviceTypeCode = static_cast<uint16_t>(0x0300 + seed);
  d.AuxValue = static_cast<uint16_t>(0x4000 + seed);
  d.Flags = static_cast<uint16_t>(0x8000 + seed);
  d.AuxBytes = {1, 2, 3, 4, 5, static_cast<uint8_t>(seed)};
  record.SetName(u"Recorder " + std::u16string(1, static_cast<char16_t>(u'a' + seed % 26)));
  record.SetHostName("host-" + std::to_string(seed));
  // Seed 0 gives an empty text and seed 31 gives 31 units, the longest that fits a 32-unit field
  // with its terminator.
  record.SetText3(std::u16string(seed % 32, u'x'));
  if (FirmwareText* firmware = FirmwareOf(record)) {
    const std::u16string version = u"V1.2." + std::u16string(1, static_cast<char16_t>(u'0' + seed % 10));
    // Cleared first, because IsEqual also compares the units behind the terminator. The version
    // takes 6 of the 13 units.
    firmware->fill(0);
    std::copy(version.begin(), version.end(), firmware->begin());
  }
  // Ul and Zy need a non-zero device type to stay themselves; Vrn needs 0.
  if (FamilyOf(&record) == Family::kVrn) d.DeviceTypeCode = 0;
  // The factory picks the class from kind word and device type, so both must fit the family or the
  // record would come back as another one. Vrn shares Zy's kind word and is told apart by device
  // type 0. Nx5 is left out because its kind word carries its own length.
  if (FamilyOf(&record) == Family::kUl) d.KindWord = kKindWordUl;
  if (FamilyOf(&record) == Family::kZy) d.KindWord = kKindWordZy;
  if (FamilyOf(&record) == Family::kVrn) d.KindWord = kKindWordZy;
}

// The buffer has exactly the announced size, so a writer needing more must refuse and one writing
// less fails the check. EXPECT is used because ASSERT cannot return from a function with a result.
std::vector<uint8_t> Wire(const CKoPeer& record) {
  std::vector<uint8_t> bytes(record.GetWireSize());
  EXPECT_EQ(record.WriteTo(bytes), bytes.size());
  return bytes;
}

// Check and factory get the same bytes, as the factory demands. Null means that either of them
// refused.
std::unique_ptr<CKoPeer> Read(std::span<const uint8_t> bytes) {
  PeerHeaderCheck check(bytes);
  return CreatePeerFromWire(check, bytes);
}

// A header with the given kind word, device type and name length; no text bytes.
std::vector<uint8_t> HeaderBytes(uint32_t kindWord, uint16_t deviceType, uint32_t nameLength = 0,
                                 uint32_t hostNameLength = 0, uint32_t text3Length = 0) {
  // The lengths are written as given, with no text behind them, so a test can announce lengths
  // that no real record could have.
  PeerHeader header;
  header.KindWord = kindWord;
  header.DeviceTypeCode = deviceType;
  header.NameLength = nameLength;
  header.HostNameLength = hostNameLength;
  header.Text3Length = text3Length;
  std::vector<uint8_t> bytes(kPeerHeaderSize);
  EncodePeerHeader(header, bytes);
  return bytes;
}

// A header followed by enough zero bytes for the record it announces (and some spare).
std::vector<uint8_t> RecordBytes(uint32_t kindWord, uint16_t deviceType, uint32_t nameLength = 0) {
  std::vector<uint8_t> bytes = HeaderBytes(kindWord, deviceType, nameLength);
  // Two bytes for each name unit and for the terminators of the three texts, then the firmware
  // field. A Ul record has no firmware and simply leaves more bytes unused.
  bytes.resize(bytes.size() + 2 * (nameLength + 3) + kFirmwareWireSize + 64, 0);
  return bytes;
}

TEST(PeerHeader, FieldsSitAtTheirWireOffsets) {
  PeerHeader header;
  header.KindWord = 0x11223344u;
  header.Address = 0;  // set below through its bytes
  const uint8_t address[4] = {192, 168, 10, 20};
  std::memcpy(&header.Address, address, 4);
  header.ShortFirmware = {u'4', u'2'};
  header.NameLength = 0x01020304u;
  header.HostNameLength = 0x05060708u;
  header.Text3Length = 0x090A0B0Cu;
  header.SerialNumber = 0x0D0E0F10u;
  header.StatusByte = 0xA1;
  header.DeviceFlag = 0xA2;
  header.DeviceTypeCode = 0xB1B2;
  header.AuxValue = 0xC1C2;
  header.Flags = 0xD1D2;
  header.AuxBytes = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
  const std::array<uint8_t, kPeerHeaderSize> expected = {
      0x44, 0x33, 0x22, 0x11, 192,  168,  10,   20,   '4',  0,    '2',  0,    0x04, 0x03,
      0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09, 0x10, 0x0F, 0x0E, 0x0D,
      0xA1, 0xA2, 0xB2, 0xB1, 0xC2, 0xC1, 0xD2, 0xD1, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
  std::array<uint8_t, kPeerHeaderSize> bytes{};
  ASSERT_TRUE(EncodePeerHeader(header, bytes));
  EXPECT_EQ(bytes, expected);

  PeerHeader decoded;
  ASSERT_TRUE(DecodePeerHeader(bytes, &decoded));
  EXPECT_EQ(decoded, header);
  // The kind code is the low half of the kind word 0x11223344.
  EXPECT_EQ(decoded.KindCode(), 0x3344);

  // Too few bytes: nothing is read or written.
  PeerHeader untouched;
  // The header takes 42 bytes, so 41 is the largest size that must be refused.
  EXPECT_FALSE(DecodePeerHeader(std::span(bytes).first(41), &untouched));
  EXPECT_EQ(untouched, PeerHeader{});
  std::array<uint8_t, 41> small{};
  EXPECT_FALSE(EncodePeerHeader(header, small));
  EXPECT_EQ(small, (std::array<uint8_t, 41>{}));
}

TEST(PeerRecord, WireSizesFollowTheTextLengths) {
  struct Case {
    Family family;
    std::u16string name;
    std::string hostName;
    std::u16string text3;
    std::size_t size;
  };
  // An empty Ul is 42 header bytes plus three 2-byte terminators, 48 in all; the 13 firmware units
  // add 26 and make 74. "ab", "cde" and "f" are 6 units, hence 12 bytes more. Three texts of 31
  // units add 186.
  const Case cases[] = {
      {Family::kUl, u"", "", u"", 48},
      {Family::kZy, u"", "", u"", 74},
      {Family::kVrn, u"", "", u"", 74},
      {Family::kNx5, u"", "", u"", 74},
      {Family::kUl, u"ab", "cde", u"f", 48 + 12},
      {Family::kZy, u"ab", "cde", u"f", 74 + 12},
      {Family::kNx5, std::u16string(31, u'n'), std::string(31, 'h'), std::u16string(31, u't'), 74 + 186},
  };
  // The host name is set as narrow text but also counts two bytes per character, since it goes out
  // in 16-bit units.
  for (const Case& c : cases) {
    auto record = Make(c.family);
    record->SetName(c.name);
    record->SetHostName(c.hostName);
    record->SetText3(c.text3);
    EXPECT_EQ(record->GetWireSize(), c.size) << static_cast<int>(c.family);
    EXPECT_EQ(Wire(*record).size(), c.size);
  }
}

TEST(PeerRecord, LocalNx5KindWordCarriesItsLength) {
  CNx5Peer local;
  EXPECT_EQ(local.PeerFamily(), kPeerFamilyNx5);
  EXPECT_EQ(local.GetWireSize(), 74u);
  // The high half is the wire size and the low half the kind code: 0x4A is 74. Three host name
  // characters add 6 bytes, giving 80 or 0x50; the three units of name and third text below make
  // it 86.
  EXPECT_EQ(local.Details().KindWord, 0x004A0005u);
  local.SetHostName("abc");
  EXPECT_EQ(local.GetWireSize(), 80u);
  EXPECT_EQ(local.Details().KindWord, 0x00500005u);
  local.SetName(u"xy");
  local.SetText3(u"z");
  EXPECT_EQ(local.Details().KindWord, (86u << 16) | 5u);
  EXPECT_EQ(local.RememberedKindWord(), local.Details().KindWord);
}

TEST(PeerHeaderCheck, VerdictAndFactoryDecision) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool acceptable;
    Family family;
  };
  // The Ul and Zy kinds need their full kind word: codes 3 and 4 with a zero high half are
  // refused. Codes 5 and 0xFFFF pass with differing high halves, where Nx5 keeps a length. Device
  // type 0 turns a Ul or Zy kind into Vrn but leaves Nx5 alone. The length 2^32-1 must be refused
  // by itself: 2 * (length + 1) in 32 bits would wrap to 0 and look harmless.
  const Case cases[] = {
      {"Ul", RecordBytes(kKindWordUl, 7), true, Family::kUl},
      {"Ul kind, device type 0", RecordBytes(kKindWordUl, 0), true, Family::kVrn},
      {"Zy", RecordBytes(kKindWordZy, 7), true, Family::kZy},
      {"Zy kind, device type 0", RecordBytes(kKindWordZy, 0), true, Family::kVrn},
      {"kind code 4 without 0xFFFF", RecordBytes(0x00000004u, 7), false, Family::kNone},
      {"kind code 3 without 0xFFFF", RecordBytes(0x00000003u, 0), false, Family::kNone},
      {"kind word 0xFFFF0002", RecordBytes(0xFFFF0002u, 7), false, Family::kNone},
      {"kind word 0", RecordBytes(0, 7), false, Family::kNone},
      {"kind code 5", RecordBytes(0x00000005u, 7), true, Family::kNx5},
      {"kind code 5, device type 0", RecordBytes(0x004A0005u, 0), true, Family::kNx5},
      {"kind code 0xFFFF", RecordBytes(0x1234FFFFu, 7), true, Family::kNx5},
      {"name of 31", RecordBytes(kKindWordZy, 7, 31), true, Family::kZy},
      // Passes the check, but a 32-unit field has no room for 32 characters and a 0.
      {"name of 32", RecordBytes(kKindWordZy, 7, 32), true, Family::kNone},
      {"name of 33", RecordBytes(kKindWordZy, 7, 33), false, Family::kNone},
      {"name of 33, Nx5", RecordBytes(0x5u, 7, 33), false, Family::kNone},
      {"host name of 40", HeaderBytes(kKindWordUl, 7, 0, 40), false, Family::kNone},
      {"text3 of 2^32-1", HeaderBytes(kKindWordUl, 7, 0, 0, 0xFFFFFFFFu), false, Family::kNone},
      {"41 bytes", std::vector<uint8_t>(41, 0xFF), false, Family::kNone},
      {"no bytes", {}, false, Family::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeerHeaderCheck check(c.bytes);
    EXPECT_EQ(check.IsAcceptable(), c.acceptable);
    EXPECT_EQ(check.IsAcceptable(), c.acceptable);  // the verdict does not flip back
    // The factory has the last word: a header can be acceptable and still give no record, as the
    // row with a name of 32 shows.
    auto record = CreatePeerFromWire(check, c.bytes);
    EXPECT_EQ(FamilyOf(record.get()), c.family);
    if (record != nullptr) {
      // Indexed by Family, so its order must follow the enumerators; slot 0 belongs to kNone.
      const uint32_t families[] = {0, kPeerFamilyUl, kPeerFamilyZy, kPeerFamilyVrn, kPeerFamilyNx5};
      EXPECT_EQ(record->PeerFamily(), families[static_cast<int>(c.family)]);
    }
  }
  // A check that was given no bytes accepts nothing, and the factory then refuses even a
  // well-formed record.
  PeerHeaderCheck none;
  EXPECT_FALSE(none.IsAcceptable());
  std::vector<uint8_t> ul = RecordBytes(kKindWordUl, 7);
  EXPECT_EQ(CreatePeerFromWire(none, ul), nullptr);
}

TEST(PeerHeaderCheck, FactoryRefusesBytesThatAreNotTheCheckedHeader) {
  const std::vector<uint8_t> checked = RecordBytes(kKindWordUl, 7);
  // Valid by itself, but its name length is 3 instead of 0. Reading it on the strength of the
  // other header's check would mean using lengths nobody has examined.
  std::vector<uint8_t> other = RecordBytes(kKindWordUl, 7, 3);
  PeerHeaderCheck check(checked);
  EXPECT_EQ(CreatePeerFromWire(check, other), nullptr);
  // The refusal above does not spoil the check; it still serves the bytes it was made from.
  EXPECT_NE(CreatePeerFromWire(check, checked), nullptr);
}

TEST(PeerRecord, WriteThenReadGivesTheSameRecord) {
  for (Family family : {Family::kUl, Family::kZy, Family::kVrn, Family::kNx5}) {
    // The seeds cover an empty third text, a short one and the longest possible one.
    for (uint8_t seed : {0, 1, 31}) {
      // Printed as int, since a uint8_t would appear as a character.
      SCOPED_TRACE(testing::Message() << static_cast<int>(family) << "/" << int{seed});
      auto original = Make(family);
      Fill(*original, seed);
      // Fill has changed fields behind the setters' back, so the record is refreshed before it is
      // written or compared.
      original->Refresh();
      const std::vector<uint8_t> bytes = Wire(*original);
      auto copy = Read(bytes);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(FamilyOf(copy.get()), family);
      EXPECT_TRUE(copy->IsEqual(*original));
      // Compares the header part alone, so a failure here points to the fixed fields and not to
      // the texts.
      EXPECT_EQ(static_cast<const PeerHeader&>(copy->Details()),
                static_cast<const PeerHeader&>(original->Details()));
      EXPECT_EQ(copy->NameText(), original->NameText());
      // Expected from the seed and not from `original`, so a host name that was already wrong
      // there is noticed as well.
      EXPECT_EQ(copy->HostNameText(), u"host-" + std::u16string(platform::Utf8ToUtf16(std::to_string(seed))));
      EXPECT_EQ(copy->Text3Text(), original->Text3Text());
      EXPECT_EQ(copy->GetFirmwareText(), original->GetFirmwareText());
      // Writing the copy again must give the same bytes, which shows that reading lost nothing
      // that goes on the wire.
      EXPECT_EQ(Wire(*copy), bytes);
    }
  }
}

TEST(PeerRecord, TextsGoOutWithTheirTerminatorsInOrder) {
  CUlPeer record;
  record.Details().KindWord = kKindWordUl;
  record.SetName(u"A");
  record.SetHostName("BC");
  record.SetText3(u"");
  const std::vector<uint8_t> bytes = Wire(record);
  ASSERT_EQ(bytes.size(), 48u + 6);
  const std::vector<uint8_t> texts(bytes.begin() + kPeerHeaderSize, bytes.end());
  // Name, host name and third text follow one another, each unit low byte first and each text
  // closed by a 0 unit. The empty third text is just its terminator, the last two bytes.
  EXPECT_EQ(texts, (std::vector<uint8_t>{'A', 0, 0, 0, 'B', 0, 'C', 0, 0, 0, 0, 0}));

  CZyPeer zy;
  zy.Details().KindWord = kKindWordZy;
  zy.Firmware() = {u'1', u'.', u'0', 0, 0, 0, 0, 0, 0, 0, 0, 0, u'Z'};
  const std::vector<uint8_t> zyBytes = Wire(zy);
  ASSERT_EQ(zyBytes.size(), 74u);
  // With empty texts the firmware starts at 42 + 6 = 48 and unit i sits at 48 + 2 * i: unit 2 at
  // 52, unit 12 at 72.
  EXPECT_EQ(zyBytes[48], '1');
  EXPECT_EQ(zyBytes[52], '0');
  EXPECT_EQ(zyBytes[72], 'Z');  // all 13 units go out, also those behind the 0
}

TEST(PeerRecord, ReaderNeverGoesPastTheGivenBytes) {
  for (Family family : {Family::kUl, Family::kZy, Family::kVrn, Family::kNx5}) {
    auto original = Make(family);
    Fill(*original, 5);
    original->Refresh();
    const std::vector<uint8_t> bytes = Wire(*original);
    // Tries each length short of the whole record, so the cut falls inside the header, the texts
    // and, where there is one, the firmware.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      // A copy of exactly `size` bytes, so ASan sees any read past them.
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
      EXPECT_EQ(Read(cut), nullptr) << static_cast<int>(family) << " cut at " << size;
    }
    // A used record that is handed too few bytes stays as it was.
    auto target = Make(family);
    Fill(*target, 9);
    target->Refresh();
    // The clone serves as a snapshot to compare with after the failed read.
    auto before = ClonePeer(target.get());
    const std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    // One missing byte must be noticed before anything is stored. A reader that filled fields as
    // it went would leave a mix of both records.
    EXPECT_EQ(target->ReadFrom(cut), 0u);
    EXPECT_TRUE(target->IsEqual(*before));
    // The same record then takes the complete bytes, and the old contents from seed 9 leave no
    // trace.
    EXPECT_EQ(target->ReadFrom(bytes), bytes.size());
    EXPECT_TRUE(target->IsEqual(*original));
  }
}

TEST(PeerRecord, Nx5StepsByDeclaredLengthButKeepsItsOwn) {
  CNx5Peer sender(0x00000009u);
  sender.SetName(u"abc");
  sender.Firmware()[0] = u'7';
  std::vector<uint8_t> bytes = Wire(sender);
  // 74 bytes for an empty record plus 6 for the three name units.
  ASSERT_EQ(bytes.size(), 80u);
  // A newer sender announces 20 bytes more than this layout knows and appends them.
  const uint32_t declared = 100;
  // Bytes 2 and 3 are the high half of the little-endian kind word, where Nx5 announces its
  // length. 100 fits in the lower of the two.
  bytes[2] = static_cast<uint8_t>(declared);
  bytes[3] = 0;
  bytes.resize(declared, 0xEE);

  PeerHeaderCheck check(bytes);
  ASSERT_TRUE(check.IsAcceptable());
  EXPECT_EQ(check.Header().KindHigh(), declared);  // what a walker steps by
  auto record = CreatePeerFromWire(check, bytes);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetWireSize(), 80u);
  // The record drops the 20 unknown bytes and announces its own 80 again, so writing it out stays
  // consistent. The sender's kind code 9 is kept.
  EXPECT_EQ(record->Details().KindWord, (80u << 16) | 9u);
  EXPECT_EQ(record->GetFirmwareText(), u"7");
  // The return value counts only the bytes understood. Stepping by it would land in the 20
  // appended bytes; the next record starts at the declared length.
  EXPECT_EQ(record->ReadFrom(bytes), 80u);
}

TEST(PeerRecord, FirmwareTextIsBoundedByItsField) {
  CZyPeer zy;
  zy.Firmware().fill(u'9');  // no terminator at all
  EXPECT_EQ(zy.GetFirmwareText(), std::u16string(13, u'9'));
  // Makes the factory recognise a Zy when reading back; with device type 0 it would build a Vrn.
  zy.Details().KindWord = kKindWordZy;
  zy.Details().DeviceTypeCode = 1;
  auto read = Read(Wire(zy));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetFirmwareText(), std::u16string(13, u'9'));

  // Ul takes its firmware text from the two header units and stops at the first 0, so a 0 in front
  // hides the digit behind it.
  CUlPeer ul;
  ul.Details().ShortFirmware = {u'4', u'2'};
  EXPECT_EQ(ul.GetFirmwareText(), u"42");
  ul.Details().ShortFirmware = {u'4', 0};
  EXPECT_EQ(ul.GetFirmwareText(), u"4");
  ul.Details().ShortFirmware = {0, u'2'};
  EXPECT_EQ(ul.GetFirmwareText(), u"");
}

TEST(PeerRecord, SettersCutAndCount) {
  CZyPeer record;
  record.SetName(std::u16string(40, u'n'));
  // 40 units are cut to 31, which leaves the last unit of the 32-unit field for the terminator.
  EXPECT_EQ(record.Details().NameLength, 31u);
  EXPECT_EQ(record.NameText(), std::u16string(31, u'n'));
  EXPECT_EQ(record.Details().Name[31], 0);

  // A surrogate pair that would straddle the cut is left out whole.
  std::u16string pair = std::u16string(30, u'a') + u"\U0001F600";
  record.SetName(pair);
  // 30 units plus the pair would be 32, one more than fits; cutting at 31 would leave half a pair.
  EXPECT_EQ(record.Details().NameLength, 30u);

  // The text ends at its first 0 unit; a shorter text clears what a longer one left.
  record.SetText3(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(record.Details().Text3Length, 2u);
  record.SetName(u"x");
  EXPECT_EQ(record.Details().Name[1], 0);
  // Unit 20 held an 'a' of the 30-unit name before. It must be cleared, because IsEqual would take
  // the leftover for a difference.
  EXPECT_EQ(record.Details().Name[20], 0);

  record.SetHostName(std::string(50, 'h'));
  EXPECT_EQ(record.Details().HostNameLength, 31u);
  record.SetHostName(platform::Utf16ToNarrow(u"h\u00E9te"));  // in the host's code page
  EXPECT_EQ(record.HostNameText(), u"h\u00E9te");
  // Counts UTF-16 units, not bytes of the narrow text: in UTF-8 this name has 5 bytes but still
  // the length 4.
  EXPECT_EQ(record.Details().HostNameLength, 4u);
}

TEST(PeerRecord, CopyFromAcceptsOnlyItsClassAndDerived) {
  const Family all[] = {Family::kUl, Family::kZy, Family::kVrn, Family::kNx5};
  // Ul and Nx5 take only their own kind, while Zy and Vrn take each other in both directions. The
  // pairs below run through all 16 combinations.
  auto accepts = [](Family target, Family source) {
    if (target == Family::kUl) return source == Family::kUl;
    if (target == Family::kNx5) return source == Family::kNx5;
    return source == Family::kZy || source == Family::kVrn;
  };
  for (Family target : all) {
    for (Family source : all) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(target) << " <- " << static_cast<int>(source));
      auto to = Make(target);
      Fill(*to, 1);
      to->Refresh();
      auto before = ClonePeer(to.get());
      auto from = Make(source);
      // Another seed than the target's, so a copy that did nothing, or one that went ahead when it
      // should refuse, shows up.
      Fill(*from, 2);
      from->Refresh();
      const bool expected = accepts(target, source);
      EXPECT_EQ(to->CopyFrom(*from), expected);
      if (!expected) {
        EXPECT_FALSE(to->IsEqual(*from)) << "IsEqual makes the same class test";
        // A refused copy must leave the target exactly as it was.
        EXPECT_TRUE(to->IsEqual(*before));
      }
    }
  }
}

TEST(PeerRecord, CopyFromKeepsSerialDeviceFlagAndAuxBytes) {
  for (Family family : {Family::kUl, Family::kZy, Family::kNx5}) {
    SCOPED_TRACE(static_cast<int>(family));
    auto to = Make(family);
    Fill(*to, 1);
    to->Refresh();
    auto from = Make(family);
    Fill(*from, 4);
    from->Refresh();
    // A real copy, since CopyFrom overwrites the target; `src` can stay a reference because the
    // source is not changed.
    const PeerDetails old = to->Details();
    const PeerDetails& src = from->Details();
    ASSERT_TRUE(to->CopyFrom(*from));
    const PeerDetails& now = to->Details();
    // These three fields stay the target's own. Fill gives both records different values, so
    // taking over the source's would be seen.
    EXPECT_EQ(now.SerialNumber, old.SerialNumber);
    EXPECT_EQ(now.DeviceFlag, old.DeviceFlag);
    EXPECT_EQ(now.AuxBytes, old.AuxBytes);
    EXPECT_EQ(now.StatusByte, src.StatusByte);
    EXPECT_EQ(now.Address, src.Address);
    EXPECT_EQ(now.Flags, src.Flags);
    EXPECT_EQ(now.AuxValue, src.AuxValue);
    EXPECT_EQ(now.DeviceTypeCode, src.DeviceTypeCode);
    EXPECT_EQ(now.NameLength, src.NameLength);
    EXPECT_EQ(now.HostNameLength, src.HostNameLength);
    EXPECT_EQ(now.Text3Length, src.Text3Length);
    EXPECT_EQ(to->NameText(), from->NameText());
    EXPECT_EQ(to->HostNameText(), from->HostNameText());
    EXPECT_EQ(to->Text3Text(), from->Text3Text());
    // Holds for each family although the firmware has different homes: Ul copies the header units,
    // the others their separate field.
    EXPECT_EQ(to->GetFirmwareText(), from->GetFirmwareText());
    EXPECT_EQ(to->GetWireSize(), from->GetWireSize());
    // Ul takes ShortFirmware; the firmware families keep theirs.
    EXPECT_EQ(now.ShortFirmware, family == Family::kUl ? src.ShortFirmware : old.ShortFirmware);
  }
}

TEST(PeerRecord, Nx5CopyKeepsItsKindCodeWithTheNewLength) {
  CNx5Peer local;  // kind code 5
  CNx5Peer received(0x00000007u);
  received.SetName(u"longer name");
  ASSERT_TRUE(local.CopyFrom(received));
  // The target keeps its own code 5 and does not take the source's 7. Only the length half follows
  // the new contents: 11 name units make 74 + 22 = 96.
  EXPECT_EQ(local.Details().KindWord & 0xFFFFu, 5u);
  EXPECT_EQ(local.Details().KindWord >> 16, received.GetWireSize());
  EXPECT_EQ(local.GetWireSize(), received.GetWireSize());
}

TEST(PeerRecord, IsEqualComparesTheWholeBlock) {
  // Each difference below is undone before the next one is made, so each must be enough by itself
  // to make the records unequal.
  CZyPeer a;
  CZyPeer b;
  a.SetName(u"same");
  b.SetName(u"same");
  EXPECT_TRUE(a.IsEqual(b));
  b.Details().Name[20] = u'q';  // behind the terminator
  EXPECT_FALSE(a.IsEqual(b));
  b.Details().Name[20] = 0;
  b.Firmware()[12] = u'1';
  EXPECT_FALSE(a.IsEqual(b));
  b.Firmware()[12] = 0;
  b.Details().AuxBytes[5] = 1;
  EXPECT_FALSE(a.IsEqual(b));
  b.Details().AuxBytes[5] = 0;
  EXPECT_TRUE(a.IsEqual(b));
  CVrnPeer vrn;
  vrn.SetName(u"same");
  EXPECT_TRUE(a.IsEqual(vrn));  // Vrn passes the Zy class test
}

TEST(PeerRecord, CloneKeepsClassAndContent) {
  for (Family family : {Family::kUl, Family::kZy, Family::kVrn, Family::kNx5}) {
    auto original = Make(family);
    Fill(*original, 3);
    original->Details().Name[25] = u'z';  // units behind the terminator come along
    original->Refresh();
    auto copy = ClonePeer(original.get());
    ASSERT_NE(copy, nullptr);
    // The clone must have the exact class: a Vrn copied as a Zy would still pass IsEqual.
    EXPECT_EQ(FamilyOf(copy.get()), family);
    EXPECT_EQ(copy->PeerFamily(), original->PeerFamily());
    EXPECT_TRUE(copy->IsEqual(*original));
  }
  // An Nx5 copy recomputes its kind word from what it holds.
  CNx5Peer stale(0x00000006u);
  stale.SetName(u"abcd");
  // Sets a wrong length of 1 by hand. The clone must announce 74 + 8 = 82 for its four name units
  // and not repeat the stale value.
  stale.Details().KindWord = 0x00010006u;
  auto copy = ClonePeer(&stale);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Details().KindWord, (82u << 16) | 6u);
  EXPECT_EQ(ClonePeer(nullptr), nullptr);
}

TEST(PeerRecord, WriterRefusesShortOutputAndImpossibleLengths) {
  CZyPeer record;
  record.SetName(u"abc");
  // One byte too small and filled with a pattern, so even a partial write before the refusal would
  // be noticed.
  std::vector<uint8_t> small(record.GetWireSize() - 1, 0xAB);
  EXPECT_EQ(record.WriteTo(small), 0u);
  EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xAB));
  EXPECT_EQ(record.WriteTo({}), 0u);

  // Lengths set by hand beyond the field would make the writer read past it.
  record.Details().NameLength = 40;
  // Far more room than the record needs, so only the name length of 40, beyond the 32-unit field,
  // can be the reason for the refusal.
  std::vector<uint8_t> big(1024, 0xAB);
  EXPECT_EQ(record.WriteTo(big), 0u);
  EXPECT_EQ(big, std::vector<uint8_t>(big.size(), 0xAB));
}

}  // namespace
}  // namespace peer_records
