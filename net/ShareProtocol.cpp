/*
 * Keeps the connection state of a shared drawing run, for a host or a guest, in one slot per
 * member; when hosting, slot 0 is the host itself and has no connection. Outgoing messages are
 * framed into a shared send queue, or into a slot's own Direct queue while the host has not
 * admitted that guest. Received bytes wait in their slot until TakeBytes hands them on, and the
 * backlog of bytes and pixels decides whether the transport goes on reading from that member. On
 * the host, the password check and the history calls must come before AdmitMember, which wipes the
 * password and ends the held state they depend on.
 */
#include "net/ShareProtocol.h"

#include <algorithm>
#include <cstring>

#include "net/ShareProtocolInternal.h"

// Cuts to at most maxBytes without splitting a UTF-8 character. With a limit of 4 and the five
// bytes of "abcé", text[4] is the second byte of the é, so the cut moves back to 3 and "abc" is
// returned.
std::string CutText(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    // Back off over at most three continuation bytes, so that the cut falls
    // before the first byte of a character.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i)
        --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = maxBytes;  // not UTF-8
    return text.substr(0, cut);
}

TShareProtocol::TShareProtocol(TTransport& transport, TClock& clock)
    : FTransport(transport), FClock(clock) {
    FLastKeepAlive = FClock.Now();
    FTransport.SetEvents(this);
}

TShareProtocol::~TShareProtocol() {
    CloseSocket();
    FState = StateIdle;
    wipe(FPassword);
    for (TSocketInfo& info : FMembers) wipe(info.Password);
    // Another object may have registered with the same transport since, and its registration must
    // stay.
    if (FTransport.Events() == this) FTransport.SetEvents(nullptr);
}

// Clears only what belongs to the connection. Name, address, chat text, send position and received
// bytes stay, so they can outlive it; resetSlot clears those too.
void TShareProtocol::resetConnection(TSocketInfo& info) {
    info.InUse = false;
    info.Connection = NoConnection;
    info.LoggedIn = info.Admitted = info.Refused = false;
    wipe(info.Password);
    info.Direct.Clear();
    info.Unparsed.Clear();
    info.Unapplied = 0;
    info.ReadingPaused = false;
    info.Records.Reset();
    info.ForeignNoticed = false;
    // Dropping the reader also releases whatever it captured, such as the copy QueueHistory makes.
    info.HistoryReader = nullptr;
    info.HistorySize = info.HistorySent = 0;
    info.Held.clear();
    info.HeldRelay = info.Holding = info.OverAllowance = info.BacklogPaused = false;
    info.HeldMs = 0;
}

// With keepReceived, bytes that have arrived but were not taken stay readable through TakeBytes
// after the slot is otherwise emptied.
void TShareProtocol::resetSlot(TSocketInfo& info, bool keepReceived) {
    resetConnection(info);
    info.SendPos = 0;
    if (!keepReceived) info.Received.Clear();
    info.Address.clear();
    info.UserName.clear();
    info.ChatText.clear();
    info.TakenBytes = info.TakenPixels = 0;
    info.TakenMarks.clear();
}

void TShareProtocol::resetSlots() {
    for (TSocketInfo& info : FMembers) resetSlot(info);
    FSendQueue.Clear();
    FDepartures.clear();
    FPending.clear();
    FPushedOut.clear();
    FNotices.clear();
    FAnswerReceived = 0;
    FCheckLayers = 0;
    FHistoryAnnounced = false;
    FHistorySize = FHistoryReceived = 0;
    FHistory.Clear();
}

bool TShareProtocol::StartHost(uint16_t port, const std::string& userName,
                               const std::string& password) {
    CloseSocket();
    FTransport.SetEvents(this);
    FUserName = listedName(CutText(userName, FieldSize), "HOST");
    wipe(FPassword);
    FPassword = password.substr(0, std::min(password.size(), FieldSize));
    FMyId = 0;
    FIsHost = true;
    FLoggedIn = false;
    FAdmitting = false;
    FMemberCount = 1;
    FJoinsToReport = FLeavesToReport = 0;
    FLastJoined = FLastLeft = 0;
    FLastLeftAddress.clear();
    FBytesSent = FBytesReceived = 0;
    FProtocolErrors = 0;
    FLastKeepAlive = FClock.Now();
    // Must run before slot 0 is filled in below, since it empties that slot as well.
    resetSlots();
    FMembers[0].InUse = true;
    FMembers[0].Admitted = true;
    FMembers[0].UserName = FUserName;
    FListening = FTransport.Listen(port);
    FState = FListening ? StateRunning : StateIdle;
    return FListening;
}

void TShareProtocol::StartGuest(const std::string& address, uint16_t port,
                                const std::string& password, const std::string& userName) {
    CloseSocket();
    FTransport.SetEvents(this);
    FUserName = listedName(CutText(userName, FieldSize), "GUEST");
    wipe(FPassword);
    FPassword = password.substr(0, std::min(password.size(), FieldSize));
    FMyId = 0;
    FIsHost = false;
    FAnswerStarted = false;
    FLoggedIn = false;
    FAdmitting = false;
    FMemberCount = 0;
    FJoinsToReport = FLeavesToReport = 0;
    FBytesSent = FBytesReceived = 0;
    FProtocolErrors = 0;
    resetSlots();
    // Set before the call, so that a state set by an event during Connect is not overwritten
    // afterwards.
    FState = StateConnecting;
    FClient = FTransport.Connect(address, port);
    if (FClient == NoConnection) FState = StateFailed;
}

// May be called repeatedly or with nothing open. Slots stay in use and keep their received bytes;
// only their connection ids are forgotten.
void TShareProtocol::CloseSocket() {
    if (FListening || FClient != NoConnection) FTransport.CloseAll();
    FListening = false;
    FClient = NoConnection;
    for (TSocketInfo& info : FMembers) info.Connection = NoConnection;
    FPending.clear();
}

// Writes four 32-bit header fields, then the payload. The length goes into the header unchecked,
// so callers must pass one that is already within range and matches the data.
void TShareProtocol::appendMessage(TByteBuffer& queue, int32_t type, int32_t sender, int32_t target,
                                   const void* data, int32_t length) {
    uint8_t header[HeaderSize];
    writeInt32(header, type);
    writeInt32(header + 4, sender);
    writeInt32(header + 8, target);
    writeInt32(header + 12, length);
    appendGrowing(queue, header, HeaderSize);
    appendGrowing(queue, data, length);
}

bool TShareProtocol::isHeld(int slot) const {
    return FIsHost && slot > 0 && slot < SlotCount && FMembers[slot].InUse &&
           !FMembers[slot].Admitted;
}

// Returns the payload bytes accepted, which may be fewer than asked because one message carries at
// most MaxPayload. A caller sending a longer stream has to advance by the result, not by the
// length it passed.
int32_t TShareProtocol::Queue(int32_t type, int32_t target, const void* data, int32_t length) {
    length = std::clamp(length, 0, MaxPayload);
    if (!data) length = 0;
    // A guest's drawing data is refused whole once the backlog reaches the limit; 0 tells the
    // caller to offer the same bytes again later. Chat and other message types still pass. The
    // test comes before the append, so the last accepted message may carry the queue past the
    // limit.
    if (!FIsHost && type == MsgData && FSendQueue.Remaining() >= FBacklogLimit) return 0;
    // Our own messages for a guest being admitted go ahead of everything
    // the shared queue holds for it.
    TByteBuffer& queue = isHeld(target) ? FMembers[target].Direct : FSendQueue;
    appendMessage(queue, type, FMyId, target, data, length);
    return length;
}

int32_t TShareProtocol::SendData(int32_t target, const void* data, int32_t length) {
    return Queue(MsgData, target, data, length);
}

int32_t TShareProtocol::PendingBytes(int member) const {
    if (member < 0 || member >= SlotCount) return 0;
    return FMembers[member].Received.Remaining();
}

// All or nothing: when fewer than length bytes are waiting, nothing is consumed and the result is
// false.
bool TShareProtocol::TakeBytes(int member, void* buffer, int32_t length) {
    if (member < 0 || member >= SlotCount || length < 0) return false;
    TByteBuffer& received = FMembers[member].Received;
    if (received.Remaining() < length) return false;
    received.ReadBytes(buffer, length);
    if (received.Remaining() == 0 || received.ReadPos() >= BufferSize) compactRead(received);
    // Taking bytes shrinks the backlog, which may let a paused connection read again. The bytes
    // taken count again only when SetUnapplied reports them.
    updateReading(member);
    return true;
}

void TShareProtocol::SetPicture(int32_t width, int32_t height, int32_t maxMembers,
                                int32_t layersPerMember) {
    FPictureInfo[0] = width;
    FPictureInfo[1] = height;
    FPictureInfo[2] = maxMembers;
    FPictureInfo[3] = layersPerMember;
}

// Takes the current total of unapplied bytes, not a change to it; negative values count as 0.
void TShareProtocol::SetUnapplied(int member, int64_t bytes) {
    if (member < 0 || member >= SlotCount) return;
    FMembers[member].Unapplied = std::max<int64_t>(0, bytes);
    updateReading(member);
}

void TShareProtocol::updateReading(int slot) {
    if (!FIsHost || slot <= 0 || slot >= SlotCount) return;
    TSocketInfo& info = FMembers[slot];
    if (!info.InUse || info.Connection == NoConnection) return;
    const int64_t backlog = info.Received.Remaining() + info.Unapplied;
    // Marks of what is applied go, all but the last one passed.
    const int64_t applied = info.TakenBytes - backlog;
    // The last mark passed must stay at the front, because UnappliedPixels reads the applied pixel
    // total from it. With marks at 100, 250 and 400 bytes and 300 applied, the mark at 100 goes
    // and the one at 250 stays.
    while (info.TakenMarks.size() > 1 && info.TakenMarks[1].first <= applied)
        info.TakenMarks.pop_front();
    const int64_t pixels = UnappliedPixels(slot);
    // Held until half of the limit is left, so that a flooding sender is
    // not let in and stopped again for every message.
    if (!info.BacklogPaused && (backlog > FReceiveLimit || pixels > FUnappliedPixelLimit))
        info.BacklogPaused = true;
    else if (info.BacklogPaused && backlog <= FReceiveLimit / 2 &&
             pixels <= FUnappliedPixelLimit / 2)
        info.BacklogPaused = false;
    // Records waiting for the member's allowance hold its connection too.
    const bool paused = info.BacklogPaused || info.Holding;
    if (paused != info.ReadingPaused) {
        info.ReadingPaused = paused;
        FTransport.SetReceiving(info.Connection, !paused);
    }
}

// Marks pair running totals of bytes and pixels. With marks (100, 5000), (250, 9000) and (400,
// 12000), 400 bytes taken and 100 still waiting, 300 are applied; the last mark passed gives 9000,
// so 3000 pixels remain. A stretch between two marks counts as unapplied until its end is reached.
int64_t TShareProtocol::UnappliedPixels(int member) const {
    if (member <= 0 || member >= SlotCount) return 0;
    const TSocketInfo& info = FMembers[member];
    // Everything taken but what still waits has been applied; the marks
    // tell the pixels up to there.
    const int64_t applied = info.TakenBytes - info.Received.Remaining() - info.Unapplied;
    int64_t appliedPixels = 0;
    for (const auto& [bytes, pixels] : info.TakenMarks) {
        if (bytes > applied) break;
        appliedPixels = pixels;
    }
    return std::max<int64_t>(0, info.TakenPixels - appliedPixels);
}

void TShareProtocol::SendMemberList() {
    uint8_t payload[MembersSize] = {};
    for (int i = 0; i < SlotCount; ++i) {
        const TSocketInfo& info = FMembers[i];
        // A guest that has not been admitted is nobody's business yet.
        if (!info.InUse || (FIsHost && !info.Admitted)) continue;
        // The position in the payload is the slot number: slot 2 starts at byte 64. Empty or
        // skipped slots therefore stay as zeros instead of being closed up.
        uint8_t* entry = payload + i * 32;
        putField(entry, FieldSize, CutText(info.UserName, FieldSize));
        putField(entry + FieldSize, FieldSize, CutText(info.Address, FieldSize));
    }
    Queue(MsgMembers, TargetAll, payload, MembersSize);
}

void TShareProtocol::SendChat(const std::string& text) {
    std::string cut = CutText(text, MaxChatBytes);
    Queue(MsgChat, TargetAll, cut.data(), static_cast<int32_t>(cut.size()));
}

std::string TShareProtocol::TakeChat(int slot) {
    if (slot < 0 || slot >= SlotCount) return {};
    std::string text;
    // The swap empties the slot's text, so the same chat is not handed out twice.
    text.swap(FMembers[slot].ChatText);
    return text;
}

bool TShareProtocol::IsMember(int slot) const {
    return slot >= 0 && slot < SlotCount && FMembers[slot].InUse;
}

std::string TShareProtocol::UserName(int slot) const {
    return slot >= 0 && slot < SlotCount ? FMembers[slot].UserName : std::string();
}

std::string TShareProtocol::Address(int slot) const {
    return slot >= 0 && slot < SlotCount ? FMembers[slot].Address : std::string();
}

bool TShareProtocol::HasLoggedIn(int slot) const {
    return IsMember(slot) && FMembers[slot].LoggedIn;
}

// Ask before AdmitMember or RefuseMember, as both wipe the received password. False while the
// guest has not logged in.
bool TShareProtocol::PasswordMatches(int slot) const {
    return HasLoggedIn(slot) && sameSecret(FMembers[slot].Password, FPassword);
}

// From here on isHeld is false for the slot, so messages to it go through the shared queue, and
// AnnounceHistory and StreamHistory do nothing for it.
void TShareProtocol::AdmitMember(int slot, bool fromNow) {
    if (!FIsHost || slot <= 0 || !IsMember(slot)) return;
    TSocketInfo& info = FMembers[slot];
    info.Admitted = true;
    // A newcomer starts with its whole burst.
    info.ByteAllowance = static_cast<double>(FByteBurst);
    info.PixelAllowance = static_cast<double>(FPixelBurst);
    info.AllowanceTime = info.HeldCheckTime = FClock.Now();
    // Records are relayed whole, in consecutive messages queued at once, so
    // this position never lies inside a record.
    if (fromNow) info.SendPos = FSendQueue.WritePos();
    wipe(info.Password);
}

void TShareProtocol::AnnounceHistory(int slot, int32_t size) {
    if (!isHeld(slot)) return;
    uint8_t payload[HistoryAnnouncementSize];
    writeInt32(payload, HistoryFormat);
    writeInt32(payload + 4, std::max(0, size));
    appendMessage(FMembers[slot].Direct, MsgCatchUp, FMyId, slot, payload, sizeof payload);
}

// The reader is kept and called later, so whatever it refers to must stay valid until the history
// is sent or the connection is reset.
void TShareProtocol::StreamHistory(int slot, int64_t size, THistoryReader reader) {
    if (!isHeld(slot) || size <= 0 || !reader) return;
    TSocketInfo& info = FMembers[slot];
    info.HistoryReader = std::move(reader);
    info.HistorySize = size;
    info.HistorySent = 0;
}

void TShareProtocol::QueueHistory(int slot, const uint8_t* data, size_t size) {
    if (!isHeld(slot) || data == nullptr || size == 0) return;
    // The reader owns this copy through the shared pointer, so the caller's buffer may go as soon
    // as the call returns.
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    StreamHistory(
        slot, static_cast<int64_t>(size),
        [copy](int64_t offset, uint8_t* dest, int32_t count) -> int32_t {
            // A range past the end yields nothing rather than a shorter piece: of 10 bytes, offset
            // 8 with count 4 returns 0.
            if (offset < 0 || count < 0 || offset + count > static_cast<int64_t>(copy->size()))
                return 0;
            std::memcpy(dest, copy->data() + offset, static_cast<size_t>(count));
            return count;
        });
}

int32_t TShareProtocol::TakeHistory(uint8_t* dest, int32_t count) {
    const int32_t taken = std::min(count, FHistory.Remaining());
    if (taken <= 0 || dest == nullptr) return 0;
    FHistory.ReadBytes(dest, taken);
    if (FHistory.Remaining() == 0) FHistory.Clear();
    return taken;
}

bool TShareProtocol::TakeStreamNotice(TStreamNotice& notice) {
    if (FNotices.empty()) return false;
    notice = std::move(FNotices.front());
    FNotices.pop_front();
    return true;
}

// The slot stays in use and its connection is not closed here, and messages already in its Direct
// queue are kept.
void TShareProtocol::RefuseMember(int slot) {
    if (!FIsHost || slot <= 0 || !IsMember(slot) || FMembers[slot].Admitted) return;
    TSocketInfo& info = FMembers[slot];
    info.Refused = true;
    wipe(info.Password);
    // Nothing more from this connection counts.
    info.Unparsed.Clear();
}

void TShareProtocol::DropForLogLimit(int slot) {
    if (!FIsHost || slot <= 0 || !IsMember(slot)) return;
    dropMember(slot);
    // The flag goes on the newest departure only if it belongs to this slot, so another member's
    // departure is not marked.
    if (!FDepartures.empty() && FDepartures.back().Slot == slot) FDepartures.back().LogFull = true;
}

void TShareProtocol::ReportJoinDone() {
    if (FJoinsToReport > 0) --FJoinsToReport;
}

void TShareProtocol::ReportLeaveDone() {
    if (!FDepartures.empty()) FDepartures.pop_front();
    // Recounted from the queue rather than decremented, so that the count and the waiting
    // departures agree.
    FLeavesToReport = static_cast<int32_t>(FDepartures.size());
}

int TShareProtocol::slotOfConnection(TConnectionId id) const {
    // After CloseSocket, slots still in use hold NoConnection themselves, and without this test
    // the first of them would match.
    if (id == NoConnection) return -1;
    for (int i = 1; i < SlotCount; ++i)
        if (FMembers[i].InUse && FMembers[i].Connection == id) return i;
    return -1;
}
