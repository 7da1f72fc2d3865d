#pragma once
// Everything a canvas needs for replay and shared drawing, apart from its
// window: the document, one event log and one brush per network member, the
// merged log of a shared picture, and the replay and edit bookkeeping. The
// GUI's canvas window owns one; the command-line tool uses the same object,
// so replay, the network step, the merge and the send step exist once.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "brush/Stroke.h"
#include "document/Document.h"
#include "document/EventLog.h"

// What the network step and the send step need of the connection. The
// protocol object implements it; tests may use a fake.
class TNetworkPeers {
public:
    virtual ~TNetworkPeers() = default;
    virtual int ConnectedCount() const = 0;
    virtual bool SlotInUse(int member) const = 0;
    // Bytes received from a member and not yet taken.
    virtual int32_t PendingBytes(int member) const = 0;
    // Moves up to count received bytes of a member into dest; returns the number moved.
    virtual int32_t TakeBytes(int member, uint8_t* dest, int32_t count) = 0;
    // Offers bytes to every other member; returns how many were accepted.
    virtual int32_t SendToAll(const uint8_t* data, int32_t count) = 0;
};

enum class TReplayStart {
    Started,
    FileMissing,   // "the file was not found"
    Refused,       // the event file failed validation
    CanvasRefused  // its first record asks for a canvas the program cannot make
};

// What one replay step did.
struct TReplayStepResult {
    bool stepped = false;       // false when pacing skipped the step
    int kind = -1;              // kind of the record applied (stroke kinds stay while points run)
    bool refresh = false;       // the whole picture needs recompositing and repainting
    bool ended = false;         // the end record was reached; the end mark is dropped
    bool stopped = false;       // a requested stop took effect; unplayed records are cut
    bool refused = false;       // ended on a record that could not be applied (a canvas
                                // size beyond the limits); the log is cut before it
    bool brushChanged = false;  // a stroke loaded different brush settings
};

class TCanvasState {
public:
    static constexpr int MemberSlots = 4;
    static constexpr uint32_t ReplayWaitMs = 8;

    TDocument FDocument;
    std::array<TEventLog, MemberSlots> FPackets;
    std::array<TStroke, MemberSlots> FStrokes;
    TEventLog FMergedLog;
    std::array<int32_t, MemberSlots> FMergedPos{};
    bool FReplaying = false;
    bool FStopRequested = false;
    uint32_t FLastStepTime = 0;
    uint32_t FReplayStart = 0;
    int32_t FEditCount = 0;
    int32_t FEditCountAtAutosave = 0;
    uint32_t FLastInputTime = 0;
    bool FPenDown = false;
    // Whose turn the network step gives next, and the local bytes already sent.
    int FNetTurn = 0;
    int64_t FSentCount = 0;
    // Kind of the last record the replay read; stroke points keep their record's kind.
    int FLastKind = -1;

    // Opens an event file into member 0's log at the given scale and applies
    // its first record, which makes the canvas.
    TReplayStart StartReplay(const std::string& path, float scale, uint32_t now,
                             TViewWindow* window = nullptr);
    // One paced replay step on member `index`'s log (0 when not networked).
    TReplayStepResult ReplayStep(int index, bool eventWait, uint32_t now,
                                 TViewWindow* window = nullptr);
    // Asks a running replay to stop between records.
    void RequestStop() { FStopRequested = true; }
    // Replays member 0's log to its end without pacing; false when it ended
    // on anything but the end record (an unassigned kind, a refused size).
    bool ReplayToEnd(TViewWindow* window = nullptr);

    // The network step: the next member in turn gets its received bytes
    // appended to its log and, at most once per pacing interval, one record
    // or stroke point applied. True when that record changed the whole
    // picture: the composite is then rebuilt, and a window must repaint all.
    bool NetworkStep(int localIndex, TNetworkPeers& peers, int maxMembers, uint32_t now,
                     TViewWindow* window = nullptr);
    // Appends every member's new whole records to the merged log (the local
    // member's written bytes, the others' applied bytes) and returns the sync
    // value: the mean progress of the other members' logs in percent.
    float MergeStep(int localIndex, int memberCount);
    // Sends the local member's unsent bytes; only whole records, since an open
    // stroke record is sent once it is closed. Returns the bytes accepted.
    int32_t SendStep(int localIndex, TNetworkPeers& peers);

    // Pacing interval of the network step in ms: 1000 div ((maximum members - 1) x 120).
    static uint32_t NetworkPace(int maxMembers);
};
