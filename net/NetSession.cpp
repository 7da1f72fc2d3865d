#include "net/NetSession.h"

#include <algorithm>
#include <vector>

#include "brush/Stroke.h"
#include "document/RecordKinds.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "pixels/WorkingCopies.h"

namespace {

constexpr int networkWorkingSlots = 4;

uint16_t kindValue(TEventKind kind) {
    return static_cast<uint16_t>(kind);
}

}  // namespace

std::string TNetSession::DrawingLeavesOut(uint16_t kind) {
    const TRecordInfo* info = RecordInfo(kind);
    if (info == nullptr) return "unknown";
    switch (static_cast<TEventKind>(kind)) {
        case TEventKind::SelectLayer:
        case TEventKind::SoloVisible:
            return "the choice of layers is each member's own";
        case TEventKind::FillSelection:
            return "the selection is each member's own";
        case TEventKind::ForgetLayerUndo:
            return "";
        default:
            break;
    }
    switch (info->FGroup) {
        case TRecordGroup::LayerStructure:
            return "layer structure is not shared";
        case TRecordGroup::Canvas:
            return "whole-picture records are not shared";
        default:
            return "";
    }
}

TNetSession::TNetSession(TTransport& transport, TClock& clock, TMessageSink* sink)
    : FTransport(transport), FClock(clock), FSink(sink), FState(transport, *this, clock) {}

TNetSession::~TNetSession() = default;

bool TNetSession::StartHost(const TNetSettings& settings) {
    FStarted = true;
    FLastTick = FClock.Now();
    return FState.Standby(settings);
}

void TNetSession::StartGuest(const TNetSettings& settings) {
    FStarted = true;
    FLastTick = FClock.Now();
    FState.Connect(settings);
}

bool TNetSession::Finished() const {
    return FStarted && (FHostGone || FStopped || !FState.FSocket);
}

bool TNetSession::PictureOpen() const {
    return FPictureOpen && FCanvas && FState.FSocket;
}

// ---------------------------------------------------------------- set-up

bool TNetSession::SetUpSharedPicture(int localMember, int width, int height, int maxMembers,
                                     int layersPerMember) {
    // A new canvas: every member log empty, nothing merged, nothing sent.
    auto canvas = std::make_unique<TCanvasState>();
    // A host of this build announced the picture drawn so far ahead of its
    // answer; an older one sends none, and the picture starts at once.
    const bool history = localMember != 0 && FState.FSocket && FState.FSocket->HistoryAnnounced();
    if (!canvas->SetUpSharedPicture(localMember, width, height, maxMembers, layersPerMember,
                                    FClock.Now(), history))
        return false;
    FCanvas = std::move(canvas);
    FCanvas->SetServeWaitingOnly(FServeWaitingOnly);
    FLocal = localMember;
    FLayersPerMember = layersPerMember;
    FPictureOpen = true;
    for (int member = 0; member < TCanvasState::MemberSlots; ++member) {
        FKnownMember[member] = FState.FSocket && FState.FSocket->IsMember(member);
        FKnownGeneration[member] = FState.FSocket ? FState.FSocket->FMembers[member].Generation : 0;
    }
    if (history) {
        FState.AddMessage(Text(TTextId::NetCatchingUp));
        historyStep(false);
        return true;
    }
    // The host's layer settings came right after its answer: they are
    // applied before anything of the other members (the network step waits
    // while the catch-up runs).
    if (localMember != 0) FCanvas->MarkReceived(0, *this);
    return true;
}

void TNetSession::historyStep(bool all) {
    if (!FCanvas || !FCanvas->AwaitingHistory() || !FState.FSocket) return;
    TShareProtocol& socket = *FState.FSocket;
    uint8_t piece[TShareProtocol::BufferSize];
    for (int32_t taken; (taken = socket.TakeHistory(piece, sizeof piece)) > 0;)
        FCanvas->AddHistory(piece, static_cast<size_t>(taken));
    const bool complete = all || socket.HistoryReceived() >= socket.HistorySize();
    const uint32_t budget = all ? UINT32_MAX : HistoryBudgetMs;
    const bool done = FCanvas->ApplyHistory(FClock, budget, complete);
    if (FOnHistoryProgress) FOnHistoryProgress(FCanvas->HistoryApplied(), socket.HistorySize());
    if (!done) return;
    if (FOnHistoryProgress) FOnHistoryProgress(socket.HistorySize(), socket.HistorySize());
    FState.AddMessage(Text(TTextId::NetCaughtUp));
    // The host's layer settings followed its answer: they are applied
    // before anything of the other members.
    FCanvas->MarkReceived(0, *this);
}

bool TNetSession::SharedHistory(int64_t& mergedSize, std::vector<uint8_t>& unapplied) {
    int32_t merged = 0;
    if (!FCanvas || !FState.FSocket || !FCanvas->CollectSharedHistory(*this, merged, unapplied))
        return false;
    mergedSize = merged;
    return true;
}

int32_t TNetSession::ReadSharedHistory(int64_t offset, uint8_t* dest, int32_t count) {
    return FCanvas ? FCanvas->ReadSharedHistory(offset, dest, count) : 0;
}

bool TNetSession::ReadyToAdmit() {
    if (!FCanvas || !FState.FSocket) return true;
    // The history given with the answer holds only whole, sent records.
    // It holds the records not applied yet too, so the answer waits for no
    // backlog; only a place whose former member left a record broken waits
    // until that record is dropped.
    return !FCanvas->LocalStrokeOpen() && !FCanvas->TailDropPending();
}

void TNetSession::SendLayerSettings(int guest, int layersPerMember, int maxMembers) {
    if (!FCanvas || !FState.FSocket) return;
    // The settings are those the history just given leaves (whether this
    // picture has applied all of it yet or not); whatever the guest receives
    // from the members later is newer still.
    // These go to the new guest alone and never into our log: the members
    // who are there already have their own, newer settings of their layers.
    // A guest of this build has them from the history already (taken at the
    // same moment, so they change nothing there); an older one skips the
    // history and learns the layers' settings from these alone.
    const TLayerStack& layers = FCanvas->LayersAfterHistory();
    TEventLog settings;
    for (int k = 0; k < layersPerMember * maxMembers && k < layers.LayerCount(); ++k) {
        if (k / layersPerMember == guest) continue;
        settings.PutSetLayerVisible(k, layers.Visible(k));
        settings.PutSetLayerOpacity(k, layers.Opacity(k));
        settings.PutSetLayerMode(k, layers.Mode(k));
    }
    const uint8_t* bytes = settings.FLog.Memory();
    int32_t size = settings.FLog.WritePos();
    // Well below one message's payload (at most 16 layers of three records).
    for (int32_t sent = 0; sent < size;) {
        int32_t taken = FState.FSocket->SendData(guest, bytes + sent, size - sent);
        if (taken <= 0) break;
        sent += taken;
    }
}

// ---------------------------------------------------------------- peers

int TNetSession::ConnectedCount() const {
    return FState.FSocket ? FState.FSocket->FMemberCount : 0;
}

bool TNetSession::SlotInUse(int member) const {
    return FState.FSocket && FState.FSocket->IsMember(member);
}

int32_t TNetSession::PendingBytes(int member) const {
    return FState.FSocket ? FState.FSocket->PendingBytes(member) : 0;
}

int32_t TNetSession::TakeBytes(int member, uint8_t* dest, int32_t count) {
    if (!FState.FSocket) return 0;
    int32_t taken = std::min(count, FState.FSocket->PendingBytes(member));
    if (taken <= 0 || !FState.FSocket->TakeBytes(member, dest, taken)) return 0;
    return taken;
}

int32_t TNetSession::SendToAll(const uint8_t* data, int32_t count) {
    if (!FState.FSocket) return 0;
    // All of it is queued now, in pieces of the largest payload, so that a
    // record is never split between two update cycles.
    int32_t sent = 0;
    while (sent < count) {
        int32_t taken =
            FState.FSocket->SendData(TShareProtocol::TargetAll, data + sent, count - sent);
        if (taken <= 0) break;
        sent += taken;
    }
    return sent;
}

// ---------------------------------------------------------------- the cycle

void TNetSession::Cycle() {
    uint32_t now = FClock.Now();
    if (FState.FTimerEnabled && now - FLastTick >= TNetworkRun::TickInterval) {
        FLastTick = now;
        FState.Tick();
    }
    if (!PictureOpen()) return;
    TShareProtocol& socket = *FState.FSocket;

    // Lost-connection check: a guest whose host went away ends its picture.
    if (!FState.FIsHost && socket.FState != TShareProtocol::StateRunning) {
        closePicture(true);
        FState.FPhase = TNetworkRun::PhaseEnded;
        FState.FTimerEnabled = false;
        FHostGone = true;
        if (FSink) FSink->Show(MessageKind::Information, Text(TTextId::MsgServerDown));
        FState.EndRun();
        return;
    }

    handleDepartures();
    historyStep(false);
    drawStep(now);

    if (FCanvas->CatchingUp()) FCanvas->CatchUp(FClock, TCanvasState::ApplyBudgetMs);
    FCanvas->NetworkStep(*this, FState.FMaxMembers, now);
    // What waits in a member's log counts against its receive limit: a
    // member sending faster than its records are applied is not read until
    // its backlog has come down, and the others keep their pace.
    if (FState.FIsHost)
        for (int member = 1; member < TCanvasState::MemberSlots; ++member)
            socket.SetUnapplied(member, FCanvas->MemberLog(member).FLog.Remaining());
    if (!FCanvas->LocalStrokeOpen()) {
        float sync = FCanvas->MergeStep();
        FCaption = FState.TrafficCaption(sync);
    }
    reportLogFull();
    // The queue moves on even while our own stroke is open: relaying for
    // the others must not wait for it.
    socket.Pump();
    if (FState.FPhase == TNetworkRun::PhaseDrawing && !FCanvas->LocalStrokeOpen()) {
        FCanvas->SendStep(*this);
        FState.FSentCount = FCanvas->SentCount();
    }
}

void TNetSession::reportLogFull() {
    if (!FCanvas->LogFull()) return;
    if (!FLogFullReported) {
        FLogFullReported = true;
        const int32_t mebibytes = FCanvas->LogLimit() >> 20;
        FState.AddMessage(
            FormatText(TTextId::NetPictureFull, {{"size", std::to_string(mebibytes) + " MiB"}}));
    }
    // The host lets go of the member whose records would have passed it.
    const int member = FCanvas->LogFullMember();
    if (FState.FIsHost && member > 0 && !FLogFullDropped) {
        FLogFullDropped = true;
        FState.FSocket->DropForLogLimit(member);
    }
}

void TNetSession::handleDepartures() {
    TShareProtocol& socket = *FState.FSocket;
    for (int member = 0; member < TCanvasState::MemberSlots; ++member) {
        if (member == FLocal) continue;
        bool inUse = socket.IsMember(member);
        int32_t generation = socket.FMembers[member].Generation;
        if (FKnownMember[member] && (!inUse || generation != FKnownGeneration[member])) {
            // Applied in slices; its incomplete tail is dropped once reached.
            // A newcomer in the same place sends only after its admission,
            // which waits for the catch-up.
            FCanvas->MarkReceived(member, *this, true);
        }
        FKnownMember[member] = inUse;
        FKnownGeneration[member] = generation;
    }
}

void TNetSession::closePicture(bool applyArrived) {
    if (!FCanvas || !FPictureOpen) return;
    if (applyArrived && !FCanvas->LocalStrokeOpen()) {
        // The host's last records came with its going away: they are
        // applied, within a bound, as the update cycles would have.
        historyStep(false);
        if (!FCanvas->AwaitingHistory()) {
            for (int member = 0; member < TCanvasState::MemberSlots; ++member)
                FCanvas->MarkReceived(member, *this);
            FCanvas->CatchUp(FClock, HostGoneBudgetMs);
        }
    }
    // Closing takes no longer than an update cycle whatever is queued: the
    // history and the members' records not applied yet are left out (a
    // stroke shown in part is finished when the picture is saved), and the
    // merged log holds what was applied, so the picture saved replays to
    // what it shows.
    FCanvas->StopHistory();
    if (!FCanvas->LocalStrokeOpen()) FCanvas->MergeStep();
    FCanvas->LeaveNetwork();
    FPictureOpen = false;
}

void TNetSession::Stop() {
    if (FStopped) return;
    if (FState.FIsHost && FPictureOpen) FState.AddMessage(Text(TTextId::NetServerClosed));
    // What we drew last still goes out before the connection closes.
    if (PictureOpen() && FState.FPhase == TNetworkRun::PhaseDrawing &&
        !FCanvas->LocalStrokeOpen()) {
        FCanvas->SendStep(*this);
        FState.FSentCount = FCanvas->SentCount();
    }
    if (FState.FSocket) FState.FSocket->Flush();
    closePicture();
    FState.EndRun();
    FStopped = true;
}

bool TNetSession::Drained() const {
    if (!FCanvas || !FState.FSocket) return true;
    if (FCanvas->CatchingUp()) return false;
    const TShareProtocol& socket = *FState.FSocket;
    const TEventLog& own = FCanvas->LocalLog();
    if (own.FInStroke || FCanvas->SentCount() != own.FLog.WritePos()) return false;
    if (FState.FIsHost) {
        for (int slot = 1; slot < TShareProtocol::SlotCount; ++slot) {
            const TSocketInfo& info = socket.FMembers[slot];
            if (!info.InUse) continue;
            if (info.Direct.Remaining() > 0 || socket.HistoryUnsent(slot) > 0 ||
                info.SendPos != socket.FSendQueue.WritePos())
                return false;
        }
    } else if (socket.FSendQueue.Remaining() > 0) {
        return false;
    }
    for (int member = 0; member < TCanvasState::MemberSlots; ++member) {
        const TEventLog& log = FCanvas->MemberLog(member);
        if (member == FLocal) {
            if (FCanvas->MergedPosition(member) != log.FLog.WritePos()) return false;
            continue;
        }
        if (socket.PendingBytes(member) > 0 || log.FInStroke || log.FLog.Remaining() > 0 ||
            FCanvas->MergedPosition(member) != log.FLog.ReadPos())
            return false;
    }
    return true;
}

bool TNetSession::SaveMergedLog(const std::string& path) {
    return FCanvas && FCanvas->SaveMergedLog(path);
}

// ---------------------------------------------------------------- drawing

bool TNetSession::LoadDrawing(const std::string& path) {
    auto drawing = std::make_unique<TEventLog>();
    if (!drawing->LoadEventFile(path)) return false;
    // The file's first record makes its canvas; the shared picture has one.
    drawing->FLog.RewindRead();
    drawing->ReadOpcode();
    int width = 0, height = 0;
    drawing->GetNewCanvas(width, height);
    FDrawing = std::move(drawing);
    FDrawingLoaded = true;
    FDrawingDone = false;
    FDrawingStarted = false;
    FLastDrawStep = FClock.Now();
    return true;
}

void TNetSession::drawStep(uint32_t now) {
    if (!FDrawingLoaded || FDrawingDone || FLayersPerMember <= 0) return;
    // Our own drawing follows the picture drawn before we came.
    if (CatchingUpHistory()) return;
    if (!FDrawingStarted) {
        if (FDrawWhenMembers > 0 && FState.FSocket->FMemberCount < FDrawWhenMembers) return;
        FDrawingStarted = true;
        FLastDrawStep = now;
    }
    if (now - FLastDrawStep < FDrawInterval) return;
    FLastDrawStep = now;
    TEventLog& source = *FDrawing;
    auto mapLayer = [&](int layer) { return FLocal * FLayersPerMember + layer % FLayersPerMember; };

    if (source.FInStroke) {
        float x, y, pressure;
        const bool last = source.ReadStrokePoint(x, y, pressure);
        FCanvas->AddLocalStrokePoint(x, y, pressure);
        if (last) FCanvas->FinishLocalStroke();
        return;
    }
    // One record at a time; a stroke opens here and runs point by point.
    for (;;) {
        size_t length = 0;
        TRecordCheck check = TEventLog::CheckRecord(
            source.FLog.ReadPointer(), static_cast<size_t>(std::max(0, source.FLog.Remaining())),
            length);
        uint16_t kind = 0;
        if (check != TRecordCheck::Complete || !source.PeekOpcode(kind) ||
            kind == kindValue(TEventKind::EndOfEvents)) {
            FDrawingDone = true;
            return;
        }
        if (IsBrushKind(kind)) {
            source.ReadOpcode();
            FDrawingBrush.SetKind(kind);
            float x, y, pressure;
            source.ReadStrokeHeader(FDrawingBrush, x, y, pressure);
            FCanvas->BeginLocalStroke(FDrawingBrush, x, y, pressure,
                                      mapLayer(FDrawingBrush.FLayer));
            if (!source.FInStroke) FCanvas->FinishLocalStroke();
            return;
        }
        if (!DrawingLeavesOut(kind).empty()) {
            source.FLog.SkipRead(static_cast<int32_t>(length));
            continue;  // not an edit of our own layers: the next record
        }
        std::vector<uint8_t> record(source.FLog.ReadPointer(), source.FLog.ReadPointer() + length);
        source.FLog.SkipRead(static_cast<int32_t>(length));
        if (record.size() > 2) record[2] = static_cast<uint8_t>(mapLayer(record[2]));
        FCanvas->ApplyLocalRecord(record.data(), record.size());
        return;
    }
}
