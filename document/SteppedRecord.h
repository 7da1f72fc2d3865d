#pragma once
// A record of a shared picture that costs more than an update cycle may
// spend, applied in steps: a polygon's coverage rasterised and its fill
// worked out, or a whole-layer edit (an inversion, a flip, the half turn, an
// offset, a fill of the layer or of a large rectangle) worked out into a
// private copy of the layer, a slice at a time, before the interpreter
// applies the record with that work lent to it. The record then changes the
// layer in one piece, with its one undo step and its checkpoint, exactly as
// applied at once.
#include <cstdint>
#include <memory>

class TClock;
class TDocument;
class TEventLog;

class TSteppedRecord {
    struct TPending;

public:
    TSteppedRecord();
    ~TSteppedRecord();
    TSteppedRecord(const TSteppedRecord&) = delete;
    TSteppedRecord& operator=(const TSteppedRecord&) = delete;

    // For the record at the log's read cursor, the work so far kept here: a
    // polygon's coverage is rasterised first and its fill worked out, a
    // whole-layer edit worked out band by band, for as long as budgetMs
    // since `start` allow. True while the record must wait: until the work
    // is complete (and time is left to apply it). Without a clock a
    // polygon's coverage is finished at once, a whole-layer edit is left to
    // the interpreter, and false returned. Any other record drops the work
    // and does not wait; so does a failure for want of memory (the record is
    // then applied at once).
    bool Waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
               uint32_t budgetMs);

    // The work lent to the interpreter for as long as it lives, around the
    // apply of the record at the cursor; the work is done with then.
    class TLoan {
    public:
        TLoan(TDocument& document, std::unique_ptr<TPending> pending);
        ~TLoan();
        TLoan(const TLoan&) = delete;
        TLoan& operator=(const TLoan&) = delete;

    private:
        TDocument& FDocument;
        std::unique_ptr<TPending> FPending;
    };
    [[nodiscard]] TLoan Lend(TDocument& document);

    // The work is not applied any more.
    void Drop();
    // Work is kept for a record (the record at the cursor waits for it).
    bool Pending() const { return FPending != nullptr; }

private:
    bool waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
               uint32_t budgetMs);
    // The record at the cursor as a piece of work, or none when it is not
    // worth the steps.
    std::unique_ptr<TPending> newPending(TDocument& document, TEventLog& log, uint16_t kind,
                                         const uint8_t* record, size_t length);
    // The part of waits once a polygon's coverage is complete, and the whole
    // of it for a whole-layer edit: the new layer worked out ahead, a band
    // at a time. True while it is not ready.
    bool fillWaits(TDocument& document, TClock& clock, uint32_t start, uint32_t budgetMs);

    std::unique_ptr<TPending> FPending;
};
