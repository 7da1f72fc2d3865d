// The message boxes: each kind's caption and buttons in both languages, and
// what a click answers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "app/qt/AppTexts.h"
#include "app/qt/QtMessageSink.h"
#include "document/Texts.h"

namespace {

QString qText(const std::string& text) {
    return QString::fromStdString(text);
}

QStringList buttonTexts(const QMessageBox& box) {
    QStringList texts;
    for (QAbstractButton* button : box.buttons()) texts.append(button->text());
    texts.sort();
    return texts;
}

TEST(QtMessageSinkTest, EachKindHasItsButtonsInTheCurrentLanguage) {
    struct TCase {
        MessageKind kind;
        std::vector<TAppTextId> buttons;
        TAppTextId affirmative;
        bool warningCaption;
    };
    const TCase cases[] = {
        {MessageKind::Error, {TAppTextId::ButtonOk}, TAppTextId::ButtonOk, false},
        {MessageKind::Warning, {TAppTextId::ButtonYes}, TAppTextId::ButtonYes, true},
        {MessageKind::Information, {TAppTextId::ButtonOk}, TAppTextId::ButtonOk, false},
        {MessageKind::Confirmation,
         {TAppTextId::ButtonYes, TAppTextId::ButtonNo},
         TAppTextId::ButtonYes,
         false},
    };
    for (TLanguage language : {TLanguage::Japanese, TLanguage::English}) {
        SetTextLanguage(language);
        for (const TCase& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.kind) * 10 + static_cast<int>(language));
            QAbstractButton* affirmative = nullptr;
            const auto box = TQtMessageSink::MakeBox(c.kind, "text", nullptr, affirmative);
            QStringList expected;
            for (TAppTextId id : c.buttons) expected.append(qText(AppText(id, language)));
            expected.sort();
            EXPECT_EQ(buttonTexts(*box), expected);
            ASSERT_NE(affirmative, nullptr);
            EXPECT_EQ(affirmative->text(), qText(AppText(c.affirmative, language)));
            EXPECT_EQ(box->text(), "text");
            // Above the tool windows, which stay above the others.
            EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_EQ(box->windowTitle(),
                      qText(c.warningCaption ? Text(TTextId::CaptionWarning, language)
                                             : AppText(TAppTextId::ApplicationTitle, language)));
            // Enter or Escape on a question answers No.
            if (c.kind == MessageKind::Confirmation) {
                EXPECT_NE(static_cast<QAbstractButton*>(box->defaultButton()), affirmative);
                EXPECT_NE(box->escapeButton(), affirmative);
            }
        }
    }
    SetTextLanguage(TLanguage::Japanese);
}

// Clicks the button with the given text on the box that is shown.
void clickWhenShown(const QString& text) {
    QTimer::singleShot(0, [text]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == text) return button->click();
        box->reject();
        ADD_FAILURE() << "no button " << text.toStdString();
    });
}

TEST(QtMessageSinkTest, ConfirmationAnswersYesOnlyForYes) {
    SetTextLanguage(TLanguage::Japanese);
    TQtMessageSink sink;
    clickWhenShown(qText(AppText(TAppTextId::ButtonYes)));
    EXPECT_TRUE(sink.Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmExit)));
    clickWhenShown(qText(AppText(TAppTextId::ButtonNo)));
    EXPECT_FALSE(sink.Show(MessageKind::Confirmation, Text(TTextId::MsgConfirmExit)));
    clickWhenShown(qText(AppText(TAppTextId::ButtonOk)));
    EXPECT_TRUE(sink.Show(MessageKind::Information, Text(TTextId::MsgImageSaved)));
}

TEST(QtMessageSinkTest, ABoxBelongsToTheWindowTheUserIsIn) {
    // The frame the sink was given, a tool window the user works in (one
    // that stays above the frame, as the chat window does).
    QWidget frame;
    frame.show();
    QWidget tool(&frame, Qt::Tool | Qt::WindowStaysOnTopHint);
    tool.show();
    TQtMessageSink sink(&frame);
    auto answerWithParent = [&sink](QWidget* expected) {
        QTimer::singleShot(0, [expected]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->parentWidget(), expected);
            EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            box->reject();
        });
        sink.Show(MessageKind::Confirmation, "question");
    };
    tool.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tool));
    EXPECT_EQ(TQtMessageSink::BoxParent(&frame), &tool);
    answerWithParent(&tool);
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    answerWithParent(&frame);
    // A question asked from a modal dialog belongs to the dialog.
    QWidget dialog(&tool, Qt::Dialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    EXPECT_EQ(TQtMessageSink::BoxParent(&frame), &dialog);
    answerWithParent(&dialog);
    dialog.hide();
    // No window of the program active: the frame the sink was given.
    tool.hide();
    frame.hide();
    QTest::qWait(10);
    if (QApplication::activeWindow() == nullptr) {
        EXPECT_EQ(TQtMessageSink::BoxParent(&frame), &frame);
    }
}

TEST(AppTextsTest, EveryTextExistsInBothLanguages) {
    for (int i = 0; i < static_cast<int>(TAppTextId::Count); ++i) {
        const auto id = static_cast<TAppTextId>(i);
        for (TLanguage language : {TLanguage::Japanese, TLanguage::English})
            EXPECT_FALSE(AppText(id, language).empty()) << i;
    }
    EXPECT_EQ(AppText(TAppTextId::ApplicationTitle, TLanguage::Japanese), "Quillora1.1");
    EXPECT_EQ(AppText(TAppTextId::MainCaption, TLanguage::Japanese), "Quillora1.1 - b71");
    EXPECT_EQ(AppText(TAppTextId::ButtonYes, TLanguage::English), "Yes");
    EXPECT_EQ(AppText(TAppTextId::ButtonNo, TLanguage::English), "No");
}

}  // namespace
