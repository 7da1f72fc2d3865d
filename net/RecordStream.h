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
// - records that change the pixels of a layer outside the member's own
//   block are left out, since every member paints only its own layers.
//   Layer attributes (visibility, opacity, mode) stay allowed everywhere:
//   the host writes them for the other members' layers at each admission.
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
    std::vector<uint8_t> FPartial;
    int64_t FTaken = 0;
    int64_t FNotShared = 0;
    int64_t FForeign = 0;
};
