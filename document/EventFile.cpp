#include "document/EventFile.h"

#include <string>

#include "document/EventLog.h"
#include "platform/ReplacingFile.h"

bool TEventLog::LoadEventFile(const std::string& path) {
    TByteBuffer source(65536);
    if (!source.LoadFromFile(path)) return false;
    return Validate(source);
}

bool TEventLog::SaveEventFile(const std::string& path) {
    // Walk the records from the start of the log up to its end record; the
    // file gets exactly those bytes. The log's own read cursor stays where the
    // interpreter has it. Nothing is written unless the walk reaches the end
    // record, and the file is replaced whole, so a failed save leaves any
    // previous file as it was.
    const uint8_t* data = FLog.Memory();
    const size_t size = FLog.WritePos() > 0 ? static_cast<size_t>(FLog.WritePos()) : 0;
    size_t position = 0;
    for (;;) {
        size_t length = 0;
        if (CheckRecord(data + position, size - position, length) != TRecordCheck::Complete)
            return false;
        const uint16_t kind = static_cast<uint16_t>(data[position] | (data[position + 1] << 8));
        position += length;
        if (kind == static_cast<uint16_t>(TEventKind::EndOfEvents)) break;
    }
    return WriteFileReplacing(path, data, position);
}
