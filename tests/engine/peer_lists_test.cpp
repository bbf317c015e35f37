#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "peer_engine/envelope.h"
#include "peer_engine/peer_list_wire.h"
#include "peer_engine/peer_lists.h"
#include "platform/sync.h"
#include "test_bytes.h"
#include "test_records.h"

namespace peer_engine {
namespace {

using peer_records::CKoPeer;
using test::Bytes;

// An engine's lists with its own record.
struct Lists {
  platform::CriticalSection ownLock;
  std::unique_ptr<peer_records::CNx5Peer> own;
  std::unique_ptr<PeerLists> lists;

  explicit Lists(uint32_t ownAddress = test::AddressOf(1)) : own(test::Nx5Record(ownAddress, "pc")) {
    lists = std::make_unique<PeerLists>(own.get(), ownLock);
  }

  bool Add(std::unique_ptr<CKoPeer> record, bool update) { return lists->AddPeer(record, update); }

  AddPeerFunction Merger() {
    return [this](std::unique_ptr<CKoPeer>& record) { return lists->AddPeer(record, false); };
  }
};

Bytes Records(std::initializer_list<const CKoPeer*> records) {
  Bytes bytes;
  for (const CKoPeer* record : records) {
    const std::size_t at = bytes.size();
    bytes.resize(at + record->GetWireSize());
    record->WriteTo(std::span<uint8_t>(bytes).subspan(at));
  }
  return bytes;
}

Bytes PeerListMessage(uint8_t count, const Bytes& records) {
  Bytes payload{static_cast<uint8_t>(P2P_CMD_PEER_LIST), count};
  payload.insert(payload.end(), records.begin(), records.end());
  return EncodeMessage(payload);
}

TEST(PeerLists, AddPeerRules) {
  Lists l;
  // A record with the own address never gets in and never changes the own record.
  auto impostor = test::UlRecord(test::AddressOf(1), u"impostor");
  EXPECT_FALSE(l.Add(std::move(impostor), true));
  EXPECT_EQ(l.own->NameText(), u"");
  EXPECT_EQ(l.lists->PeerCount(), 1u);

  // The same peer twice in details keeps one element, updated by the second.
  EXPECT_TRUE(l.Add(test::UlRecord(test::AddressOf(2), u"first"), true));
  EXPECT_FALSE(l.Add(test::UlRecord(test::AddressOf(2), u"second"), true));
  ASSERT_EQ(l.lists->PeerCount(), 2u);
  EXPECT_EQ(l.lists->CopyPeers()[0]->NameText(), u"second");

  // Inside a peer list (no update) the known data stay.
  EXPECT_FALSE(l.Add(test::UlRecord(test::AddressOf(2), u"third"), false));
  EXPECT_EQ(l.lists->CopyPeers()[0]->NameText(), u"second");

  std::unique_ptr<CKoPeer> none;
  EXPECT_TRUE(l.lists->AddPeer(none, true));
  EXPECT_EQ(l.lists->PeerCount(), 2u);
}

TEST(PeerListWire, RoundTripThroughAMessage) {
  Lists sender;
  sender.Add(test::UlRecord(test::AddressOf(2), u"ul-two", 42), true);
  sender.Add(test::Nx5Record(test::AddressOf(3), "three"), true);
  const Bytes message = EncodeMessage(sender.lists->EncodePeerListPayload());

  Lists receiver(test::AddressOf(9));
  const PeerListMerge merge = MergePeerList(message, receiver.Merger());
  EXPECT_EQ(merge.announced, 3u);
  EXPECT_EQ(merge.added, 3u);
  EXPECT_EQ(merge.stop, PeerListStop::kComplete);
  const auto peers = receiver.lists->CopyPeers();
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0]->Details().Address, test::AddressOf(1));  // the sender's own record
  EXPECT_EQ(peers[1]->NameText(), u"ul-two");
  EXPECT_EQ(peers[1]->Details().SerialNumber, 42u);
  EXPECT_EQ(peers[2]->HostNameText(), u"three");
}

TEST(PeerListWire, ABadRecordKeepsOnlyTheOnesBeforeIt) {
  const auto first = test::UlRecord(test::AddressOf(2), u"first");
  const auto third = test::UlRecord(test::AddressOf(4), u"third");
  auto badKind = test::UlRecord(test::AddressOf(3), u"second");
  badKind->Details().KindWord = 0x00000004;  // no record class takes it
  auto longName = test::UlRecord(test::AddressOf(3), u"second");
  Bytes longNameBytes = Records({longName.get()});
  longNameBytes[12] = 33;  // NameLength 33

  struct Case {
    const char* what;
    Bytes message;
    PeerListStop stop;
  };
  const Bytes good = Records({first.get()});
  const Bytes tail = Records({third.get()});
  const Bytes truncated(tail.begin(), tail.begin() + 30);
  const Bytes cutRecord(tail.begin(), tail.end() - 2);
  const Case cases[] = {
      {"unknown kind", PeerListMessage(3, test::Join({good, Records({badKind.get()}), tail})), PeerListStop::kUnacceptable},
      {"name length 33", PeerListMessage(3, test::Join({good, longNameBytes, tail})), PeerListStop::kUnacceptable},
      {"header cut short", PeerListMessage(2, test::Join({good, truncated})), PeerListStop::kShortHeader},
      {"record runs past the message", PeerListMessage(2, test::Join({good, cutRecord})), PeerListStop::kDummy},
      {"count larger than the records", PeerListMessage(5, good), PeerListStop::kShortHeader},
  };
  for (const Case& c : cases) {
    Lists receiver(test::AddressOf(9));
    const PeerListMerge merge = MergePeerList(c.message, receiver.Merger());
    EXPECT_EQ(merge.stop, c.stop) << c.what;
    EXPECT_EQ(merge.added, 1u) << c.what;
    const auto peers = receiver.lists->CopyPeers();
    ASSERT_EQ(peers.size(), 1u) << c.what;
    EXPECT_EQ(peers[0]->NameText(), u"first") << c.what;
  }
}

TEST(PeerListWire, Nx5RecordIsSteppedOverByItsDeclaredLength) {
  auto nx5 = test::Nx5Record(test::AddressOf(2), "pc2");
  Bytes longer = Records({nx5.get()});
  const uint16_t declared = static_cast<uint16_t>(longer.size() + 6);
  longer[2] = static_cast<uint8_t>(declared);
  longer[3] = static_cast<uint8_t>(declared >> 8);
  longer.insert(longer.end(), 6, 0xEE);  // bytes this layout does not know
  const auto after = test::UlRecord(test::AddressOf(3), u"after");

  Lists receiver(test::AddressOf(9));
  const PeerListMerge merge =
      MergePeerList(PeerListMessage(2, test::Join({longer, Records({after.get()})})), receiver.Merger());
  EXPECT_EQ(merge.added, 2u);
  const auto peers = receiver.lists->CopyPeers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1]->NameText(), u"after");

  // A declared length that runs past the message, or is shorter than the record, stops the walk.
  for (uint16_t bad : {uint16_t{0xFFFF}, uint16_t{10}}) {
    Bytes record = Records({nx5.get()});
    record[2] = static_cast<uint8_t>(bad);
    record[3] = static_cast<uint8_t>(bad >> 8);
    Lists other(test::AddressOf(9));
    const PeerListMerge stopped = MergePeerList(PeerListMessage(1, record), other.Merger());
    EXPECT_EQ(stopped.stop, PeerListStop::kBadLength) << bad;
    EXPECT_EQ(stopped.added, 0u) << bad;
  }
}

TEST(PeerListWire, TwoHundredFiftyKnownPeersSendTheOwnRecordAndTheNext199) {
  // An engine's list never holds that many (kMaxListedPeers), but what the message
  // carries is the encoder's own rule.
  std::vector<std::unique_ptr<CKoPeer>> owned;
  std::vector<const CKoPeer*> records;
  for (uint32_t n = 1; n <= 250; ++n) {
    owned.push_back(test::UlRecord(test::AddressOf(n), u"r"));
    records.push_back(owned.back().get());
  }
  const Bytes message = EncodeMessage(EncodePeerListPayload(records));
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(message[kCommandOffset + 1], 200u);

  // A receiver that is not among them fills its list with its own record and 199 others.
  Lists receiver(test::AddressOf(999));
  EXPECT_EQ(MergePeerList(message, receiver.Merger()).added, kMaxListedPeers - 1);
  const auto peers = receiver.lists->CopyPeers();
  ASSERT_EQ(peers.size(), kMaxListedPeers - 1);
  EXPECT_EQ(peers.front()->Details().Address, test::AddressOf(1));
  EXPECT_EQ(peers.back()->Details().Address, test::AddressOf(199));
}

// The list holds what one message carries. Anyone may send lists, so a full list takes
// no record it only hears of; a peer that sends its own record still gets in, in the
// place of one that was heard of.
TEST(PeerLists, AFullListPrefersRecordsThatPeersSentOfThemselves) {
  Lists l;
  for (uint32_t n = 2; n <= kMaxListedPeers; ++n) ASSERT_TRUE(l.Add(test::UlRecord(test::AddressOf(n), u"heard"), false));
  ASSERT_EQ(l.lists->PeerCount(), kMaxListedPeers);
  EXPECT_FALSE(l.Add(test::UlRecord(test::AddressOf(500), u"heard"), false));
  EXPECT_EQ(l.lists->PeerCount(), kMaxListedPeers);

  EXPECT_TRUE(l.Add(test::UlRecord(test::AddressOf(501), u"itself"), true));
  auto peers = l.lists->CopyPeers();
  ASSERT_EQ(peers.size(), kMaxListedPeers - 1);
  EXPECT_EQ(peers.back()->Details().Address, test::AddressOf(501));
  EXPECT_EQ(peers[peers.size() - 2]->Details().Address, test::AddressOf(kMaxListedPeers - 1))
      << "the last record heard of made room";

  // Known peers are still found and brought up to date in a full list.
  EXPECT_FALSE(l.Add(test::UlRecord(test::AddressOf(2), u"updated"), true));
  EXPECT_EQ(l.lists->CopyPeers().front()->NameText(), u"updated");

  // Once every record came first-hand, the list takes nobody new.
  for (uint32_t n = 3; n < kMaxListedPeers; ++n) l.Add(test::UlRecord(test::AddressOf(n), u"itself"), true);
  EXPECT_FALSE(l.Add(test::UlRecord(test::AddressOf(502), u"itself"), true));
  EXPECT_EQ(l.lists->PeerCount(), kMaxListedPeers);

  // A trimmed list (a new arbitration) forgets the addresses with the records.
  l.lists->TrimPeerList();
  EXPECT_TRUE(l.Add(test::UlRecord(test::AddressOf(2), u"again"), false));
  EXPECT_EQ(l.lists->PeerCount(), 2u);
}

TEST(PeerListWire, DetailsVerdicts) {
  const auto ul = test::UlRecord(test::AddressOf(2), u"name");
  const Bytes whole = Records({ul.get()});
  auto details = [](const Bytes& record) {
    Bytes payload{static_cast<uint8_t>(P2P_CMD_DETAILS)};
    payload.insert(payload.end(), record.begin(), record.end());
    return EncodeMessage(payload);
  };
  Bytes promisesMore = whole;
  promisesMore.at(12) = 20;  // NameLength 20, the bytes hold 4 characters
  Bytes padded = whole;
  padded.push_back(0);
  auto badKind = whole;
  badKind[2] = 0;
  badKind[3] = 0;  // kind word 3: neither Ul nor Zy, below 5

  EXPECT_EQ(ReadDetails(details(whole), true).verdict, DetailsVerdict::kAccepted);
  EXPECT_EQ(ReadDetails(EncodeMessage(Bytes{P2P_CMD_DETAILS}), true).verdict, DetailsVerdict::kNoPayload);
  EXPECT_EQ(ReadDetails(details(Bytes(whole.begin(), whole.begin() + 41)), true).verdict,
            DetailsVerdict::kShortHeader);
  EXPECT_EQ(ReadDetails(details(badKind), true).verdict, DetailsVerdict::kUnacceptable);
  EXPECT_NE(ReadDetails(details(promisesMore), true).verdict, DetailsVerdict::kAccepted);
  EXPECT_EQ(ReadDetails(details(padded), true).verdict, DetailsVerdict::kSizeMismatch);
  // The named arbitrator's own record is not held to the exact size.
  EXPECT_EQ(ReadDetails(details(padded), false).verdict, DetailsVerdict::kAccepted);
}

TEST(PeerLists, ReArbitrationServesTheBackup) {
  Lists l;
  l.Add(test::UlRecord(test::AddressOf(2), u"old"), true);
  l.lists->BeginReArbitration();
  EXPECT_TRUE(l.lists->ReArbitrating());
  EXPECT_EQ(l.lists->PeerCount(), 1u);
  l.Add(test::UlRecord(test::AddressOf(3), u"new"), true);

  HeardPeerNode* snapshot = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(l.lists->GetHeardPeers(&snapshot, &count));
  ASSERT_EQ(count, 2u);
  ASSERT_NE(snapshot->next, nullptr);
  EXPECT_EQ(snapshot->next->record->NameText(), u"old");
  delete snapshot;

  // A merged list ends it (the engine clears the flag) and the new list is served.
  l.lists->SetReArbitrating(false);
  ASSERT_TRUE(l.lists->GetHeardPeers(&snapshot, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(snapshot->next->record->NameText(), u"new");
  delete snapshot;  // frees the whole chain (checked by the leak checker)
}

TEST(PeerLists, BusyPeerListFallsBackToTheBackup) {
  Lists l;
  l.Add(test::UlRecord(test::AddressOf(2), u"listed"), true);
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread engine([&] {
    platform::CriticalSectionLock hold(l.lists->PeerListLock());
    holding = true;
    while (!release) std::this_thread::yield();
  });
  while (!holding) std::this_thread::yield();
  HeardPeerNode* snapshot = nullptr;
  uint32_t count = 0;
  const bool got = l.lists->GetHeardPeers(&snapshot, &count);
  release = true;
  engine.join();
  // No backup was ever made: only the own record.
  ASSERT_TRUE(got);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(snapshot->record->Details().Address, test::AddressOf(1));
  EXPECT_EQ(snapshot->next, nullptr);
  delete snapshot;
}

}  // namespace
}  // namespace peer_engine
