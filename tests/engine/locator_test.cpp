/*
 * Checks how a host program gets its list of recorders. The engine hands out a snapshot chain of
 * heard peers, ListedPositions picks the nodes to show, and WriteEntries copies them into
 * fixed-layout PeerEntry structures that the host supplies. The first tests run these steps on
 * chains built by hand; the Locator tests run them through CLocateDevicesDlg with real engines on
 * the in-process network. The last test covers the start at library load, which is refused when
 * sockets do not start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <set>

#include "fake_lan.h"
#include "peer_engine/envelope.h"
#include "peer_engine/timings.h"
#include "peer_records/vrn_peer.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/time.h"
#include "quorell.h"
#include "platform/alert.h"
#include "quorell/library_start.h"
#include "quorell/locate_devices_dlg.h"
#include "test_records.h"
#include "timing_scale.h"

namespace quorell {
namespace {

using peer_engine::HeardPeerNode;
using peer_engine::test::AddressOf;

uint32_t Dotted(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t octets[4] = {a, b, c, d};
  uint32_t address = 0;
  std::memcpy(&address, octets, 4);
  return address;
}

// The host reads these structures by fixed offsets, so a changed field size or added padding would
// make it read the wrong bytes. The name takes 32 bytes, the three other texts 22 each and the
// flag one: 32 + 66 + 1 = 99.
TEST(PeerEntryLayout, OffsetsAreTheHostsContract) {
  EXPECT_EQ(sizeof(PeerEntry), 99u);
  EXPECT_EQ(offsetof(PeerEntry, NameText), 0u);
  EXPECT_EQ(offsetof(PeerEntry, AddressText), 32u);
  EXPECT_EQ(offsetof(PeerEntry, SerialText), 54u);
  EXPECT_EQ(offsetof(PeerEntry, FirmwareText), 76u);
  EXPECT_EQ(offsetof(PeerEntry, Flag), 98u);
}

TEST(PeerEntryFill, FieldsAsTheHostReadsThem) {
  auto ul = peer_engine::test::UlRecord(Dotted(192, 168, 1, 20), u"", 42);
  ul->Details().ShortFirmware = {u'4', u'2'};
  ul->Details().DeviceFlag = 7;
  PeerEntry entry;
  FillPeerEntry(*ul, &entry);
  EXPECT_STREQ(entry.NameText, "");
  EXPECT_STREQ(entry.AddressText, "192.168.1.20");
  // The number is padded with spaces to six places behind the prefix, so 42 gets four of them and
  // 1002 would get two.
  EXPECT_STREQ(entry.SerialText, "ul-    42");
  EXPECT_STREQ(entry.FirmwareText, "42");
  EXPECT_EQ(entry.Flag, 7);

  // A name that needs more bytes than its field is cut at a character and terminated;
  // how many bytes a character takes is the host's code page's matter.
  ul->SetName(std::u16string(31, u'\u00e9'));
  FillPeerEntry(*ul, &entry);
  const std::string one = platform::Utf16ToNarrow(u"\u00e9");
  // The size of this text is the divisor below, so an empty conversion has to end the test here.
  ASSERT_FALSE(one.empty());
  // One byte is kept for the terminator. With two bytes per character 31 / 2 gives 15 characters;
  // with one byte all 31 fit.
  const std::size_t fitting = (sizeof entry.NameText - 1) / one.size();
  EXPECT_EQ(platform::NarrowToUtf16(entry.NameText), std::u16string(std::min<std::size_t>(fitting, 31), u'\u00e9'));
  EXPECT_EQ(entry.NameText[31], '\0');
}

// A snapshot chain built by hand: own record (type 0), then the given records.
HeardPeerNode* Chain(std::vector<std::unique_ptr<peer_records::CKoPeer>> records) {
  // The caller owns the returned head, and deleting it frees the whole chain. The own record sits
  // at position 0, so the given records start at position 1.
  auto* first = new HeardPeerNode;
  first->record = peer_engine::test::Nx5Record(AddressOf(1), "pc");
  HeardPeerNode* last = first;
  for (auto& record : records) {
    last->next = new HeardPeerNode;
    last = last->next;
    last->record = std::move(record);
  }
  return first;
}

std::unique_ptr<peer_records::CKoPeer> Recorder(uint32_t address, uint8_t flag) {
  auto record = peer_engine::test::UlRecord(address, u"rec");
  record->Details().DeviceFlag = flag;
  return record;
}

TEST(LocatorEntries, DetailsStopAtTheMatchAndTextsAreCompared) {
  std::vector<std::unique_ptr<peer_records::CKoPeer>> records;
  records.push_back(Recorder(Dotted(192, 168, 1, 10), 11));
  records.push_back(std::make_unique<peer_records::CVrnPeer>());  // never listed
  records.push_back(Recorder(Dotted(192, 168, 1, 20), 22));
  records.push_back(Recorder(Dotted(192, 168, 1, 30), 33));
  std::unique_ptr<HeardPeerNode> snapshot(Chain(std::move(records)));
  const std::vector<int32_t> listed = ListedPositions(snapshot.get());
  // Positions count from the own record at 0, and the skipped record still takes up position 2.
  // Entries are packed without that gap: positions 1, 3 and 4 go to entries 0, 1 and 2.
  EXPECT_EQ(listed, (std::vector<int32_t>{1, 3, 4}));

  PeerEntry storage[3];
  PeerEntry* entries[3] = {&storage[0], &storage[1], &storage[2]};
  auto reset = [&] {
    // Fills the entries with a mark that none of the recorders uses as its flag, so an entry that
    // was not written can be told from a written one.
    std::memset(storage, 0x5A, sizeof storage);
  };
  int32_t count = -1;
  uint8_t found = 0;
  reset();
  EXPECT_EQ(WriteEntries(snapshot.get(), listed, entries, &count, &found, "192.168.1.20"), 22);
  // The count covers all listed recorders, although writing stopped after the second entry.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(storage[1].AddressText, "192.168.1.20");
  EXPECT_EQ(storage[2].Flag, 0x5A);  // entries after the match are not written

  reset();
  // This is the same address spelled with leading zeros. Since texts are compared, it matches
  // nothing and the result is 0.
  EXPECT_EQ(WriteEntries(snapshot.get(), listed, entries, &count, &found, "192.168.001.020"), 0);
  EXPECT_STREQ(storage[2].AddressText, "192.168.1.30");  // every entry written

  // Nothing listed: count and found stay as the host set them.
  std::unique_ptr<HeardPeerNode> alone(Chain({}));
  count = -1;
  found = 0;
  EXPECT_EQ(WriteEntries(alone.get(), ListedPositions(alone.get()), entries, &count, &found, nullptr), 0);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(found, 0);
}

TEST(LocatorEntries, NeverMoreThanTwoHundredEntries) {
  std::vector<std::unique_ptr<peer_records::CKoPeer>> records;
  // Makes 250 recorders, numbers 2 to 251. The host arrays below hold just QUORELL_MAX_ENTRIES, so
  // going over the limit would run past their end.
  for (uint32_t n = 2; n < 252; ++n) records.push_back(Recorder(AddressOf(n), 1));
  std::unique_ptr<HeardPeerNode> snapshot(Chain(std::move(records)));
  std::vector<PeerEntry> storage(QUORELL_MAX_ENTRIES);
  std::vector<PeerEntry*> entries;
  for (auto& entry : storage) entries.push_back(&entry);
  int32_t count = 0;
  uint8_t found = 0;
  WriteEntries(snapshot.get(), ListedPositions(snapshot.get()), entries.data(), &count, &found, nullptr);
  EXPECT_EQ(count, QUORELL_MAX_ENTRIES);
}

// Engines on the in-process LAN for the locator.
struct LocatorNet {
  peer_engine::test::FakeLan lan;
  std::vector<peer_engine::CP2PEngine*> recorders;

  // The time scale is shared by the whole process, so the destructor sets it back to 1 to 1 for
  // the tests that follow.
  LocatorNet() { timing_scale::testing::SetScale(1, 10); }
  ~LocatorNet() {
    // Engines hold transports that refer to the LAN, so they are stopped here, before the member
    // is destroyed.
    for (auto* engine : recorders) engine->StopEngine();
    timing_scale::testing::SetScale(1, 1);
  }

  peer_engine::EngineOptions Options(uint32_t host) {
    peer_engine::EngineOptions options;
    options.transport = lan.TransportFor(AddressOf(host));
    // Captures the host number by value, because the options are used after this function has
    // returned.
    options.hostAddresses = [host](std::vector<uint32_t>* addresses) {
      *addresses = {AddressOf(host)};
      return 0;
    };
    options.hostName = [](std::string* name) {
      *name = "pc";
      return 0;
    };
    // Several engines run in one process here, so each needs its own suffix to keep their named
    // objects apart.
    options.objectNameSuffix = peer_engine::test::UniqueObjectSuffix();
    return options;
  }

  void StartRecorder(uint32_t host, uint16_t port, uint8_t flag) {
    auto options = Options(host);
    options.makeOwnRecord = [host, flag] {
      // The serial number tells the recorders apart in the list: host 2 gets 1002, shown as "ul-
      // 1002".
      auto own = peer_engine::test::UlRecord(0, u"rec", 1000 + host);
      own->Details().DeviceFlag = flag;
      return std::unique_ptr<peer_records::CKoPeer>(std::move(own));
    };
    auto* engine = peer_engine::CP2PEngine::Create(options);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with one
    // recorder fewer.
    ASSERT_EQ(engine->StartEngine(port, static_cast<uint16_t>(port + 1), 0), 0);
    recorders.push_back(engine);
    platform::Sleep(40);
  }
};

TEST(Locator, InstanceThreeListsTheRecordersOnItsPorts) {
  LocatorNet net;
  net.StartRecorder(2, 8959, 5);
  net.StartRecorder(3, 8959, 6);
  // The factory refers to net, so the locator must be declared after it and thereby destroyed
  // before it.
  CLocateDevicesDlg locator([&] { return peer_engine::CP2PEngine::Create(net.Options(1)); });

  PeerEntry storage[QUORELL_MAX_ENTRIES];
  PeerEntry* entries[QUORELL_MAX_ENTRIES];
  for (int i = 0; i < QUORELL_MAX_ENTRIES; ++i) entries[i] = &storage[i];
  int32_t count = 0;
  uint8_t found = 0;
  const uint64_t deadline = platform::TickCount64() + 20000;
  // The engines need time to find each other, so the list is asked for repeatedly. The deadline
  // keeps a failure from hanging the test; the count check below then reports it.
  while (count < 2 && platform::TickCount64() < deadline) {
    locator.GetPeerList(entries, "not an address", 3, &count, &found);
    if (count < 2) platform::Sleep(50);
  }
  EXPECT_EQ(locator.TcpPort(), 8959);
  ASSERT_EQ(count, 2);
  // Expected to be 1 although the text passed in matches neither recorder, so it must not be read
  // as an address match.
  EXPECT_EQ(found, 1);
  // Which recorder comes first depends on how the engines found each other, so the serials are
  // compared as a set.
  std::set<std::string> serials{storage[0].SerialText, storage[1].SerialText};
  EXPECT_EQ(serials, (std::set<std::string>{"ul-  1002", "ul-  1003"}));
  const uint8_t flag = locator.GetRecorderDetails(entries, nullptr, 3, &count, &found,
                                                  platform::net::FormatAddress(AddressOf(3)).c_str());
  EXPECT_EQ(flag, 6);
  locator.StopEngineWhenSettled();
  EXPECT_EQ(locator.Engine(), nullptr);
}

TEST(Locator, StopReturnsWithinItsBoundWhenTheEngineNeverSettles) {
  LocatorNet net;
  CLocateDevicesDlg locator([&] { return peer_engine::CP2PEngine::Create(net.Options(1)); });
  PeerEntry entry;
  PeerEntry* entries[1] = {&entry};
  int32_t count = 0;
  uint8_t found = 0;
  // This first call makes the engine, so there is something to stop.
  locator.GetPeerList(entries, "", 1, &count, &found);
  ASSERT_NE(locator.Engine(), nullptr);
  // Named arbitrator that never answers: the engine waits in STATE_PEER_VALIDATE_DETAILS.
  net.lan.Broadcast(AddressOf(60), 8956, peer_engine::EncodeDiscovery(peer_engine::DISC_PEER));
  const uint64_t start = platform::TickCount64();
  locator.StopEngineWhenSettled();
  const uint64_t took = platform::TickCount64() - start;
  // The wait is scaled like the engine's own times: 30000 ms at 1 to 10 is 3000 ms, and 2000 ms of
  // unscaled slack allows for a slow machine.
  EXPECT_LT(took, peer_engine::Scaled(30000) + 2000u);
  EXPECT_EQ(locator.Engine(), nullptr);
}

// The start the system runs when it loads the library.
TEST(LibraryStart, SocketsThatDoNotStartAreReportedAndRefuseTheLoad) {
  platform::testing::CaptureAlerts(true);
  // The plus sign turns the lambda into a plain function pointer. A start result of 0 means
  // success and must raise no alert.
  EXPECT_TRUE(StartAtLoad(+[] { return 0; }));
  EXPECT_TRUE(platform::testing::TakeCapturedAlerts().empty());

  EXPECT_FALSE(StartAtLoad(+[] { return 10091; }));  // WSASYSNOTREADY
  const auto alerts = platform::testing::TakeCapturedAlerts();
  // Capturing is switched off before the checks, since a failing ASSERT would leave the test and
  // keep it on for later ones.
  platform::testing::CaptureAlerts(false);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].caption, kAlertCaption);
  EXPECT_EQ(alerts[0].text, kSocketsFailedText);
}

}  // namespace
}  // namespace quorell
