/*
 * Shows the quick help lines on a read-only text page, in a window that stays on top and does not
 * block the program. ShowQuickHelp keeps one window and reuses it, and runs ShowTexts before each
 * showing so that texts and size follow the current language.
 */
#include "app/dialogs/QuickHelpDialog.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "document/Texts.h"

namespace {

constexpr int minimumTextWidth = 353;
constexpr int minimumTextHeight = 385;

QString qText(TTextId id) {
    return QString::fromStdString(Text(id));
}

class TQuickHelpDialog : public QDialog {
public:
    explicit TQuickHelpDialog(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint) {
        setObjectName(QStringLiteral("quickHelpDialog"));
        auto* layout = new QVBoxLayout(this);
        FPages = new QTabWidget(this);
        FText = new QPlainTextEdit(FPages);
        FText->setObjectName(QStringLiteral("quickHelpText"));
        FText->setReadOnly(true);
        // Each help line stays one row; the size worked out in ShowTexts counts on that.
        FText->setLineWrapMode(QPlainTextEdit::NoWrap);
        FText->setAttribute(Qt::WA_InputMethodEnabled, false);
        FPages->addTab(FText, QString());
        layout->addWidget(FPages);
        // The tab was added without a title. This call fills it in, so both widgets and tab 0 have
        // to exist by now.
        ShowTexts();
    }

    // The caption, the page and the lines in the current language.
    void ShowTexts() {
        setWindowTitle(qText(TTextId::QuickHelpCaption));
        FPages->setTabText(0, qText(TTextId::QuickHelpTabShortcuts));
        QStringList lines;
        int widest = 0;
        for (const std::string& line : QuickHelpLines()) {
            lines.append(QString::fromStdString(line));
            widest = std::max(widest, FText->fontMetrics().horizontalAdvance(lines.back()));
        }
        FText->setPlainText(lines.join(QLatin1Char('\n')));
        // Wide enough for the longest line where the screen allows it.
        int width = std::max(minimumTextWidth,
                             widest + 2 * FText->frameWidth() +
                                 2 * static_cast<int>(FText->document()->documentMargin()) + 4);
        // At most three quarters of the free width: 960 on a screen of 1280, with longer lines
        // reached by scrolling. The limit is applied after the minimum, so on a very narrow screen
        // it wins over it.
        if (const QScreen* screen = this->screen()) {
            width = std::min(width, screen->availableGeometry().width() * 3 / 4);
        }
        // One pixel to spare per row and room for one row more than the text: 30 lines at a
        // spacing of 16 give 17 * 31 = 527, plus the frame.
        const int height = std::max(
            minimumTextHeight, (FText->fontMetrics().lineSpacing() + 1) * (QuickHelpLineCount + 1) +
                                   2 * FText->frameWidth());
        FText->setMinimumSize(width, height);
        // A smaller minimum alone would not shrink a window left larger by the language shown
        // before.
        adjustSize();
    }

private:
    QTabWidget* FPages = nullptr;
    QPlainTextEdit* FText = nullptr;
};

// The one quick help window, kept (hidden when closed) for the next showing;
// a new parent takes a new window.
QPointer<TQuickHelpDialog> quickHelp;

}  // namespace

void ShowQuickHelp(QWidget* parent) {
    // The guarded pointer turns null when the window is destroyed, here or together with its
    // parent, so the next test then makes a new one.
    if (quickHelp && quickHelp->parentWidget() != parent) delete quickHelp.data();
    if (!quickHelp) quickHelp = new TQuickHelpDialog(parent);
    // A new window has filled itself already; this is for a kept one, whose language may have
    // changed since.
    quickHelp->ShowTexts();
    quickHelp->show();
    quickHelp->raise();
    quickHelp->activateWindow();
}
