#include "net/ShareProtocol.h"

#include <algorithm>
#include <cstring>

#include "document/EventLog.h"
#include "document/RecordCost.h"

namespace {

int32_t readInt32(const uint8_t* bytes) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

void writeInt32(uint8_t* bytes, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    bytes[0] = static_cast<uint8_t>(v);
    bytes[1] = static_cast<uint8_t>(v >> 8);
    bytes[2] = static_cast<uint8_t>(v >> 16);
    bytes[3] = static_cast<uint8_t>(v >> 24);
}

// A fixed text field: the bytes up to the first zero, never past the field.
std::string fieldText(const uint8_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Writes a text into a fixed field, cut to the field, zero-padded.
void putField(uint8_t* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// Overwrites a secret before the string lets go of its memory.
void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Constant-time comparison, so the time of an answer says nothing about
// how much of a guessed password was right.
bool sameSecret(const std::string& a, const std::string& b) {
    size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

// The payload length a message type must have; -1 for the counted types.
int32_t fixedLength(int32_t type) {
    switch (type) {
        case TShareProtocol::MsgWelcome:
        case TShareProtocol::MsgKeepAlive:
            return 4;
        case TShareProtocol::MsgLogin:
            return TShareProtocol::LoginSize;
        case TShareProtocol::MsgMembers:
            return TShareProtocol::MembersSize;
        default:
            return -1;
    }
}

// Moves the unread bytes of a buffer to its start.
void compactRead(TByteBuffer& buffer) {
    int32_t remaining = buffer.Remaining();
    if (remaining <= 0) {
        buffer.Clear();
        return;
    }
    if (buffer.ReadPos() == 0) return;
    std::memmove(buffer.Memory(), buffer.ReadPointer(), static_cast<size_t>(remaining));
    buffer.SetWritePos(remaining);
    buffer.RewindRead();
}

// Appends to a buffer that grows by doubling: a queue that is fed one
// message at a time must not copy everything it holds for each step.
bool appendGrowing(TByteBuffer& buffer, const void* data, int32_t count) {
    if (count <= 0) return true;
    if (static_cast<int64_t>(buffer.WritePos()) + count > buffer.Capacity())
        buffer.EnsureRoom(std::max(count, buffer.Capacity()));
    return buffer.WriteBytes(data, count);
}

// Host: records whose pixels, together with those of the records before
// them since the last mark, stay below this share one mark of what a
// member has sent and not applied.
constexpr int64_t smallPixelMark = 1000 * 1000;

// Length of the framed message that starts at offset `at` of a queue.
int32_t messageSize(const TByteBuffer& queue, int32_t at) {
    return TShareProtocol::HeaderSize + readInt32(queue.Memory() + at + 12);
}

// In the member list an empty name marks a free slot, and the members skip
// the data of a free slot, so a member never goes without a name there.
std::string listedName(const std::string& name, const char* standIn) {
    return name.empty() ? std::string(standIn) : name;
}

// What a header says, and whether it may be parsed past at all.
struct THeader {
    int32_t type = 0;
    int32_t sender = 0;
    int32_t target = 0;
    int32_t length = 0;
};

bool readHeader(const uint8_t* bytes, THeader& header) {
    header.type = readInt32(bytes);
    header.sender = readInt32(bytes + 4);
    header.target = readInt32(bytes + 8);
    header.length = readInt32(bytes + 12);
    if (header.length < 0 || header.length > TShareProtocol::MaxPayload) return false;
    if (header.sender < 0 || header.sender >= TShareProtocol::SlotCount) return false;
    int32_t fixed = fixedLength(header.type);
    if (fixed >= 0 && header.length != fixed) return false;
    return true;
}

}  // namespace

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
    if (FTransport.Events() == this) FTransport.SetEvents(nullptr);
}

void TShareProtocol::resetSlot(TSocketInfo& info, bool keepReceived) {
    info.SendPos = 0;
    if (!keepReceived) info.Received.Clear();
    info.InUse = false;
    info.Connection = NoConnection;
    info.Address.clear();
    info.UserName.clear();
    wipe(info.Password);
    info.ChatText.clear();
    info.LoggedIn = false;
    info.Admitted = false;
    info.Refused = false;
    info.Direct.Clear();
    info.Unparsed.Clear();
    info.Unapplied = 0;
    info.ReadingPaused = false;
    info.Records.Reset();
    info.ForeignNoticed = false;
    info.HistoryReader = nullptr;
    info.HistorySize = info.HistorySent = 0;
    info.Held.clear();
    info.HeldRelay = info.Holding = info.OverAllowance = info.BacklogPaused = false;
    info.HeldMs = 0;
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
    FState = StateConnecting;
    FClient = FTransport.Connect(address, port);
    if (FClient == NoConnection) FState = StateFailed;
}

void TShareProtocol::CloseSocket() {
    if (FListening || FClient != NoConnection) FTransport.CloseAll();
    FListening = false;
    FClient = NoConnection;
    for (TSocketInfo& info : FMembers) info.Connection = NoConnection;
    FPending.clear();
}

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

int32_t TShareProtocol::Queue(int32_t type, int32_t target, const void* data, int32_t length) {
    length = std::clamp(length, 0, MaxPayload);
    if (!data) length = 0;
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

bool TShareProtocol::TakeBytes(int member, void* buffer, int32_t length) {
    if (member < 0 || member >= SlotCount || length < 0) return false;
    TByteBuffer& received = FMembers[member].Received;
    if (received.Remaining() < length) return false;
    received.ReadBytes(buffer, length);
    if (received.Remaining() == 0 || received.ReadPos() >= BufferSize) compactRead(received);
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

// ---------------------------------------------------------------- allowance

void TShareProtocol::refillAllowance(TSocketInfo& info, uint32_t now) {
    const double seconds = static_cast<double>(now - info.AllowanceTime) / 1000.0;
    info.AllowanceTime = now;
    info.ByteAllowance = std::min(static_cast<double>(FByteBurst),
                                  info.ByteAllowance + seconds * static_cast<double>(FByteRate));
    info.PixelAllowance = std::min(static_cast<double>(FPixelBurst),
                                   info.PixelAllowance + seconds * static_cast<double>(FPixelRate));
}

bool TShareProtocol::holdsBack(int slot, int32_t type) {
    TSocketInfo& info = FMembers[slot];
    if (!FIsHost || !info.Admitted || (type != MsgData && type != MsgChat)) return false;
    refillAllowance(info, FClock.Now());
    if (info.Held.empty() && mayTake(slot)) return false;
    info.OverAllowance = !withinAllowance(info);
    if (!info.Holding) {
        info.Holding = true;
        updateReading(slot);
    }
    return true;
}

bool TShareProtocol::withinAllowance(const TSocketInfo& info) const {
    // A record is taken while anything is left of both allowances, so one
    // record larger than a burst still goes (the allowance then owes it).
    return info.ByteAllowance > 0 && info.PixelAllowance > 0;
}

bool TShareProtocol::mayTake(int slot) const {
    // And while what it sent before is applied closely enough: records of
    // few bytes that cost much wait here, not in the logs.
    return withinAllowance(FMembers[slot]) && UnappliedPixels(slot) <= FUnappliedPixelLimit;
}

void TShareProtocol::admitRecords(int slot, const uint8_t* data, size_t size, bool relay) {
    TSocketInfo& info = FMembers[slot];
    refillAllowance(info, FClock.Now());
    size_t position = 0;
    while (position < size && mayTake(slot)) {
        size_t length = 0;
        // The stream hands on whole records only.
        if (TEventLog::CheckRecord(data + position, size - position, length) !=
                TRecordCheck::Complete ||
            length == 0)
            length = size - position;
        const int64_t pixels =
            RecordPixelCost(data + position, length, FPictureInfo[0], FPictureInfo[1]);
        info.ByteAllowance -= static_cast<double>(length);
        info.PixelAllowance -= static_cast<double>(pixels);
        info.TakenBytes += static_cast<int64_t>(length);
        info.TakenPixels += pixels;
        // Records of few pixels share the newest mark, so the marks stay
        // few however many small records wait.
        // (The oldest mark may already be passed: it is never moved.)
        const size_t marks = info.TakenMarks.size();
        if (marks > 1 &&
            info.TakenMarks[marks - 1].second - info.TakenMarks[marks - 2].second < smallPixelMark)
            info.TakenMarks.back() = {info.TakenBytes, info.TakenPixels};
        else
            info.TakenMarks.emplace_back(info.TakenBytes, info.TakenPixels);
        position += length;
    }
    if (position > 0) {
        if (relay) relayRecords(slot, data, position);
        appendGrowing(info.Received, data, static_cast<int32_t>(position));
    }
    if (position < size) {
        info.Held.insert(info.Held.end(), data + position, data + size);
        info.HeldRelay = relay;
        info.Holding = true;
        info.OverAllowance = !withinAllowance(info);
    }
    updateReading(slot);
}

bool TShareProtocol::serveAllowance(int slot, uint32_t now) {
    TSocketInfo& info = FMembers[slot];
    if (!info.InUse || !info.Admitted) {
        info.HeldCheckTime = now;
        return true;
    }
    const uint32_t elapsed = now - info.HeldCheckTime;
    info.HeldCheckTime = now;
    // Whether it still owes its allowance, or waits only for the picture.
    refillAllowance(info, now);
    if (info.Holding) info.OverAllowance = !withinAllowance(info);
    // Only holding for its own allowance counts: waiting for the picture
    // to apply what it sent is no fault of the member.
    if (info.Holding && info.OverAllowance)
        info.HeldMs += elapsed;
    else
        info.HeldMs -= std::min(info.HeldMs, elapsed);
    if (info.HeldMs > FHeldLimitMs || info.Unparsed.Remaining() > FUnparsedLimit) {
        dropMember(slot, false, false, true);
        return false;
    }
    if (!info.Holding) return true;
    if (!info.Held.empty()) {
        refillAllowance(info, now);
        if (!mayTake(slot)) return true;
        std::vector<uint8_t> held;
        held.swap(info.Held);
        admitRecords(slot, held.data(), held.size(), info.HeldRelay);
        if (!info.Held.empty()) return true;
    }
    // Nothing of it waits any more: what it sent after those records is
    // read now, as far as the allowance goes.
    info.Holding = false;
    parseHost(slot);
    if (!IsMember(slot)) return false;
    updateReading(slot);
    return true;
}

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

bool TShareProtocol::PasswordMatches(int slot) const {
    return HasLoggedIn(slot) && sameSecret(FMembers[slot].Password, FPassword);
}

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

void TShareProtocol::StreamHistory(int slot, int64_t size, THistoryReader reader) {
    if (!isHeld(slot) || size <= 0 || !reader) return;
    TSocketInfo& info = FMembers[slot];
    info.HistoryReader = std::move(reader);
    info.HistorySize = size;
    info.HistorySent = 0;
}

void TShareProtocol::QueueHistory(int slot, const uint8_t* data, size_t size) {
    if (!isHeld(slot) || data == nullptr || size == 0) return;
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    StreamHistory(
        slot, static_cast<int64_t>(size),
        [copy](int64_t offset, uint8_t* dest, int32_t count) -> int32_t {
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
    if (!FDepartures.empty() && FDepartures.back().Slot == slot) FDepartures.back().LogFull = true;
}

void TShareProtocol::ReportJoinDone() {
    if (FJoinsToReport > 0) --FJoinsToReport;
}

void TShareProtocol::ReportLeaveDone() {
    if (!FDepartures.empty()) FDepartures.pop_front();
    FLeavesToReport = static_cast<int32_t>(FDepartures.size());
}

int TShareProtocol::slotOfConnection(TConnectionId id) const {
    if (id == NoConnection) return -1;
    for (int i = 1; i < SlotCount; ++i)
        if (FMembers[i].InUse && FMembers[i].Connection == id) return i;
    return -1;
}

// ---------------------------------------------------------------- sending

void TShareProtocol::Pump() {
    if (FIsHost && FLoggedIn && FClock.Now() - FLastKeepAlive > KeepAliveInterval) {
        uint8_t zero[4] = {};
        Queue(MsgKeepAlive, TargetAll, zero, 4);
        FLastKeepAlive = FClock.Now();
    }
    if (FIsHost && FAdmitting && FClock.Now() - FAdmitTime > AdmissionTimeout &&
        IsMember(FLastJoined) && !FMembers[FLastJoined].LoggedIn &&
        !FMembers[FLastJoined].Admitted) {
        // A guest that has not logged in after this long never will. It
        // gives its place up here too, not only when the next guest
        // connects: the run waits for every admission to end, and until
        // then the host's own drawing is not sent.
        dropStaleAdmission();
    }
    if (!FIsHost) {
        // Everything the connection takes goes now, one whole message after
        // the other, so our own drawing is never held back by the loop's pace.
        while (FClient != NoConnection && FSendQueue.Remaining() >= HeaderSize) {
            int32_t size = messageSize(FSendQueue, FSendQueue.ReadPos());
            if (!FTransport.Send(FClient, FSendQueue.ReadPointer(), static_cast<size_t>(size)))
                break;
            FSendQueue.SkipRead(size);
            FBytesSent += size;
        }
        // What has gone out is dropped now and then, so a queue that never
        // runs empty does not keep every message it ever sent.
        if (FSendQueue.Remaining() == 0 || FSendQueue.ReadPos() >= 4 * BufferSize)
            compactRead(FSendQueue);
        return;
    }
    pumpPending();
    promoteVerified();
    const uint32_t now = FClock.Now();
    for (int slot = 1; slot < SlotCount; ++slot)
        if (FMembers[slot].InUse) serveAllowance(slot, now);
    dropStalledMembers();
    for (int slot = 1; slot < SlotCount; ++slot)
        if (FMembers[slot].InUse) pumpHostSlot(slot);
    compactSendQueue();
}

void TShareProtocol::dropStalledMembers() {
    for (int slot = 1; slot < SlotCount; ++slot) {
        const TSocketInfo& info = FMembers[slot];
        if (!info.InUse || !info.Admitted) continue;
        const int64_t backlog =
            static_cast<int64_t>(FSendQueue.WritePos()) - info.SendPos + info.Direct.Remaining();
        // Everything it has not taken stays in the queue for it alone; the
        // others are served from their own positions and never wait for it.
        if (backlog > FBacklogLimit) dropMember(slot, true);
    }
}

void TShareProtocol::Flush() {
    for (int idle = 0, round = 0; idle < 2 && round < 1 << 20; ++round) {
        int64_t before = FBytesSent;
        Pump();
        idle = FBytesSent == before ? idle + 1 : 0;
    }
}

void TShareProtocol::pumpHostSlot(int slot) {
    TSocketInfo& info = FMembers[slot];
    if (info.Connection == NoConnection) return;
    // Everything the connection takes goes in this one pass, whole messages
    // one after the other: the welcome and answer first, then the history,
    // then the shared queue. A reader as fast as its connection never falls
    // behind the loop's pace.
    while (info.Direct.Remaining() >= HeaderSize) {
        int32_t size = messageSize(info.Direct, info.Direct.ReadPos());
        if (!FTransport.Send(info.Connection, info.Direct.ReadPointer(), static_cast<size_t>(size)))
            return;
        info.Direct.SkipRead(size);
        FBytesSent += size;
    }
    info.Direct.Clear();
    if (info.Refused) {
        dropMember(slot);
        return;
    }
    if (!info.Admitted) return;  // held back until its answer is queued
    if (!pumpHistory(slot)) return;

    const int32_t end = FSendQueue.WritePos();
    while (info.SendPos + HeaderSize <= end) {
        const uint8_t* message = FSendQueue.Memory() + info.SendPos;
        int32_t sender = readInt32(message + 4);
        int32_t target = readInt32(message + 8);
        int32_t size = HeaderSize + readInt32(message + 12);
        if ((target != TargetAll && target != slot) || sender == slot) {
            info.SendPos += size;  // not for this member
            continue;
        }
        if (!FTransport.Send(info.Connection, message, static_cast<size_t>(size))) return;
        info.SendPos += size;
        FBytesSent += size;
    }
}

bool TShareProtocol::pumpHistory(int slot) {
    TSocketInfo& info = FMembers[slot];
    // Framed piece by piece as the connection takes it, straight from where
    // the history is kept: nothing of it is copied into a queue, and it does
    // not count against the backlog limit.
    uint8_t message[HeaderSize + MaxPayload];
    while (info.HistorySent < info.HistorySize) {
        const int32_t piece = static_cast<int32_t>(
            std::min<int64_t>(info.HistorySize - info.HistorySent, MaxPayload));
        const int32_t read = info.HistoryReader
                                 ? info.HistoryReader(info.HistorySent, message + HeaderSize, piece)
                                 : 0;
        if (read != piece) {
            // The history can no longer be read (the picture went away): the
            // guest is told no more of it; what it has is what it applies.
            info.HistorySent = info.HistorySize;
            break;
        }
        writeInt32(message, MsgCatchUp);
        writeInt32(message + 4, FMyId);
        writeInt32(message + 8, slot);
        writeInt32(message + 12, piece);
        if (!FTransport.Send(info.Connection, message, static_cast<size_t>(HeaderSize + piece)))
            return false;
        info.HistorySent += piece;
        FBytesSent += HeaderSize + piece;
    }
    info.HistoryReader = nullptr;
    return true;
}

void TShareProtocol::compactSendQueue() {
    int32_t lowest = FSendQueue.WritePos();
    for (int slot = 1; slot < SlotCount; ++slot)
        if (FMembers[slot].InUse) lowest = std::min(lowest, FMembers[slot].SendPos);
    if (lowest <= 0) return;
    // Drop what every member has passed: all of it when everyone is
    // through, otherwise once a good part of the buffer can go.
    if (lowest < FSendQueue.WritePos() && lowest < 4 * BufferSize) return;
    int32_t keep = FSendQueue.WritePos() - lowest;
    if (keep > 0) std::memmove(FSendQueue.Memory(), FSendQueue.Memory() + lowest, keep);
    FSendQueue.SetWritePos(keep);
    FSendQueue.RewindRead();
    for (int slot = 1; slot < SlotCount; ++slot)
        FMembers[slot].SendPos = std::max(0, FMembers[slot].SendPos - lowest);
}

// ---------------------------------------------------------------- members

void TShareProtocol::freeSlot(int slot, bool stalled, bool broken, bool flooding) {
    TSocketInfo& info = FMembers[slot];
    TDeparture departure;
    departure.Slot = slot;
    departure.Stalled = stalled;
    departure.Broken = broken;
    departure.Flooding = flooding;
    departure.UserName = info.UserName;
    departure.Address = info.Address;
    bool wasAdmitting = FAdmitting && slot == FLastJoined && !info.Admitted;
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
    info.HistoryReader = nullptr;
    info.HistorySize = info.HistorySent = 0;
    info.Held.clear();
    info.HeldRelay = info.Holding = info.OverAllowance = info.BacklogPaused = false;
    info.HeldMs = 0;
    // Received stays: what arrived before the member left is still applied.
    --FMemberCount;
    departure.MemberCount = FMemberCount;
    FDepartures.push_back(std::move(departure));
    FLeavesToReport = static_cast<int32_t>(FDepartures.size());
    FLastLeftAddress = info.Address;
    FLastLeft = slot;
    if (wasAdmitting) FAdmitting = false;
    SendMemberList();
    if (FOnMembers) FOnMembers();
}

void TShareProtocol::dropMember(int slot, bool stalled, bool broken, bool flooding) {
    if (!IsMember(slot) || slot == 0) return;
    TConnectionId connection = FMembers[slot].Connection;
    FMembers[slot].Connection = NoConnection;
    if (connection != NoConnection) FTransport.Close(connection);
    freeSlot(slot, stalled, broken, flooding);
}

void TShareProtocol::dropStaleAdmission() {
    int slot = FLastJoined;
    if (slot > 0 && IsMember(slot) && !FMembers[slot].Admitted) dropMember(slot);
}

void TShareProtocol::TransportConnected(TConnectionId id) {
    if (!FIsHost) {
        if (id == FClient) FState = StateConnecting;
        return;
    }
    if (!FListening) {
        FTransport.Close(id);
        return;
    }
    uint32_t now = FClock.Now();
    if (FAdmitting && now - FAdmitTime > AdmissionTimeout) {
        FAdmitting = false;
        // The guest that never finished its admission gives its place up.
        dropStaleAdmission();
    }
    bool slotFree = false;
    for (int i = 1; i < SlotCount; ++i) slotFree = slotFree || !FMembers[i].InUse;
    if (FMemberCount > SlotCount - 1 || !slotFree) {
        FTransport.Close(id);
        return;
    }
    welcomePending(id, now);
}

int TShareProtocol::tentativeId() const {
    // A place of the picture no other waiting connection was offered, where
    // there is one, so that guests logging in together mostly keep the id
    // they were told.
    const int places = FPictureInfo[2] > 1 ? std::min<int>(FPictureInfo[2], SlotCount) : SlotCount;
    int firstFree = -1;
    for (int i = 1; i < places; ++i) {
        if (FMembers[i].InUse) continue;
        if (firstFree < 0) firstFree = i;
        bool offered = false;
        for (const auto& pending : FPending) offered = offered || pending->TentativeId == i;
        if (!offered) return i;
    }
    for (int i = 1; i < SlotCount && firstFree < 0; ++i)
        if (!FMembers[i].InUse) firstFree = i;
    return firstFree;
}

void TShareProtocol::welcomePending(TConnectionId id, uint32_t now) {
    for (size_t i = 0; i < FPending.size();) {
        if (!FPending[i]->Verified && now - FPending[i]->Since > LoginTimeout)
            closePending(i);
        else
            ++i;
    }
    // Room is made among the idle connections only: a guest answers its
    // welcome at once, so one that has started its login (however slow its
    // network) keeps its place, and only connections that hold the door
    // without logging in lose theirs.
    const std::string address = FTransport.PeerAddress(id);
    size_t sameAddress = 0;
    for (const auto& waiting : FPending) sameAddress += waiting->Address == address ? 1 : 0;
    if (sameAddress >= MaxPendingPerAddress) {
        const size_t idle = idleToClose(&address);
        if (idle == FPending.size()) {
            FTransport.Close(id);
            return;
        }
        closePending(idle);
    }
    if (FPending.size() >= MaxPendingLogins) {
        while (!FPushedOut.empty() && now - FPushedOut.front().second > PushedOutMemory)
            FPushedOut.pop_front();
        bool pushedOutLately = false;
        for (const auto& [pushed, when] : FPushedOut) pushedOutLately |= pushed == address;
        const size_t idle = pushedOutLately ? FPending.size() : idleToClose(nullptr);
        if (idle == FPending.size()) {
            FTransport.Close(id);
            return;
        }
        if (FPushedOut.size() >= PushedOutRemembered) FPushedOut.pop_front();
        FPushedOut.emplace_back(FPending[idle]->Address, now);
        closePending(idle);
    }
    auto pending = std::make_unique<TPendingLogin>();
    pending->Connection = id;
    pending->Address = address;
    pending->Since = now;
    pending->TentativeId = tentativeId();
    uint8_t payload[4];
    writeInt32(payload, pending->TentativeId);
    appendMessage(pending->Direct, MsgWelcome, FMyId, pending->TentativeId, payload, 4);
    FPending.push_back(std::move(pending));
    pumpPending();
}

int TShareProtocol::pendingOf(TConnectionId id) const {
    for (size_t i = 0; i < FPending.size(); ++i)
        if (FPending[i]->Connection == id) return static_cast<int>(i);
    return -1;
}

size_t TShareProtocol::idleToClose(const std::string* address) const {
    size_t chosen = FPending.size();
    size_t chosenShare = 0;
    for (size_t i = 0; i < FPending.size(); ++i) {
        const TPendingLogin& waiting = *FPending[i];
        if (waiting.Started || (address && waiting.Address != *address)) continue;
        // An address that holds more places gives one up first: the guest
        // behind an address of its own then outlasts an attacker with
        // fewer addresses than places. Oldest first among equals.
        size_t share = 0;
        for (const auto& other : FPending) share += other->Address == waiting.Address ? 1 : 0;
        if (chosen == FPending.size() || share > chosenShare) {
            chosen = i;
            chosenShare = share;
        }
    }
    return chosen;
}

void TShareProtocol::closePending(size_t index) {
    if (index >= FPending.size()) return;
    TConnectionId connection = FPending[index]->Connection;
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(index));
    if (connection != NoConnection) FTransport.Close(connection);
}

void TShareProtocol::pumpPending() {
    const uint32_t now = FClock.Now();
    for (size_t i = 0; i < FPending.size();) {
        TPendingLogin& pending = *FPending[i];
        if (!pending.Verified && now - pending.Since > LoginTimeout) {
            closePending(i);
            continue;
        }
        if (pending.Direct.Remaining() >= HeaderSize) {
            int32_t size = messageSize(pending.Direct, pending.Direct.ReadPos());
            if (FTransport.Send(pending.Connection, pending.Direct.ReadPointer(),
                                static_cast<size_t>(size))) {
                pending.Direct.SkipRead(size);
                FBytesSent += size;
                if (pending.Direct.Remaining() == 0) pending.Direct.Clear();
            }
        }
        if (pending.Refused && pending.Direct.Remaining() == 0) {
            closePending(i);
            continue;
        }
        ++i;
    }
}

void TShareProtocol::parsePending(size_t index) {
    TPendingLogin& pending = *FPending[index];
    TByteBuffer& buffer = pending.Unparsed;
    while (buffer.Remaining() >= HeaderSize) {
        THeader header;
        if (!readHeader(buffer.ReadPointer(), header)) {
            ++FProtocolErrors;
            closePending(index);
            return;
        }
        int32_t size = HeaderSize + header.length;
        if (buffer.Remaining() < size) break;
        if (header.type == MsgLogin && !pending.Verified && !pending.Refused) {
            handleLogin(index, buffer.ReadPointer() + HeaderSize);
            // A verified login may have been given its place already.
            if (index >= FPending.size() || FPending[index].get() != &pending) return;
            if (pending.Refused) {
                buffer.Clear();
                return;
            }
        }
        // Anything else before the login counts for nothing.
        buffer.SkipRead(size);
    }
    compactRead(buffer);
}

void TShareProtocol::handleLogin(size_t index, const uint8_t* payload) {
    TPendingLogin& pending = *FPending[index];
    std::string password = fieldText(payload + FieldSize, FieldSize);
    const bool right = sameSecret(password, FPassword);
    wipe(password);
    if (!right) {
        // Refused without an admission: the answer goes out and the
        // connection closes, while other guests go on being admitted.
        pending.Refused = true;
        const int32_t answer[6] = {ProtocolVersion, -2,
                                   FPictureInfo[0], FPictureInfo[1],
                                   FPictureInfo[2], FPictureInfo[3]};
        for (int32_t value : answer) {
            uint8_t bytes[4];
            writeInt32(bytes, value);
            appendMessage(pending.Direct, MsgData, FMyId, pending.TentativeId, bytes, 4);
        }
        return;
    }
    pending.Verified = true;
    pending.UserName = listedName(fieldText(payload, FieldSize), "GUEST");
    FLoggedIn = true;
    FState = StateRunning;
    promoteVerified();
}

void TShareProtocol::promoteVerified() {
    if (!FIsHost || FAdmitting) return;
    size_t index = 0;
    while (index < FPending.size() && !FPending[index]->Verified) ++index;
    if (index == FPending.size()) return;
    TPendingLogin& pending = *FPending[index];
    // The lowest free place, whatever the welcome said: the picture has
    // layers for the first places only.
    int slot = -1;
    const int tentative = pending.TentativeId;
    for (int i = 1; i < SlotCount && slot < 0; ++i)
        if (!FMembers[i].InUse) slot = i;
    if (slot < 0 || FMemberCount > SlotCount - 1) {
        closePending(index);
        return;
    }
    FAdmitTime = FClock.Now();
    FState = StateConnecting;
    FAdmitting = true;

    TSocketInfo& info = FMembers[slot];
    // What the slot's former member sent and the update cycle has not taken
    // yet stays: it is still applied. The newcomer's own data can only
    // follow once it has been admitted, after those bytes.
    resetSlot(info, true);
    ++info.Generation;
    info.InUse = true;
    info.Address = pending.Address;
    info.Connection = pending.Connection;
    info.UserName = pending.UserName;
    info.Password = FPassword;  // found equal at its login
    info.LoggedIn = true;
    info.Records.SetOwner(slot, FPictureInfo[3]);
    // The new member receives nothing queued before it was given its place.
    info.SendPos = FSendQueue.WritePos();
    if (pending.Direct.Remaining() > 0)
        appendGrowing(info.Direct, pending.Direct.ReadPointer(), pending.Direct.Remaining());
    if (slot != tentative) {
        // Its welcome named a place another guest has taken since: the
        // final id goes ahead of the answer.
        uint8_t payload[4];
        writeInt32(payload, slot);
        appendMessage(info.Direct, MsgWelcome, FMyId, slot, payload, 4);
    }
    if (pending.Unparsed.Remaining() > 0)
        appendGrowing(info.Unparsed, pending.Unparsed.ReadPointer(), pending.Unparsed.Remaining());
    pending.Connection = NoConnection;  // the slot has it now
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(index));

    ++FMemberCount;
    ++FJoinsToReport;
    FLastJoined = slot;
    SendMemberList();
    if (FOnMembers) FOnMembers();
    // What followed the login is parsed now, not only when more bytes come:
    // where the stream happened to be split must not change what counts.
    parseHost(slot);
    pumpHostSlot(slot);
}

void TShareProtocol::TransportDisconnected(TConnectionId id) {
    if (!FIsHost) {
        if (id == FClient) {
            FClient = NoConnection;
            FState = StateClosed;
        }
        return;
    }
    // The slot of exactly this connection is freed; connections that never
    // got a slot (refused at once) have nothing to free.
    int slot = slotOfConnection(id);
    if (slot < 0) {
        int pending = pendingOf(id);
        if (pending >= 0) {
            FPending[static_cast<size_t>(pending)]->Connection = NoConnection;
            closePending(static_cast<size_t>(pending));
        }
        return;
    }
    FMembers[slot].Connection = NoConnection;
    freeSlot(slot);
}

void TShareProtocol::TransportError(TConnectionId id, TTransportError error) {
    if (!FIsHost && id == FClient && error == TTransportError::ConnectFailed) {
        CloseSocket();
        FState = StateFailed;
    }
    // A broken established connection is followed by its disconnect.
}

// ---------------------------------------------------------------- receiving

void TShareProtocol::TransportData(TConnectionId id, const uint8_t* data, size_t size) {
    // Taken in pieces no larger than a receive buffer, each parsed before
    // the next is appended, so a flood never makes a buffer grow past one
    // piece and a message.
    while (size > 0) {
        int32_t piece = static_cast<int32_t>(std::min<size_t>(size, BufferSize));
        if (FIsHost) {
            int slot = slotOfConnection(id);
            if (slot < 0) {
                int pending = pendingOf(id);
                if (pending < 0) return;
                FBytesReceived += piece;
                TPendingLogin& waiting = *FPending[static_cast<size_t>(pending)];
                if (waiting.Refused) return;
                waiting.Started = true;
                if (!waiting.Unparsed.WriteBytes(data, piece)) {
                    closePending(static_cast<size_t>(pending));
                    return;
                }
                parsePending(static_cast<size_t>(pending));
                data += piece;
                size -= static_cast<size_t>(piece);
                continue;
            }
            TSocketInfo& info = FMembers[slot];
            FBytesReceived += piece;
            FState = StateRunning;
            FMyId = 0;
            if (info.Refused) return;  // answered already; nothing it sends counts
            if (!info.Unparsed.WriteBytes(data, piece)) {
                dropMember(slot);
                return;
            }
            // A transport that cannot hold a sender back keeps delivering
            // while its messages wait for the allowance: not for ever.
            if (info.Unparsed.Remaining() > FUnparsedLimit) {
                dropMember(slot, false, false, true);
                return;
            }
            parseHost(slot);
        } else {
            if (id != FClient || FClient == NoConnection) return;
            FBytesReceived += piece;
            if (!FMembers[0].Unparsed.WriteBytes(data, piece)) {
                guestProtocolError();
                return;
            }
            parseGuest();
        }
        data += piece;
        size -= static_cast<size_t>(piece);
    }
}

void TShareProtocol::parseHost(int slot) {
    TByteBuffer& buffer = FMembers[slot].Unparsed;
    while (buffer.Remaining() >= HeaderSize) {
        THeader header;
        if (!readHeader(buffer.ReadPointer(), header)) {
            // Not parsed past: this connection goes, the session goes on.
            ++FProtocolErrors;
            dropMember(slot);
            return;
        }
        int32_t size = HeaderSize + header.length;
        if (buffer.Remaining() < size) break;
        // Beyond its allowance the member's messages wait where they are.
        if (holdsBack(slot, header.type)) break;
        // The sender is the member this connection belongs to, whatever the
        // header claims; a relayed copy says so too.
        writeInt32(buffer.ReadPointer() + 4, slot);
        handleHostMessage(slot, header.type, header.target, buffer.ReadPointer() + HeaderSize,
                          header.length, buffer.ReadPointer());
        if (!FMembers[slot].InUse || FMembers[slot].Refused) return;  // dropped meanwhile
        buffer.SkipRead(size);
    }
    compactRead(buffer);
}

void TShareProtocol::handleHostMessage(int slot, int32_t type, int32_t target,
                                       const uint8_t* payload, int32_t length,
                                       const uint8_t* whole) {
    TSocketInfo& info = FMembers[slot];
    if (type == MsgLogin) {
        if (info.LoggedIn) return;  // the first login stands
        info.UserName = listedName(fieldText(payload, FieldSize), "GUEST");
        info.Password = fieldText(payload + FieldSize, FieldSize);
        info.LoggedIn = true;
        FLoggedIn = true;
        FState = StateRunning;
        SendMemberList();
        if (FOnMembers) FOnMembers();
        return;
    }
    if (type != MsgData && type != MsgChat) return;  // keep-alive, or not a guest's to send
    // Nothing from a guest counts before it is admitted with the right password.
    if (!info.Admitted) return;
    if (type == MsgData && ChecksRecords()) {
        // The shared picture's data goes to everybody; data meant for one
        // other member alone is no part of it and is not passed on.
        if (target != TargetAll && target != 0) return;
        if (!takeRecords(slot, payload, length, target == TargetAll)) {
            // Nothing of the broken record, nor anything after it, reaches
            // anybody; the guest goes, the others draw on.
            ++FProtocolErrors;
            dropMember(slot, false, true);
        }
        return;
    }

    // Chat lines (and data before the picture is known) count against the
    // byte allowance as records do.
    info.ByteAllowance -= static_cast<double>(length);
    bool relayed = target == TargetAll ||
                   (target > 0 && target < SlotCount && target != slot && FMembers[target].InUse);
    if (relayed) appendGrowing(FSendQueue, whole, HeaderSize + length);
    if (target != TargetAll && target != 0) return;  // for somebody else only

    if (type == MsgData) {
        appendGrowing(info.Received, payload, length);
        updateReading(slot);
        return;
    }
    std::string text = fieldText(payload, static_cast<size_t>(length));
    info.ChatText = CutText(text, MaxChatBytes);
    if (FOnChat) FOnChat();
}

void TShareProtocol::guestProtocolError() {
    ++FProtocolErrors;
    if (FClient != NoConnection) FTransport.Close(FClient);
    FClient = NoConnection;
    FState = StateClosed;
    FMembers[0].Unparsed.Clear();
}

void TShareProtocol::parseGuest() {
    TByteBuffer& buffer = FMembers[0].Unparsed;
    while (buffer.Remaining() >= HeaderSize) {
        THeader header;
        if (!readHeader(buffer.ReadPointer(), header)) {
            guestProtocolError();
            return;
        }
        int32_t size = HeaderSize + header.length;
        if (buffer.Remaining() < size) break;
        handleGuestMessage(header.type, header.sender, header.target,
                           buffer.ReadPointer() + HeaderSize, header.length);
        if (FClient == NoConnection) return;  // dropped meanwhile
        buffer.SkipRead(size);
    }
    compactRead(buffer);
}

void TShareProtocol::handleGuestMessage(int32_t type, int32_t sender, int32_t target,
                                        const uint8_t* payload, int32_t length) {
    // Only what is meant for everybody or for us is taken.
    bool forUs =
        target == TargetAll || (FLoggedIn && target == FMyId) || (!FLoggedIn && type == MsgWelcome);
    switch (type) {
        case MsgData:
            if (forUs && length > 0) {
                if (sender == 0) FAnswerStarted = true;
                takeGuestData(sender, payload, length);
            }
            return;
        case MsgCatchUp:
            if (sender == 0 && FLoggedIn) handleGuestHistory(target, payload, length);
            return;
        case MsgWelcome: {
            if (sender != 0) return;
            int32_t id = readInt32(payload);
            if (FLoggedIn) {
                // The host gives the final id ahead of its answer when the
                // one first offered was taken meanwhile.
                if (!FAnswerStarted && id > 0 && id < SlotCount && target == id) FMyId = id;
                return;
            }
            if (id <= 0 || id >= SlotCount || target != id) {
                guestProtocolError();
                return;
            }
            FMyId = id;
            uint8_t login[LoginSize];
            putField(login, FieldSize, FUserName);
            putField(login + FieldSize, FieldSize, FPassword);
            Queue(MsgLogin, 0, login, LoginSize);
            std::memset(login, 0, sizeof login);
            FLoggedIn = true;
            FState = StateRunning;
            // At once, not at the next tick: the host closes connections
            // that wait long for their login while others keep arriving.
            Pump();
            return;
        }
        case MsgKeepAlive:
            return;
        case MsgMembers: {
            if (sender != 0) return;
            // Whatever the host sends from here on follows the rule.
            FMembers[0].Records.SetHostSettings(false);
            FMemberCount = 0;
            for (int i = 0; i < SlotCount; ++i) {
                const uint8_t* entry = payload + i * 32;
                TSocketInfo& info = FMembers[i];
                info.UserName = fieldText(entry, FieldSize);
                info.Address = fieldText(entry + FieldSize, FieldSize);
                bool wasInUse = info.InUse;
                info.InUse = !info.UserName.empty();
                if (info.InUse && !wasInUse) {
                    // Somebody new in the place: its stream starts afresh.
                    ++info.Generation;
                    info.Records.Reset();
                    info.ForeignNoticed = false;
                }
                if (info.InUse) ++FMemberCount;
            }
            if (FOnMembers) FOnMembers();
            return;
        }
        case MsgChat: {
            if (!forUs) return;
            std::string text = fieldText(payload, static_cast<size_t>(length));
            FMembers[sender].ChatText = CutText(text, MaxChatBytes);
            if (FOnChat) FOnChat();
            return;
        }
        default:
            return;  // a type this build does not know: consumed and ignored
    }
}

// ---------------------------------------------------------------- records

bool TShareProtocol::takeRecords(int slot, const uint8_t* payload, int32_t length, bool relay) {
    TSocketInfo& info = FMembers[slot];
    FTaken.clear();
    const int64_t foreignBefore = info.Records.RecordsOnForeignLayers();
    const bool sound = info.Records.Feed(payload, static_cast<size_t>(length), FTaken);
    noteForeign(slot, foreignBefore);
    // The whole records before a broken one are as good as any; they are
    // taken as far as the member's allowance goes, the rest is held.
    if (!FTaken.empty()) admitRecords(slot, FTaken.data(), FTaken.size(), relay);
    return sound;
}

void TShareProtocol::relayRecords(int slot, const uint8_t* records, size_t size) {
    // Framed anew, in messages of the largest payload queued one after the
    // other, so that a record longer than a message is never split by what
    // another member or the host queues meanwhile.
    for (size_t sent = 0; sent < size;) {
        const int32_t piece = static_cast<int32_t>(std::min<size_t>(size - sent, MaxPayload));
        appendMessage(FSendQueue, MsgData, slot, TargetAll, records + sent, piece);
        sent += static_cast<size_t>(piece);
    }
}

void TShareProtocol::noteForeign(int slot, int64_t foreignBefore) {
    TSocketInfo& info = FMembers[slot];
    if (info.ForeignNoticed || info.Records.RecordsOnForeignLayers() == foreignBefore) return;
    // Once per member: a build that does it does it again and again.
    info.ForeignNoticed = true;
    FNotices.push_back({TStreamNotice::TKind::ForeignLayer, slot, info.UserName});
}

void TShareProtocol::takeGuestData(int sender, const uint8_t* payload, int32_t length) {
    TSocketInfo& info = FMembers[sender];
    if (sender == 0 && FAnswerReceived < AnswerSize) {
        // The handshake answer is no record: it goes as it is.
        const int32_t part = std::min(length, AnswerSize - FAnswerReceived);
        std::memcpy(FAnswer + FAnswerReceived, payload, static_cast<size_t>(part));
        FAnswerReceived += part;
        appendGrowing(info.Received, payload, part);
        payload += part;
        length -= part;
        if (FAnswerReceived == AnswerSize) {
            const int32_t version = readInt32(FAnswer);
            const int32_t result = readInt32(FAnswer + 4);
            const int32_t layers = readInt32(FAnswer + 20);
            // From an admitting answer on, every member's data is read
            // record by record.
            if (version == ProtocolVersion && result == 0 && layers >= 1 && layers <= 4) {
                FCheckLayers = layers;
                // The host's settings of the other layers follow, up to
                // its first member list.
                info.Records.SetHostSettings(true);
            }
        }
        if (length <= 0) return;
    }
    if (FCheckLayers <= 0) {
        appendGrowing(info.Received, payload, length);
        return;
    }
    if (info.Records.Broken()) return;  // that member's log has stopped
    info.Records.SetOwner(sender, FCheckLayers);
    FTaken.clear();
    const int64_t foreignBefore = info.Records.RecordsOnForeignLayers();
    const bool sound = info.Records.Feed(payload, static_cast<size_t>(length), FTaken);
    noteForeign(sender, foreignBefore);
    if (!FTaken.empty())
        appendGrowing(info.Received, FTaken.data(), static_cast<int32_t>(FTaken.size()));
    if (!sound) {
        ++FProtocolErrors;
        FNotices.push_back({TStreamNotice::TKind::Broken, sender, info.UserName});
    }
}

void TShareProtocol::handleGuestHistory(int32_t target, const uint8_t* payload, int32_t length) {
    if (target != FMyId) return;
    if (!FHistoryAnnounced) {
        // Announced ahead of the answer, so that the picture, once set up,
        // knows to wait for it.
        if (FAnswerReceived > 0 || length != HistoryAnnouncementSize ||
            readInt32(payload) != HistoryFormat)
            return;
        FHistoryAnnounced = true;
        FHistorySize = std::max(0, readInt32(payload + 4));
        return;
    }
    const int32_t part = std::min(length, FHistorySize - FHistoryReceived);
    if (part <= 0) return;
    appendGrowing(FHistory, payload, part);
    FHistoryReceived += part;
}
