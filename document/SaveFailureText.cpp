#include "document/SaveFailureText.h"

#include <cerrno>
#include <cstring>

#include "document/Texts.h"
#include "platform/ReplacingFile.h"

std::string SaveFailureText() {
    const TSaveFailure& failure = LastSaveFailure();
    // A failure without an errno and without a wrong target kind is a write
    // that came up short: the system's input/output error says that best.
    const std::string reason = failure.FError != 0         ? std::strerror(failure.FError)
                               : failure.FNotRegularTarget ? Text(TTextId::MsgNotRegularFile)
                                                           : std::strerror(EIO);
    return FormatText(failure.FPreviousFileKept ? TTextId::MsgSaveFailedKept
                                                : TTextId::MsgSaveFailedReason,
                      {{"reason", reason}});
}
