// The message parser of the shared-drawing protocol against hostile bytes.
//
// Input: byte 0 chooses the role (bit 7: parse as a guest reading its host,
// otherwise as the host reading a guest; bit 6: the guest is already
// admitted), byte 1 the largest read, bytes 2..3 seed the read sizes; the
// rest is the byte stream of one connection. The stream is parsed twice,
// once in a single read and once split into reads of varying size, and the
// outcome (what was taken, relayed, answered, dropped) must be the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "net/ShareProtocol.h"

namespace {

class TRecordingTransport : public TTransport {
public:
    std::map<TConnectionId, std::vector<uint8_t>> FSent;
    std::vector<TConnectionId> FClosed;
    TTransportEvents* FEvents = nullptr;

    void SetEvents(TTransportEvents* events) override { FEvents = events; }
    TTransportEvents* Events() const override { return FEvents; }
    bool Listen(uint16_t) override { return true; }
    uint16_t ListeningPort() const override { return 9001; }
    TConnectionId Connect(const std::string&, uint16_t) override { return 1; }
    bool Send(TConnectionId id, const uint8_t* data, size_t size) override {
        for (TConnectionId closed : FClosed)
            if (closed == id) return false;
        FSent[id].insert(FSent[id].end(), data, data + size);
        return true;
    }
    void Close(TConnectionId id) override { FClosed.push_back(id); }
    size_t SentBytes() const {
        size_t total = 0;
        for (auto& [id, bytes] : FSent) total += bytes.size();
        return total;
    }
    void CloseAll() override {}
    std::string PeerAddress(TConnectionId) const override { return "10.0.0.1"; }
};

struct TOutcome {
    std::vector<std::string> received;  // per member, the data taken
    std::vector<std::string> chat;
    std::vector<std::string> names;
    std::vector<bool> members;
    std::map<TConnectionId, std::vector<uint8_t>> sent;
    std::vector<TConnectionId> closed;
    int32_t protocolErrors = 0;
    int32_t myId = 0;
    int state = 0;
    int32_t memberCount = 0;
    bool loggedIn = false;

    bool operator==(const TOutcome&) const = default;
};

std::string takeAll(TShareProtocol& socket, int member) {
    int32_t pending = socket.PendingBytes(member);
    std::string bytes(static_cast<size_t>(pending), '\0');
    if (pending > 0 && !socket.TakeBytes(member, bytes.data(), pending)) std::abort();
    return bytes;
}

TOutcome run(bool asGuest, bool admitted, const uint8_t* stream, size_t size,
             const std::vector<size_t>& reads) {
    TFakeClock clock;
    TRecordingTransport transport;
    TShareProtocol socket(transport, clock);
    TConnectionId source = 1;
    if (asGuest) {
        socket.StartGuest("10.0.0.1", 9001, "password", "guest");
        socket.TransportConnected(source);
    } else {
        socket.StartHost(9001, "host", "password");
        socket.TransportConnected(source);  // slot 1: the connection being parsed
        if (admitted) socket.AdmitMember(1);
        socket.SetAdmitting(false);
        socket.TransportConnected(2);  // slot 2: an admitted member that gets the relays
        socket.AdmitMember(2);
        socket.SetAdmitting(false);
    }

    size_t at = 0;
    for (size_t read : reads) {
        if (at >= size) break;
        size_t piece = std::min(read, size - at);
        socket.TransportData(source, stream + at, piece);
        socket.Pump();
        at += piece;
    }
    if (at < size) socket.TransportData(source, stream + at, size - at);
    // Pump until everything queued has gone out.
    for (int idle = 0; idle < 2;) {
        size_t before = transport.SentBytes();
        socket.Pump();
        idle = transport.SentBytes() == before ? idle + 1 : 0;
    }

    TOutcome outcome;
    for (int member = 0; member < TShareProtocol::SlotCount; ++member) {
        outcome.received.push_back(takeAll(socket, member));
        outcome.chat.push_back(socket.TakeChat(member));
        outcome.names.push_back(socket.UserName(member));
        outcome.members.push_back(socket.IsMember(member));
    }
    outcome.sent = transport.FSent;
    // What had gone out on the parsed connection by the time it was dropped
    // depends on when the pumps ran, not on the parser.
    for (TConnectionId closed : transport.FClosed)
        if (closed == source) outcome.sent.erase(source);
    outcome.closed = transport.FClosed;
    outcome.protocolErrors = socket.FProtocolErrors;
    outcome.myId = socket.FMyId;
    // A host's state only says whether an admission is under way, which
    // follows the pumps (a verified login is admitted on a later pump), not
    // the parser; a guest's state is the parser's own.
    outcome.state = asGuest ? socket.FState : 0;
    outcome.memberCount = socket.FMemberCount;
    outcome.loggedIn = socket.FLoggedIn;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    bool asGuest = (data[0] & 0x80) != 0;
    bool admitted = (data[0] & 0x40) != 0;
    size_t largest = static_cast<size_t>(data[1]) + 1;
    uint32_t seed = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8;
    const uint8_t* stream = data + 4;
    size_t length = size - 4;

    std::vector<size_t> reads;
    for (size_t total = 0; total < length;) {
        seed = seed * 1103515245u + 12345u;
        size_t read = 1 + (seed >> 16) % largest;
        reads.push_back(read);
        total += read;
    }

    TOutcome whole = run(asGuest, admitted, stream, length, {length});
    TOutcome split = run(asGuest, admitted, stream, length, reads);
    if (!(whole == split)) std::abort();
    return 0;
}
