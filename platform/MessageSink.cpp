/*
 * Prints messages on stderr and holds the process-wide pointer to the current sink, which starts
 * at a built-in stderr sink.
 */
#include "platform/MessageSink.h"

#include <cstdio>


bool TStderrMessageSink::Show(MessageKind kind, const std::string& text) {
    const char* label = "";
    switch (kind) {
    case MessageKind::Error: label = "error: "; break;
    case MessageKind::Warning: label = "warning: "; break;
    case MessageKind::Information: break;
    case MessageKind::Confirmation: label = "question: "; break;
    }
    std::fprintf(stderr, "%s%s\n", label, text.c_str());
    // No answer is read here, so a question counts as No.
    return kind == MessageKind::Confirmation ? false : true;
}

namespace {
TStderrMessageSink stderrSink;
TMessageSink* currentSink = &stderrSink;
}  // namespace

TMessageSink& MessageSink() { return *currentSink; }
// Null brings back the built-in sink; any other sink is not owned and must outlive its use here.
void SetMessageSink(TMessageSink* sink) { currentSink = sink ? sink : &stderrSink; }

