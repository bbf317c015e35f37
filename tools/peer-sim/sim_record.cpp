/*
 * Builds the record that a simulated recorder announces. MakeRecord creates the concrete type for
 * the kind and sets what depends on that type, the firmware above all, while it still has the
 * typed pointer. It then moves the record to the base pointer and fills in the fields common to
 * the kinds.
 */
#include "sim_record.h"

#include "peer_records/nx5_peer.h"
#include "peer_records/ul_peer.h"
#include "peer_records/vrn_peer.h"
#include "peer_records/zy_peer.h"
#include "platform/text.h"

namespace peer_sim {

namespace {

// A template, so that it serves whatever array type a record's Firmware() returns. The field is
// cleared first, so units that the copy does not reach are zero.
template <typename Firmware>
void SetFirmware(Firmware& field, const std::u16string& text) {
  field.fill(0);
  platform::CopyBounded(field.data(), field.size(), text);
}

}  // namespace

std::unique_ptr<peer_records::CKoPeer> MakeRecord(const RecordSettings& settings) {
  const std::u16string firmware = platform::NarrowToUtf16(settings.firmware);
  std::unique_ptr<peer_records::CKoPeer> record;
  if (settings.kind == "ul") {
    auto ul = std::make_unique<peer_records::CUlPeer>();
    ul->Details().KindWord = peer_records::kKindWordUl;
    // Two characters, no terminator.
    for (std::size_t i = 0; i < peer_records::kShortFirmwareUnits; ++i) {
      // "10" fills both units, "1.0.2" keeps "1.", and "1" leaves the second unit zero.
      ul->Details().ShortFirmware[i] = i < firmware.size() ? firmware[i] : u'\0';
    }
    record = std::move(ul);
  } else if (settings.kind == "zy") {
    auto zy = std::make_unique<peer_records::CZyPeer>();
    zy->Details().KindWord = peer_records::kKindWordZy;
    SetFirmware(zy->Firmware(), firmware);
    record = std::move(zy);
  } else if (settings.kind == "vrn") {
    auto vrn = std::make_unique<peer_records::CVrnPeer>();
    // The same kind word as a zy record, which is why the device type set further down has to make
    // the difference.
    vrn->Details().KindWord = peer_records::kKindWordZy;
    SetFirmware(vrn->Firmware(), firmware);
    record = std::move(vrn);
  } else if (settings.kind == "nx5") {
    // This kind takes its code through the constructor; no kind word is set here.
    auto nx5 = std::make_unique<peer_records::CNx5Peer>(peer_records::kLocalKindCode);
    SetFirmware(nx5->Firmware(), firmware);
    record = std::move(nx5);
  } else {
    return nullptr;
  }
  record->SetName(platform::NarrowToUtf16(settings.name));
  record->Details().SerialNumber = settings.serial;
  record->Details().DeviceFlag = settings.flag;
  // A Vrn record is told apart by its device type 0; every other kind keeps its own.
  record->Details().DeviceTypeCode = settings.kind == "vrn" ? 0 : settings.deviceType;
  // Kept last, so that it works on the final values of the fields set above.
  record->Refresh();
  return record;
}

}  // namespace peer_sim
