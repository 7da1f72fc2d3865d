// The picture commands of quillora-cli: new, info, render, replay, history, verify.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/InputFile.h"
#include "cli/OutputFile.h"
#include "document/CanvasState.h"
#include "document/Document.h"
#include "document/DocumentFile.h"
#include "document/EventLog.h"
#include "document/RecordKinds.h"
#include "document/Texts.h"
#include "layers/LayerStack.h"
#include "pixels/ColourGrid.h"
#include "pixels/Surface.h"
#include "platform/MessageSink.h"
#include "platform/ReplacingFile.h"

namespace {

// RecordInfo yields null for a kind it does not know, and such a kind shows as "?", so callers can
// print the result without a check of their own. It also supplies the keys of the JSON record
// counts.
const char* kindName(uint16_t kind) {
    const TRecordInfo* info = RecordInfo(kind);
    return info != nullptr ? info->FName : "?";
}

// Names a layer's mode for both forms of info. Every number outside 0..2 ends in the default
// branch and gets the same text.
const char* modeName(int mode) {
    switch (mode) {
        case 0:
            return "multiply";
        case 1:
            return "add";
        case 2:
            return "subtract";
        default:
            return "unused(3)";
    }
}

// These words go into the printed report, the JSON "type" member and the message of
// refuseOtherKind, so a changed word changes what scripts see. refuseOtherKind also picks its
// article from the first letter.
const char* kindText(TFileKind kind) {
    switch (kind) {
        case TFileKind::Document:
            return "document";
        case TFileKind::Events:
            return "event file";
        case TFileKind::Bitmap:
            return "bmp";
        case TFileKind::Jpeg:
            return "jpeg";
        case TFileKind::Png:
            return "png";
        default:
            return "unknown";
    }
}

// The three kinds that loadComposite reads straight into a surface and that render may write. A
// kind added here also needs a branch in both of those places, since each treats the last image
// kind as PNG without a test.
bool isImage(TFileKind kind) {
    return kind == TFileKind::Bitmap || kind == TFileKind::Jpeg || kind == TFileKind::Png;
}

// Counts the complete records at the start of a byte stream by kind; stops
// at the first incomplete or unassigned record. Returns the bytes walked.
size_t countRecords(const uint8_t* data, size_t size, std::map<uint16_t, long>& counts,
                    long& total) {
    // The total is reset here, but counts is added to as it stands, so a caller passes an empty
    // map to get the counts of one stream.
    size_t pos = 0;
    total = 0;
    // At least two bytes must be left, because the kind is read from them.
    while (pos + 2 <= size) {
        size_t length = 0;
        // A length of zero would leave pos where it is and the loop would never end, so it stops
        // the walk like a bad record. A record with a field out of range stops it too, since
        // anything but Complete does.
        if (TEventLog::CheckRecord(data + pos, size - pos, length) != TRecordCheck::Complete ||
            length == 0)
            break;
        // The kind is stored low byte first: the bytes 05 01 make 0x0105, which is 261.
        const uint16_t kind = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        ++counts[kind];
        ++total;
        pos += length;
        // The end record has been counted by now and its length is part of pos; bytes behind it
        // are not walked.
        if (kind == KindValue(TEventKind::EndOfEvents)) break;
    }
    return pos;
}

void printRecordCounts(const std::map<uint16_t, long>& counts) {
    // The map is sorted by its key, so the lines come in ascending order of the kind number, not
    // by name or by count.
    for (const auto& [kind, count] : counts) {
        std::printf("  %-26s %ld\n", kindName(kind), count);
    }
}

// Where a record stream stops being one the replay takes.
struct TDataBreak {
    long FRecord = 0;    // numbered from 1
    size_t FOffset = 0;  // of the record's first byte
    std::string FReason;

    // Gives, for example, "record 3 at byte 40: unknown record kind 999". Messages and the status
    // of info use this one form, while breakJson passes on the three parts separately.
    std::string Text() const {
        return "record " + std::to_string(FRecord) + " at byte " + std::to_string(FOffset) + ": " +
               FReason;
    }
};

// Walks a record stream by the rules the event file reader checks (a canvas
// record first, only whole records of known kinds with their fields in
// range, an end record) and
// tells where the first rule is broken; nothing for a sound stream.
std::optional<TDataBreak> findDataBreak(const uint8_t* data, size_t size) {
    size_t pos = 0;
    long record = 1;
    for (;; ++record) {
        // Made anew for each record, so every return below already carries the right number and
        // offset and has only the reason to fill in.
        TDataBreak broke{record, pos, ""};
        if (pos + 2 > size) {
            // At offset 0 nothing has been walked yet. Further on, whole records came before, and
            // what is missing is the end record that would have ended the walk.
            broke.FReason = pos == 0 ? "the data are empty" : "the data end without an end record";
            return broke;
        }
        const uint16_t kind = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        size_t length = 0;
        const TRecordCheck check = TEventLog::CheckRecord(data + pos, size - pos, length);
        // Unknown kinds are sorted out first, because the reasons further down name the record and
        // the range check reads its RecordInfo entry, which an unknown kind does not have.
        if (check == TRecordCheck::Unassigned) {
            broke.FReason = "unknown record kind " + std::to_string(kind);
            return broke;
        }
        if (check == TRecordCheck::Incomplete || length == 0) {
            broke.FReason = std::string("the data end inside a ") + kindName(kind) + " record";
            return broke;
        }
        if (check == TRecordCheck::OutOfRange) {
            // The entry is used without a null check: the unassigned kinds have returned above, so
            // a record with a field out of range is one of a known kind.
            const TRecordInfo& info = *RecordInfo(kind);
            broke.FReason = std::string("the ") + info.FRange.FName + " " +
                            std::to_string(RangeFieldValue(info, data + pos)) + " of the " +
                            info.FName + " record lies outside 0.." +
                            std::to_string(info.FRange.FHighest);
            return broke;
        }
        // Tested only once the record is known to be whole and in range, so a damaged first record
        // is reported as damaged rather than as the wrong kind. An end record in first place fails
        // here too, which means a stream of nothing but an end record is not sound.
        if (record == 1 && kind != KindValue(TEventKind::NewCanvas)) {
            broke.FReason =
                std::string("the first record is ") + kindName(kind) + ", not the canvas record";
            return broke;
        }
        // The walk succeeds at the first end record; whatever follows it in the data is not looked
        // at.
        if (kind == KindValue(TEventKind::EndOfEvents)) return std::nullopt;
        pos += length;
    }
}

// The break in an event file; nothing when it is sound or cannot be read
// (the readers report that themselves).
std::optional<TDataBreak> findFileBreak(const std::string& path) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // The limit is 2147483647 bytes, the highest value of a signed 32-bit number, which matches
    // the int32_t offset that recordAtOffset takes. A failed read gives the same empty result as a
    // sound file, so the caller must go on to a reader that reports the failure.
    if (!ReadWholeFile(path, 0x7FFFFFFF, bytes, size)) return std::nullopt;
    return findDataBreak(bytes.get(), size);
}

// The record of an event file that starts at the offset, with the reason
// given; nothing when no record starts there.
std::optional<TDataBreak> recordAtOffset(const std::string& path, int32_t offset,
                                         const std::string& reason) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // A negative offset is turned away before the file is read, as the cast to size_t below would
    // make it a huge position.
    if (offset < 0 || !ReadWholeFile(path, 0x7FFFFFFF, bytes, size)) return {};
    size_t pos = 0;
    for (long record = 1; pos + 2 <= size; ++record) {
        // The offset is compared before the record is checked, so a record that is itself bad can
        // still be found. With records of 10 and 6 bytes, offset 10 gives record 2, while offset
        // 12 lies inside that record, is never equal to pos and gives nothing.
        if (pos == static_cast<size_t>(offset)) return TDataBreak{record, pos, reason};
        size_t length = 0;
        if (TEventLog::CheckRecord(bytes.get() + pos, size - pos, length) !=
                TRecordCheck::Complete ||
            length == 0)
            break;
        pos += length;
    }
    return {};
}

// The program's message for data it does not take, with where they broke.
void reportUnsafeData(const std::string& name, const std::optional<TDataBreak>& broke) {
    // The place goes inside the brackets after the name, as in "(a.wpe: record 3 at byte 40:
    // ...)". Without a known break only the name stands there.
    std::string text = Text(TTextId::MsgDangerousData) + " (" + name;
    if (broke) text += ": " + broke->Text();
    CliError(text + ")");
}

// The document reader's statuses that leave a picture open.
bool opened(TDocumentStatus status) {
    // The last two are partial successes: the document can be used, but its history or its layer
    // data are not there. Callers that care about the difference must look at the status
    // themselves, as infoDocument does.
    return status == TDocumentStatus::Loaded || status == TDocumentStatus::HistoryDropped ||
           status == TDocumentStatus::NoLayerData;
}

// Opens a document file; messages of the loader go to stderr.
bool loadDocument(TDocument& document, TEventLog& log, const TInputFile& input,
                  TDocumentStatus& status) {
    // The status is handed back as well as the plain yes or no, because info tells the three
    // opened cases apart while history and verify only need to know that the document opened.
    status = ReadDocument(document, input.Path(), log, &MessageSink());
    return opened(status);
}

// Starts and finishes a replay of an event file in the given state. False
// (after the program's message) when the file is refused; refusedAt, when
// given, then tells the record the replay stopped at, when it is known.
bool replayEventFile(TCanvasState& state, const TInputFile& input, float scale,
                     std::optional<TDataBreak>* refusedAt = nullptr) {
    // The file is scanned before the replay starts, since the scan can name the record and the
    // reason. A break found here is reported but not stored in refusedAt, which is for refusals by
    // the replay itself; infoEvents runs the same scan beforehand and keeps that result.
    const std::optional<TDataBreak> broke = findFileBreak(input.Path());
    if (broke) {
        reportUnsafeData(input.Name(), broke);
        return false;
    }
    switch (state.StartReplay(input.Path(), scale, 0)) {
        case TReplayStart::Started:
            break;
        case TReplayStart::FileMissing:
            CliError(Text(TTextId::MsgFileNotFound) + " (" + input.Name() + ")");
            return false;
        case TReplayStart::Refused:
            // The scan above found nothing wrong, so there is no place to give and the message
            // names the file alone.
            reportUnsafeData(input.Name(), std::nullopt);
            return false;
        case TReplayStart::CanvasRefused: {
            // The place is fixed: the scan has made sure that the first record is the canvas
            // record, and it starts at byte 0.
            const TDataBreak first{1, 0, "the canvas size is out of range"};
            if (refusedAt) *refusedAt = first;
            CliError(Text(TTextId::MsgCanvasTooLarge) + " (" + input.Name() +
                     ": record 1 at byte 0)");
            return false;
        }
    }
    if (!state.ReplayToEnd()) {
        // The replay stops with its cursor on the record it could not apply.
        const bool tooLarge = state.Document().FLastStatus == TApplyStatus::Refused;
        // The cursor gives only a byte offset, so the file is walked again to turn it into a
        // record number. The result is empty when no record starts there, and the message then
        // leaves the place out.
        const std::optional<TDataBreak> stop = recordAtOffset(
            input.Path(), state.LocalLog().FLog.ReadPos(),
            tooLarge ? "the canvas size is out of range" : "the record is not applied");
        if (refusedAt) *refusedAt = stop;
        const std::string where = stop ? ": record " + std::to_string(stop->FRecord) + " at byte " +
                                             std::to_string(stop->FOffset)
                                       : "";
        if (tooLarge)
            CliError(Text(TTextId::MsgCanvasTooLarge) + " (" + input.Name() + where + ")");
        else
            CliError(Text(TTextId::MsgDangerousData) + " (" + input.Name() + where + ")");
        return false;
    }
    return true;
}

// Whether a BMP is a 32-bit one with an alpha channel, which the program's
// reader takes as opaque: an alpha mask in a bit-field header, or, without
// bit fields, a fourth byte that is not zero in some pixel.
bool bitmapAlphaIgnored(const std::string& path) {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // The cap leaves room for four bytes a pixel of the largest image plus 65536 bytes for
    // headers. 54 bytes are the 14 of the file header and the 40 of the basic info header, so the
    // fixed fields read below lie inside the data.
    if (!ReadWholeFile(path, uint64_t{4} * kMaxImagePixels + 0x10000, bytes, size) || size < 54)
        return false;
    const uint8_t* b = bytes.get();
    // BMP numbers are stored low byte first. Neither helper checks its bounds, so each use must be
    // covered by a size test made before it.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    const uint32_t dataOffset = u32(10);
    const uint32_t headerSize = u32(14);
    const uint32_t bits = u16(28);
    const uint32_t compression = u32(30);
    if (bits != 32) return false;
    constexpr uint32_t bitFields = 3;
    constexpr uint32_t alphaBitFields = 6;
    // The masks follow the 40-byte info header in the order red, green, blue, alpha, four bytes
    // each. That puts alpha at 14 + 40 + 12 = 66, and it needs 70 bytes of file.
    constexpr size_t alphaMaskAt = 14 + 40 + 12;
    if (compression == bitFields || compression == alphaBitFields) {
        // With compression 3 the alpha mask counts as present only when the header is 56 bytes or
        // longer (40 plus four masks); in a shorter one the bytes at 66 may already be something
        // else. Compression 6 has an alpha mask by definition.
        const bool maskPresent = headerSize >= 56 || compression == alphaBitFields;
        return maskPresent && size >= alphaMaskAt + 4 && u32(alphaMaskAt) != 0;
    }
    if (compression != 0) return false;
    // Rows of a 32-bit BMP need no padding, so a step of 4 stays on the fourth byte of each pixel
    // without knowing the width. With pixel data at byte 54, it looks at 57, 61, 65 and so on. One
    // value other than zero settles it.
    for (size_t at = dataOffset + 3; at < size; at += 4)
        if (b[at] != 0) return true;
    return false;
}

// Loads any picture the program opens into a composite image.
bool loadComposite(const TInputFile& input, double scale, TSurface& image) {
    const TFileKind kind = input.Kind();
    if (isImage(kind)) {
        // The scale is not applied to images here; a caller that wants another size must stretch
        // the result, as CommandRender does.
        const bool ok = kind == TFileKind::Bitmap ? image.LoadFromBitmapFile(input.Path())
                        : kind == TFileKind::Jpeg ? image.LoadFromJpegFile(input.Path())
                                                  : image.LoadFromPngFile(input.Path());
        if (!ok) CliError(Text(TTextId::MsgFileBroken) + " (" + input.Name() + ")");
        return ok;
    }
    auto state = std::make_unique<TCanvasState>();
    if (kind == TFileKind::Events) {
        // An event file is drawn at the scale while it is replayed, so the composite already has
        // its final size and must not be scaled a second time.
        if (!replayEventFile(*state, input, static_cast<float>(scale))) return false;
    } else {
        if (!opened(state->OpenDocument(input.Path(), &MessageSink()))) return false;
    }
    // The composite is read below, so it has to be brought up to date with the layers first.
    state->Recompose();
    const TSurface& composite = *state->Document().FComposite;
    // The pixels are copied out because the canvas state, which holds the composite, is destroyed
    // on return. The target gets its size first so that the copy fits it.
    image.SetSize(composite.Width(), composite.Height());
    composite.CopyTo(image, 0, 0);
    return true;
}

// The input must hold the kind the command reads.
bool refuseOtherKind(const TInputFile& input, TFileKind wanted) {
    // Mind the sense of the result: true means refused, after a message, and the caller is to
    // stop.
    if (input.Kind() == wanted) return false;
    auto named = [](TFileKind kind) {
        const std::string text = kindText(kind);
        return (text[0] == 'e' ? "an " : "a ") + text;
    };
    CliError("'" + input.Name() + "' is " + named(input.Kind()) + ", not " + named(wanted));
    return true;
}

// ---- JSON for info --json ----

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // The loop variable must be unsigned: as a signed char, a byte of 0x80 or more would be
    // negative, fall under the test for less than 0x20 and be escaped wrongly. As it is, the bytes
    // of UTF-8 text pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Builds one JSON object, member by member, in the order given.
class TJsonObject {
public:
    // The value is put in as it is, so it must be valid JSON already: a number, true or false, or
    // the text of another object or list. Plain text has to go through AddString, which quotes and
    // escapes it. A key added twice appears twice.
    void Add(const std::string& key, const std::string& rawValue) {
        FText += (FText.empty() ? "" : ", ") + jsonString(key) + ": " + rawValue;
    }
    void AddString(const std::string& key, const std::string& value) {
        Add(key, jsonString(value));
    }
    void AddNumber(const std::string& key, long long value) { Add(key, std::to_string(value)); }
    void AddBool(const std::string& key, bool value) { Add(key, value ? "true" : "false"); }
    // The braces are added only here, so the object can be read at any point and still be
    // extended. Without members it gives "{}".
    std::string Text() const { return "{" + FText + "}"; }

private:
    std::string FText;
};

std::string recordKindsJson(const std::map<uint16_t, long>& counts) {
    TJsonObject kinds;
    for (const auto& [kind, count] : counts) kinds.AddNumber(kindName(kind), count);
    return kinds.Text();
}

// The same three facts that TDataBreak::Text joins into one sentence, kept apart so that a script
// need not take the sentence to pieces.
std::string breakJson(const TDataBreak& broke) {
    TJsonObject error;
    error.AddNumber("record", broke.FRecord);
    error.AddNumber("offset", static_cast<long long>(broke.FOffset));
    error.AddString("reason", broke.FReason);
    return error.Text();
}

int infoImage(const TInputFile& input, bool json) {
    auto image = std::make_unique<TSurface>();
    // A picture that does not load ends the command here, which is why the reports below can state
    // "valid" as a constant.
    if (!loadComposite(input, 1.0, *image)) return kExitRefused;
    const bool alphaIgnored = input.Kind() == TFileKind::Bitmap && bitmapAlphaIgnored(input.Path());
    if (json) {
        TJsonObject object;
        object.AddString("file", input.Name());
        object.AddString("type", kindText(input.Kind()));
        object.AddNumber("width", image->Width());
        object.AddNumber("height", image->Height());
        object.AddBool("valid", true);
        object.AddString("status", "yes");
        object.AddBool("alpha_ignored", alphaIgnored);
        std::printf("%s\n", object.Text().c_str());
        return kExitOk;
    }
    std::printf("file: %s\n", input.Name().c_str());
    std::printf("type: %s image\n", kindText(input.Kind()));
    std::printf("canvas: %d x %d\n", image->Width(), image->Height());
    if (alphaIgnored)
        std::printf("alpha ignored: the 32-bit BMP's alpha channel is read as opaque\n");
    std::printf("valid: yes\n");
    return kExitOk;
}

int infoEvents(const TInputFile& input, bool json) {
    TByteBuffer bytes(0);
    if (!bytes.LoadFromFile(input.Path())) {
        CliError(Text(TTextId::MsgFileUnreadable) + " (" + input.Name() + ")");
        return kExitRefused;
    }
    const uint8_t* data = bytes.Memory();
    const size_t size = static_cast<size_t>(bytes.WritePos());
    std::optional<TDataBreak> broke = findDataBreak(data, size);
    // Valid means that replay takes the file: the same replay runs here, to
    // its end, so a canvas size it refuses (in the first record or a later
    // one) makes the file not valid, with replay's own message. The canvas
    // shown is the one the replay ends with.
    bool valid = false;
    int width = 0, height = 0;
    if (!broke) {
        auto state = std::make_unique<TCanvasState>();
        // The replay reports its own refusal, and the else branch below reports a break found by
        // the scan, so one bad file gives one message. A refusal whose place is known is stored in
        // broke and so reaches the status and the JSON error as well.
        valid = replayEventFile(*state, input, 1.0f, &broke);
        if (valid) {
            width = state->Document().Width();
            height = state->Document().Height();
        }
    } else {
        reportUnsafeData(input.Name(), broke);
    }
    std::map<uint16_t, long> counts;
    long total = 0;
    // This runs for a bad file too and then counts the records before the break, so the number of
    // records can cover less than the byte count, which is that of the whole file.
    countRecords(data, size, counts, total);
    // Three outcomes: "yes", "no: record 1 at byte 0: the canvas size is out of range" where the
    // place is known, and a bare "no" where it is not.
    const std::string status = valid ? "yes" : broke ? "no: " + broke->Text() : "no";
    if (json) {
        TJsonObject object;
        object.AddString("file", input.Name());
        object.AddString("type", kindText(TFileKind::Events));
        // The size is known only after a full replay, so a reader of the JSON must expect both
        // members to be absent when "valid" is false.
        if (valid) {
            object.AddNumber("width", width);
            object.AddNumber("height", height);
        }
        object.AddBool("valid", valid);
        object.AddString("status", status);
        object.AddNumber("history_bytes", static_cast<long long>(size));
        object.AddNumber("records", total);
        object.Add("record_kinds", recordKindsJson(counts));
        if (broke) object.Add("error", breakJson(*broke));
        std::printf("%s\n", object.Text().c_str());
        return valid ? kExitOk : kExitRefused;
    }
    std::printf("file: %s\n", input.Name().c_str());
    std::printf("type: event file\n");
    if (valid) std::printf("canvas: %d x %d\n", width, height);
    std::printf("history: %zu bytes, %ld records\n", size, total);
    printRecordCounts(counts);
    std::printf("valid: %s\n", status.c_str());
    return valid ? kExitOk : kExitRefused;
}

int infoDocument(const TInputFile& input, bool json) {
    auto document = std::make_unique<TDocument>();
    TEventLog log;
    TDocumentStatus status;
    if (!loadDocument(*document, log, input, status)) return kExitRefused;
    const TLayerStack& layers = *document->FLayers;
    std::map<uint16_t, long> counts;
    long total = 0;
    countRecords(log.FLog.Memory(), static_cast<size_t>(log.FLog.WritePos()), counts, total);
    // The last branch can only mean NoLayerData, since loadDocument has let through just the three
    // statuses that leave a document open.
    const char* validity = status == TDocumentStatus::Loaded ? "yes"
                           : status == TDocumentStatus::HistoryDropped
                               ? "layers yes, history broken (dropped)"
                               : "no layer data";
    char paper[8];
    // The mask keeps the colour to six digits, which with the closing zero fit the eight bytes.
    std::snprintf(paper, sizeof paper, "%06X", layers.PaperColor() & 0xFFFFFF);
    if (json) {
        TJsonObject object;
        object.AddString("file", input.Name());
        object.AddString("type", kindText(TFileKind::Document));
        object.AddNumber("width", document->Width());
        object.AddNumber("height", document->Height());
        // Only a document loaded in full is "valid". The exit status is still kExitOk for the
        // other two cases, so a script must read this member or "status" to notice a dropped
        // history.
        object.AddBool("valid", status == TDocumentStatus::Loaded);
        object.AddString("status", validity);
        object.AddString("paper", paper);
        std::string list;
        for (int i = 0; i < layers.LayerCount(); ++i) {
            TJsonObject layer;
            layer.AddString("mode", modeName(layers.Mode(i)));
            layer.AddNumber("opacity", layers.Opacity(i));
            layer.AddBool("visible", layers.Visible(i));
            list += (i ? ", " : "") + layer.Text();
        }
        object.Add("layers", "[" + list + "]");
        object.AddNumber("active_layer", layers.Active());
        object.AddBool("no_export", document->FNoExport);
        object.AddNumber("history_bytes", log.FLog.WritePos());
        object.AddNumber("records", total);
        object.Add("record_kinds", recordKindsJson(counts));
        std::printf("%s\n", object.Text().c_str());
        return kExitOk;
    }
    std::printf("file: %s\n", input.Name().c_str());
    std::printf("type: document\n");
    std::printf("canvas: %d x %d\n", document->Width(), document->Height());
    std::printf("paper colour: 0x%s\n", paper);
    std::printf("layers: %d (active %d)\n", layers.LayerCount(), layers.Active());
    for (int i = 0; i < layers.LayerCount(); ++i) {
        std::printf("  %2d  %-9s opacity %3d  %s\n", i, modeName(layers.Mode(i)), layers.Opacity(i),
                    layers.Visible(i) ? "visible" : "hidden");
    }
    std::printf("history: %d bytes, %ld records\n", log.FLog.WritePos(), total);
    printRecordCounts(counts);
    std::printf("valid: %s\n", validity);
    std::printf("no-export: %s\n", document->FNoExport ? "yes" : "no");
    return kExitOk;
}

// Reads "RRGGBB" (an optional leading # or 0x allowed).
bool parseColour(const std::string& text, uint32_t& colour) {
    std::string digits = text;
    // The prefixes are removed one after the other, so "FF8000", "#FF8000" and "0xFF8000" all give
    // 0xFF8000.
    if (digits.rfind("#", 0) == 0) digits.erase(0, 1);
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
    // Checked before strtoul, which would take a sign or leading blanks and stop quietly at the
    // first character it cannot use. The colour is left untouched on failure.
    if (digits.size() != 6 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        CliError("--paper takes a colour as six hexadecimal digits RRGGBB, not '" + text + "'");
        return false;
    }
    colour = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

}  // namespace

int CommandNew(const TArgs& args) {
    TCommandLine line;
    int status = kExitOk;
    // False also covers a run that is complete already, so the status set by ParseCommandLine is
    // returned rather than a fixed usage error.
    if (!ParseCommandLine("new", args, line, status)) return status;
    std::string out, widthText, heightText;
    // Two forms: the options, and the older OUT W H that scripts already use.
    if (line.Has("--width") || line.Has("--height")) {
        // Either option selects this form, and then both are required; a mix such as "--width 640
        // out.wpb 480" is refused instead of being guessed at.
        if (line.FPositional.size() != 1 || !line.Has("--width") || !line.Has("--height"))
            return UsageError("new", "new needs --width, --height and one output file");
        out = line.FPositional[0];
        widthText = line.Value("--width");
        heightText = line.Value("--height");
    } else {
        if (line.FPositional.size() != 3) return UsageError("new", "");
        out = line.FPositional[0];
        widthText = line.FPositional[1];
        heightText = line.FPositional[2];
    }
    // A name whose kind is unknown, "-" among them, is let through, because Prepare is told below
    // that the output is a document.
    if (FileKindOf(out) != TFileKind::Document && FileKindOf(out) != TFileKind::Unknown)
        return UsageError("new", "new writes a .wpb document");
    long width = 0;
    long height = 0;
    uint32_t paper = 0xFFFFFF;
    if (!ParseInt("the width", widthText, 1, TDocument::MaxCanvasSide, width) ||
        !ParseInt("the height", heightText, 1, TDocument::MaxCanvasSide, height) ||
        (line.Has("--paper") && !parseColour(line.Value("--paper"), paper)))
        return kExitUsage;
    // A new picture never replaces a file: whatever is there may be someone's work.
    std::error_code error;
    // An error while looking counts as if the file were there: when it cannot be told whether
    // something would be replaced, nothing is written. Standard output has no file to protect and
    // skips the test.
    if (out != "-" && (std::filesystem::exists(out, error) || error)) {
        CliError("'" + out + "' exists already; a new picture is only written to a new file");
        return kExitRefused;
    }
    TOutputFile output;
    if (!output.Prepare(out, "", TFileKind::Document)) return kExitRefused;
    auto state = std::make_unique<TCanvasState>();
    // The picture comes before its paper colour, since a history has to begin with the canvas
    // record.
    if (!state->NewPicture(static_cast<int>(width), static_cast<int>(height))) {
        CliError(Text(TTextId::MsgCanvasTooLarge));
        return kExitRefused;
    }
    // The paper colour is set as the program sets it, so the picture's
    // history holds it too and replays to the same picture.
    if (paper != 0xFFFFFF && !state->SetPaperColor(paper)) {
        CliError("the paper colour could not be set");
        return kExitRefused;
    }
    state->Recompose();
    // The writer gets Path, which for "-" is a scratch file, while messages get Name, the one the
    // user typed. Finish must follow a successful save, or nothing would reach standard output.
    if (!state->SaveDocument(output.Path(), &SaveMessageSink(output.Name()))) return kExitRefused;
    return output.Finish() ? kExitOk : kExitRefused;
}

int CommandInfo(const TArgs& args) {
    TCommandLine line;
    int status = kExitOk;
    if (!ParseCommandLine("info", args, line, status)) return status;
    if (line.FPositional.size() != 1) return UsageError("info", "");
    TInputFile input;
    if (!input.Open(line.FPositional[0])) return kExitRefused;
    const bool json = line.Has("--json");
    switch (input.Kind()) {
        case TFileKind::Events:
            return infoEvents(input, json);
        case TFileKind::Document:
            return infoDocument(input, json);
        default:
            // Open has already refused files of no known kind, so what is left here are the
            // images.
            return infoImage(input, json);
    }
}

int CommandRender(const TArgs& args) {
    TCommandLine line;
    int status = kExitOk;
    if (!ParseCommandLine("render", args, line, status)) return status;
    if (line.FPositional.size() != 2) return UsageError("render", "");
    double scale = 1.0;
    long quality = 90;
    if ((line.Has("--scale") && !ParseReal("--scale", line.Value("--scale"), 0.01, 100.0, scale)) ||
        (line.Has("--quality") && !ParseInt("--quality", line.Value("--quality"), 1, 100, quality)))
        return kExitUsage;
    TOutputFile output;
    // The output is settled before the input is opened, so a wrong format is reported before any
    // time goes into loading or replaying a picture.
    if (!output.Prepare(line.FPositional[1], line.Value("--format"))) return kExitUsage;
    if (!isImage(output.Kind()))
        return UsageError("render", "render writes .bmp, .jpg or .png images");
    TInputFile input;
    if (!input.Open(line.FPositional[0])) return kExitRefused;
    auto image = std::make_unique<TSurface>();
    if (!loadComposite(input, scale, *image)) return kExitRefused;
    // Event files are replayed at the scale; any other picture is stretched to it.
    if (input.Kind() != TFileKind::Events && scale != 1.0) {
        // The size is rounded down and tested while still a double, so a huge product cannot
        // overflow the int it becomes later. 333 at 0.5 gives 166; 50 at 0.01 gives 0 and is
        // refused.
        const double width = std::trunc(image->Width() * scale);
        const double height = std::trunc(image->Height() * scale);
        if (width < 1 || height < 1 || width > TDocument::MaxCanvasSide ||
            height > TDocument::MaxCanvasSide) {
            CliError(Text(TTextId::MsgCanvasTooLarge));
            return kExitRefused;
        }
        auto scaled = std::make_unique<TSurface>();
        scaled->SetSize(static_cast<int>(width), static_cast<int>(height));
        image->PaintToBox(*scaled, 0, 0, true);
        image = std::move(scaled);
    }
    bool saved = false;
    switch (output.Kind()) {
        case TFileKind::Bitmap:
            saved = SaveToBitmapFile(*image, output.Path());
            break;
        case TFileKind::Jpeg:
            // The quality matters for JPEG alone; with the other formats the option is accepted
            // and has no effect.
            saved = image->SaveToJpegFile(output.Path(), static_cast<int>(quality));
            break;
        default:
            saved = image->SaveToPngFile(output.Path());
            break;
    }
    if (!saved) {
        CliError(SaveFailedText(output.Name()));
        return kExitRefused;
    }
    return output.Finish() ? kExitOk : kExitRefused;
}

int CommandReplay(const TArgs& args) {
    TCommandLine line;
    int status = kExitOk;
    if (!ParseCommandLine("replay", args, line, status)) return status;
    if (line.FPositional.size() != 2) return UsageError("replay", "");
    double scale = 1.0;
    if (line.Has("--scale") && !ParseReal("--scale", line.Value("--scale"), 0.01, 100.0, scale))
        return kExitUsage;
    TOutputFile output;
    if (!output.Prepare(line.FPositional[1], "", TFileKind::Document)) return kExitUsage;
    // Prepare accepts other known kinds as well, so the name may still ask for something that is
    // not a document; fixedKind only settles cases the name leaves open.
    if (output.Kind() != TFileKind::Document)
        return UsageError("replay", "replay writes a .wpb document");
    TInputFile input;
    if (!input.Open(line.FPositional[0])) return kExitRefused;
    if (refuseOtherKind(input, TFileKind::Events)) return kExitRefused;
    auto state = std::make_unique<TCanvasState>();
    if (!replayEventFile(*state, input, static_cast<float>(scale))) return kExitRefused;
    state->Recompose();
    if (!state->SaveDocument(output.Path(), &SaveMessageSink(output.Name()))) return kExitRefused;
    return output.Finish() ? kExitOk : kExitRefused;
}

int CommandHistory(const TArgs& args) {
    TCommandLine line;
    int status = kExitOk;
    if (!ParseCommandLine("history", args, line, status)) return status;
    if (line.FPositional.size() != 2) return UsageError("history", "");
    TOutputFile output;
    if (!output.Prepare(line.FPositional[1], "", TFileKind::Events)) return kExitUsage;
    if (output.Kind() != TFileKind::Events)
        return UsageError("history", "history writes a .wpe event file");
    TInputFile input;
    if (!input.Open(line.FPositional[0])) return kExitRefused;
    if (refuseOtherKind(input, TFileKind::Document)) return kExitRefused;
    auto document = std::make_unique<TDocument>();
    TEventLog log;
    TDocumentStatus loaded;
    if (!loadDocument(*document, log, input, loaded)) return kExitRefused;
    // Two different cases share one message: a document marked as not to be exported, and one
    // without any history to write.
    if (document->FNoExport || log.FLog.WritePos() == 0) {
        CliError(Text(TTextId::MsgExportRefused));
        return kExitRefused;
    }
    // An event file needs an end record, which the log in memory does not carry. It is added for
    // the save alone and taken off again before the result is looked at, so the log is restored
    // whether or not the save succeeded.
    log.AppendEndMark();
    const bool saved = log.SaveEventFile(output.Path());
    log.DropEndMark();
    if (!saved) {
        CliError(SaveFailedText(output.Name()));
        return kExitRefused;
    }
    return output.Finish() ? kExitOk : kExitRefused;
}

int CommandVerify(const TArgs& args) {
    TCommandLine line;
    int status = kExitOk;
    if (!ParseCommandLine("verify", args, line, status)) return status;
    if (line.FPositional.size() != 1) return UsageError("verify", "");
    TInputFile input;
    if (!input.Open(line.FPositional[0])) return kExitRefused;
    if (refuseOtherKind(input, TFileKind::Document)) return kExitRefused;
    auto stored = std::make_unique<TDocument>();
    TEventLog log;
    TDocumentStatus loaded;
    if (!loadDocument(*stored, log, input, loaded)) return kExitRefused;
    if (stored->FNoExport || log.FLog.WritePos() == 0) {
        CliError(Text(TTextId::MsgExportRefused));
        return kExitRefused;
    }
    auto replayed = std::make_unique<TCanvasState>();
    if (!replayed->ReplayHistory(log)) {
        reportUnsafeData(input.Name(), findDataBreak(log.FLog.Memory(),
                                                     static_cast<size_t>(log.FLog.WritePos())));
        return kExitRefused;
    }
    const TDocument& again = replayed->Document();
    const TLayerStack& want = *stored->FLayers;
    const TLayerStack& got = *again.FLayers;
    // The size is compared first because the pixel loops below run over the stored width and
    // height for both grids.
    if (stored->Width() != again.Width() || stored->Height() != again.Height()) {
        std::printf("differs: canvas %d x %d stored, %d x %d replayed\n", stored->Width(),
                    stored->Height(), again.Width(), again.Height());
        return kExitRefused;
    }
    // Likewise the loop below uses the stored layer count to index both stacks, so the counts must
    // be equal before it starts.
    if (want.LayerCount() != got.LayerCount()) {
        std::printf("differs: %d layers stored, %d replayed\n", want.LayerCount(),
                    got.LayerCount());
        return kExitRefused;
    }
    // Only the low 24 bits, the colour itself, are compared, here and for the pixels; a difference
    // in the top byte does not count.
    if ((want.PaperColor() & 0xFFFFFF) != (got.PaperColor() & 0xFFFFFF)) {
        std::printf("differs: paper colour 0x%06X stored, 0x%06X replayed\n",
                    want.PaperColor() & 0xFFFFFF, got.PaperColor() & 0xFFFFFF);
        return kExitRefused;
    }
    for (int i = 0; i < want.LayerCount(); ++i) {
        // The attributes are compared before the pixels of the same layer, so a changed mode or
        // opacity is reported even where the pixels differ too. Which layer is active is not
        // compared.
        if (want.Mode(i) != got.Mode(i) || want.Opacity(i) != got.Opacity(i) ||
            want.Visible(i) != got.Visible(i)) {
            std::printf("differs: layer %d attributes (mode %d/%d, opacity %d/%d, visible %d/%d)\n",
                        i, want.Mode(i), got.Mode(i), want.Opacity(i), got.Opacity(i),
                        want.Visible(i), got.Visible(i));
            return kExitRefused;
        }
        const TColourGrid& a = *want.Grid(i);
        const TColourGrid& b = *got.Grid(i);
        for (int y = 0; y < stored->Height(); ++y) {
            for (int x = 0; x < stored->Width(); ++x) {
                const uint32_t pa = a.GetPixel(x, y) & 0xFFFFFF;
                const uint32_t pb = b.GetPixel(x, y) & 0xFFFFFF;
                if (pa != pb) {
                    // The first difference ends the command, so the pixel named is the first one
                    // in order of layer, then row, then column, and there may be more. It goes to
                    // stdout as the answer asked for, with kExitRefused for scripts.
                    std::printf(
                        "differs: layer %d pixel (%d, %d): 0x%06X stored, 0x%06X replayed\n", i, x,
                        y, pa, pb);
                    return kExitRefused;
                }
            }
        }
    }
    std::printf("match: %d layers of %d x %d replay to the stored pixels\n", want.LayerCount(),
                stored->Width(), stored->Height());
    return kExitOk;
}
