#pragma once
// Event files (".wpe"): a picture's history as a plain stream of event
// records, with no header or trailer of their own. The first record is
// NewCanvas, the last two bytes written are the end record, and a reader
// ignores anything after it. TEventLog::LoadEventFile and SaveEventFile
// read and write them (EventFile.cpp).
#include <cstddef>

// The smallest valid event file: NewCanvas and the end record.
constexpr size_t kMinEventFileSize = 8;
