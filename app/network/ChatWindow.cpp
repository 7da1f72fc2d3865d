/*
 * Shows notices, chat lines and member names as text and reports a typed line through a signal; it
 * sends nothing itself. Strings handed in pass through shown before they reach a list. FLines
 * mirrors the message list, and ShowProgress uses it to see whether its line is still the last
 * one. The layout is done by hand in resizeEvent, which Retitle calls as well because a new label
 * text moves the edit.
 */
#include "app/network/ChatWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "document/Texts.h"
#include "platform/SafeText.h"

namespace {

// The member list's width and the strip under both lists, in the form's
// own units.
constexpr int kMemberListWidth = 100;
// A lower limit only: resizeEvent makes the strip taller when the edit needs more.
constexpr int kBottomStrip = 30;
constexpr int kDesignWidth = 302;
constexpr int kDesignHeight = 107;

QString shown(const std::string& text) {
    return QString::fromStdString(SafeText(text));
}

}  // namespace

TChatWindow::TChatWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      FMessages(new QPlainTextEdit(this)),
      FMembers(new QPlainTextEdit(this)),
      FLabel(new QLabel(this)),
      FEdit(new QLineEdit(this)) {
    FMessages->setReadOnly(true);
    FMessages->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A click gives focus, so text can be selected and copied, while the Tab key passes the list
    // by.
    FMessages->setFocusPolicy(Qt::ClickFocus);
    FMembers->setReadOnly(true);
    FMembers->setLineWrapMode(QPlainTextEdit::NoWrap);
    FMembers->setFocusPolicy(Qt::ClickFocus);
    FEdit->setMaxLength(MaxChatCharacters);
    connect(FEdit, &QLineEdit::returnPressed, this, &TChatWindow::enterPressed);
    // Room for a few lines of chat and a name list, however large the font.
    const int line = fontMetrics().height();
    resize(std::max(kDesignWidth * 3 / 2, 30 * fontMetrics().averageCharWidth()),
           std::max(kDesignHeight * 3 / 2, 8 * line));
    setMinimumSize(MinClientWidth, std::max(MinClientHeight, 3 * line + kBottomStrip));
    Retitle();
    DefaultPosition();
}

void TChatWindow::Retitle() {
    setWindowTitle(QString::fromStdString(Text(TTextId::ChatWindowCaption)));
    FLabel->setText(QString::fromStdString(Text(TTextId::ChatLabelMessage)));
    FLabel->adjustSize();
    // Nothing was resized, so there is no event to pass on; the null asks for the layout alone.
    resizeEvent(nullptr);
}

void TChatWindow::DefaultPosition() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the window stays where it is.
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = frameGeometry().size();
    move(area.left() + area.width() / 2 - outer.width() / 2,
         area.top() + area.height() / 2 - outer.height());
}

void TChatWindow::resizeEvent(QResizeEvent* event) {
    if (event != nullptr) QWidget::resizeEvent(event);
    // The lists share the height above one strip, the member list at the
    // right; the label and the edit share the strip.
    const int width = std::max(MinClientWidth, this->width());
    const int height = std::max(MinClientHeight, this->height());
    const int strip = std::max(kBottomStrip, FEdit->sizeHint().height() + 6);
    // A quarter of the width, but not less than 100: a width of 453 gives the members 113 and the
    // messages 340, while anything under 400 gives the members 100.
    const int listWidth = std::max(kMemberListWidth, width / 4);
    FMessages->setGeometry(0, 0, width - listWidth, height - strip);
    FMembers->setGeometry(width - listWidth, 0, listWidth, height - strip);
    const int labelWidth = FLabel->sizeHint().width();
    const int editHeight = FEdit->sizeHint().height();
    // Centres the edit in the strip. With a height of 160, a strip of 30 and an edit of 24 the top
    // is 130 + 3 = 133.
    const int top = height - strip + (strip - editHeight) / 2;
    FLabel->setGeometry(4, top, labelWidth, editHeight);
    // The edit starts 10 after the label's width and ends 4 before the right edge, the same margin
    // the label has at the left.
    FEdit->setGeometry(labelWidth + 10, top, width - labelWidth - 14, editHeight);
}

void TChatWindow::AddLine(const std::string& line) {
    FLines.append(shown(line));
    FMessages->appendPlainText(FLines.last());
    QScrollBar* bar = FMessages->verticalScrollBar();
    // Jumps to the newest line, even when the user had scrolled back.
    bar->setValue(bar->maximum());
}

void TChatWindow::ClearLines() {
    FLines.clear();
    FMessages->clear();
    // A kept index could match a line added later, and ShowProgress would then overwrite that
    // line.
    FProgressLine = -1;
}

// If the last line is "Loading", a call with 10 turns it into "Loading 10%" and a call with 20
// into "Loading 20%". Once another line has followed, the next call adds a new progress line at
// the end and goes on with that one.
void TChatWindow::ShowProgress(const std::string& label, int percent) {
    const QString line = shown(label) + QStringLiteral(" %1%").arg(percent);
    // The notice that the work began is the line that counts up.
    if (FProgressLine < 0 && !FLines.isEmpty() && FLines.last() == shown(label))
        FProgressLine = static_cast<int>(FLines.size()) - 1;
    if (FProgressLine < 0 || FProgressLine != FLines.size() - 1) {
        AddLine(line.toStdString());
        FProgressLine = static_cast<int>(FLines.size()) - 1;
        return;
    }
    FLines[FProgressLine] = line;
    // Only the last block changes, so a long chat is not laid out again.
    QTextCursor cursor(FMessages->document()->lastBlock());
    // A new cursor stands at the start of the block. Moving it with the anchor kept selects the
    // line's text, so insertText replaces it and leaves the lines above alone.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(line);
}

void TChatWindow::ShowMembers(const std::vector<std::string>& names) {
    QStringList lines;
    for (const std::string& name : names) lines.append(shown(name));
    FMembers->setPlainText(lines.join(QLatin1Char('\n')));
}

QStringList TChatWindow::Lines() const {
    return FLines;
}

QStringList TChatWindow::Members() const {
    const QString text = FMembers->toPlainText();
    // Splitting an empty text would give one empty name instead of none.
    if (text.isEmpty()) return {};
    return text.split(QLatin1Char('\n'));
}

void TChatWindow::enterPressed() {
    const QString text = FEdit->text();
    // Cleared before the signal goes out, so a receiver finds the edit already empty.
    FEdit->clear();
    if (!text.isEmpty()) emit LineEntered(text);
}
