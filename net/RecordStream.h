#pragma once
// One member's data stream read record by record. Network messages cut a
// member's event log bytes wherever the payload limit falls, so a record may
// span messages; this reassembles them and hands on only whole records that
// a shared picture may take from that member:
// - a byte sequence that is no record (an unassigned kind, an end mark in
//   the middle of a stream) breaks the stream: nothing of it or after it is
//   taken, since where the next record would begin is unknown;
// - records a shared picture reads past (layer structure, whole picture)
//   are left out, so no member's history holds records that an offline
//   replay would apply differently;
// - records that change a layer outside the member's own block, its pixels
//   or its settings (visibility, opacity, mode), are left out, and so is
//   solo, which sets every layer's visibility: every member changes only its
//   own layers, so records of different members touch different layers and
//   every copy ends up alike whatever order it applies the members in. The
//   layers of an empty place are nobody's. One exception: a newcomer takes
//   the settings of every layer the host sends it right after its answer.
#include <cstddef>
#include <cstdint>
#include <vector>

class TRecordStream {
public:
    // What the stream made of a record.
    enum class TVerdict { Taken, NotShared, ForeignLayer };

    // The member whose stream this is and the size of each member's block
    // of layers; 0 layers: no block check.
    void SetOwner(int member, int layersPerMember);
    // Reads more of the stream. Whole records that may be taken are appended
    // to `taken`. False once the stream is broken (then and ever after,
    // until Reset, nothing more is taken).
    bool Feed(const uint8_t* data, size_t size, std::vector<uint8_t>& taken);
    // A new stream (a new member in the slot): nothing pending, not broken.
    void Reset();
    // A newcomer's view of the host's stream from the handshake answer to
    // the first member list: the host's settings (visibility, opacity, mode)
    // of the other members' layers are taken. The history a host of this
    // build sends ends in the same settings; an older newcomer, and every
    // newcomer of an older host, has only these.
    void SetHostSettings(bool expected) { FHostSettings = expected; }

    bool Broken() const { return FBroken; }
    // Part of a record has arrived, the rest not yet.
    bool HasPartialRecord() const { return !FPartial.empty(); }
    int64_t RecordsTaken() const { return FTaken; }
    int64_t RecordsNotShared() const { return FNotShared; }
    int64_t RecordsOnForeignLayers() const { return FForeign; }

    // The verdict on one whole record of this stream's member.
    TVerdict Judge(const uint8_t* record, size_t length) const;

private:
    // Walks whole records at data; returns the bytes consumed (a partial
    // record at the end is not consumed), or sets FBroken.
    size_t walk(const uint8_t* data, size_t size, std::vector<uint8_t>& taken);

    int FMember = 0;
    int FLayersPerMember = 0;
    bool FBroken = false;
    bool FHostSettings = false;
    std::vector<uint8_t> FPartial;
    int64_t FTaken = 0;
    int64_t FNotShared = 0;
    int64_t FForeign = 0;
};
