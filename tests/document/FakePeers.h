#pragma once
// A fake of the connections for the network steps of a canvas state.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "document/CanvasState.h"

// The connection as the network steps see it: per-member queues of
// received bytes, and a send side that accepts a limited number of bytes.
class TFakePeers : public TNetworkPeers {
public:
    int FConnected = 3;
    std::array<bool, 4> FInUse{true, true, true, true};
    std::array<std::deque<uint8_t>, 4> FReceived;
    int32_t FAcceptLimit = 1 << 30;
    std::vector<uint8_t> FSent;
    int FSendCalls = 0;

    int ConnectedCount() const override { return FConnected; }
    bool SlotInUse(int member) const override { return FInUse[member]; }
    int32_t PendingBytes(int member) const override {
        return static_cast<int32_t>(FReceived[member].size());
    }
    int32_t TakeBytes(int member, uint8_t* dest, int32_t count) override {
        int32_t moved = 0;
        while (moved < count && !FReceived[member].empty()) {
            dest[moved++] = FReceived[member].front();
            FReceived[member].pop_front();
        }
        return moved;
    }
    int32_t SendToAll(const uint8_t* data, int32_t count) override {
        ++FSendCalls;
        const int32_t accepted = std::min(count, FAcceptLimit);
        FSent.insert(FSent.end(), data, data + accepted);
        return accepted;
    }
    void Receive(int member, const std::vector<uint8_t>& bytes) {
        FReceived[member].insert(FReceived[member].end(), bytes.begin(), bytes.end());
    }
};
