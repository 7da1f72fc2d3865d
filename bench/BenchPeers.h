#pragma once
// The connections as a shared picture's network steps see them, without a
// network: per-member queues of received bytes; whatever is sent is taken.
#include <cstdint>
#include <deque>

#include "document/CanvasState.h"

class TQueuedPeers : public TNetworkPeers {
public:
    explicit TQueuedPeers(int connected) : FConnected(connected) {}
    std::deque<uint8_t> FReceived[TCanvasState::MemberSlots];
    int ConnectedCount() const override { return FConnected; }
    bool SlotInUse(int) const override { return true; }
    int32_t PendingBytes(int member) const override {
        return static_cast<int32_t>(FReceived[member].size());
    }
    int32_t TakeBytes(int member, uint8_t* dest, int32_t count) override {
        int32_t moved = 0;
        for (; moved < count && !FReceived[member].empty(); ++moved) {
            dest[moved] = FReceived[member].front();
            FReceived[member].pop_front();
        }
        return moved;
    }
    int32_t SendToAll(const uint8_t*, int32_t count) override { return count; }

private:
    int FConnected;
};
