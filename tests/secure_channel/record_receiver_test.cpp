// The receive buffering of the record layer, over a framing-only security package.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framing_table.h"
#include "secure_channel/record_receiver.h"

namespace {

using sc::RecordReceiver;
using sctest::Frame;

struct Delivery {
  std::string first;
  std::string second;
  bool hasSecond = false;
};

class ReceiverTest : public ::testing::Test {
 protected:
  // One receive of `bytes`, as the socket's reader makes it, into a buffer that holds
  // `capacity` bytes of plaintext; without a second block when `withBlock` is false.
  Delivery Receive(const std::vector<uint8_t>& bytes, std::size_t capacity = sc::kLargestPlaintext,
                   bool withBlock = true) {
    std::vector<uint8_t> buffer(std::max<std::size_t>(bytes.size(), capacity));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    uint8_t* second = nullptr;
    int secondLength = 0;
    int n = receiver.Decrypt(&table, &context, buffer.data(), static_cast<int>(bytes.size()), capacity, false,
                             withBlock ? &second : nullptr, withBlock ? &secondLength : nullptr);
    EXPECT_LE(static_cast<std::size_t>(std::max(n, 0)), capacity);
    Delivery out;
    out.first.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(std::max(n, 0)));
    std::unique_ptr<uint8_t[]> owned(second);
    if (second != nullptr) {
      out.hasSecond = true;
      out.second.assign(reinterpret_cast<const char*>(second), static_cast<std::size_t>(secondLength));
    }
    return out;
  }
  static std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  sctest::FramingTable table;
  sc::CtxtHandle context{1, 1};
  RecordReceiver receiver;
};

TEST_F(ReceiverTest, RecordSplitOverTwoReceivesIsDeliveredWhole) {
  std::vector<uint8_t> record = Frame("a record in two pieces");
  for (std::size_t cut : {std::size_t{1}, std::size_t{5}, record.size() - 1}) {
    Delivery d1 = Receive({record.begin(), record.begin() + static_cast<std::ptrdiff_t>(cut)});
    EXPECT_EQ(d1.first, "");
    EXPECT_EQ(receiver.pendingCount(), cut);
    Delivery d2 = Receive({record.begin() + static_cast<std::ptrdiff_t>(cut), record.end()});
    EXPECT_EQ(d2.first, "a record in two pieces") << cut;
    EXPECT_FALSE(d2.hasSecond);
    EXPECT_EQ(receiver.pendingCount(), 0u);
  }
}

TEST_F(ReceiverTest, TwoRecordsComeOutAsBufferAndBlockAThirdWaitsForTheNextReceive) {
  Delivery two = Receive(Join({Frame("one"), Frame("two")}));
  EXPECT_EQ(two.first, "one");
  ASSERT_TRUE(two.hasSecond);
  EXPECT_EQ(two.second, "two");

  Delivery three = Receive(Join({Frame("1"), Frame("2"), Frame("3")}));
  EXPECT_EQ(three.first, "1");
  EXPECT_EQ(three.second, "2");
  EXPECT_EQ(receiver.pendingCount(), Frame("3").size());
  // The next receive is appended behind the waiting record, which comes out first.
  Delivery next = Receive(Frame("4"));
  EXPECT_EQ(next.first, "3");
  EXPECT_EQ(next.second, "4");
  EXPECT_EQ(receiver.pendingCount(), 0u);
}

TEST_F(ReceiverTest, CloseNotificationAndRenegotiationDeliverNothingAndCloseNothing) {
  for (uint8_t type : {sc::kContentAlert, sc::kContentHandshake}) {
    Delivery d = Receive(Join({Frame("xx", type), Frame("lost with it")}));
    EXPECT_EQ(d.first, "");
    EXPECT_FALSE(d.hasSecond);
    EXPECT_EQ(receiver.pendingCount(), 0u);
    // The stream goes on with the next record.
    EXPECT_EQ(Receive(Frame("after")).first, "after");
  }
}

TEST_F(ReceiverTest, GarbageDropsThePendingBytes) {
  Delivery d = Receive({'G', 'E', 'T', ' ', '/', ' ', 'H'});
  EXPECT_EQ(d.first, "");
  EXPECT_EQ(receiver.pendingCount(), 0u);
  EXPECT_EQ(Receive(Frame("clean again")).first, "clean again");
}

TEST_F(ReceiverTest, RecordWithoutDataBufferSetsTheErrorAndKeepsWhatFollows) {
  Delivery d = Receive(Join({Frame("", 20), Frame("behind")}));
  EXPECT_EQ(d.first, "");
  EXPECT_EQ(receiver.lastError(), sc::kErrorNoPlaintext);
  EXPECT_EQ(d.second, "behind");
}

// A peer may fill a record to the protocol's 16384 bytes; what does not fit the
// caller's buffer comes out next, in order, ahead of the next record, whatever the
// buffer's size and whether or not the caller takes a second block.
struct BigRecordsCase {
  std::size_t capacity;
  bool withBlock;
};

class BigRecords : public ReceiverTest, public ::testing::WithParamInterface<BigRecordsCase> {};

TEST_P(BigRecords, EveryByteComesOutInOrder) {
  const auto [capacity, withBlock] = GetParam();
  std::vector<std::string> bodies;
  for (char c : {'a', 'b', 'c'}) {
    std::string body(sc::kLargestRecordPlaintext, c);
    for (std::size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('0' + i % 10);
    bodies.push_back(body);
  }
  std::string received;
  auto take = [&](const Delivery& d) { received += d.first + d.second; };
  // Two whole records in one receive, then one more.
  take(Receive(Join({Frame(bodies[0]), Frame(bodies[1])}), capacity, withBlock));
  take(Receive(Frame(bodies[2]), capacity, withBlock));
  // What waits comes out with empty receives, a buffer's worth each.
  for (int i = 0; i < 200 && (receiver.pendingCount() > 0 || receiver.waitingPlaintext() > 0); ++i) {
    take(Receive({}, capacity, withBlock));
  }
  EXPECT_EQ(received.size(), 3 * sc::kLargestRecordPlaintext);
  EXPECT_TRUE(received == bodies[0] + bodies[1] + bodies[2]) << "the bytes came out out of order";
  // What waits stays within a buffer and a record.
  EXPECT_EQ(receiver.waitingPlaintext(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Capacities, BigRecords,
                         ::testing::Values(BigRecordsCase{16000, true}, BigRecordsCase{16000, false},
                                           BigRecordsCase{1024, true}, BigRecordsCase{1024, false},
                                           BigRecordsCase{16384, true}, BigRecordsCase{32768, false}),
                         [](const auto& suite) {
                           return std::to_string(suite.param.capacity) +
                                  (suite.param.withBlock ? "WithBlock" : "WithoutBlock");
                         });

// Without a second block the layer decrypts no further record while a buffer's worth of
// plaintext waits, so what waits is bounded whatever the peer sends.
TEST_F(ReceiverTest, WithoutABlockWhatWaitsStaysBounded) {
  const std::string body(sc::kLargestRecordPlaintext, 'w');
  std::vector<uint8_t> stream;
  for (int i = 0; i < 20; ++i) stream = Join({stream, Frame(body)});
  std::size_t delivered = Receive(stream, 1024, false).first.size();
  for (int i = 0; i < 1000 && (receiver.pendingCount() > 0 || receiver.waitingPlaintext() > 0); ++i) {
    EXPECT_LE(receiver.waitingPlaintext(), 1024 + sc::kLargestRecordPlaintext);
    delivered += Receive({}, 1024, false).first.size();
  }
  EXPECT_EQ(delivered, 20 * body.size());
}

// More pending and new bytes than the accumulation buffer holds: nothing is dropped.
TEST_F(ReceiverTest, BytesBeyondTheAccumulationBufferAreKept) {
  std::vector<uint8_t> stream;
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    bodies.push_back(std::string(9000, static_cast<char>('a' + i)));
    auto frame = Frame(bodies.back());
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  ASSERT_GT(stream.size(), sc::kAccumulationBufferSize);
  std::string received;
  // A receive of 20000 bytes, then the rest; empty receives drain what waits.
  Delivery d = Receive({stream.begin(), stream.begin() + 20000});
  received += d.first + d.second;
  d = Receive({stream.begin() + 20000, stream.end()});
  received += d.first + d.second;
  for (int i = 0; i < 4 && receiver.pendingCount() > 0; ++i) {
    d = Receive({});
    received += d.first + d.second;
  }
  std::string expected;
  for (const auto& body : bodies) expected += body;
  EXPECT_EQ(received, expected);
}

}  // namespace
