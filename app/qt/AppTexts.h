#pragma once
// The texts of the windows that the core's text table does not hold, in
// both languages; the language is the core's (SetTextLanguage), so one
// switch changes every text.
#include <cstdint>
#include <string>

#include "document/Texts.h"

enum class TAppTextId {
    ApplicationTitle,
    MainCaption,  // the main window's caption
    ButtonOk,
    ButtonCancel,
    ButtonYes,
    ButtonNo,
    NoDisplay,          // started without a display to show windows on
    AlreadyRunning,     // handed over to the copy that runs already
    NetButtonConnect,   // the network window's join button
    MsgEventDataSaved,  // a shared picture's history was saved as it closed
    Count
};

const std::string& AppText(TAppTextId id);
const std::string& AppText(TAppTextId id, TLanguage language);

// The status texts the slow refresh writes: the memory figure that follows
// the layer window's caption, and the layer and undo memory line.
std::string MemoryCaptionText(int64_t memoryBytes);
std::string LayerMemoryText(int64_t layerBytes, int64_t undoBytes);
