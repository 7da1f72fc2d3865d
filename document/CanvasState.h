#pragma once
// The canvas API: everything a canvas needs apart from its window, behind
// operations that keep the picture, its logs and its bookkeeping in step.
// It holds the document, one event log and one brush per network member, the
// merged log of a shared picture, and the replay, stroke and edit
// bookkeeping. The program's canvas window owns one; the command-line tool
// and the headless network session use the same object, so local strokes,
// commands, replay, the network step, the merge and the send step exist once.
//
// Every change reaches the picture as an event record: a local stroke or
// command is written into the local member's log and painted or applied by
// the document's interpreter, exactly as a replay or another member's copy
// applies it. What changed is reported to the observer once per operation.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brush/Stroke.h"
#include "document/CanvasObserver.h"
#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "document/SteppedRecord.h"
#include "platform/Clock.h"

class TMessageSink;
struct TDecodedImage;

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

// How opening an image as a new picture went.
enum class TImageOpen {
    Opened,
    Unreadable,  // missing, unreadable or broken image data
    TooLarge,    // wider or higher than a picture may be
    UnknownKind  // not an image kind the program reads
};

// What one more sample of a local stroke did.
enum class TStrokeSample {
    Ignored,  // no stroke is open (or the canvas cannot take one)
    Added,    // painted and recorded
    Thinned,  // too close to the last point: neither painted nor recorded
    Cut,      // the record was full: the stroke ended here, the next sample starts a new one
};

class TCanvasState {
public:
    static constexpr int MemberSlots = 4;
    // Least time between two paced replay steps.
    static constexpr uint32_t ReplayWaitMs = 8;
    // A stroke record is closed once it holds more points than this after
    // its first, so no record outgrows what a reader accepts.
    static constexpr int32_t MaxLocalStrokePoints = 60000;
    // The crash-recovery copy is written once this long has passed without
    // input and more than AutosaveEdits strokes were finished since the last.
    static constexpr uint32_t AutosaveIdleMs = 5000;
    static constexpr int32_t AutosaveEdits = 50;

    TCanvasState();
    ~TCanvasState();
    TCanvasState(const TCanvasState&) = delete;
    TCanvasState& operator=(const TCanvasState&) = delete;

    // ---- Observing ----

    // The observer told of every change (none: changes are dropped).
    void SetObserver(TCanvasObserver* observer) { FObserver = observer; }
    // The window buffer strokes and repaints are drawn into (none headless).
    void SetWindow(TViewWindow* window) { FWindow = window; }

    // ---- What the canvas holds (read only) ----

    const TDocument& Document() const { return FDocument; }
    // A canvas exists (a picture was made, opened or replayed into it).
    bool HasPicture() const { return FDocument.FInitialised; }
    bool Networked() const { return FDocument.FNetMode == TNetMode::Networked; }
    // The member whose log the local user's strokes and commands go into.
    int LocalMember() const;
    const TEventLog& MemberLog(int member) const;
    const TEventLog& LocalLog() const { return MemberLog(LocalMember()); }
    // Size of each member's block of layers on a shared picture (0 otherwise).
    int LayersPerMember() const { return FLayersPerMember; }
    // Brush used to apply a member's strokes (a replay loads each stroke's brush here).
    const TStroke& MemberBrush(int member) const;
    const TEventLog& MergedLog() const { return FMergedLog; }
    // How far each member's log has gone into the merged log.
    int32_t MergedPosition(int member) const;
    // The local bytes already offered to the other members.
    int64_t SentCount() const { return FSentCount; }
    bool Replaying() const { return FReplaying; }
    bool StopRequested() const { return FStopRequested; }
    uint32_t ReplayStartTime() const { return FReplayStart; }
    uint32_t LastStepTime() const { return FLastStepTime; }
    // Kind of the last record the replay read; stroke points keep their record's kind.
    int LastReplayedKind() const { return FLastKind; }
    // The local log has a stroke record open: commands that must not
    // interleave with a stroke wait.
    bool LocalStrokeOpen() const { return !FReplaying && LocalLog().FInStroke; }
    // Strokes finished on this canvas.
    int32_t EditCount() const { return FEditCount; }
    uint32_t LastInputTime() const { return FLastInputTime; }
    bool PenDown() const { return FPenDown; }

    // ---- The view and the preview (window state, not the picture) ----

    TViewTransform& View() { return *FDocument.FView; }
    // The preview images take the preview window's size; 0 x 0 releases them.
    void SetPreviewSize(int width, int height);
    // Composites every layer again, refreshes the preview images and reports
    // the whole picture.
    void Recompose();
    // Lays out the window's scroll bars for the canvas and paints the whole
    // view into the window buffer (after a resize, zoom, scroll or rotation).
    void RepaintWindow();
    // Shows a canvas rectangle of the composite in the window buffer again,
    // over whatever was drawn on top of the picture there (a rubber band).
    void PaintRect(int x, int y, int width, int height);
    // Shows the picture with the active layer shifted by (dx, dy), as a move
    // drag previews it. The layer itself changes only when the move is
    // recorded (OffsetLayer); Recompose shows it unshifted again.
    void ShowActiveLayerShifted(int dx, int dy);
    // Empties the current selection slot (a shape tool clicked without
    // motion). Nothing is recorded.
    void ClearCurrentSelection();
    // The selection slots (none without a picture), for the windows that
    // show them.
    const TSelections* Selections() const { return FDocument.FSelection.get(); }
    // Makes a slot in use the current one; slots not in use are refused.
    // Nothing is recorded: which slot is current is window state.
    bool SetCurrentSelection(int index) {
        if (!HasPicture() || index < 0 || index > FDocument.FSelection->LastSlot()) return false;
        if (index != FDocument.FSelection->Current()) {
            FDocument.FSelection->SetCurrent(index);
            FDocument.FChanges.Selection();
            flush();
        }
        return true;
    }

    // ---- Making, opening and saving ----

    // A new picture of the given size: a new-canvas record in the local log,
    // applied. False for a size the picture may not have, or when the canvas
    // holds a picture already.
    bool NewPicture(int width, int height);
    // Reads a document file into the picture and its history into member 0's
    // log, with the reader's status (a picture whose history or layer data
    // was dropped is open all the same). Only into a canvas without a picture.
    TDocumentStatus OpenDocument(const std::string& path, TMessageSink* sink);
    // Opens an image file (.bmp, .jpg, .jpeg, .png by extension, any case)
    // as a new picture of its size whose layer 0 holds the image. Only into a
    // canvas without a picture; a refusal is reported through the sink and
    // leaves the canvas without a picture.
    TImageOpen OpenImage(const std::string& path, TMessageSink* sink);
    // The same for image bytes (the clipboard, a drop), the kind told by content.
    TImageOpen OpenImageData(const uint8_t* data, size_t size, TMessageSink* sink);
    // Writes the picture's history as an event file with its end mark: the
    // merged log of a shared picture, else member 0's log. The file is
    // replaced whole. False when the picture carries the no-export flag, a
    // stroke is open or the file cannot be written.
    bool ExportEvents(const std::string& path);
    // Writes the picture and its history: member 0's log, or the merged log
    // of a picture that is or was shared (every member's records; member 0's
    // log alone would not describe it). The file is replaced whole. False
    // while a replay runs, a stroke is open or a shared picture's history
    // is still being caught up with.
    bool SaveDocument(const std::string& path, TMessageSink* sink);
    // The name the caption shows ("NONAME" until saved under a name).
    void SetName(const std::string& name);

    // ---- Local strokes ----
    // The window maps pointer or tablet samples to canvas pixels and decides
    // whether input counts at all (the brush tool, no command key held, the
    // program active). The brush is the program's: the stroke copies its
    // settings at the start, so changing the brush mid-stroke changes the
    // next stroke, as a replay of the record would.

    // Any pointer or tablet input over the canvas, pressed or not.
    void NoteInput(uint32_t now) { FLastInputTime = now; }
    void SetPenDown(bool down) { FPenDown = down; }
    // Opens a stroke at the first sample, on the active layer or the layer
    // given: painted and recorded. False while replaying, without a picture,
    // or with a stroke open.
    bool BeginLocalStroke(const TStroke& brush, float x, float y, float pressure, int layer = -1);
    // A further sample: dropped when closer to the last point than the
    // spacing the zoom and the brush size ask for (the first two points are
    // always kept), and the stroke is cut once its record is full.
    TStrokeSample ExtendLocalStroke(float x, float y, float pressure);
    // A further sample, painted and recorded with no thinning (a recorded
    // drawing played as own input).
    bool AddLocalStrokePoint(float x, float y, float pressure);
    // Release: a last point at pressure 0 ends the stroke. False when no
    // stroke was open.
    bool EndLocalStroke(float x, float y, uint32_t now);
    // Closes the record and commits the stroke without a last point. Every
    // finished stroke, a cut one too, counts as one more edit.
    void FinishLocalStroke();

    // ---- Commands: each writes its record into the local log and applies it ----
    // All of them refuse (false) while replaying, without a picture or with a
    // stroke open. On a shared picture the commands that change the layer
    // structure or the whole picture are refused too, since no copy would
    // apply them, and so are those that change a layer outside the local
    // member's own block, its pixels or its settings, and solo, which sets
    // every layer's visibility (every other member leaves them out).
    // Layers out of range are written and do nothing, as in a
    // replay.

    bool UndoActiveLayer();
    bool AddLayer(uint8_t mode);
    bool DeleteLayer(int layer);
    bool CombineVisible();
    bool DuplicateLayer(int layer);
    bool MoveLayer(int from, int to);
    bool MergeDown(int layer);
    bool SelectLayer(int layer);
    bool SetLayerVisible(int layer, bool visible);
    bool SetLayerOpacity(int layer, int opacity);
    bool SetLayerMode(int layer, int mode);
    bool SoloVisible(int layer);
    bool FlipLayerVertical(int layer);
    bool FlipLayerHorizontal(int layer);
    bool RotateLayer180(int layer);
    bool NegateLayer(int layer);
    bool ClearLayer(int layer);
    bool FillSelection(int layer, uint32_t colour);
    bool OffsetLayer(int layer, int dx, int dy);
    bool EraseRectangle(int layer, int x, int y, int width, int height);
    bool FillRectangle(int layer, int x, int y, int width, int height, uint32_t colour);
    bool ErasePolygon(int layer, const TEventPoint* points, int count);
    bool FillPolygon(int layer, uint32_t colour, const TEventPoint* points, int count);
    // A straight stroke with the brush's settings on the active layer.
    bool DrawLine(const TStroke& brush, float x1, float y1, float x2, float y2);
    bool SetPaperColor(uint32_t colour);
    bool ResizeCanvas(int width, int height, int anchor);
    bool ResampleCanvas(int width, int height);
    bool RotateCanvas(bool clockwise);
    bool FlipCanvasVertical();
    bool FlipCanvasHorizontal();
    bool RotateCanvas180();
    bool NegateCanvas();
    bool ForgetUndo();
    bool ForgetLayerUndo(int layer);
    // Any one complete record of an assigned kind other than a stroke or the
    // end mark, as bytes (a recorded drawing's edits played as own input).
    bool ApplyLocalRecord(const uint8_t* record, size_t length);

    // ---- Replay ----

    // Opens an event file into member 0's log at the given scale and applies
    // its first record, which makes the canvas.
    TReplayStart StartReplay(const std::string& path, float scale, uint32_t now);
    // One paced replay step on member `index`'s log (0 when not networked).
    TReplayStepResult ReplayStep(int index, bool eventWait, uint32_t now);
    // Asks a running replay to stop between records.
    void RequestStop() { FStopRequested = true; }
    // Replays member 0's log to its end without pacing; false when it ended
    // on anything but the end record (an unassigned kind, a refused size).
    bool ReplayToEnd();
    // Replays a whole history (a document file's log, which has no end mark)
    // into this canvas without pacing. False when the history is not a valid
    // record stream or its replay ends on a record it cannot apply.
    bool ReplayHistory(const TEventLog& history);

    // ---- Shared pictures ----

    // Opens the shared picture for member `localMember`: the canvas, every
    // member's block of `layersPerMember` layers, four working slots, a
    // merged log that begins with the canvas and its layers. A member other
    // than the host resets its own layers and records it, so the others do
    // too. False for settings out of range.
    // With `historyFollows` the host sends the picture drawn so far: the
    // own layers are reset only once it has been applied (AddHistory,
    // ApplyHistory), and until then the picture takes no input and applies
    // nothing of the members.
    bool SetUpSharedPicture(int localMember, int width, int height, int maxMembers,
                            int layersPerMember, uint32_t now, bool historyFollows = false);

    // ---- A late joiner's history ----
    // The host gives a newcomer the picture's history so far, its merged log
    // after the set-up. The newcomer applies it before anything else, and
    // its merged log begins with it, so that its saved picture replays to
    // what it shows.

    // Host: takes everything received, merges, sends the own unsent
    // records, and gives the history at once: the merged log so far, then
    // for each member the whole records received and not merged yet, in its
    // own order (each member's records are applied in its own order, and
    // different members' records interleave freely, so this is a valid
    // order of them all); this picture goes on applying them within its
    // budget. False while the local user draws a stroke (its record is
    // neither sent nor merged yet), or without a shared picture.
    bool CollectSharedHistory(TNetworkPeers& peers, std::vector<uint8_t>& history);
    // The same, split so that the merged log's part is not copied: the
    // history is the first `mergedSize` bytes after the set-up of the merged
    // log, which only grows at its end, so ReadSharedHistory gives them
    // unchanged for as long as the picture lasts; then `unapplied`, the
    // members' records received and not merged yet (a copy, since this
    // picture goes on applying and merging them in its own order).
    bool CollectSharedHistory(TNetworkPeers& peers, int32_t& mergedSize,
                              std::vector<uint8_t>& unapplied);
    // Copies `count` bytes of the merged log's part of that history from
    // `offset` on; returns the bytes copied (0 when they lie outside what the
    // merged log holds).
    int32_t ReadSharedHistory(int64_t offset, uint8_t* dest, int32_t count) const;
    // Host: the layers' visibility, opacity and mode as they are once the
    // last history given is applied (what a newcomer is told of the layers
    // with it); the picture's own layers when no history was given.
    const TLayerStack& LayersAfterHistory() const;
    // A member that left in the middle of a record is being caught up with,
    // and its place takes nobody new until the broken tail is dropped.
    bool TailDropPending() const;
    // Guest: the history is awaited or being applied.
    bool AwaitingHistory() const { return FAwaitingHistory; }
    // Guest: more of the announced history has arrived.
    void AddHistory(const uint8_t* data, size_t size);
    // Guest: applies the history's records, at least one step a call, until
    // budgetMs have passed. Once `complete` (all of it has arrived) and it
    // is applied, it joins the merged log, the own layers are reset and the
    // picture goes on: true then. A byte sequence in it that is no record
    // ends it there, as far as it was applied.
    bool ApplyHistory(TClock& clock, uint32_t budgetMs, bool complete);
    // Guest: the history stops where it is (a stroke it began is finished,
    // its record being whole), the applied part joins the merged log and
    // the own layers are reset; the rest is left out. The picture closing.
    void StopHistory();
    // Guest: bytes of the history applied so far.
    int32_t HistoryApplied() const { return FHistory.FLog.ReadPos(); }
    // Guest: the history ended early on something that is no record.
    bool HistoryBroken() const { return FHistoryBroken; }
    // The network step, at most once per pacing interval: the next member in
    // turn gets its received bytes appended to its log and one record or
    // stroke point applied. True when that record changed the whole
    // picture: the composite is then rebuilt, and a window must repaint all.
    bool NetworkStep(TNetworkPeers& peers, int maxMembers, uint32_t now);
    // The turn passes over members with nothing waiting (no bytes received,
    // nothing left in their log). Off, every member in use takes its turn,
    // waiting or not, as the pacing of older builds does; either way each
    // member's records are applied in its own order, so the picture is the
    // same (the network benchmark measures both).
    void SetServeWaitingOnly(bool value) { FServeWaitingOnly = value; }
    // Takes everything a member sent and applies every complete record of it
    // at once (the picture closing). Whatever was marked for it is done too.
    void ApplyAllReceived(int member, TNetworkPeers& peers);

    // Catching up. A member leaving, a guest being admitted or a picture
    // being opened needs what a member has sent so far applied before it
    // goes on; at once, a few hundred full-layer fills stall the program for
    // seconds. Instead the received records are marked, and CatchUp applies
    // them in slices of ApplyBudgetMs per update cycle, in each member's own
    // order; the caller that needs them waits until CatchingUp() is false.
    // While marks remain, the network step leaves its application to
    // CatchUp, so marked records are applied before later ones of anybody.

    // Record application per update cycle, in milliseconds.
    static constexpr uint32_t ApplyBudgetMs = 4;
    // The clock the network step measures that budget on (the system's
    // unless a test hands in its own). A member's polygon record can cost
    // far more than the budget: its coverage is then rasterised over several
    // slices, by the network step and CatchUp alike, and the record is
    // applied whole once it is complete; the member's later records wait
    // behind it meanwhile, the other members' records do not.
    void SetApplyClock(TClock& clock) { FApplyClock = &clock; }
    // Takes everything the member sent so far into its log and marks it for
    // CatchUp (a later mark reaches further). With `dropTail` (the member
    // left) an incomplete record met at the mark is dropped, so that the
    // next member in its place does not continue it.
    void MarkReceived(int member, TNetworkPeers& peers, bool dropTail = false);
    // Applies marked records, member after member, until budgetMs have
    // passed on the clock; at least one step a call, so it always advances.
    // True when nothing marked is left.
    bool CatchUp(TClock& clock, uint32_t budgetMs);
    bool CatchingUp() const;
    // A member left: an incomplete record it began can never be completed,
    // and the next member in its place must not continue it.
    void DropIncompleteTail(int member);
    // Appends every member's new whole records to the merged log (the local
    // member's written bytes, the others' applied bytes) and returns the sync
    // value: the mean progress of the other members' logs in percent.
    float MergeStep();
    // Sends the local member's unsent bytes; only whole records, since an open
    // stroke record is sent once it is closed. Returns the bytes accepted.
    int32_t SendStep(TNetworkPeers& peers);
    // Writes the merged log as an event file (with its end mark).
    bool SaveMergedLog(const std::string& path);
    // The picture leaves networking: from now on it is a picture of its own.
    // Records not applied yet stay unapplied (and out of the merged log).
    void LeaveNetwork();
    // Pacing interval of the network step in ms: 1000 div ((maximum members - 1) x 120).
    static uint32_t NetworkPace(int maxMembers);

    // ---- How large the logs may grow ----
    // No member's log and not the merged log grows past the log limit: far
    // above a long honest session (four members drawing eight hours without
    // a pause at a 200 Hz tablet's rate make about 140 MB), far below the
    // 2 GiB a log can address. Bytes of a
    // member that would pass it are not taken (and dropped as they come),
    // local commands and strokes are refused once less than
    // LocalRecordHeadroom is left, and LogFull says so: the picture then
    // takes no more records; everything it shows is in its merged log.
    static constexpr int32_t DefaultLogLimit = int32_t{1} << 30;
    static constexpr int32_t LocalRecordHeadroom = int32_t{1} << 20;
    // Tests make it small.
    void SetLogLimit(int32_t bytes) { FLogLimit = std::max(bytes, LocalRecordHeadroom); }
    int32_t LogLimit() const { return FLogLimit; }
    bool LogFull() const { return FLogFull || !roomForLocalRecord(); }
    // The member whose records would have passed the limit; -1 when none did
    // (or only the local member's own input was refused).
    int LogFullMember() const { return FLogFullMember; }

    // ---- Crash recovery ----

    // The recovery copy is due: no input for AutosaveIdleMs, no command key
    // held, no stroke open, not shared, not replaying, and more than
    // AutosaveEdits strokes finished since the last copy.
    bool AutosaveDue(uint32_t now, bool commandKeyHeld) const;
    // Writes the recovery copy (the picture with its history: member 0's log,
    // or the merged log of a picture that was shared); on success the edits
    // so far count as saved.
    bool SaveRecoveryCopy(const std::string& path, TMessageSink* sink);

private:
    // The image kinds a picture can be opened from.
    enum class TImageKind { Unknown, Bmp, Jpeg, Png };
    static TImageKind imageKindByName(const std::string& path);
    static TImageKind imageKindByContent(const uint8_t* data, size_t size);
    static bool decodeImage(TImageKind kind, const uint8_t* data, size_t size,
                            TDecodedImage& image);
    // The sides an image's header names, for a decoder that refused it.
    static bool headerSides(TImageKind kind, const uint8_t* data, size_t size, int& width,
                            int& height);
    TImageOpen openDecoded(TImageKind kind, const uint8_t* data, size_t size, TMessageSink* sink);

    TEventLog& localLog() { return FLogs[LocalMember()]; }
    TStroke& localBrush() { return FStrokes[LocalMember()]; }
    // Writing commands may run now; `structural` commands change the layer
    // structure or the whole picture, which a shared picture does not apply.
    bool commandAllowed(bool structural) const;
    // Applies the local records written since the read cursor, as every
    // other copy of the picture applies them.
    void applyLocalRecords();
    template <typename Put>
    bool command(bool structural, Put&& put);
    // Applies one record or stroke point of a member's log, rebuilding the
    // composite when the record asks for it.
    bool applyNext(int member, int& kind, bool& refresh);
    // Writes the picture with the history that describes it: the merged
    // log for a picture that is or was shared, else the own log.
    bool writeWithHistory(const std::string& path, TMessageSink* sink);
    // Moves the bytes a member sent into its log, as far as the log can grow.
    void takeReceived(int member, TNetworkPeers& peers);
    // One catch-up step of a member with a mark; false once its mark is
    // reached (or its records end before it), the mark then done.
    // Without a clock a polygon record is applied at once.
    bool catchUpStep(int member, TClock* clock = nullptr, uint32_t start = 0,
                     uint32_t budgetMs = 0);
    // applyNext for another member's log, except that a record that costs
    // more than a slice (a polygon, a whole-layer edit) is worked out first,
    // for as long as budgetMs since `start` allow: until the work is
    // complete (and time is left to apply it) nothing is applied and
    // `waiting` is set. With a clock what the record changes is composited
    // later, a band at a time (composeStale). Without a clock a polygon's
    // coverage is finished at once and every record applied and shown.
    bool applyNextWithin(int member, int& kind, bool& refresh, TClock* clock, uint32_t start,
                         uint32_t budgetMs, bool& waiting);
    // Composites stale bands of the picture (see TDocument::MarkStale) until
    // budgetMs since `start` have passed; with atLeastOne one band even
    // then, so that the picture always catches up.
    void composeStale(TClock& clock, uint32_t start, uint32_t budgetMs, bool atLeastOne);
    // The replay is over (ended, stopped or refused): its scale no longer applies.
    void endReplay(TEventLog& log);
    // Minimum distance between two recorded points of a local stroke.
    float strokeSpacing() const;
    void flush() { FDocument.FChanges.Flush(FObserver); }

    TDocument FDocument;
    std::array<TEventLog, MemberSlots> FLogs;
    std::array<TStroke, MemberSlots> FStrokes;
    TEventLog FMergedLog;
    std::array<int32_t, MemberSlots> FMergedPos{};
    TCanvasObserver* FObserver = nullptr;
    TViewWindow* FWindow = nullptr;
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
    bool FServeWaitingOnly = false;
    int64_t FSentCount = 0;
    // Size of each member's block of layers on a shared picture.
    int FLayersPerMember = 0;
    int FLastKind = -1;
    // Catching up: how far each member's log is to be applied (-1: no
    // mark), and whether an incomplete record found there is dropped.
    std::array<int32_t, MemberSlots> FCatchUpEnd{-1, -1, -1, -1};
    std::array<bool, MemberSlots> FCatchUpDropsTail{};
    // Each member's record being worked out in steps (a polygon's coverage
    // and fill, a whole-layer edit).
    std::array<TSteppedRecord, MemberSlots> FSteppedRecords;
    TClock* FApplyClock = &SystemClock();
    // Where the merged log's records after the set-up of a shared picture
    // begin (what made the canvas and its layers comes before).
    int32_t FSharedStart = 0;
    // A late joiner's history, applied with a brush of its own (its records
    // are whole, so one stroke is done before the next begins).
    TEventLog FHistory;
    TStroke FHistoryBrush;
    // The history's record being worked out in steps.
    TSteppedRecord FHistoryRecord;
    bool FAwaitingHistory = false;
    bool FHistoryBroken = false;
    // Resets the local member's own layers and records it (a guest at set-up).
    void resetOwnLayers();
    // Bytes in the members' logs not merged yet.
    int64_t unmergedBytes() const;
    // The own log and the merged log can take one more local record.
    bool roomForLocalRecord() const;
    // The picture takes no more records: `member` would have passed the limit.
    void refuseForLimit(int member);
    int32_t FLogLimit = DefaultLogLimit;
    bool FLogFull = false;
    int FLogFullMember = -1;
    // The layer lies in the local member's block (any layer when not shared).
    bool ownsLayer(int layer) const;
    void finishHistory();
    // End of the whole records in a member's log from `from` on.
    int32_t wholeRecordsEnd(int member, int32_t from) const;
    // The layer attributes after the history given (LayersAfterHistory): a
    // one-pixel copy of the picture that applied the members' records the
    // picture had not applied yet.
    std::unique_ptr<TCanvasState> FLayersAfterHistory;
};
