// The host's allowance for each guest: bytes and pixels refilled over
// time, what a guest sends past them held (and its connection not read)
// until the allowance has grown, and the records taken as far as it lasts.
#include <algorithm>

#include "document/EventLog.h"
#include "document/RecordCost.h"
#include "net/ShareProtocol.h"
#include "net/ShareProtocolInternal.h"

namespace {

// Host: records whose pixels, together with those of the records before
// them since the last mark, stay below this share one mark of what a
// member has sent and not applied.
constexpr int64_t smallPixelMark = 1000 * 1000;

}  // namespace

// ---------------------------------------------------------------- allowance

void TShareProtocol::refillAllowance(TSocketInfo& info, uint32_t now) {
    const double seconds = static_cast<double>(now - info.AllowanceTime) / 1000.0;
    info.AllowanceTime = now;
    info.ByteAllowance = std::min(static_cast<double>(FByteBurst),
                                  info.ByteAllowance + seconds * static_cast<double>(FByteRate));
    info.PixelAllowance = std::min(static_cast<double>(FPixelBurst),
                                   info.PixelAllowance + seconds * static_cast<double>(FPixelRate));
}

bool TShareProtocol::holdsBack(int slot, int32_t type) {
    TSocketInfo& info = FMembers[slot];
    if (!FIsHost || !info.Admitted || (type != MsgData && type != MsgChat)) return false;
    refillAllowance(info, FClock.Now());
    if (info.Held.empty() && mayTake(slot)) return false;
    info.OverAllowance = !withinAllowance(info);
    if (!info.Holding) {
        info.Holding = true;
        updateReading(slot);
    }
    return true;
}

bool TShareProtocol::withinAllowance(const TSocketInfo& info) const {
    // A record is taken while anything is left of both allowances, so one
    // record larger than a burst still goes (the allowance then owes it).
    return info.ByteAllowance > 0 && info.PixelAllowance > 0;
}

bool TShareProtocol::mayTake(int slot) const {
    // And while what it sent before is applied closely enough: records of
    // few bytes that cost much wait here, not in the logs.
    return withinAllowance(FMembers[slot]) && UnappliedPixels(slot) <= FUnappliedPixelLimit;
}

void TShareProtocol::admitRecords(int slot, const uint8_t* data, size_t size, bool relay) {
    TSocketInfo& info = FMembers[slot];
    refillAllowance(info, FClock.Now());
    size_t position = 0;
    while (position < size && mayTake(slot)) {
        size_t length = 0;
        // The stream hands on whole records only.
        if (TEventLog::CheckRecord(data + position, size - position, length) !=
                TRecordCheck::Complete ||
            length == 0)
            length = size - position;
        const int64_t pixels =
            RecordPixelCost(data + position, length, FPictureInfo[0], FPictureInfo[1]);
        info.ByteAllowance -= static_cast<double>(length);
        info.PixelAllowance -= static_cast<double>(pixels);
        info.TakenBytes += static_cast<int64_t>(length);
        info.TakenPixels += pixels;
        // Records of few pixels share the newest mark, so the marks stay
        // few however many small records wait.
        // (The oldest mark may already be passed: it is never moved.)
        const size_t marks = info.TakenMarks.size();
        if (marks > 1 &&
            info.TakenMarks[marks - 1].second - info.TakenMarks[marks - 2].second < smallPixelMark)
            info.TakenMarks.back() = {info.TakenBytes, info.TakenPixels};
        else
            info.TakenMarks.emplace_back(info.TakenBytes, info.TakenPixels);
        position += length;
    }
    if (position > 0) {
        if (relay) relayRecords(slot, data, position);
        appendGrowing(info.Received, data, static_cast<int32_t>(position));
    }
    if (position < size) {
        info.Held.insert(info.Held.end(), data + position, data + size);
        info.HeldRelay = relay;
        info.Holding = true;
        info.OverAllowance = !withinAllowance(info);
    }
    updateReading(slot);
}

bool TShareProtocol::serveAllowance(int slot, uint32_t now) {
    TSocketInfo& info = FMembers[slot];
    if (!info.InUse || !info.Admitted) {
        info.HeldCheckTime = now;
        return true;
    }
    const uint32_t elapsed = now - info.HeldCheckTime;
    info.HeldCheckTime = now;
    // Whether it still owes its allowance, or waits only for the picture.
    refillAllowance(info, now);
    if (info.Holding) info.OverAllowance = !withinAllowance(info);
    // Only holding for its own allowance counts: waiting for the picture
    // to apply what it sent is no fault of the member.
    if (info.Holding && info.OverAllowance)
        info.HeldMs += elapsed;
    else
        info.HeldMs -= std::min(info.HeldMs, elapsed);
    if (info.HeldMs > FHeldLimitMs || info.Unparsed.Remaining() > FUnparsedLimit) {
        dropMember(slot, false, false, true);
        return false;
    }
    if (!info.Holding) return true;
    if (!info.Held.empty()) {
        refillAllowance(info, now);
        if (!mayTake(slot)) return true;
        std::vector<uint8_t> held;
        held.swap(info.Held);
        admitRecords(slot, held.data(), held.size(), info.HeldRelay);
        if (!info.Held.empty()) return true;
    }
    // Nothing of it waits any more: what it sent after those records is
    // read now, as far as the allowance goes.
    info.Holding = false;
    parseHost(slot);
    if (!IsMember(slot)) return false;
    updateReading(slot);
    return true;
}
