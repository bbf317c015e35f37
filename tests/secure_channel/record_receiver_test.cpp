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
  // One receive of `bytes`, as the socket's reader makes it.
  Delivery Receive(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> buffer(std::max<std::size_t>(bytes.size(), sc::kLargestPlaintext));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    uint8_t* second = nullptr;
    int secondLength = 0;
    int n = receiver.Decrypt(&table, &context, buffer.data(), static_cast<int>(bytes.size()), sc::kLargestPlaintext,
                             false, &second, &secondLength);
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
  RecordReceiver receiver{sc::kClientOverflowSize};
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
// caller's 16000 comes out in the block, in order, ahead of the next record.
TEST_F(ReceiverTest, PlaintextBeyond16000BytesIsNotLost) {
  std::string big(16384, 'b');
  big[16000] = 'X';
  Delivery alone = Receive(Frame(big));
  EXPECT_EQ(alone.first, big.substr(0, 16000));
  EXPECT_EQ(alone.second, big.substr(16000));
  Delivery withNext = Receive(Join({Frame(big), Frame("next")}));
  EXPECT_EQ(withNext.first.size(), 16000u);
  EXPECT_EQ(withNext.second, big.substr(16000) + "next");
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
