// A shared picture of four members over loopback TCP, all in this process:
// a host and three guests, each with its own transport. Once the room is
// full and quiet, every guest draws a fixed set of pen strokes as its own
// input (one stroke point every `interval` ms, the argument), and the run
// goes on until every stroke has been applied on every other member.
//
// Reported:
// - "relayed B/s": event bytes the host relayed from one guest to another,
//   per second of the drawing (from the first stroke point until the last
//   relayed byte reached its guest). "host wire B/s" is everything the host
//   sent in that time, headers included.
// - "delay ms p50" / "delay ms p99": from a guest's stroke record being
//   closed (its last point drawn, so the record may go out) to the last
//   point of that record being applied by another member; one sample per
//   record and receiving member. "all ms p50" / "all ms p99": until the
//   last of the three other members has applied it.
// - "drain s": from the first stroke point until everything was applied
//   everywhere.
// - "same picture": 1 when every member ended with the picture of the run
//   with the same pace under the other turn rule (the second argument: 0
//   every member in use takes its turn, as older builds pace it; 1 the turn
//   passes over members with nothing waiting). Each member's records are
//   applied in its own order either way, so it must always be 1; the run
//   that comes first reports 1 against itself.
//
// BM_HostRelay: the host's relaying alone, without sockets or pacing: one
// guest's stroke records (8 MB, in messages of the largest payload cut
// wherever it falls) go through the host's protocol object to two other
// guests on a transport that takes every send. Argument 1 reads them record
// by record, as a shared picture does; 0 relays the messages as they came,
// as the host did before, for comparison. "relayed B/s" is the guest's data
// per second of host work.
//
// The host relays record by record: each guest's data is read with the
// record check and only whole records are framed anew for the others, so
// these figures include that work.
//
// How the delay is seen from outside: a receiver applies a member's records
// from its copy of that member's log, MemberLog(member), which grows with the
// same bytes in the same order as the member's own log. Once the room is
// quiet, the distance between the two logs' write positions is fixed, so
// the end offset of every stroke record in the sender's log tells where the
// receiver's read cursor stands once it has applied that record's last
// point. Only guest-to-other records are measured: the host also sends a new
// guest layer settings that exist in that guest's copy of the host's log only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchRandom.h"
#include "bench/BenchStrokes.h"
#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "layers/LayerStack.h"
#include "net/NetSession.h"
#include "platform/TcpTransport.h"

namespace {

using TSteady = std::chrono::steady_clock;

constexpr int kMembers = 4;
constexpr int kLayersPerMember = 2;
constexpr int kCanvasSide = 600;
constexpr int kStrokesPerGuest = 24;
constexpr int kPointsPerStroke = 16;  // the pen-down point included
// Every wait of the run gives up after this long; a run that needs it is
// reported as an error instead of hanging.
constexpr auto kWaitLimit = std::chrono::seconds(60);

// The pen strokes one guest draws, as an event file in a scratch folder
// removed when the run ends.
class TDrawingFiles {
public:
    std::string FFolder;
    std::vector<std::string> FFiles;
    bool FReady = false;

    TDrawingFiles() {
        char pattern[] = "/tmp/quillora-netbench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        FFolder = pattern;
        for (int guest = 1; guest < kMembers; ++guest) {
            std::string path = FFolder + "/guest" + std::to_string(guest) + ".wpe";
            if (!write(path, 1000u + static_cast<uint32_t>(guest))) return;
            FFiles.push_back(path);
        }
        FReady = true;
    }
    ~TDrawingFiles() {
        for (const std::string& file : FFiles) std::remove(file.c_str());
        if (!FFolder.empty()) ::rmdir(FFolder.c_str());
    }
    TDrawingFiles(const TDrawingFiles&) = delete;
    TDrawingFiles& operator=(const TDrawingFiles&) = delete;

private:
    static bool write(const std::string& path, uint32_t seed) {
        TEventLog log;
        log.PutNewCanvas(kCanvasSide, kCanvasSide);
        TRandom random(seed);
        TRandomStrokes strokes;
        strokes.FStrokes = kStrokesPerGuest;
        strokes.FPointsPerStroke = kPointsPerStroke;
        strokes.FLayers = kLayersPerMember;
        strokes.FSide = kCanvasSide;
        strokes.FMargin = 20.0f;
        strokes.Put(log, random);
        log.AppendEndMark();
        return log.SaveEventFile(path);
    }
};

struct TMember {
    TTcpTransport transport;
    std::unique_ptr<TNetSession> session;
    TMember() {
        transport.FBindAddress = "127.0.0.1";
        session = std::make_unique<TNetSession>(transport);
    }
};

// A stroke record a guest closed: where it ends in the guest's own log and
// when it was closed.
struct TClosedRecord {
    int32_t end = 0;
    TSteady::time_point closed;
    int receiversLeft = kMembers - 1;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least `fraction` of the
    // samples at or below it.
    size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

double msBetween(TSteady::time_point from, TSteady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One run of the session, from the host opening to every member stopped.
class TSessionRun {
public:
    std::string FError;
    double FDrawSeconds = 0;   // first stroke point until the last relayed byte arrived
    double FDrainSeconds = 0;  // first stroke point until everything was applied everywhere
    int64_t FRelayedBytes = 0;
    int64_t FHostWireBytes = 0;
    std::vector<double> FDelays;     // per record and receiving member
    std::vector<double> FAllDelays;  // per record, until the last receiver
    int FRecords = 0;
    // Every member's picture at the end, layer by layer.
    std::vector<uint64_t> FPictures;
    bool FSamePicture = true;  // every member ended with the same picture

    bool Run(const TDrawingFiles& files, uint32_t interval, bool serveWaitingOnly) {
        FServeWaitingOnly = serveWaitingOnly;
        if (!open()) return false;
        for (int guest = 1; guest < kMembers; ++guest) {
            FMembers[guest]->session->FDrawInterval = interval;
            if (!FMembers[guest]->session->LoadDrawing(files.FFiles[guest - 1]))
                return fail("the drawing could not be loaded");
        }
        takeBaselines();
        const int64_t hostSentBefore = hostSocket().FBytesSent;
        const TSteady::time_point start = TSteady::now();
        bool delivered = false;
        const bool drained = runUntil([&] {
            if (!delivered && allDrawn() && allDelivered()) {
                delivered = true;
                FDrawSeconds = std::chrono::duration<double>(TSteady::now() - start).count();
                FHostWireBytes = hostSocket().FBytesSent - hostSentBefore;
            }
            return delivered && allApplied();
        });
        FDrainSeconds = std::chrono::duration<double>(TSteady::now() - start).count();
        if (!drained) return fail("the strokes were not applied on every member in time");
        FRelayedBytes = relayedBytes();
        FPictures = picture(0);
        for (int member = 1; member < kMembers; ++member)
            FSamePicture = FSamePicture && picture(member) == FPictures;
        stop();
        return true;
    }

private:
    std::vector<std::unique_ptr<TMember>> FMembers;
    // Own-log write position of each guest when the drawing began, and
    // where each receiver's copy of it stood then.
    std::array<int32_t, kMembers> FSenderBase{};
    std::array<std::array<int32_t, kMembers>, kMembers> FReceiverBase{};
    std::array<std::vector<TClosedRecord>, kMembers> FClosed;
    std::array<int32_t, kMembers> FLastClosedEnd{};
    // Next record of each sender that each receiver has still to apply.
    std::array<std::array<size_t, kMembers>, kMembers> FNextRecord{};
    bool FObserving = false;
    bool FServeWaitingOnly = false;

    // A hash of every layer's attributes and pixels.
    std::vector<uint64_t> picture(int member) {
        const TDocument& document = canvas(member).Document();
        const TLayerStack& layers = *document.FLayers;
        std::vector<uint64_t> hashes;
        for (int k = 0; k < layers.LayerCount(); ++k) {
            uint64_t hash = 1469598103934665603ull;
            auto mix = [&](uint64_t value) {
                hash ^= value;
                hash *= 1099511628211ull;
            };
            mix(static_cast<uint64_t>(layers.Mode(k)));
            mix(static_cast<uint64_t>(layers.Opacity(k)));
            mix(static_cast<uint64_t>(layers.Visible(k)));
            const TColourGrid& grid = *layers.Grid(k);
            for (int y = 0; y < document.Height(); ++y)
                for (int x = 0; x < document.Width(); ++x) mix(grid.GetPixel(x, y) & 0xFFFFFFu);
            hashes.push_back(hash);
        }
        return hashes;
    }

    bool fail(const std::string& text) {
        FError = text;
        stop();
        return false;
    }

    TShareProtocol& hostSocket() { return *FMembers[0]->session->State().FSocket; }

    TCanvasState& canvas(int member) { return *FMembers[member]->session->Canvas(); }

    bool open() {
        FMembers.push_back(std::make_unique<TMember>());
        FMembers.back()->session->FServeWaitingOnly = FServeWaitingOnly;
        TNetSettings host;
        host.UserName = "HOST";
        host.Password = "bench";
        host.Port = 0;  // an ephemeral port
        host.Width = kCanvasSide;
        host.Height = kCanvasSide;
        host.MaxMembers = kMembers;
        host.LayersPerMember = kLayersPerMember;
        if (!FMembers[0]->session->StartHost(host)) return fail("the host could not listen");
        const uint16_t port = FMembers[0]->transport.ListeningPort();
        // One guest at a time: the host turns away a connection that
        // arrives while it is admitting another guest.
        for (int guest = 1; guest < kMembers; ++guest) {
            FMembers.push_back(std::make_unique<TMember>());
            FMembers.back()->session->FServeWaitingOnly = FServeWaitingOnly;
            TNetSettings join;
            join.UserName = std::string("G") + std::to_string(guest);
            join.Password = "bench";
            join.Address = "127.0.0.1";
            join.Port = port;
            TNetSession& session = *FMembers[guest]->session;
            session.StartGuest(join);
            TNetSession& hostSession = *FMembers[0]->session;
            if (!runUntil([&] {
                    return session.PictureOpen() &&
                           hostSession.State().FPhase == TNetworkRun::PhaseDrawing;
                }))
                return fail(std::string("guest ") + std::to_string(guest) + " was not admitted");
            if (session.LocalMember() != guest) return fail("a guest got an unexpected slot");
        }
        // Quiet: every reset and layer setting of the joins applied
        // everywhere, and it stays so while the sockets empty out.
        int quiet = 0;
        if (!runUntil([&] {
                bool settled = true;
                for (auto& member : FMembers) settled = settled && member->session->Drained();
                quiet = settled ? quiet + 1 : 0;
                return quiet > 200;
            }))
            return fail("the room did not settle after the joins");
        return true;
    }

    void takeBaselines() {
        for (int sender = 1; sender < kMembers; ++sender) {
            FSenderBase[sender] = canvas(sender).MemberLog(sender).FLog.WritePos();
            FLastClosedEnd[sender] = FSenderBase[sender];
            for (int receiver = 0; receiver < kMembers; ++receiver) {
                if (receiver == sender) continue;
                FReceiverBase[receiver][sender] =
                    canvas(receiver).MemberLog(sender).FLog.WritePos() +
                    FMembers[receiver]->session->State().FSocket->PendingBytes(sender);
            }
        }
        FObserving = true;
    }

    // Where receiver's copy of sender's log stands when it has the bytes up
    // to `end` of the sender's own log.
    int32_t mapped(int receiver, int sender, int32_t end) const {
        return FReceiverBase[receiver][sender] + (end - FSenderBase[sender]);
    }

    // After `member` ran its cycle: a stroke it closed, and records of the
    // others it has now applied to their last point.
    void observe(int member) {
        const TSteady::time_point now = TSteady::now();
        TCanvasState& state = canvas(member);
        if (member != 0) {
            const TEventLog& own = state.MemberLog(member);
            // One drawing step per cycle, and only pen strokes: a closed
            // record is a stroke that ends at the write position.
            if (!own.FInStroke && own.FLog.WritePos() > FLastClosedEnd[member]) {
                FLastClosedEnd[member] = own.FLog.WritePos();
                FClosed[member].push_back({own.FLog.WritePos(), now});
            }
        }
        for (int sender = 1; sender < kMembers; ++sender) {
            if (sender == member) continue;
            const TEventLog& copy = state.MemberLog(sender);
            size_t& next = FNextRecord[member][sender];
            while (next < FClosed[sender].size() &&
                   copy.FLog.ReadPos() >= mapped(member, sender, FClosed[sender][next].end)) {
                TClosedRecord& record = FClosed[sender][next];
                FDelays.push_back(msBetween(record.closed, now));
                if (--record.receiversLeft == 0) {
                    FAllDelays.push_back(msBetween(record.closed, now));
                    ++FRecords;
                }
                ++next;
            }
        }
    }

    void cycle() {
        for (auto& member : FMembers) member->transport.Poll(0);
        for (size_t i = 0; i < FMembers.size(); ++i) {
            FMembers[i]->session->Cycle();
            if (FObserving) observe(static_cast<int>(i));
        }
    }

    bool runUntil(const std::function<bool()>& done) {
        const TSteady::time_point deadline = TSteady::now() + kWaitLimit;
        while (!done()) {
            if (TSteady::now() > deadline) return false;
            for (auto& member : FMembers)
                if (member->session->Finished()) return false;
            cycle();
        }
        return true;
    }

    bool allDrawn() {
        for (int guest = 1; guest < kMembers; ++guest)
            if (!FMembers[guest]->session->DrawingFinished()) return false;
        return true;
    }

    // Bytes of sender's own log that have reached receiver, waiting or taken.
    int64_t arrived(int receiver, int sender) {
        return static_cast<int64_t>(canvas(receiver).MemberLog(sender).FLog.WritePos()) +
               FMembers[receiver]->session->State().FSocket->PendingBytes(sender) -
               FReceiverBase[receiver][sender];
    }

    int64_t drawn(int sender) {
        return static_cast<int64_t>(canvas(sender).MemberLog(sender).FLog.WritePos()) -
               FSenderBase[sender];
    }

    bool allDelivered() {
        for (int sender = 1; sender < kMembers; ++sender)
            for (int receiver = 0; receiver < kMembers; ++receiver)
                if (receiver != sender && arrived(receiver, sender) < drawn(sender)) return false;
        return true;
    }

    bool allApplied() {
        for (int sender = 1; sender < kMembers; ++sender)
            for (int receiver = 0; receiver < kMembers; ++receiver)
                if (receiver != sender && FNextRecord[receiver][sender] < FClosed[sender].size())
                    return false;
        return true;
    }

    // Relayed by the host: what each guest received of the other guests.
    int64_t relayedBytes() {
        int64_t total = 0;
        for (int sender = 1; sender < kMembers; ++sender)
            for (int receiver = 1; receiver < kMembers; ++receiver)
                if (receiver != sender) total += arrived(receiver, sender);
        return total;
    }

    void stop() {
        FObserving = false;
        for (size_t i = FMembers.size(); i-- > 0;) FMembers[i]->session->Stop();
        // Let the closing connections go before the transports are destroyed.
        for (int round = 0; round < 20; ++round)
            for (auto& member : FMembers) member->transport.Poll(0);
    }
};

// A transport that takes every send at once and delivers nothing.
class TSinkTransport : public TTransport {
public:
    void SetEvents(TTransportEvents* events) override { FEvents = events; }
    TTransportEvents* Events() const override { return FEvents; }
    bool Listen(uint16_t) override { return true; }
    uint16_t ListeningPort() const override { return 9001; }
    TConnectionId Connect(const std::string&, uint16_t) override { return NoConnection; }
    bool Send(TConnectionId, const uint8_t*, size_t size) override {
        FSent += static_cast<int64_t>(size);
        return true;
    }
    void Close(TConnectionId) override {}
    void CloseAll() override {}
    std::string PeerAddress(TConnectionId id) const override {
        return "10.0.0." + std::to_string(id);
    }
    int64_t FSent = 0;

private:
    TTransportEvents* FEvents = nullptr;
};

std::vector<uint8_t> frame(int32_t type, int32_t target, const uint8_t* payload, int32_t length) {
    std::vector<uint8_t> bytes(16 + static_cast<size_t>(length));
    const int32_t header[4] = {type, 0, target, length};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<size_t>(i * 4 + b)] =
                static_cast<uint8_t>(static_cast<uint32_t>(header[i]) >> (8 * b));
    std::copy(payload, payload + length, bytes.begin() + 16);
    return bytes;
}

void BM_HostRelay(benchmark::State& state) {
    const bool records = state.range(0) != 0;
    // The guest's data: stroke records of 16 to 400 points, 8 MB of them.
    TEventLog data;
    TRandom random(5);
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    brush.SetKind(kBrushPen);
    while (data.FLog.WritePos() < (8 << 20)) {
        brush.SetLayer(2 + static_cast<int>(random.Next() % 2));
        data.BeginStrokeRecord(brush, 100, 100, 0.5f);
        const int points = 16 + static_cast<int>(random.Next() % 385);
        for (int p = 0; p < points; ++p)
            data.AddStrokePoint(brush, random.Range(0, 600), random.Range(0, 600), 0.5f);
        data.EndStrokeRecord();
    }
    std::vector<std::vector<uint8_t>> messages;
    for (int32_t at = 0; at < data.FLog.WritePos(); at += TShareProtocol::MaxPayload)
        messages.push_back(frame(TShareProtocol::MsgData, -1, data.FLog.Memory() + at,
                                 std::min(TShareProtocol::MaxPayload, data.FLog.WritePos() - at)));
    int64_t relayed = 0, sent = 0;
    for (auto _ : state) {
        TSinkTransport transport;
        TShareProtocol host(transport);
        host.StartHost(9001, "HOST", "pw");
        if (records) host.SetPicture(600, 600, 4, 2);
        host.FBacklogLimit = int64_t{1} << 40;
        // The relay's own work is measured, not the allowance that holds a
        // guest sending this fast back.
        host.FByteRate = host.FByteBurst = int64_t{1} << 40;
        host.FPixelRate = host.FPixelBurst = int64_t{1} << 50;
        for (TConnectionId id = 1; id <= 3; ++id) {
            host.TransportConnected(id);
            uint8_t login[32] = {'G', static_cast<uint8_t>('0' + id)};
            login[16] = 'p';
            login[17] = 'w';
            const auto message = frame(TShareProtocol::MsgLogin, 0, login, 32);
            host.TransportData(id, message.data(), message.size());
            host.AdmitMember(host.FLastJoined, true);
            host.SetAdmitting(false);
        }
        host.Flush();
        const auto start = TSteady::now();
        std::vector<uint8_t> taken(1 << 20);
        for (const auto& message : messages) {
            host.TransportData(1, message.data(), message.size());
            // The host's own copy is taken as the update cycle would.
            const int32_t waiting = std::min<int32_t>(host.PendingBytes(1), 1 << 20);
            host.TakeBytes(1, taken.data(), waiting);
            host.Pump();
        }
        host.Flush();
        state.SetIterationTime(std::chrono::duration<double>(TSteady::now() - start).count());
        relayed += data.FLog.WritePos();
        sent = transport.FSent;
    }
    // Everything reached both other guests (headers included).
    state.counters["sent MB"] = static_cast<double>(sent) / (1 << 20);
    state.counters["relayed B/s"] =
        benchmark::Counter(static_cast<double>(relayed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostRelay)
    ->ArgName("records")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

TDrawingFiles& drawingFiles() {
    static TDrawingFiles files;
    return files;
}

void BM_FourMemberSession(benchmark::State& state) {
    if (!drawingFiles().FReady) {
        state.SkipWithError("could not write the drawings");
        return;
    }
    const uint32_t interval = static_cast<uint32_t>(state.range(0));
    const bool serveWaitingOnly = state.range(1) != 0;
    TSessionRun run;
    for (auto _ : state) {
        if (!run.Run(drawingFiles(), interval, serveWaitingOnly)) {
            state.SkipWithError(run.FError.c_str());
            return;
        }
        state.SetIterationTime(run.FDrawSeconds);
    }
    using benchmark::Counter;
    state.counters["relayed B/s"] =
        Counter(static_cast<double>(run.FRelayedBytes), Counter::kIsRate);
    state.counters["host wire B/s"] =
        Counter(static_cast<double>(run.FHostWireBytes), Counter::kIsRate);
    state.counters["delay ms p50"] = percentile(run.FDelays, 0.50);
    state.counters["delay ms p99"] = percentile(run.FDelays, 0.99);
    state.counters["all ms p50"] = percentile(run.FAllDelays, 0.50);
    state.counters["all ms p99"] = percentile(run.FAllDelays, 0.99);
    state.counters["drain s"] = run.FDrainSeconds;
    state.counters["records"] = run.FRecords;
    state.counters["samples"] = static_cast<double>(run.FDelays.size());
    // The picture of the first run at this pace, whichever turn rule it had.
    static std::map<uint32_t, std::vector<uint64_t>> firstPicture;
    auto [first, inserted] = firstPicture.emplace(interval, run.FPictures);
    state.counters["same picture"] = run.FSamePicture && first->second == run.FPictures ? 1 : 0;
}
// The arguments are the drawing pace, ms between two stroke points of a
// guest (8 is what a loaded drawing uses by default), and the turn rule.
BENCHMARK(BM_FourMemberSession)
    ->ArgNames({"interval", "waitingonly"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
