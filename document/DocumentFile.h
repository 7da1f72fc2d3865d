#pragma once
// The native document file (".wpb", magic "WPB2"): canvas size, paper
// colour, every layer with its mode, opacity, visibility and pixels (run-
// length coded), the active layer, and the picture's whole event log, so the
// drawing history travels with the picture.
//
// Layout (little-endian): a 32-byte header, one layer record per layer from
// the bottom layer up, then the event part (the log's records ending with the
// end record).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TDocument;
class TEventLog;
class TMessageSink;

// How reading a document ended.
enum class TDocumentStatus {
    Loaded,          // layers and history restored
    HistoryDropped,  // layers restored; the embedded history was broken and is
                     // dropped, event export is refused for the document
    NoLayerData,     // the file carries no layer records (the layer-data flag is
                     // set); the canvas and history were set up, no pixels
    UnknownFormat,   // not a document of this program (magic is not "WPB2")
    Broken,          // sizes, counts or lengths do not fit the bytes present or
                     // the picture's limits; nothing was loaded
    Unreadable,      // the file could not be read
};

// Writes the document and member 0's event log to path. The file is written
// beside the target, synced and renamed over it, so a failed save leaves any
// previous file as it was. The log is not changed. False when the document
// has no canvas or the file could not be written completely; the failure is
// reported through the message sink with its reason (SaveFailureText).
bool SaveDocument(const TDocument& document, const std::string& path, TEventLog& log);
// The same, reporting to the given sink (none: no message).
bool WriteDocument(const TDocument& document, const std::string& path, TEventLog& log,
                   TMessageSink* sink);

// Reads the file into a freshly created document and takes the event part
// into the log. True when layer records were read (Loaded or
// HistoryDropped); every refusal is reported through the message sink before
// false is returned. A refused file leaves the document without a canvas.
bool LoadDocument(TDocument& document, const std::string& path, TEventLog& log);
// The same with the outcome in detail and the messages sent to the given
// sink (none: no message).
TDocumentStatus ReadDocument(TDocument& document, const std::string& path, TEventLog& log,
                             TMessageSink* sink);
// Reads a document held in memory; name becomes the document's name.
TDocumentStatus ReadDocumentBytes(TDocument& document, const std::string& name, const uint8_t* data,
                                  size_t size, TEventLog& log, TMessageSink* sink);

// The pixel coding of one layer: width x height pixels in memory order of a
// bottom-up image (only the low 24 bits of each are stored). Runs of 1..120
// equal pixels are the packet (count, R, G, B); literals of 1..120 pixels are
// (255 - count) followed by the pixels as R, G, B. Appends to out.
void EncodeLayerPixels(const uint32_t* pixels, size_t count, std::vector<uint8_t>& out);
// Decodes packets until count pixels are produced (pixels beyond are
// discarded); each pixel becomes 0x00RRGGBB. False, with pixels undefined,
// when the data end before count pixels or inside a packet. `used` receives
// the bytes taken. pixels may be null to check the data only.
bool DecodeLayerPixels(const uint8_t* data, size_t size, uint32_t* pixels, size_t count,
                       size_t* used = nullptr);
