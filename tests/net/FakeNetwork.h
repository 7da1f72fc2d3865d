#pragma once
// An in-memory network for protocol tests: one host transport and any
// number of guest transports whose connections carry bytes only when the
// test calls Step. A test can split deliveries into pieces, refuse sends,
// give several guests the same address and drop connections, all
// deterministically.
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Transport.h"

class TFakeNetwork;

class TFakeTransport : public TTransport {
public:
    TFakeTransport(TFakeNetwork& network, std::string address)
        : FNetwork(network), FAddress(std::move(address)) {}

    void SetEvents(TTransportEvents* events) override { FEvents = events; }
    TTransportEvents* Events() const override { return FEvents; }
    bool Listen(uint16_t port) override;
    uint16_t ListeningPort() const override { return FListenPort; }
    TConnectionId Connect(const std::string& address, uint16_t port) override;
    bool Send(TConnectionId id, const uint8_t* data, size_t size) override;
    void Close(TConnectionId id) override;
    void CloseAll() override;
    void SetReceiving(TConnectionId id, bool receiving) override;
    std::string PeerAddress(TConnectionId id) const override;

    // Sends are refused while this is above 0 (each refusal counts it down).
    int FRefuseSends = 0;
    // Every message handed over, per connection, in order.
    std::map<TConnectionId, std::vector<uint8_t>> FSent;
    int FSendCalls = 0;
    int FRefusedSends = 0;

    TFakeNetwork& FNetwork;
    std::string FAddress;  // the address the other side sees for us
    TTransportEvents* FEvents = nullptr;
    uint16_t FListenPort = 0;
    bool FListening = false;
};

// One connection: two ends, each with the bytes in flight towards it.
struct TFakeLink {
    TFakeTransport* Ends[2] = {nullptr, nullptr};
    TConnectionId Ids[2] = {NoConnection, NoConnection};
    std::deque<uint8_t> InFlight[2];  // bytes travelling towards end i
    bool Closed[2] = {false, false};  // end i closed its side
    bool ConnectReported[2] = {false, false};
    bool DisconnectReported[2] = {false, false};
    bool Refused = false;  // nobody listened: the connecting end learns it failed
    bool Paused[2] = {false, false};  // end i reads nothing until it resumes
    // Bytes towards end i above which its other end's sends are refused
    // (0: no limit): a sender held back by a reader that stopped reading.
    size_t Window = 0;
};

class TFakeNetwork {
public:
    // Largest piece of bytes one delivery carries (0: everything in flight).
    size_t FPieceSize = 0;
    // Off, a paused reader keeps receiving, as a transport that cannot hold
    // a sender back does.
    bool FHoldsBack = true;

    TFakeTransport& AddTransport(const std::string& address) {
        FTransports.push_back(std::make_unique<TFakeTransport>(*this, address));
        return *FTransports.back();
    }

    // Delivers every pending event and every byte in flight, in pieces of
    // FPieceSize, until nothing moves any more.
    void Step() {
        for (int round = 0; round < 1000; ++round)
            if (!stepOnce()) return;
    }

    // Connection-level helpers for tests.
    TFakeLink* LinkOf(const TFakeTransport& transport, TConnectionId id) {
        for (auto& link : FLinks)
            for (int end = 0; end < 2; ++end)
                if (link->Ends[end] == &transport && link->Ids[end] == id) return link.get();
        return nullptr;
    }
    int EndOf(const TFakeLink& link, const TFakeTransport& transport, TConnectionId id) const {
        return link.Ends[0] == &transport && link.Ids[0] == id ? 0 : 1;
    }
    // Puts raw bytes on the wire towards `transport`'s connection `id`, as
    // if its other end had sent them.
    void Inject(const TFakeTransport& transport, TConnectionId id,
                const std::vector<uint8_t>& bytes) {
        TFakeLink* link = LinkOf(transport, id);
        if (!link) return;
        int end = EndOf(*link, transport, id);
        link->InFlight[end].insert(link->InFlight[end].end(), bytes.begin(), bytes.end());
    }
    // This end of the connection goes away abruptly (its process died):
    // nothing more is read or written there, the other end sees it close.
    void Cut(const TFakeTransport& transport, TConnectionId id) {
        TFakeLink* link = LinkOf(transport, id);
        if (!link) return;
        int end = EndOf(*link, transport, id);
        link->Closed[end] = true;
        link->DisconnectReported[end] = true;
        link->InFlight[end].clear();
    }
    size_t OpenLinks() const {
        size_t count = 0;
        for (auto& link : FLinks)
            if (!link->Closed[0] && !link->Closed[1] && !link->Refused) ++count;
        return count;
    }

    std::vector<std::unique_ptr<TFakeTransport>> FTransports;
    std::vector<std::unique_ptr<TFakeLink>> FLinks;
    std::map<uint16_t, TFakeTransport*> FListeners;
    TConnectionId FNextId = 100;

private:
    bool stepOnce() {
        bool moved = false;
        for (size_t i = 0; i < FLinks.size(); ++i) {
            TFakeLink& link = *FLinks[i];
            if (link.Refused) {
                if (!link.ConnectReported[0]) {
                    link.ConnectReported[0] = true;
                    moved = true;
                    if (link.Ends[0]->FEvents)
                        link.Ends[0]->FEvents->TransportError(link.Ids[0],
                                                              TTransportError::ConnectFailed);
                }
                continue;
            }
            // The listening end learns of the connection first, as on TCP.
            for (int end : {1, 0}) {
                if (!link.ConnectReported[end] && !link.Closed[end]) {
                    link.ConnectReported[end] = true;
                    moved = true;
                    if (link.Ends[end]->FEvents)
                        link.Ends[end]->FEvents->TransportConnected(link.Ids[end]);
                }
            }
            for (int end = 0; end < 2; ++end) {
                if (link.Closed[end]) {
                    link.InFlight[end].clear();  // nobody reads any more
                    continue;
                }
                if (link.Paused[end] && FHoldsBack) continue;
                if (!link.InFlight[end].empty()) {
                    size_t size = link.InFlight[end].size();
                    if (FPieceSize > 0 && size > FPieceSize) size = FPieceSize;
                    std::vector<uint8_t> piece(
                        link.InFlight[end].begin(),
                        link.InFlight[end].begin() + static_cast<long>(size));
                    link.InFlight[end].erase(link.InFlight[end].begin(),
                                             link.InFlight[end].begin() + static_cast<long>(size));
                    moved = true;
                    if (link.Ends[end]->FEvents)
                        link.Ends[end]->FEvents->TransportData(link.Ids[end], piece.data(),
                                                               piece.size());
                    continue;
                }
                // Everything delivered: a close of the other side arrives last.
                if (link.Closed[1 - end] && !link.DisconnectReported[end]) {
                    link.DisconnectReported[end] = true;
                    moved = true;
                    if (link.Ends[end]->FEvents)
                        link.Ends[end]->FEvents->TransportDisconnected(link.Ids[end]);
                }
            }
        }
        return moved;
    }
};

inline bool TFakeTransport::Listen(uint16_t port) {
    if (port == 0) port = 9001;
    if (FNetwork.FListeners.count(port)) return false;
    FNetwork.FListeners[port] = this;
    FListenPort = port;
    FListening = true;
    return true;
}

inline TConnectionId TFakeTransport::Connect(const std::string& address, uint16_t port) {
    if (address.empty() || address.find_first_not_of("0123456789.") != std::string::npos)
        return NoConnection;
    auto link = std::make_unique<TFakeLink>();
    link->Ends[0] = this;
    link->Ids[0] = FNetwork.FNextId++;
    auto listener = FNetwork.FListeners.find(port);
    if (listener == FNetwork.FListeners.end() || !listener->second->FListening) {
        link->Refused = true;
    } else {
        link->Ends[1] = listener->second;
        link->Ids[1] = FNetwork.FNextId++;
    }
    TConnectionId id = link->Ids[0];
    FNetwork.FLinks.push_back(std::move(link));
    return id;
}

inline bool TFakeTransport::Send(TConnectionId id, const uint8_t* data, size_t size) {
    ++FSendCalls;
    TFakeLink* link = FNetwork.LinkOf(*this, id);
    if (!link || link->Refused) return false;
    int end = FNetwork.EndOf(*link, *this, id);
    if (link->Closed[end] || !link->ConnectReported[end]) return false;
    if (FRefuseSends > 0) {
        --FRefuseSends;
        ++FRefusedSends;
        return false;
    }
    if (link->Window > 0 && !link->InFlight[1 - end].empty() &&
        link->InFlight[1 - end].size() + size > link->Window) {
        ++FRefusedSends;
        return false;
    }
    FSent[id].insert(FSent[id].end(), data, data + size);
    if (!link->Closed[1 - end])
        link->InFlight[1 - end].insert(link->InFlight[1 - end].end(), data, data + size);
    return true;
}

inline void TFakeTransport::Close(TConnectionId id) {
    TFakeLink* link = FNetwork.LinkOf(*this, id);
    if (!link) return;
    int end = FNetwork.EndOf(*link, *this, id);
    link->Closed[end] = true;
    link->DisconnectReported[end] = true;  // no event for our own close
}

inline void TFakeTransport::CloseAll() {
    if (FListening) {
        FNetwork.FListeners.erase(FListenPort);
        FListening = false;
    }
    for (auto& link : FNetwork.FLinks)
        for (int end = 0; end < 2; ++end)
            if (link->Ends[end] == this) {
                link->Closed[end] = true;
                link->DisconnectReported[end] = true;
            }
}

inline void TFakeTransport::SetReceiving(TConnectionId id, bool receiving) {
    TFakeLink* link = FNetwork.LinkOf(*this, id);
    if (link) link->Paused[FNetwork.EndOf(*link, *this, id)] = !receiving;
}

inline std::string TFakeTransport::PeerAddress(TConnectionId id) const {
    TFakeLink* link = FNetwork.LinkOf(*this, id);
    if (!link) return {};
    int end = FNetwork.EndOf(*link, *this, id);
    return link->Ends[1 - end] ? link->Ends[1 - end]->FAddress : std::string();
}

// Builds one framed message.
inline std::vector<uint8_t> Frame(int32_t type, int32_t sender, int32_t target,
                                  const std::vector<uint8_t>& payload, int32_t lengthField = -999) {
    std::vector<uint8_t> bytes;
    bytes.reserve(16 + payload.size());
    auto put = [&](int32_t value) {
        uint32_t v = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(type);
    put(sender);
    put(target);
    put(lengthField == -999 ? static_cast<int32_t>(payload.size()) : lengthField);
    for (uint8_t byte : payload) bytes.push_back(byte);
    return bytes;
}

inline std::vector<uint8_t> IntBytes(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A framed message as seen on the wire.
struct TWireMessage {
    int32_t type = 0;
    int32_t sender = 0;
    int32_t target = 0;
    std::vector<uint8_t> payload;
};

// Splits a byte stream into messages (stops at a cut-off one).
inline std::vector<TWireMessage> ParseWire(const std::vector<uint8_t>& bytes) {
    std::vector<TWireMessage> messages;
    auto get = [&](size_t at) {
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[at]) |
                                    static_cast<uint32_t>(bytes[at + 1]) << 8 |
                                    static_cast<uint32_t>(bytes[at + 2]) << 16 |
                                    static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    size_t at = 0;
    while (at + 16 <= bytes.size()) {
        TWireMessage message;
        message.type = get(at);
        message.sender = get(at + 4);
        message.target = get(at + 8);
        int32_t length = get(at + 12);
        if (length < 0 || at + 16 + static_cast<size_t>(length) > bytes.size()) break;
        message.payload.assign(bytes.begin() + static_cast<long>(at + 16),
                               bytes.begin() + static_cast<long>(at + 16 + length));
        messages.push_back(std::move(message));
        at += 16 + static_cast<size_t>(length);
    }
    return messages;
}
