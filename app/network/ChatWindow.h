#pragma once
// The chat window: the notices of a network run and the chat lines in one
// list, the members in another, and an edit whose Enter sends a line. It
// shows what the network window hands it; names and lines come from other
// people's programs, so only safe text reaches the window.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class TChatWindow : public QWidget {
    Q_OBJECT
public:
    // The chat edit takes at most this many characters.
    static constexpr int MaxChatCharacters = 200;
    // The smallest client area.
    static constexpr int MinClientWidth = 150;
    static constexpr int MinClientHeight = 50;

    explicit TChatWindow(QWidget* parent = nullptr);

    // The message list: one line more, all of them gone.
    void AddLine(const std::string& line);
    void ClearLines();
    // A line that reports progress in percent after `label`: the first call
    // adds it (or takes a last line that is the label alone), later ones
    // rewrite it while it is still the last line.
    void ShowProgress(const std::string& label, int percent);
    // The member list, top line first.
    void ShowMembers(const std::vector<std::string>& names);

    // What the lists show now, line by line.
    QStringList Lines() const;
    QStringList Members() const;
    // The chat edit, for typing into it.
    QLineEdit* ChatEdit() const { return FEdit; }

    // The place the window takes when it opens: the middle of the screen,
    // its bottom at the screen's half height.
    Q_INVOKABLE void DefaultPosition();
    void Retitle();

signals:
    // Enter in the chat edit with a line typed; the edit is emptied after
    // every Enter.
    void LineEntered(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void enterPressed();

    QPlainTextEdit* FMessages;
    QPlainTextEdit* FMembers;
    QLabel* FLabel;
    QLineEdit* FEdit;
    QStringList FLines;
    // The index of the progress line in FLines; -1: none.
    int FProgressLine = -1;
};
