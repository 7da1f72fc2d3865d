// The picture commands of quillora-cli: new, info, render, replay, history, verify.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "cli/Commands.h"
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

const char* kindName(uint16_t kind) {
    const TRecordInfo* info = RecordInfo(kind);
    return info != nullptr ? info->FName : "?";
}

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

// Counts the complete records at the start of a byte stream by kind; stops
// at the first incomplete or unassigned record. Returns the bytes walked.
size_t countRecords(const uint8_t* data, size_t size, std::map<uint16_t, long>& counts,
                    long& total) {
    size_t pos = 0;
    total = 0;
    while (pos + 2 <= size) {
        size_t length = 0;
        if (TEventLog::CheckRecord(data + pos, size - pos, length) != TRecordCheck::Complete ||
            length == 0)
            break;
        const uint16_t kind = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        ++counts[kind];
        ++total;
        pos += length;
        if (kind == static_cast<uint16_t>(TEventKind::EndOfEvents)) break;
    }
    return pos;
}

void printRecordCounts(const std::map<uint16_t, long>& counts) {
    for (const auto& [kind, count] : counts) {
        std::printf("  %-26s %ld\n", kindName(kind), count);
    }
}

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Reports a missing input file with the program's own text.
int refuseMissing(const std::string& path) {
    CliError(Text(TTextId::MsgFileNotFound) + " (" + path + ")");
    return kExitRefused;
}

// The document reader's statuses that leave a picture open.
bool opened(TDocumentStatus status) {
    return status == TDocumentStatus::Loaded || status == TDocumentStatus::HistoryDropped ||
           status == TDocumentStatus::NoLayerData;
}

// Opens a document file; messages of the loader go to stderr.
bool loadDocument(TDocument& document, TEventLog& log, const std::string& path,
                  TDocumentStatus& status) {
    status = ReadDocument(document, path, log, &MessageSink());
    return opened(status);
}

// Starts and finishes a replay of an event file in the given state. False
// (after the program's message) when the file is refused.
bool replayEventFile(TCanvasState& state, const std::string& path, float scale) {
    if (!InputReadable(path)) return false;
    switch (state.StartReplay(path, scale, 0)) {
        case TReplayStart::Started:
            break;
        case TReplayStart::FileMissing:
            refuseMissing(path);
            return false;
        case TReplayStart::Refused:
            CliError(Text(TTextId::MsgDangerousData));
            return false;
        case TReplayStart::CanvasRefused:
            CliError(Text(TTextId::MsgCanvasTooLarge));
            return false;
    }
    if (!state.ReplayToEnd()) {
        if (state.Document().FLastStatus == TApplyStatus::Refused)
            CliError(Text(TTextId::MsgCanvasTooLarge));
        else
            CliError(Text(TTextId::MsgDangerousData));
        return false;
    }
    return true;
}

struct TOptions {
    std::vector<std::string> positional;
    double scale = 1.0;
    bool scaleGiven = false;
    long quality = 90;
};

// Parses positional arguments and the --scale / --quality options the
// command allows. False (usage already printed) on a wrong command line.
bool parseOptions(const TArgs& args, bool allowScale, bool allowQuality, TOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--scale" && allowScale) {
            if (i + 1 >= args.size()) {
                CliError("--scale needs a value");
                return false;
            }
            if (!ParseReal("--scale", args[++i], 0.01, 100.0, options.scale)) return false;
            options.scaleGiven = true;
        } else if (arg == "--quality" && allowQuality) {
            if (i + 1 >= args.size()) {
                CliError("--quality needs a value");
                return false;
            }
            if (!ParseInt("--quality", args[++i], 1, 100, options.quality)) return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            CliError("unknown option '" + arg + "'");
            return false;
        } else {
            options.positional.push_back(arg);
        }
    }
    return true;
}

// Loads any picture the program opens into a composite image.
bool loadComposite(const std::string& path, double scale, TSurface& image) {
    const TFileKind kind = FileKindOf(path);
    if (kind == TFileKind::Unknown) {
        CliError(Text(TTextId::MsgUnknownFormat) + " (" + path + ")");
        return false;
    }
    if (!InputReadable(path)) return false;
    if (kind == TFileKind::Bitmap || kind == TFileKind::Jpeg) {
        const bool ok = kind == TFileKind::Bitmap ? image.LoadFromBitmapFile(path)
                                                  : image.LoadFromJpegFile(path);
        if (!ok) CliError(Text(TTextId::MsgUnknownFormat) + " (" + path + ")");
        return ok;
    }
    auto state = std::make_unique<TCanvasState>();
    if (kind == TFileKind::Events) {
        if (!replayEventFile(*state, path, static_cast<float>(scale))) return false;
    } else {
        if (!opened(state->OpenDocument(path, &MessageSink()))) return false;
    }
    state->Recompose();
    const TSurface& composite = *state->Document().FComposite;
    image.SetSize(composite.Width(), composite.Height());
    composite.CopyTo(image, 0, 0);
    return true;
}

}  // namespace

TFileKind FileKindOf(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "wpb") return TFileKind::Document;
    if (ext == "wpe") return TFileKind::Events;
    if (ext == "bmp") return TFileKind::Bitmap;
    if (ext == "jpg" || ext == "jpeg") return TFileKind::Jpeg;
    return TFileKind::Unknown;
}

void CliError(const std::string& text) {
    std::fprintf(stderr, "quillora-cli: %s\n", text.c_str());
}

bool InputReadable(const std::string& path) {
    TTextId text;
    switch (CheckReadableFile(path)) {
        case TReadFailure::None:
            return true;
        case TReadFailure::Folder:
            text = TTextId::MsgFolderNotFile;
            break;
        case TReadFailure::NotRegularFile:
            text = TTextId::MsgNotRegularFile;
            break;
        case TReadFailure::Unreadable:
            text = TTextId::MsgFileUnreadable;
            break;
        case TReadFailure::TooLarge:
            text = TTextId::MsgFileBroken;
            break;
        case TReadFailure::Missing:
        default:
            text = TTextId::MsgFileNotFound;
            break;
    }
    CliError(Text(text) + " (" + path + ")");
    return false;
}

std::string SaveFailedText(const std::string& path) {
    const TSaveFailure& failure = LastSaveFailure();
    const std::string reason = failure.FError != 0         ? std::strerror(failure.FError)
                               : failure.FNotRegularTarget ? Text(TTextId::MsgNotRegularFile)
                                                           : std::strerror(EIO);
    return FormatText(failure.FPreviousFileKept ? TTextId::MsgSaveFailedKept
                                                : TTextId::MsgSaveFailedReason,
                      {{"reason", reason}}) +
           " (" + path + ")";
}

namespace {

// Passes every message on to the program's sink; the core's bare report of a
// failed save is replaced by the one with the reason.
class TSaveReasonSink : public TMessageSink {
public:
    std::string FPath;
    bool Show(MessageKind kind, const std::string& text) override {
        if (text == Text(TTextId::MsgSaveFailed))
            return MessageSink().Show(kind, SaveFailedText(FPath));
        return MessageSink().Show(kind, text);
    }
};

}  // namespace

TMessageSink& SaveMessageSink(const std::string& path) {
    static TSaveReasonSink sink;
    sink.FPath = path;
    return sink;
}

bool ParseReal(const std::string& option, const std::string& text, double low, double high,
               double& value) {
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) {
        CliError(option + " takes a number from " + std::to_string(low) + " to " +
                 std::to_string(high));
        return false;
    }
    value = parsed;
    return true;
}

bool ParseInt(const std::string& option, const std::string& text, long low, long high,
              long& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < low || parsed > high) {
        CliError(option + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high));
        return false;
    }
    value = parsed;
    return true;
}

int CommandNew(const TArgs& args) {
    TOptions options;
    if (!parseOptions(args, false, false, options)) return kExitUsage;
    if (options.positional.size() != 3 ||
        FileKindOf(options.positional[0]) != TFileKind::Document) {
        CliError("usage: quillora-cli new OUT.wpb WIDTH HEIGHT");
        return kExitUsage;
    }
    const std::string& out = options.positional[0];
    long width = 0;
    long height = 0;
    if (!ParseInt("WIDTH", options.positional[1], 1, TDocument::MaxCanvasSide, width) ||
        !ParseInt("HEIGHT", options.positional[2], 1, TDocument::MaxCanvasSide, height))
        return kExitUsage;
    // A new picture never replaces a file: whatever is there may be someone's work.
    std::error_code error;
    if (std::filesystem::exists(out, error) || error) {
        CliError("'" + out + "' exists already; a new picture is only written to a new file");
        return kExitRefused;
    }
    auto state = std::make_unique<TCanvasState>();
    if (!state->NewPicture(static_cast<int>(width), static_cast<int>(height))) {
        CliError(Text(TTextId::MsgCanvasTooLarge));
        return kExitRefused;
    }
    state->Recompose();
    if (!state->SaveDocument(out, &SaveMessageSink(out))) return kExitRefused;
    return kExitOk;
}

int CommandInfo(const TArgs& args) {
    TOptions options;
    if (!parseOptions(args, false, false, options) || options.positional.size() != 1) {
        if (options.positional.size() != 1) CliError("usage: quillora-cli info FILE");
        return kExitUsage;
    }
    const std::string& path = options.positional[0];
    const TFileKind kind = FileKindOf(path);
    if (kind != TFileKind::Document && kind != TFileKind::Events) {
        CliError("info reads .wpb and .wpe files");
        return kExitUsage;
    }
    if (!InputReadable(path)) return kExitRefused;

    if (kind == TFileKind::Events) {
        TByteBuffer bytes(0);
        if (!bytes.LoadFromFile(path)) return refuseMissing(path);
        TEventLog log;
        const bool wellFormed = log.Validate(bytes.Memory(), static_cast<size_t>(bytes.WritePos()));
        // Valid means that replay takes the file: the same replay runs here,
        // to its end, so a canvas size it refuses (in the first record or a
        // later one) makes the file not valid, with replay's own message.
        bool valid = false;
        if (wellFormed) {
            auto state = std::make_unique<TCanvasState>();
            valid = replayEventFile(*state, path, 1.0f);
        }
        std::map<uint16_t, long> counts;
        long total = 0;
        countRecords(bytes.Memory(), static_cast<size_t>(bytes.WritePos()), counts, total);
        std::printf("file: %s\n", path.c_str());
        std::printf("type: event file\n");
        if (wellFormed) {
            log.FLog.RewindRead();
            log.ReadOpcode();
            int width = 0, height = 0;
            log.GetNewCanvas(width, height);
            std::printf("canvas: %d x %d\n", width, height);
        }
        std::printf("history: %d bytes, %ld records\n", bytes.WritePos(), total);
        printRecordCounts(counts);
        std::printf("valid: %s\n", valid ? "yes" : "no");
        return valid ? kExitOk : kExitRefused;
    }

    auto document = std::make_unique<TDocument>();
    TEventLog log;
    TDocumentStatus status;
    if (!loadDocument(*document, log, path, status)) return kExitRefused;
    const TLayerStack& layers = *document->FLayers;
    std::printf("file: %s\n", path.c_str());
    std::printf("type: document\n");
    std::printf("canvas: %d x %d\n", document->Width(), document->Height());
    std::printf("paper colour: 0x%06X\n", layers.PaperColor() & 0xFFFFFF);
    std::printf("layers: %d (active %d)\n", layers.LayerCount(), layers.Active());
    for (int i = 0; i < layers.LayerCount(); ++i) {
        std::printf("  %2d  %-9s opacity %3d  %s\n", i, modeName(layers.Mode(i)), layers.Opacity(i),
                    layers.Visible(i) ? "visible" : "hidden");
    }
    std::map<uint16_t, long> counts;
    long total = 0;
    countRecords(log.FLog.Memory(), static_cast<size_t>(log.FLog.WritePos()), counts, total);
    std::printf("history: %d bytes, %ld records\n", log.FLog.WritePos(), total);
    printRecordCounts(counts);
    std::printf("valid: %s\n", status == TDocumentStatus::Loaded ? "yes"
                               : status == TDocumentStatus::HistoryDropped
                                   ? "layers yes, history broken (dropped)"
                                   : "no layer data");
    std::printf("no-export: %s\n", document->FNoExport ? "yes" : "no");
    return kExitOk;
}

int CommandRender(const TArgs& args) {
    TOptions options;
    if (!parseOptions(args, true, true, options)) return kExitUsage;
    if (options.positional.size() != 2) {
        CliError("usage: quillora-cli render IN OUT [--scale S] [--quality Q]");
        return kExitUsage;
    }
    const std::string& in = options.positional[0];
    const std::string& out = options.positional[1];
    const TFileKind outKind = FileKindOf(out);
    if (outKind != TFileKind::Bitmap && outKind != TFileKind::Jpeg) {
        CliError("render writes .bmp or .jpg files");
        return kExitUsage;
    }
    auto image = std::make_unique<TSurface>();
    if (!loadComposite(in, options.scale, *image)) return kExitRefused;
    // Event files are replayed at the scale; any other picture is stretched to it.
    if (options.scaleGiven && FileKindOf(in) != TFileKind::Events && options.scale != 1.0) {
        const double width = std::trunc(image->Width() * options.scale);
        const double height = std::trunc(image->Height() * options.scale);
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
    const bool saved = outKind == TFileKind::Bitmap
                           ? SaveToBitmapFile(*image, out)
                           : image->SaveToJpegFile(out, static_cast<int>(options.quality));
    if (!saved) {
        CliError(SaveFailedText(out));
        return kExitRefused;
    }
    return kExitOk;
}

int CommandReplay(const TArgs& args) {
    TOptions options;
    if (!parseOptions(args, true, false, options)) return kExitUsage;
    if (options.positional.size() != 2 || FileKindOf(options.positional[0]) != TFileKind::Events ||
        FileKindOf(options.positional[1]) != TFileKind::Document) {
        CliError("usage: quillora-cli replay IN.wpe OUT.wpb [--scale S]");
        return kExitUsage;
    }
    auto state = std::make_unique<TCanvasState>();
    if (!replayEventFile(*state, options.positional[0], static_cast<float>(options.scale)))
        return kExitRefused;
    state->Recompose();
    if (!state->SaveDocument(options.positional[1], &SaveMessageSink(options.positional[1])))
        return kExitRefused;
    return kExitOk;
}

int CommandHistory(const TArgs& args) {
    TOptions options;
    if (!parseOptions(args, false, false, options)) return kExitUsage;
    if (options.positional.size() != 2 ||
        FileKindOf(options.positional[0]) != TFileKind::Document ||
        FileKindOf(options.positional[1]) != TFileKind::Events) {
        CliError("usage: quillora-cli history IN.wpb OUT.wpe");
        return kExitUsage;
    }
    const std::string& in = options.positional[0];
    if (!InputReadable(in)) return kExitRefused;
    auto document = std::make_unique<TDocument>();
    TEventLog log;
    TDocumentStatus status;
    if (!loadDocument(*document, log, in, status)) return kExitRefused;
    if (document->FNoExport || log.FLog.WritePos() == 0) {
        CliError(Text(TTextId::MsgExportRefused));
        return kExitRefused;
    }
    log.AppendEndMark();
    const bool saved = log.SaveEventFile(options.positional[1]);
    log.DropEndMark();
    if (!saved) {
        CliError(SaveFailedText(options.positional[1]));
        return kExitRefused;
    }
    return kExitOk;
}

int CommandVerify(const TArgs& args) {
    TOptions options;
    if (!parseOptions(args, false, false, options)) return kExitUsage;
    if (options.positional.size() != 1 ||
        FileKindOf(options.positional[0]) != TFileKind::Document) {
        CliError("usage: quillora-cli verify IN.wpb");
        return kExitUsage;
    }
    const std::string& in = options.positional[0];
    if (!InputReadable(in)) return kExitRefused;
    auto stored = std::make_unique<TDocument>();
    TEventLog log;
    TDocumentStatus status;
    if (!loadDocument(*stored, log, in, status)) return kExitRefused;
    if (stored->FNoExport || log.FLog.WritePos() == 0) {
        CliError(Text(TTextId::MsgExportRefused));
        return kExitRefused;
    }
    auto replayed = std::make_unique<TCanvasState>();
    if (!replayed->ReplayHistory(log)) {
        CliError(Text(TTextId::MsgDangerousData));
        return kExitRefused;
    }
    const TDocument& again = replayed->Document();
    const TLayerStack& want = *stored->FLayers;
    const TLayerStack& got = *again.FLayers;
    if (stored->Width() != again.Width() || stored->Height() != again.Height()) {
        std::printf("differs: canvas %d x %d stored, %d x %d replayed\n", stored->Width(),
                    stored->Height(), again.Width(), again.Height());
        return kExitRefused;
    }
    if (want.LayerCount() != got.LayerCount()) {
        std::printf("differs: %d layers stored, %d replayed\n", want.LayerCount(),
                    got.LayerCount());
        return kExitRefused;
    }
    if ((want.PaperColor() & 0xFFFFFF) != (got.PaperColor() & 0xFFFFFF)) {
        std::printf("differs: paper colour 0x%06X stored, 0x%06X replayed\n",
                    want.PaperColor() & 0xFFFFFF, got.PaperColor() & 0xFFFFFF);
        return kExitRefused;
    }
    for (int i = 0; i < want.LayerCount(); ++i) {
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
