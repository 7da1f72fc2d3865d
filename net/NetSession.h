#pragma once
// A shared picture without windows: one host or guest of a network run, on
// the same code the GUI uses. It owns the network state (handshake, chat,
// members) and, once the run has set it up, the canvas state of the shared
// picture, and runs the network parts of the update cycle on it: the
// lost-connection check, the network step, the merge with the traffic
// figures, the pump and the send step, plus the 250 ms handshake tick.
//
// Driving it from a loop:
//     TTcpTransport transport;
//     TNetSession session(transport);
//     session.StartHost(settings);            // or StartGuest
//     while (!session.Finished()) {
//         transport.Poll(1);
//         session.Cycle();
//     }
// Optionally LoadDrawing(file) makes the member draw an event file's
// strokes and layer edits as its own input; Stop ends the run as closing
// the network canvas does; Canvas() and SaveMergedLog give the results.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/CanvasState.h"
#include "net/NetworkRun.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/Transport.h"

class TNetSession : public TSharedCanvas, private TNetworkPeers {
public:
    // Milliseconds between two steps of a loaded drawing.
    uint32_t FDrawInterval = 8;
    // A loaded drawing begins once the run counts this many members (0: as
    // soon as the picture is open). A member that joins later is sent the
    // picture so far, but one of an older build sees only what is drawn
    // after it arrived; waiting for everybody gives every member the same
    // picture either way.
    int FDrawWhenMembers = 0;
    // The network step's turn passes over members with nothing waiting
    // (see TCanvasState::SetServeWaitingOnly); off by default.
    bool FServeWaitingOnly = false;
    // A late joiner's history is applied in slices of this many ms per
    // cycle, so the program stays responsive and can show the progress.
    static constexpr uint32_t HistoryBudgetMs = 50;
    // When the host goes away, what it sent last is applied for this long
    // at most before the picture ends; the rest is left out.
    static constexpr uint32_t HostGoneBudgetMs = 500;
    // Called after each slice of a late joiner's history: the bytes applied
    // so far and the history's size (the chat window shows it).
    std::function<void(int32_t applied, int32_t total)> FOnHistoryProgress;

    explicit TNetSession(TTransport& transport, TClock& clock = SystemClock(),
                         TMessageSink* sink = nullptr);
    ~TNetSession() override;
    TNetSession(const TNetSession&) = delete;
    TNetSession& operator=(const TNetSession&) = delete;

    // Host: listens and opens the shared picture as member 0. False when the
    // port cannot be opened or the picture settings are out of range.
    bool StartHost(const TNetSettings& settings);
    // Guest: joins the host; the picture is opened once the host admits us.
    void StartGuest(const TNetSettings& settings);

    // One pass of the update cycle, and the handshake tick when 250 ms have
    // passed. The caller polls the transport before.
    void Cycle();
    // Ends the run as closing the network canvas does, at once: what has
    // arrived and was not applied yet is left out (a backlog of whole-layer
    // edits would take minutes), and the merged log holds what the picture
    // shows.
    void Stop();

    // The run is over: refused, could not connect, host gone, or stopped.
    bool Finished() const;
    // Guest: the run ended because the host went away.
    bool HostWentAway() const { return FHostGone; }
    // The shared picture is open and networked.
    bool PictureOpen() const;
    // The picture of the run, also after the run ended; none before set-up.
    TCanvasState* Canvas() { return FCanvas.get(); }
    const TCanvasState* Canvas() const { return FCanvas.get(); }
    TNetworkRun& State() { return FState; }
    const TNetworkRun& State() const { return FState; }
    int LocalMember() const { return FLocal; }
    // The traffic figures as the network window's caption shows them.
    const std::string& Caption() const { return FCaption; }

    // Draws the strokes and layer edits of an event file as this member's
    // own input, mapped into the member's own block of layers (layer k of
    // the file goes to the block's layer k mod layers-per-member), one step
    // (a stroke point or a record) every FDrawInterval ms once the picture
    // is open. Records that change the layer structure or the whole picture,
    // and selection fills, are left out. False when the file is missing or
    // not a valid event file.
    bool LoadDrawing(const std::string& path);
    // Why LoadDrawing leaves a record of this kind out, in a few words;
    // empty for the kinds it draws. The drawn ones all name their layer in
    // the byte after the kind (strokes in the brush block's first byte) and
    // none depends on what differs between members (the selection, the
    // choice of layers, the layer structure).
    static std::string DrawingLeavesOut(uint16_t kind);
    bool DrawingFinished() const { return !FDrawingLoaded || FDrawingDone; }

    // Nothing of this member waits: its own log is sent and its queue out,
    // everything received is applied and merged.
    bool Drained() const;

    // Writes the merged log (every member's records in the order applied
    // here) as an event file. False without a picture or when writing fails.
    bool SaveMergedLog(const std::string& path);

    // ---- TSharedCanvas: what the handshake asks of the picture ----
    bool SetUpSharedPicture(int localMember, int width, int height, int maxMembers,
                            int layersPerMember) override;
    void SendLayerSettings(int guest, int layersPerMember, int maxMembers) override;
    bool ReadyToAdmit() override;
    bool SharedHistory(int64_t& mergedSize, std::vector<uint8_t>& unapplied) override;
    int32_t ReadSharedHistory(int64_t offset, uint8_t* dest, int32_t count) override;

    // Guest: the picture drawn before we arrived is still being received
    // or applied; nothing else is applied and no input is taken meanwhile.
    bool CatchingUpHistory() const { return FCanvas && FCanvas->AwaitingHistory(); }

private:
    // ---- TNetworkPeers over the protocol object ----
    int ConnectedCount() const override;
    bool SlotInUse(int member) const override;
    int32_t PendingBytes(int member) const override;
    int32_t TakeBytes(int member, uint8_t* dest, int32_t count) override;
    int32_t SendToAll(const uint8_t* data, int32_t count) override;

    // A member left (or its place went to a newcomer): what it sent
    // completely is applied, an incomplete tail dropped.
    void handleDepartures();
    void drawStep(uint32_t now);
    // Guest: moves the history that has arrived into the picture and
    // applies a slice of it; `all` applies everything there is at once.
    void historyStep(bool all);
    // Ends the picture where it stands: what was applied is merged, the rest
    // is left out, and the picture leaves networking mode. With
    // `applyArrived` (the host went away) what has arrived is applied first
    // for HostGoneBudgetMs at most.
    void closePicture(bool applyArrived = false);

    TTransport& FTransport;
    TClock& FClock;
    TMessageSink* FSink;
    TNetworkRun FState;
    std::unique_ptr<TCanvasState> FCanvas;
    bool FPictureOpen = false;
    bool FStarted = false;
    bool FHostGone = false;
    bool FStopped = false;
    int FLocal = 0;
    int FLayersPerMember = 0;
    uint32_t FLastTick = 0;
    std::string FCaption;
    // The member each canvas slot held when last looked at.
    std::array<bool, TCanvasState::MemberSlots> FKnownMember{};
    std::array<int32_t, TCanvasState::MemberSlots> FKnownGeneration{};

    // The event file being drawn as own input.
    std::unique_ptr<TEventLog> FDrawing;
    // The brush the drawing's strokes load their settings into, as every
    // other copy's brush for this member does.
    TStroke FDrawingBrush;
    bool FDrawingLoaded = false;
    bool FDrawingDone = false;
    bool FDrawingStarted = false;
    uint32_t FLastDrawStep = 0;
    // The picture's log limit has been reported.
    bool FLogFullReported = false;
    bool FLogFullDropped = false;
    void reportLogFull();
};
