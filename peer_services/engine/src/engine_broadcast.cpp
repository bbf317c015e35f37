// Discovery broadcasts: sending the envelope and the discovery packet, taking received
// datagrams apart and acting on the discoveries heard.

#include "peer_engine/broadcast_parse.h"
#include "peer_engine/envelope.h"
#include "peer_engine/p2p_engine.h"
#include "peer_engine/timings.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace peer_engine {

namespace {
constexpr auto kChannel = platform::TraceChannel::kQuorell;
}

bool CP2PEngine::SendP2PMessage(std::span<const uint8_t> payload, PeerStream* socket) {
  const std::vector<uint8_t> message = EncodeMessage(payload);
  if (message.empty()) return false;
  if (socket != nullptr) return socket->Send(message) != -1;
  if (broadcastSocket_ == nullptr) return false;
  return broadcastSocket_->Send(message) != -1;
}

bool CP2PEngine::SendP2PDiscover() {
  const auto packet = EncodeDiscovery(RoleForState(mainState_.load()));
  // The packet is its own envelope already; only the payload goes to SendP2PMessage.
  return SendP2PMessage(std::span<const uint8_t>(packet).subspan(kEnvelopeHeaderSize, 4), nullptr);
}

void CP2PEngine::TraceDroppedDatagrams() {
  const uint64_t dropped = broadcastSocket_->DroppedDatagrams();
  if (dropped < droppedTraced_) droppedTraced_ = 0;  // a new socket counts afresh
  if (dropped == droppedTraced_) return;
  const uint64_t now = platform::TickCount64();
  if (droppedTracedAt_ != 0 && now - droppedTracedAt_ < Scaled(timings::kDropTraceGapMs)) return;
  RL_TRACE(kChannel, "Peer Services: broadcast queue full, %llu datagrams dropped (%llu since start)",
           static_cast<unsigned long long>(dropped - droppedTraced_), static_cast<unsigned long long>(dropped));
  droppedTraced_ = dropped;
  droppedTracedAt_ = now;
}

void CP2PEngine::ProcessBroadcastPackets() {
  TraceDroppedDatagrams();
  const uint32_t datagrams = broadcastSocket_->QueuedDatagrams() & 0xFFFFu;
  for (uint32_t i = 0; i < datagrams && !stopping_.load(); ++i) {
    if (broadcastSocket_->QueuedBytes() == 0) continue;
    std::vector<uint8_t> datagram;
    uint32_t sender = 0;
    if (!broadcastSocket_->TakeDatagram(&datagram, &sender)) continue;
    const uint32_t requested = requestedAddress_.load();
    if (requested != 0 && !SameSubnet(sender, requested)) continue;
    partialPackets_.ProcessDatagram(sender, datagram, [this](uint32_t from, std::span<const uint8_t> packet) {
      ParseBroadcastPacket(from, packet);
    });
  }
}

void CP2PEngine::ParseBroadcastPacket(uint32_t sender, std::span<const uint8_t> packet) {
  switch (ClassifyBroadcast(packet, sender, localAddress_.load())) {
    case BroadcastKind::kCommandTooHigh:
      RL_TRACE(kChannel, "Something greater than MAX_P2P_CMDS so not processing");
      return;
    case BroadcastKind::kFromSelf:
      RL_TRACE(kChannel, "Broadcast packets(s) from self - ignoring");
      return;
    case BroadcastKind::kNotDiscover:
      RL_TRACE(kChannel, "Broadcast packet ignored as state not DISCOVER");
      return;
    default:
      break;
  }
  RL_TRACE(kChannel, "Parsing broadcast packets....");
  uint32_t unset = 0;
  firstHeardPeer_.compare_exchange_strong(unset, sender);
  RL_TRACE(kChannel, "Broadcast peer: %X\n", firstHeardPeer_.load());

  switch (ClassifyBroadcast(packet, sender, localAddress_.load())) {
    case BroadcastKind::kPeerDiscovery: {
      RL_TRACE(kChannel, "Parsing broadcast packets - DISC_PEER state");
      if (mainState_.load() == STATE_PEER_VALIDATE_DETAILS) {
        RL_TRACE(kChannel, "Parsing broadcast packets - currently in STATE_PEER_VALIDATE_DETAILS state");
        SendP2PYoureArb(sender);
      }
      PostMainEvent(DISCOVER_FROM_PEER);
      const int32_t state = mainState_.load();
      if (IsArbitratorState(state)) {
        RL_TRACE(kChannel, "Parsing broadcast packets - SendP2PImArb");
        SendP2PImArb(sender);
      } else if (state == STATE_MAIN_PEER) {
        RL_TRACE(kChannel, "Parsing broadcast packets - SendP2PYoureArb");
        SendP2PYoureArb(sender);
        firstHeardPeer_.store(sender);
      } else if (state == STATE_PEER_ARBITRATED) {
        // Settled a moment later, this engine would have named the newcomer, who then
        // re-collects everyone; the others do so now, and a re-arbitration that missed
        // this engine leaves it out of their lists and them with a list it never sees.
        // It names the newcomer as soon as it has settled.
        RememberNewcomer(sender);
      }
      break;
    }
    case BroadcastKind::kArbDiscovery:
      RL_TRACE(kChannel, "Parsing broadcast packets - DISC_ARB state");
      PostMainEvent(DISCOVER_FROM_ARBITRATOR);
      if (mainState_.load() == STATE_ARBITRATOR_COLLECT_PEER_INFO) {
        RL_TRACE(kChannel, "Parsing broadcast packets - SendP2PArbConfer");
        SendP2PArbConfer(sender);
      } else if (mainState_.load() == STATE_PEER_VALIDATE_DETAILS && sender != firstHeardPeer_.load()) {
        // An engine whose named arbitrator refused it (because it had become a peer
        // itself meanwhile) or vanished would wait here for ever; an arbitrator that is
        // collecting accepts being named, so this engine offers itself to that one too.
        RL_TRACE(kChannel, "Parsing broadcast packets - currently in STATE_PEER_VALIDATE_DETAILS state");
        SendP2PYoureArb(sender);
      } else if (mainState_.load() == STATE_INITIATE_DISCOVERY) {
        // This engine announced itself and nobody answered: everyone who heard it was
        // being arbitrated just then. It would sit out the orphan time and settle with
        // only itself, and nothing would ever join it to the others; a collecting
        // arbitrator takes being named, so it is named like an engine heard announcing.
        RL_TRACE(kChannel, "Parsing broadcast packets - currently in STATE_INITIATE_DISCOVERY state");
        firstHeardPeer_.store(sender);
        PostMainEvent(DISCOVER_FROM_PEER);
      }
      break;
    default:
      RL_TRACE(kChannel, "Parsing broadcast packets - unknown state");
      break;
  }
}

}  // namespace peer_engine
