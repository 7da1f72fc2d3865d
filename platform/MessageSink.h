#pragma once
// The messages a user must see. The core never shows a window: it reports
// the kind of box and the text, and the front end shows it (the GUI as a
// message box, the command-line tool on stderr).
#include <string>
#include <vector>


enum class MessageKind { Error, Warning, Information, Confirmation };

class TMessageSink {
public:
    virtual ~TMessageSink() = default;
    // Shows a message; for Confirmation the answer is true for Yes.
    virtual bool Show(MessageKind kind, const std::string& text) = 0;
};

// Collects messages in memory; confirmations are answered with a fixed reply.
// Used by tests and headless runs.
class TMemoryMessageSink : public TMessageSink {
public:
    struct Entry {
        MessageKind kind;
        std::string text;
    };
    bool FConfirmReply = true;
    std::vector<Entry> FMessages;
    bool Show(MessageKind kind, const std::string& text) override {
        FMessages.push_back({kind, text});
        return kind == MessageKind::Confirmation ? FConfirmReply : true;
    }
};

// Writes each message as one line on stderr.
class TStderrMessageSink : public TMessageSink {
public:
    bool Show(MessageKind kind, const std::string& text) override;
};

// The sink core code reports to when nobody handed it one. Starts as a
// TStderrMessageSink; front ends replace it at start-up.
TMessageSink& MessageSink();
void SetMessageSink(TMessageSink* sink);

