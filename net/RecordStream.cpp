#include "net/RecordStream.h"

#include "document/EventLog.h"
#include "document/RecordKinds.h"

namespace {

// Every record that names a layer names it in the byte after its kind (the
// brush block's first byte for strokes and line strokes).
constexpr size_t layerByte = 2;

}  // namespace

void TRecordStream::SetOwner(int member, int layersPerMember) {
    FMember = member;
    FLayersPerMember = layersPerMember;
}

void TRecordStream::Reset() {
    FBroken = false;
    FHostSettings = false;
    FPartial.clear();
    FTaken = FNotShared = FForeign = 0;
}

TRecordStream::TVerdict TRecordStream::Judge(const uint8_t* record, size_t length) const {
    const uint16_t kind = static_cast<uint16_t>(record[0] | record[1] << 8);
    const TRecordInfo* info = RecordInfo(kind);
    if (info == nullptr || !info->FShared) return TVerdict::NotShared;
    if (FLayersPerMember <= 0) return TVerdict::Taken;
    switch (info->FReach) {
        case TLayerReach::NoLayer:
            return TVerdict::Taken;
        case TLayerReach::EveryLayer:
            // Every layer includes the other members' layers.
            return TVerdict::ForeignLayer;
        case TLayerReach::NamedLayer:
            break;
    }
    if (length <= layerByte) return TVerdict::ForeignLayer;
    const int layer = record[layerByte];
    const int first = FMember * FLayersPerMember;
    if (layer >= first && layer < first + FLayersPerMember) return TVerdict::Taken;
    // The host's settings of every layer for a newcomer, which follow its
    // answer (an older newcomer that skips the history has no others).
    if (FHostSettings && info->FGroup == TRecordGroup::LayerAttributes) return TVerdict::Taken;
    return TVerdict::ForeignLayer;
}

size_t TRecordStream::walk(const uint8_t* data, size_t size, std::vector<uint8_t>& taken) {
    size_t position = 0;
    while (position < size) {
        size_t length = 0;
        const TRecordCheck check = TEventLog::CheckRecord(data + position, size - position, length);
        if (check == TRecordCheck::Incomplete) break;
        const uint16_t kind = static_cast<uint16_t>(data[position] | data[position + 1] << 8);
        // A value out of range is no record a member of any build writes.
        if (check == TRecordCheck::Unassigned || check == TRecordCheck::OutOfRange ||
            kind == KindValue(TEventKind::EndOfEvents)) {
            FBroken = true;
            return position;
        }
        switch (Judge(data + position, length)) {
            case TVerdict::Taken:
                taken.insert(taken.end(), data + position, data + position + length);
                ++FTaken;
                break;
            case TVerdict::NotShared:
                ++FNotShared;
                break;
            case TVerdict::ForeignLayer:
                ++FForeign;
                break;
        }
        position += length;
    }
    return position;
}

bool TRecordStream::Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& taken) {
    if (FBroken) return false;
    if (size == 0) return true;
    if (FPartial.empty()) {
        const size_t used = walk(data, size, taken);
        if (FBroken) return false;
        FPartial.assign(data + used, data + size);
        return true;
    }
    // A record begun in an earlier message: completed here first. Its
    // length is known once its fixed part is present, so only that much
    // more is copied before the rest is walked in place.
    const size_t before = FPartial.size();
    FPartial.insert(FPartial.end(), data, data + size);
    size_t length = 0;
    const TRecordCheck check = TEventLog::CheckRecord(FPartial.data(), FPartial.size(), length);
    if (check == TRecordCheck::Incomplete) return true;
    if (check == TRecordCheck::Unassigned || check == TRecordCheck::OutOfRange) {
        FBroken = true;
        FPartial.clear();
        return false;
    }
    const size_t used = walk(FPartial.data(), length, taken);
    if (FBroken || used != length) {
        FBroken = true;
        FPartial.clear();
        return false;
    }
    const size_t fromData = length - before;
    FPartial.clear();
    return Feed(data + fromData, size - fromData, taken);
}
