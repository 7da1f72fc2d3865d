#pragma once
// A polygon record of a shared picture applied in steps: its coverage
// rasterised, and its fill worked out, a slice at a time, before the
// interpreter applies the record with that work lent to it.
#include <cstdint>
#include <memory>

class TClock;
class TDocument;
class TEventLog;

class TSteppedPolygon {
    struct TPending;

public:
    TSteppedPolygon();
    ~TSteppedPolygon();
    TSteppedPolygon(const TSteppedPolygon&) = delete;
    TSteppedPolygon& operator=(const TSteppedPolygon&) = delete;

    // For the polygon record at the log's read cursor, the work so far kept
    // here: its coverage is rasterised first, and its fill worked out, for as
    // long as budgetMs since `start` allow. True while the record must wait:
    // until both are complete (and time is left to apply it). Without a clock
    // the coverage is finished at once and false returned. Any other record
    // drops the work and does not wait; so does a failure for want of memory
    // (the record is then applied at once).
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

private:
    bool waits(TDocument& document, TEventLog& log, TClock* clock, uint32_t start,
               uint32_t budgetMs);
    // The part of waits once the coverage is complete: the fill worked out
    // ahead, a band at a time. True while it is not ready.
    bool fillWaits(TDocument& document, TClock& clock, uint32_t start, uint32_t budgetMs);

    std::unique_ptr<TPending> FPending;
};
