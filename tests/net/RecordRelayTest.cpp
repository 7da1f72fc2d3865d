// Record-level relaying: what a member's data stream may carry, on the host
// and on a guest, against hand-made peers on the in-memory network.
#include <gtest/gtest.h>

#include "brush/Stroke.h"
#include "document/CanvasState.h"
#include "document/EventLog.h"
#include "net/RecordStream.h"
#include "net/ShareProtocol.h"
#include "tests/net/FakeNetwork.h"

namespace {

// Copies only the written part of the log, from its start up to WritePos. The copy matters because
// the helpers below build their logs as locals that are gone once they return.
std::vector<uint8_t> Bytes(const TEventLog& log) {
    return {log.FLog.Memory(), log.FLog.Memory() + log.FLog.WritePos()};
}

// A pen stroke record on a layer with the given number of further points.
std::vector<uint8_t> StrokeRecord(int layer, int points) {
    TEventLog log;
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    brush.SetKind(kBrushPen);
    brush.SetLayer(layer);
    log.BeginStrokeRecord(brush, 10, 10, 0.5f);
    // The x position cycles so that long strokes stay small on the picture: point 49 lies at x =
    // 59 and point 50 is back at 10. The number of points therefore changes the length of the
    // record but not the area it covers.
    for (int p = 1; p <= points; ++p)
        log.AddStrokePoint(brush, 10.0f + static_cast<float>(p % 50), 12.0f, 0.5f);
    log.EndStrokeRecord();
    return Bytes(log);
}

// Runs the callable on a fresh log, so the result holds the bytes of what that callable put and
// nothing before them. Tests can then join, cut or compare such records byte by byte.
template <typename Put>
std::vector<uint8_t> Record(Put&& put) {
    TEventLog log;
    put(log);
    return Bytes(log);
}

// Concatenates in the order given, with nothing between the parts, because a data stream is
// records back to back.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---------------------------------------------------------------- the stream

TEST(RecordStreamTest, WhatAMemberMayPutIntoTheSharedPicture) {
    // Member 1 with two layers a member owns layers 2 and 3.
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        // ForeignLayer means the kind of record may be shared but touches a layer outside the
        // sender's block. NotShared means the kind is refused whatever layer it names.
        TRecordStream::TVerdict verdict;
    };
    using V = TRecordStream::TVerdict;
    const Case cases[] = {
        {"a stroke on its own layer", StrokeRecord(3, 4), V::Taken},
        {"a stroke on the host's layer", StrokeRecord(0, 4), V::ForeignLayer},
        {"a fill on its own layer",
         Record([](TEventLog& l) { l.PutFillRectangle(2, 0, 0, 5, 5, 0xFF0000); }), V::Taken},
        {"a fill on the host's layer",
         Record([](TEventLog& l) { l.PutFillRectangle(0, 0, 0, 5, 5, 0xFF0000); }),
         V::ForeignLayer},
        {"a clear beyond its block", Record([](TEventLog& l) { l.PutClearLayer(4); }),
         V::ForeignLayer},
        {"an undo on another layer", Record([](TEventLog& l) { l.PutUndoLayer(1); }),
         V::ForeignLayer},
        {"a flip of another layer", Record([](TEventLog& l) { l.PutLayerMirror(5); }),
         V::ForeignLayer},
        {"a polygon on another layer", Record([](TEventLog& l) {
             TEventPoint points[3] = {{0, 0}, {9, 0}, {0, 9}};
             l.PutErasePolygon(0, points, 3);
         }),
         V::ForeignLayer},
        {"visibility of its own layer",
         Record([](TEventLog& l) { l.PutSetLayerVisible(2, false); }), V::Taken},
        {"opacity of its own layer", Record([](TEventLog& l) { l.PutSetLayerOpacity(3, 10); }),
         V::Taken},
        {"mode of its own layer", Record([](TEventLog& l) { l.PutSetLayerMode(3, 2); }), V::Taken},
        {"visibility of the host's layer",
         Record([](TEventLog& l) { l.PutSetLayerVisible(0, false); }), V::ForeignLayer},
        {"opacity of an empty place's layer",
         Record([](TEventLog& l) { l.PutSetLayerOpacity(5, 10); }), V::ForeignLayer},
        {"mode of the host's layer", Record([](TEventLog& l) { l.PutSetLayerMode(1, 1); }),
         V::ForeignLayer},
        {"mode of a layer beyond every block",
         Record([](TEventLog& l) { l.PutSetLayerMode(200, 1); }), V::ForeignLayer},
        // Solo sets the visibility of every layer, the others' too.
        {"solo of its own layer", Record([](TEventLog& l) { l.PutSoloVisible(2); }),
         V::ForeignLayer},
        // The choice of a layer changes no layer on any copy.
        {"the choice of another layer", Record([](TEventLog& l) { l.PutSelectLayer(0); }),
         V::Taken},
        {"a new layer", Record([](TEventLog& l) { l.PutAddLayer(0); }), V::NotShared},
        {"a flip of the whole picture", Record([](TEventLog& l) { l.PutCanvasHFlip(); }),
         V::NotShared},
        {"a paper colour", Record([](TEventLog& l) { l.PutPaperColor(0x123456); }), V::NotShared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordStream stream;
        // The block of a member starts at its number times the layers per member: 1 * 2 = 2, so
        // layers 2 and 3. The cases probe both sides of it, with layers 0 and 1 below and 4, 5 and
        // 200 above.
        stream.SetOwner(1, 2);
        // Judge only gives the verdict on one whole record. The same bytes then go through Feed on
        // the same stream, which shows that judging uses nothing up.
        EXPECT_EQ(stream.Judge(c.record.data(), c.record.size()), c.verdict);
        std::vector<uint8_t> taken;
        // Feed succeeds for refused records too: leaving a record out is not a break of the
        // stream. The refused record is still consumed whole, so no partial record remains and the
        // next one would start at the right byte.
        EXPECT_TRUE(stream.Feed(c.record.data(), c.record.size(), taken));
        EXPECT_EQ(taken.empty(), c.verdict != V::Taken);
        EXPECT_FALSE(stream.HasPartialRecord());
    }
}

// A newcomer takes the host's settings of every layer from the answer up
// to the first member list; everything else of the host follows the rule.
TEST(RecordStreamTest, TheHostsSettingsForANewcomerAreTakenOnEveryLayer) {
    using V = TRecordStream::TVerdict;
    const auto visible = Record([](TEventLog& l) { l.PutSetLayerVisible(4, false); });
    const auto opacity = Record([](TEventLog& l) { l.PutSetLayerOpacity(5, 10); });
    const auto mode = Record([](TEventLog& l) { l.PutSetLayerMode(2, 1); });
    const auto solo = Record([](TEventLog& l) { l.PutSoloVisible(4); });
    const auto fill = Record([](TEventLog& l) { l.PutFillRectangle(4, 0, 0, 5, 5, 0xFF0000); });
    TRecordStream host;
    // The host's own block is layers 0 and 1. The settings above are on layers 4, 5 and 2, so a
    // Taken verdict can come only from the host settings switch.
    host.SetOwner(0, 2);
    host.SetHostSettings(true);
    for (const auto* record : {&visible, &opacity, &mode})
        EXPECT_EQ(host.Judge(record->data(), record->size()), V::Taken);
    // The switch covers visibility, opacity and mode of a single layer. Solo and drawing stay
    // bound to the host's own block even while it is on.
    EXPECT_EQ(host.Judge(solo.data(), solo.size()), V::ForeignLayer);
    EXPECT_EQ(host.Judge(fill.data(), fill.size()), V::ForeignLayer);
    host.SetHostSettings(false);
    for (const auto* record : {&visible, &opacity, &mode})
        EXPECT_EQ(host.Judge(record->data(), record->size()), V::ForeignLayer);
    // Reset must also turn the switch off. Otherwise a stream used again would go on taking
    // settings for layers outside its owner's block.
    host.SetHostSettings(true);
    host.Reset();
    EXPECT_EQ(host.Judge(mode.data(), mode.size()), V::ForeignLayer);
}

TEST(RecordStreamTest, RecordsAreReassembledWhereverTheyAreCut) {
    const auto records =
        Join({StrokeRecord(2, 700), Record([](TEventLog& l) { l.PutSetLayerOpacity(2, 50); }),
              StrokeRecord(3, 3)});
    // One byte at a time cuts inside every field, 4080 is the largest payload of a data message,
    // and the last size feeds everything at once. Since Feed appends to its output, the collected
    // bytes must equal the input for each size.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{4080}, records.size()}) {
        SCOPED_TRACE(piece);
        TRecordStream stream;
        stream.SetOwner(1, 2);
        std::vector<uint8_t> taken;
        for (size_t at = 0; at < records.size(); at += piece)
            ASSERT_TRUE(
                stream.Feed(records.data() + at, std::min(piece, records.size() - at), taken));
        EXPECT_EQ(taken, records);
        // A stroke counts as one record together with its 700 further points, so the three joined
        // parts give 3 however they were cut.
        EXPECT_EQ(stream.RecordsTaken(), 3);
    }
}

// Unlike a refused record, a break is final for the stream: where the next record starts can no
// longer be known, so even good records after it are not taken until Reset.
TEST(RecordStreamTest, ABrokenStreamTakesNothingMoreOfItself) {
    const auto good = Record([](TEventLog& l) { l.PutClearLayer(2); });
    const std::vector<uint8_t> unassigned = {0x34, 0x12, 1, 2, 3};
    // An end mark is something a log can write but a live stream may not carry, so it breaks the
    // stream just as an unassigned kind does.
    const auto endMark = Record([](TEventLog& l) { l.AppendEndMark(); });
    // A blend mode no file stores, on the member's own layer.
    const std::vector<uint8_t> mode99 = {0x14, 0x01, 2, 99};
    for (const auto& bad : {unassigned, endMark, mode99}) {
        TRecordStream stream;
        stream.SetOwner(1, 2);
        std::vector<uint8_t> taken;
        // The whole record before the break counts; the break and all after it do not.
        EXPECT_FALSE(
            stream.Feed(Join({good, bad, good}).data(), good.size() * 2 + bad.size(), taken));
        EXPECT_EQ(taken, good);
        EXPECT_TRUE(stream.Broken());
        // The broken state holds across calls: a good record in a later Feed is refused, and the
        // output keeps only what was taken before the break.
        EXPECT_FALSE(stream.Feed(good.data(), good.size(), taken));
        EXPECT_EQ(taken, good);
        stream.Reset();
        EXPECT_TRUE(stream.Feed(good.data(), good.size(), taken));
    }
    // A break found only once the kind of a record begun earlier arrives.
    TRecordStream stream;
    std::vector<uint8_t> taken;
    // A single byte does not yet tell the kind, so it is held as the start of a record and Feed
    // reports success. The failure comes with the next bytes, and the held byte never reaches the
    // output.
    EXPECT_TRUE(stream.Feed(unassigned.data(), 1, taken));
    EXPECT_FALSE(stream.Feed(unassigned.data() + 1, unassigned.size() - 1, taken));
    EXPECT_TRUE(taken.empty());
}

// The same layer rule on the user's own canvas: a change outside the block is refused before it is
// written to the local log, so it could not be sent from there either. The user is member 1 with
// two layers, hence layers 2 and 3.
TEST(OwnLayersTest, ASharedPictureTakesChangesOnlyOfTheOwnBlock) {
    TCanvasState canvas;
    ASSERT_TRUE(canvas.SetUpSharedPicture(1, 64, 64, 3, 2, 0));
    // The write position serves as the witness: if it has not moved after the refused calls, none
    // of them left even part of a record in the log.
    const int32_t before = canvas.LocalLog().FLog.WritePos();
    EXPECT_FALSE(canvas.FillRectangle(0, 1, 1, 5, 5, 0xFF0000));
    EXPECT_FALSE(canvas.ClearLayer(4));
    TStroke brush;
    brush.ApplyDefaults(kBrushPen);
    EXPECT_FALSE(canvas.BeginLocalStroke(brush, 5, 5, 0.5f, 1));
    EXPECT_EQ(canvas.LocalLog().FLog.WritePos(), before);  // nothing of them was written
    // The settings of other layers, and solo, which sets every layer's.
    EXPECT_FALSE(canvas.SetLayerOpacity(0, 10));
    EXPECT_FALSE(canvas.SetLayerVisible(1, false));
    EXPECT_FALSE(canvas.SetLayerMode(4, LayerModeAdd));
    EXPECT_FALSE(canvas.SoloVisible(2));
    const auto hostMode = Record([](TEventLog& l) { l.PutSetLayerMode(0, LayerModeAdd); });
    // A ready-made record is held to the same rule as the direct calls, so this route is no way
    // around it.
    EXPECT_FALSE(canvas.ApplyLocalRecord(hostMode.data(), hostMode.size()));
    EXPECT_EQ(canvas.LocalLog().FLog.WritePos(), before);
    // A refusal must leave the picture alone as well as the log. Opacity 10 was asked for layer 0
    // and it is still 255; layer 4 keeps its mode likewise.
    EXPECT_EQ(canvas.Document().FLayers->Opacity(0), 255);
    EXPECT_EQ(canvas.Document().FLayers->Mode(4), LayerModeMultiply);
    EXPECT_TRUE(canvas.FillRectangle(3, 1, 1, 5, 5, 0xFF0000));
    EXPECT_TRUE(canvas.SetLayerOpacity(2, 10));
    EXPECT_TRUE(canvas.SetLayerVisible(3, false));
    EXPECT_TRUE(canvas.SetLayerMode(3, LayerModeSubtract));
    EXPECT_EQ(canvas.Document().FLayers->Mode(3), LayerModeSubtract);
    EXPECT_TRUE(canvas.BeginLocalStroke(brush, 5, 5, 0.5f, 2));
    canvas.FinishLocalStroke();
    // Alone, every layer is the user's.
    TCanvasState alone;
    ASSERT_TRUE(alone.NewPicture(64, 64));
    ASSERT_TRUE(alone.AddLayer(0));
    EXPECT_TRUE(alone.FillRectangle(1, 1, 1, 5, 5, 0xFF0000));
}

// ---------------------------------------------------------------- the host

// A peer that speaks raw bytes and records what arrives.
struct TRawPeer : TTransportEvents {
    TFakeTransport& transport;
    TConnectionId id = NoConnection;
    std::vector<uint8_t> received;
    bool disconnected = false;

    // The transport keeps a pointer to this object, so a peer must not move while it is
    // registered. That is why the fixtures hold peers by unique_ptr: a growing vector then moves
    // the pointers and not the peers.
    explicit TRawPeer(TFakeTransport& t) : transport(t) { transport.SetEvents(this); }
    void TransportConnected(TConnectionId) override {}
    void TransportDisconnected(TConnectionId) override { disconnected = true; }
    void TransportData(TConnectionId, const uint8_t* data, size_t size) override {
        // Bytes are only gathered here, since a message may arrive in pieces. Splitting them into
        // messages is left to ParseWire when a test looks.
        received.insert(received.end(), data, data + size);
    }
    void TransportError(TConnectionId, TTransportError) override {}
    void Send(const std::vector<uint8_t>& bytes) {
        // A fatal assertion can be used only in a function returning void, and it leaves this
        // function alone, not the calling test.
        ASSERT_TRUE(transport.Send(id, bytes.data(), bytes.size()));
    }
    // The header names sender 0 whoever the peer is. The host goes by the connection, which is why
    // other peers find this data under the member's real number. Target -1 addresses everybody.
    void SendData(const std::vector<uint8_t>& payload, int32_t target = -1) {
        Send(Frame(TShareProtocol::MsgData, 0, target, payload));
    }
    // The data stream of one sender as the peer got it, and its messages.
    std::vector<uint8_t> DataFrom(int sender, size_t* messages = nullptr) const {
        std::vector<uint8_t> data;
        size_t count = 0;
        for (auto& m : ParseWire(received)) {
            if (m.type != TShareProtocol::MsgData || m.sender != sender) continue;
            EXPECT_LE(m.payload.size(), 4080u);
            data.insert(data.end(), m.payload.begin(), m.payload.end());
            ++count;
        }
        if (messages) *messages = count;
        return data;
    }
};

class RecordRelayTest : public ::testing::Test {
protected:
    TFakeClock clock;
    TFakeNetwork network;
    // Members are initialised in the order they are declared, so the clock and the network must
    // stay above the transport and the protocol object that use them.
    TFakeTransport& hostTransport = network.AddTransport("");
    TShareProtocol host{hostTransport, clock};
    std::vector<std::unique_ptr<TRawPeer>> peers;

    void SetUp() override {
        ASSERT_TRUE(host.StartHost(9001, "HOST", "pw"));
        // The last number gives each place two layers: the host has 0 and 1, the first guest 2 and
        // 3, the second 4 and 5. The layers used in the tests below depend on it.
        host.SetPicture(160, 120, 4, 2);
    }
    // Each round lets the host act on what has arrived and then moves the network on. A fixed
    // number of rounds replaces waiting, so a test ends even when something expected never comes.
    void Settle() {
        for (int i = 0; i < 60; ++i) {
            host.Pump();
            network.Step();
        }
    }
    // Takes a guest through connection, login and admission, and returns it with an empty receive
    // buffer, so tests see only what came afterwards. Guests get slots in the order of these
    // calls, and the reference stays valid when more are added.
    TRawPeer& Admitted(const std::string& name) {
        auto& transport = network.AddTransport("10.0.0." + std::to_string(peers.size() + 2));
        peers.push_back(std::make_unique<TRawPeer>(transport));
        TRawPeer& peer = *peers.back();
        peer.id = transport.Connect("10.0.0.1", 9001);
        Settle();
        // A login is two fields of 16 bytes, the name and then the password, both padded with
        // zeros. A name longer than 16 bytes would run into the password field.
        std::vector<uint8_t> login(32, 0);
        std::copy(name.begin(), name.end(), login.begin());
        login[16] = 'p';
        login[17] = 'w';
        peer.Send(Frame(TShareProtocol::MsgLogin, 0, 0, login));
        Settle();
        host.AdmitMember(host.FLastJoined, true);
        // Ends the admission. Logins are admitted one at a time, so without this the next guest
        // would be left waiting and get no slot.
        host.SetAdmitting(false);
        Settle();
        peer.received.clear();
        return peer;
    }
    // Takes out everything pending for the member, so a second call returns only what came since.
    // With nothing pending the result is empty.
    std::string Taken(int member) {
        std::string bytes(static_cast<size_t>(host.PendingBytes(member)), '\0');
        host.TakeBytes(member, bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }
    static std::string Text(const std::vector<uint8_t>& bytes) {
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(RecordRelayTest, GarbageAfterAdmissionDropsItsSenderAndReachesNobody) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    const auto good = StrokeRecord(2, 20);
    // One good record, then a kilobyte of bytes that are no records, in the
    // same message.
    std::vector<uint8_t> garbage(1024);
    // Multiplication binds before the exclusive or: i = 0 gives 0xA5, and i = 1 gives 0xA5 ^ 7 =
    // 0xA2. The bytes are the same on every run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(0xA5 ^ i * 7);
    a.SendData(Join({good, garbage}));
    Settle();
    EXPECT_TRUE(a.disconnected);
    EXPECT_FALSE(host.IsMember(1));
    // The record ahead of the garbage is whole and valid, so it is relayed although the same
    // message then breaks the stream. The host keeps its own copy too, and it can still be taken
    // after the member is gone.
    EXPECT_EQ(b.DataFrom(1), good);
    EXPECT_EQ(Taken(1), Text(good));
    ASSERT_EQ(host.FLeavesToReport, 1);
    EXPECT_TRUE(host.LeaveToReport().Broken);
    EXPECT_EQ(host.LeaveToReport().UserName, "A");
    EXPECT_TRUE(host.IsMember(2));
    EXPECT_FALSE(b.disconnected);
}

// Cuts one record over several messages and admits a guest between them. Relaying raw pieces would
// start that guest in the middle of a record, where it could not make out the rest.
TEST_F(RecordRelayTest, ARecordSpanningMessagesIsRelayedWholeAndNeverFromItsMiddle) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    const auto stroke = StrokeRecord(2, 2500);  // about 15 KB
    const size_t cut = 4000;
    a.SendData({stroke.begin(), stroke.begin() + cut});
    Settle();
    // Nothing of an incomplete record goes anywhere.
    EXPECT_TRUE(b.DataFrom(1).empty());
    // The host holds the start back from its own log as well, not only from the other guests.
    EXPECT_EQ(host.PendingBytes(1), 0);
    // A newcomer admitted meanwhile gets the record only once it is whole,
    // and whole.
    TRawPeer& c = Admitted("C");
    for (size_t at = cut; at < stroke.size(); at += 4080)
        a.SendData({stroke.begin() + static_cast<long>(at),
                    stroke.begin() + static_cast<long>(std::min(stroke.size(), at + 4080))});
    Settle();
    size_t messages = 0;
    EXPECT_EQ(b.DataFrom(1, &messages), stroke);
    // This rounds the division up: for 15000 bytes, 19079 / 4080 gives 4 messages, the last one
    // partly filled.
    EXPECT_EQ(messages, (stroke.size() + 4079) / 4080);  // framed anew at the largest payload
    EXPECT_EQ(c.DataFrom(1), stroke);
    EXPECT_EQ(Taken(1), Text(stroke));
}

TEST_F(RecordRelayTest, RecordsOnOthersLayersAndOfTheWholePictureAreLeftOut) {
    TRawPeer& a = Admitted("A");
    TRawPeer& b = Admitted("B");
    const auto own = Record([](TEventLog& l) { l.PutFillRectangle(3, 1, 1, 4, 4, 0x00FF00); });
    const auto onHostLayer =
        Record([](TEventLog& l) { l.PutFillRectangle(0, 1, 1, 4, 4, 0x00FF00); });
    const auto hostVisibility = Record([](TEventLog& l) { l.PutSetLayerVisible(0, false); });
    const auto structure = Record([](TEventLog& l) { l.PutDeleteLayer(0); });
    const auto ownMode = Record([](TEventLog& l) { l.PutSetLayerMode(2, LayerModeAdd); });
    const auto emptyPlaceMode = Record([](TEventLog& l) { l.PutSetLayerMode(6, LayerModeAdd); });
    const auto solo = Record([](TEventLog& l) { l.PutSoloVisible(2); });
    // Of these nine records only two pass, the fill on layer 3 and the mode of layer 2, and they
    // keep their order. Layer 5 belongs to B, and layer 6 to a place nobody holds, which is as
    // foreign as a taken one.
    a.SendData(Join({onHostLayer, own, structure, StrokeRecord(5, 3), hostVisibility, onHostLayer,
                     ownMode, emptyPlaceMode, solo}));
    Settle();
    EXPECT_EQ(b.DataFrom(1), Join({own, ownMode}));
    EXPECT_EQ(Taken(1), Text(Join({own, ownMode})));
    EXPECT_TRUE(host.IsMember(1));  // left out, not dropped
    // Told once.
    TStreamNotice notice;
    // Several records were refused, yet one notice is queued for the member, and the second call
    // finds none. A member that keeps drawing on foreign layers thus cannot flood the user with
    // notices.
    ASSERT_TRUE(host.TakeStreamNotice(notice));
    EXPECT_EQ(notice.Kind, TStreamNotice::TKind::ForeignLayer);
    EXPECT_EQ(notice.UserName, "A");
    EXPECT_FALSE(host.TakeStreamNotice(notice));
}

TEST_F(RecordRelayTest, HistoryGoesToTheNewcomerAloneAroundItsAnswer) {
    TRawPeer& a = Admitted("A");
    // The login is done by hand here because Admitted would admit the guest at once, while the
    // history must be queued between login and admission.
    auto& transport = network.AddTransport("10.0.0.9");
    peers.push_back(std::make_unique<TRawPeer>(transport));
    TRawPeer& b = *peers.back();
    b.id = transport.Connect("10.0.0.1", 9001);
    Settle();
    std::vector<uint8_t> login(32, 0);
    login[0] = 'B';
    login[16] = 'p';
    login[17] = 'w';
    b.Send(Frame(TShareProtocol::MsgLogin, 0, 0, login));
    Settle();
    const int slot = host.FLastJoined;
    const auto history = StrokeRecord(0, 3000);
    host.AnnounceHistory(slot, static_cast<int32_t>(history.size()));
    // This one number stands for the whole answer. It has to be queued between the announcement
    // and the history, as the check below tells the two apart by it.
    host.SendData(slot, IntBytes(TShareProtocol::ProtocolVersion).data(), 4);
    host.QueueHistory(slot, history.data(), history.size());
    host.AdmitMember(slot, true);
    host.SetAdmitting(false);
    Settle();
    auto messages = ParseWire(b.received);
    std::vector<uint8_t> got;
    int announcements = 0;
    bool answered = false;
    // Announcement and history share one message type, so their place decides: a catch-up message
    // before the first data message is the announcement, and those after it carry the history,
    // joined here because it spans several messages.
    for (auto& m : messages) {
        if (m.type == TShareProtocol::MsgData) answered = true;
        if (m.type != TShareProtocol::MsgCatchUp) continue;
        EXPECT_EQ(m.target, slot);
        if (!answered) {
            ++announcements;
            EXPECT_EQ(m.payload,
                      Join({IntBytes(1), IntBytes(static_cast<int32_t>(history.size()))}));
        } else {
            got.insert(got.end(), m.payload.begin(), m.payload.end());
        }
    }
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(got, history);
    // The member admitted earlier must see none of it, as it already has that part of the picture.
    for (auto& m : ParseWire(a.received)) EXPECT_NE(m.type, TShareProtocol::MsgCatchUp);
}

// ---------------------------------------------------------------- a guest

class GuestRecordsTest : public ::testing::Test {
protected:
    TFakeClock clock;
    TFakeNetwork network;
    TFakeTransport& hostTransport = network.AddTransport("");
    TFakeTransport& guestTransport = network.AddTransport("10.0.0.3");
    TRawPeer rawHost{hostTransport};
    TShareProtocol guest{guestTransport, clock};

    // Replaces the raw peer as receiver of the host side's events. It notes the id of the incoming
    // connection, which the peer needs for sending, and ignores what the guest sends.
    struct TAccept : TTransportEvents {
        TRawPeer* peer;
        void TransportConnected(TConnectionId id) override { peer->id = id; }
        void TransportDisconnected(TConnectionId) override {}
        void TransportData(TConnectionId, const uint8_t*, size_t) override {}
        void TransportError(TConnectionId, TTransportError) override {}
    } accept;

    void SetUp() override {
        // The pointer has no value until this line, so it must be set before the events are
        // connected and the guest can trigger one.
        accept.peer = &rawHost;
        hostTransport.SetEvents(&accept);
        ASSERT_TRUE(hostTransport.Listen(9001));
        guest.StartGuest("10.0.0.1", 9001, "pw", "ME");
        Settle();
        // The welcome makes the guest member 1. The six numbers of the answer follow as one
        // message each, with 0 as the second for an accepted guest.
        FromHost(Frame(TShareProtocol::MsgWelcome, 0, 1, IntBytes(1)));
        for (int32_t value : {TShareProtocol::ProtocolVersion, 0, 160, 120, 4, 2})
            FromHost(Frame(TShareProtocol::MsgData, 0, 1, IntBytes(value)));
    }
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            guest.Pump();
            network.Step();
        }
    }
    void FromHost(const std::vector<uint8_t>& bytes) {
        hostTransport.Send(rawHost.id, bytes.data(), bytes.size());
        Settle();
    }
    std::vector<uint8_t> Taken(int member) {
        std::vector<uint8_t> bytes(static_cast<size_t>(guest.PendingBytes(member)));
        guest.TakeBytes(member, bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }
};

// All members reach a guest over its one connection to the host, so closing it for one broken
// member would cut off everybody. Only the log of that member ends. Layers 4 and 6 are the first
// ones of members 2 and 3.
TEST_F(GuestRecordsTest, ABrokenMemberStopsOnlyItsOwnLog) {
    // Six numbers of four bytes make 24. They are no records, so the stream check must not apply
    // to them.
    EXPECT_EQ(Taken(0).size(), 24u);  // the answer itself goes as it is
    const auto two = StrokeRecord(4, 5);
    const auto three = Record([](TEventLog& l) { l.PutClearLayer(6); });
    FromHost(Frame(TShareProtocol::MsgData, 2, -1, two));
    FromHost(Frame(TShareProtocol::MsgData, 2, -1, {0xEE, 0xEE, 0xEE}));
    FromHost(Frame(TShareProtocol::MsgData, 2, -1, two));
    FromHost(Frame(TShareProtocol::MsgData, 3, -1, three));
    // Member 3 on the host's layer 0: left out.
    FromHost(Frame(TShareProtocol::MsgData, 3, -1, StrokeRecord(0, 2)));
    EXPECT_EQ(Taken(2), two);
    EXPECT_EQ(Taken(3), three);
    TStreamNotice notice;
    // Notices come out in the order they arose, one for each member concerned: first the break of
    // member 2, then the foreign layer of member 3.
    ASSERT_TRUE(guest.TakeStreamNotice(notice));
    EXPECT_EQ(notice.Kind, TStreamNotice::TKind::Broken);
    EXPECT_EQ(notice.Slot, 2);
    ASSERT_TRUE(guest.TakeStreamNotice(notice));
    EXPECT_EQ(notice.Kind, TStreamNotice::TKind::ForeignLayer);
    EXPECT_EQ(notice.Slot, 3);
    EXPECT_EQ(guest.FState, TShareProtocol::StateRunning);  // the connection stays
}

TEST_F(GuestRecordsTest, OwnQueueTakesNoMoreDataOnceItsLimitWaits) {
    guest.FBacklogLimit = 10000;
    // This counts the sends still to be refused, and it is far more than the loop can make, so
    // nothing leaves the queue.
    guestTransport.FRefuseSends = 1 << 30;  // the host reads nothing
    const std::vector<uint8_t> payload(4080, 0x11);
    int64_t taken = 0;
    for (int i = 0; i < 100; ++i) {
        taken += guest.SendData(-1, payload.data(), 4080);
        guest.Pump();
    }
    // The limit is checked before a payload is queued, not against the size it would reach. With
    // 16 bytes of header each, the queue grows to 4096, 8192 and 12288, and only then refuses.
    // Three payloads, 12240 bytes, are taken, so the bound below allows one message past the
    // limit.
    EXPECT_GE(taken, 10000);
    EXPECT_LE(guest.FSendQueue.Remaining(), 10000 + 4080 + 16 + 48);
    EXPECT_EQ(guest.SendData(-1, payload.data(), 4080), 0);
    guest.SendChat("still there");  // not data: always taken
    // Once the host reads again the queue goes out and takes data again.
    guestTransport.FRefuseSends = 0;
    for (int i = 0; i < 200; ++i) guest.Pump();
    // Nothing remains, so the chat line queued beyond the limit went out as well. Pumping alone is
    // enough, since it hands the queue to the transport.
    EXPECT_EQ(guest.FSendQueue.Remaining(), 0);
    EXPECT_EQ(guest.SendData(-1, payload.data(), 4080), 4080);
}

}  // namespace
