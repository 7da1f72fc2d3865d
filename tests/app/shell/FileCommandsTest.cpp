// The file and picture commands on a fake clock with scripted answers to
// their questions: what each command writes, opens and says, and what it
// leaves alone while it may not run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/canvas/CanvasWindow.h"
#include "app/dialogs/FileChooser.h"
#include "app/shell/FileCommands.h"
#include "app/shell/MainWindow.h"
#include "document/CanvasState.h"
#include "document/Texts.h"
#include "pixels/Surface.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

// Answers the questions from scripts and remembers what was asked.
class TScriptedChooser : public TFileChooser {
public:
    struct TAsked {
        TPurpose FPurpose;
        QString FFolder;
        QString FFileName;
    };
    std::deque<QString> FFiles;  // an empty answer (or none left) cancels
    float FScale = 1.0f;
    bool FScaleAccepted = true;
    std::vector<TAsked> FAsked;
    int FScaleAsked = 0;

    QString ChooseFile(TPurpose purpose, const QString& folder, const QString& fileName) override {
        FAsked.push_back({purpose, folder, fileName});
        if (FFiles.empty()) return QString();
        const QString answer = FFiles.front();
        FFiles.pop_front();
        return answer;
    }
    bool AskReplayScale(float& scale) override {
        ++FScaleAsked;
        scale = FScale;
        return FScaleAccepted;
    }
    bool AskNewPictureSize(TSettingsStore&, int& width, int& height) override {
        width = 200;
        height = 100;
        return true;
    }
};

class TFileCommandsTest : public testing::Test {
public:
    QTemporaryDir FFolder;
    TMemorySettingsStore FSettings;
    TMemoryMessageSink FMessages;
    TFakeClock FClock;
    TScriptedChooser FChooser;
    std::unique_ptr<TMainWindow> FWindow;

    void SetUp() override {
        SetTextLanguage(TLanguage::Japanese);
        FSettings.CreateKey(kSettingsKey);
    }

    // The window, made once the test has chosen its settings.
    TMainWindow& Window() {
        if (!FWindow) {
            TAppServices services;
            services.FSettings = &FSettings;
            services.FMessages = &FMessages;
            services.FClock = &FClock;
            services.FAlwaysActive = true;
            FWindow = std::make_unique<TMainWindow>(services);
            FWindow->show();
            Commands().SetChooser(&FChooser);
        }
        return *FWindow;
    }
    TFileCommands& Commands() { return FWindow->FileCommands(); }
    TCanvasState& Active() { return Window().ActiveCanvas()->State(); }
    QString Path(const QString& leaf) const { return FFolder.filePath(leaf); }
    std::string Folder() const { return (FFolder.path() + "/").toStdString(); }

    bool Said(TTextId id) const {
        for (const auto& entry : FMessages.FMessages)
            if (entry.text == Text(id)) return true;
        return false;
    }
    std::string Caption() {
        return Window().ActiveCanvas()->parentWidget()->windowTitle().toStdString();
    }

    // ---- Files to open ----

    void WriteBytes(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray Encoded(int width, int height, bool jpeg) {
        TSurface image;
        image.SetSize(width, height);
        image.Fill(0xFF336699);
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        const bool encoded =
            jpeg ? EncodeJpeg(image, 90, bytes, size) : EncodeBmp(image, bytes, size);
        if (!encoded) return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(bytes.get()), static_cast<qsizetype>(size));
    }
    static QByteArray EncodedPng(int width, int height) {
        TSurface image;
        image.SetSize(width, height);
        image.Fill(0xFF336699);
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        const bool encoded = EncodePng(image, bytes, size);
        if (!encoded) return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(bytes.get()), static_cast<qsizetype>(size));
    }
    QString Bitmap(const QString& leaf, int width = 40, int height = 30) {
        WriteBytes(Path(leaf), Encoded(width, height, false));
        return Path(leaf);
    }
    QString Jpeg(const QString& leaf) {
        WriteBytes(Path(leaf), Encoded(40, 30, true));
        return Path(leaf);
    }
    QString Png(const QString& leaf) {
        WriteBytes(Path(leaf), EncodedPng(40, 30));
        return Path(leaf);
    }
    QString Document(const QString& leaf) {
        TCanvasState state;
        EXPECT_TRUE(state.NewPicture(64, 48));
        EXPECT_TRUE(state.SaveDocument(Path(leaf).toStdString(), nullptr));
        return Path(leaf);
    }
    // An event file of a 64 x 48 picture with `strokes` strokes of 10 points.
    QString Events(const QString& leaf, int strokes = 3) {
        TCanvasState state;
        EXPECT_TRUE(state.NewPicture(64, 48));
        TStroke brush;
        for (int stroke = 0; stroke < strokes; ++stroke) {
            EXPECT_TRUE(state.BeginLocalStroke(brush, 5, 5.0f + stroke, 0.5f));
            for (int point = 1; point < 10; ++point)
                state.AddLocalStrokePoint(5.0f + point * 5, 5.0f + stroke, 0.5f);
            state.EndLocalStroke(55, 5.0f + stroke, 0);
        }
        const TByteBuffer& log = state.LocalLog().FLog;
        QByteArray bytes(reinterpret_cast<const char*>(log.Memory()), log.WritePos());
        bytes.append('\xFF').append('\xFF');  // the end record
        WriteBytes(Path(leaf), bytes);
        return Path(leaf);
    }
    // Runs update cycles one fake millisecond apart until the active
    // replay is over; the number of cycles run.
    int ReplayToEnd(int limit = 100000) {
        int cycles = 0;
        while (Active().Replaying() && cycles < limit) {
            FClock.Advance(1);
            Window().UpdateCycle();
            ++cycles;
        }
        return cycles;
    }
};

// ---- Guards ----

enum class TCanvasCase { None, StrokeOpen, Replaying, Networked };

struct TGuardCase {
    const char* name;
    std::function<void(TFileCommands&)> run;
    // Whether the command acts in each state (none, stroke open, replaying,
    // networked).
    bool acts[4];
};

TEST_F(TFileCommandsTest, CommandsActOnlyWhereTheyMay) {
    const TGuardCase cases[] = {
        {"Save", [](TFileCommands& c) { c.Save(); }, {false, false, false, true}},
        {"SaveAs", [](TFileCommands& c) { c.SaveAs(); }, {false, false, false, true}},
        {"SaveCopy", [](TFileCommands& c) { c.SaveCopy(); }, {false, false, false, true}},
        {"ExportEvents", [](TFileCommands& c) { c.ExportEvents(); }, {false, false, false, true}},
        {"Capture", [](TFileCommands& c) { c.Capture(); }, {false, true, true, true}},
        {"CopyImage", [](TFileCommands& c) { c.CopyImage(); }, {false, true, true, true}},
        {"StopReplay", [](TFileCommands& c) { c.StopReplay(); }, {false, false, true, false}},
    };
    const QString events = Events("guard.wpe", 20);
    for (int state = 0; state < 4; ++state) {
        for (const TGuardCase& command : cases) {
            SCOPED_TRACE(std::string(command.name) + " in state " + std::to_string(state));
            FWindow.reset();
            FChooser.FAsked.clear();
            FSettings.WriteString(kSettingsKey, "Path", Folder() + "captures/");
            QDir(FFolder.path()).mkpath("captures");
            QDir captures(FFolder.filePath("captures"));
            for (const QString& file : captures.entryList(QDir::Files)) captures.remove(file);
            TMainWindow& window = Window();
            QGuiApplication::clipboard()->setText(QString());
            switch (static_cast<TCanvasCase>(state)) {
                case TCanvasCase::None:
                    break;
                case TCanvasCase::StrokeOpen:
                    window.NewCanvas(64, 48);
                    ASSERT_TRUE(Active().BeginLocalStroke(window.Brush(), 10, 10, 0.5f));
                    break;
                case TCanvasCase::Replaying:
                    ASSERT_TRUE(Commands().OpenFiles({events}));
                    ASSERT_TRUE(Active().Replaying());
                    break;
                case TCanvasCase::Networked:
                    window.OpenCanvas([](TCanvasWindow& canvas) {
                        return canvas.State().SetUpSharedPicture(0, 64, 48, 2, 2, 0)
                                   ? TOpenResult::Opened
                                   : TOpenResult::Refused;
                    });
                    ASSERT_TRUE(Active().Networked());
                    break;
            }
            // The save commands of a named picture write without a dialog;
            // an untitled one asks, and the answer cancels here.
            command.run(Commands());
            const bool asked = !FChooser.FAsked.empty();
            const bool captured = !captures.entryList(QDir::Files).isEmpty();
            const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
            const bool copied = clip != nullptr && clip->hasFormat("image/bmp");
            const bool stopped = window.ActiveCanvas() && Active().StopRequested();
            EXPECT_EQ(asked || captured || copied || stopped, command.acts[state]);
        }
    }
}

// ---- Opening by extension ----

struct TOpenCase {
    const char* name;
    std::function<QString(TFileCommandsTest&)> file;
    bool opened;
    bool asksNoExport;
    TTextId message;  // said when refused (MsgImageSaved: no particular text)
};

TEST_F(TFileCommandsTest, OpensEachKindByExtensionAndRefusesBadFiles) {
    const TOpenCase cases[] = {
        {"document", [](auto& t) { return t.Document("a.wpb"); }, true, false,
         TTextId::MsgImageSaved},
        {"document upper case", [](auto& t) { return t.Document("B.WPB"); }, true, false,
         TTextId::MsgImageSaved},
        {"bitmap", [](auto& t) { return t.Bitmap("c.bmp"); }, true, true, TTextId::MsgImageSaved},
        {"jpeg", [](auto& t) { return t.Jpeg("d.jpg"); }, true, true, TTextId::MsgImageSaved},
        {"jpeg long extension", [](auto& t) { return t.Jpeg("E.JPEG"); }, true, true,
         TTextId::MsgImageSaved},
        {"png", [](auto& t) { return t.Png("g.Png"); }, true, true, TTextId::MsgImageSaved},
        {"events", [](auto& t) { return t.Events("f.wpe"); }, true, false, TTextId::MsgImageSaved},
        {"missing document", [](auto& t) { return t.Path("none.wpb"); }, false, false,
         TTextId::MsgFileNotFound},
        {"missing bitmap", [](auto& t) { return t.Path("none.bmp"); }, false, false,
         TTextId::MsgFileNotFound},
        {"missing events", [](auto& t) { return t.Path("none.wpe"); }, false, false,
         TTextId::MsgFileNotFound},
        {"broken document",
         [](auto& t) {
             t.WriteBytes(t.Path("broken.wpb"), QByteArray("XXXX not a picture at all"));
             return t.Path("broken.wpb");
         },
         false, false, TTextId::MsgUnknownFormat},
        {"broken events",
         [](auto& t) {
             t.WriteBytes(t.Path("broken.wpe"), QByteArray("\x05\x02garbage", 9));
             return t.Path("broken.wpe");
         },
         false, false, TTextId::MsgDangerousData},
        {"broken bitmap",
         [](auto& t) {
             t.WriteBytes(t.Path("broken.bmp"), QByteArray("BM broken bitmap"));
             return t.Path("broken.bmp");
         },
         false, true, TTextId::MsgImageSaved},
        {"too wide bitmap", [](auto& t) { return t.Bitmap("wide.bmp", 5001, 2); }, false, true,
         TTextId::MsgImageSaved},
        {"text file",
         [](auto& t) {
             t.WriteBytes(t.Path("notes.txt"), QByteArray("hello"));
             return t.Path("notes.txt");
         },
         false, false, TTextId::MsgImageSaved},
    };
    for (const TOpenCase& test : cases) {
        SCOPED_TRACE(test.name);
        FWindow.reset();
        FMessages.FMessages.clear();
        const QString file = test.file(*this);
        TMainWindow& window = Window();
        EXPECT_EQ(Commands().OpenFiles({file}), test.opened);
        EXPECT_EQ(window.CanvasCount(), test.opened ? 1 : 0) << "no window is left behind";
        EXPECT_EQ(Said(TTextId::MsgNoEventExport), test.asksNoExport);
        if (test.message != TTextId::MsgImageSaved) {
            EXPECT_TRUE(Said(test.message));
        }
        if (!test.opened && test.asksNoExport) {
            // Refused images are reported (by the reader) after the question.
            EXPECT_GE(FMessages.FMessages.size(), 2u);
        }
        if (test.opened && test.asksNoExport && window.ActiveCanvas() != nullptr) {
            EXPECT_TRUE(Active().Document().FNoExport);
            EXPECT_EQ(Active().Document().Width(), 40);
            EXPECT_EQ(Active().Document().FName, TDocument::UntitledName);
        }
    }
}

TEST_F(TFileCommandsTest, DeclinedNoExportQuestionOpensNothing) {
    const QString bitmap = Bitmap("c.bmp");
    FMessages.FConfirmReply = false;
    EXPECT_FALSE(Window().FileCommands().OpenFiles({bitmap}));
    EXPECT_EQ(Window().CanvasCount(), 0);
}

TEST_F(TFileCommandsTest, DoubleClickOnTheEmptyFrameOpensAFile) {
    // Only the area no canvas window covers opens a file, through the File
    // menu's command; the open dialog is the one File -> Open shows.
    Window();
    QMdiArea* area = FWindow->Area();
    area->resize(800, 600);
    QApplication::processEvents();
    QWidget* empty = area->viewport();
    QWidget* canvas = FWindow->NewCanvas(64, 48);
    ASSERT_NE(canvas, nullptr);
    QWidget* frame = canvas->parentWidget();
    frame->move(0, 0);
    frame->resize(200, 150);
    struct TCase {
        const char* name;
        QWidget* target;
        QPoint at;
        Qt::MouseButton button;
        bool opens;
    };
    const TCase cases[] = {
        {"empty frame", empty, QPoint(600, 450), Qt::LeftButton, true},
        {"empty frame, right button", empty, QPoint(600, 450), Qt::RightButton, false},
        {"canvas", canvas, QPoint(20, 20), Qt::LeftButton, false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        FChooser.FAsked.clear();
        QTest::mouseDClick(test.target, test.button, Qt::NoModifier, test.at);
        QApplication::processEvents();
        if (test.opens) {
            ASSERT_EQ(FChooser.FAsked.size(), 1u);
            EXPECT_EQ(FChooser.FAsked[0].FPurpose, TFileChooser::TPurpose::OpenPicture);
        } else {
            EXPECT_TRUE(FChooser.FAsked.empty());
        }
    }
    // A picture chosen there opens like one from the menu.
    const int before = FWindow->CanvasCount();
    FChooser.FFiles.push_back(Document("double-clicked.wpb"));
    QTest::mouseDClick(empty, Qt::LeftButton, Qt::NoModifier, QPoint(600, 450));
    QApplication::processEvents();
    EXPECT_EQ(FWindow->CanvasCount(), before + 1);
}

TEST_F(TFileCommandsTest, OpenDialogRemembersTheFolderAndCancelKeepsIt) {
    FSettings.WriteString(kSettingsKey, "Path", "/nowhere/");
    Window();
    Commands().Open();  // cancelled
    std::string path;
    FSettings.ReadString(kSettingsKey, "Path", path);
    EXPECT_EQ(path, "/nowhere/");
    ASSERT_EQ(FChooser.FAsked.size(), 1u);
    EXPECT_EQ(FChooser.FAsked[0].FPurpose, TFileChooser::TPurpose::OpenPicture);
    EXPECT_EQ(FChooser.FAsked[0].FFolder, "/nowhere/");
    FChooser.FFiles.push_back(Document("a.wpb"));
    Commands().Open();
    FSettings.ReadString(kSettingsKey, "Path", path);
    EXPECT_EQ(path, Folder());
    EXPECT_EQ(Window().CanvasCount(), 1);
}

// ---- Saving ----

TEST_F(TFileCommandsTest, UntitledPictureAsksForANameOnceThenSavesUnderIt) {
    FSettings.WriteString(kSettingsKey, "Path", Folder());
    Window().NewCanvas(64, 48);
    const QString chosen = Path("Picture One.wpb");
    FChooser.FFiles.push_back(chosen);
    Commands().Save();
    ASSERT_EQ(FChooser.FAsked.size(), 1u);
    EXPECT_EQ(FChooser.FAsked[0].FPurpose, TFileChooser::TPurpose::SavePicture);
    EXPECT_EQ(FChooser.FAsked[0].FFileName, "*.wpb");
    EXPECT_EQ(FChooser.FAsked[0].FFolder.toStdString(), Folder());
    EXPECT_TRUE(QFileInfo::exists(chosen));
    EXPECT_EQ(Active().Document().FName, chosen.toStdString()) << "the name keeps its case";
    EXPECT_TRUE(Said(TTextId::MsgImageSaved));
    EXPECT_NE(Caption().find("Picture One"), std::string::npos);

    QFile::remove(chosen);
    Commands().Save();
    EXPECT_EQ(FChooser.FAsked.size(), 1u) << "a named picture is saved without a dialog";
    EXPECT_TRUE(QFileInfo::exists(chosen));

    // Save as proposes no name; cancelling changes nothing.
    Commands().SaveAs();
    ASSERT_EQ(FChooser.FAsked.size(), 2u);
    EXPECT_TRUE(FChooser.FAsked[1].FFileName.isEmpty());
    EXPECT_EQ(Active().Document().FName, chosen.toStdString());
}

TEST_F(TFileCommandsTest, AFailedSaveSaysWhyAndMentionsNoFileThatWasNotThere) {
    Window().NewCanvas(64, 48);
    const std::string expected =
        FormatText(TTextId::MsgSaveFailedReason, {{"reason", std::strerror(ENOENT)}});
    for (const char* leaf : {"copy.wpb", "copy.bmp", "copy.jpg", "copy.png"}) {
        SCOPED_TRACE(leaf);
        FMessages.FMessages.clear();
        FChooser.FFiles.push_back(Path("no-such-folder/") + leaf);
        Commands().SaveCopy();
        ASSERT_EQ(FMessages.FMessages.size(), 1u) << "one message, not the writer's and ours";
        EXPECT_EQ(FMessages.FMessages[0].kind, MessageKind::Error);
        EXPECT_EQ(FMessages.FMessages[0].text, expected);
    }
}

TEST_F(TFileCommandsTest, SaveCopyWritesEachKindAndKeepsTheName) {
    Window().NewCanvas(64, 48);
    const QString named = Path("Named.wpb");
    FChooser.FFiles.push_back(named);
    Commands().SaveAs();
    struct TCopyCase {
        const char* leaf;
        bool written;
    };
    const TCopyCase cases[] = {{"copy.bmp", true}, {"copy.JPG", true}, {"copy.jpeg", true},
                               {"copy.wpb", true}, {"copy.png", true}, {"copy.gif", false}};
    for (const TCopyCase& test : cases) {
        SCOPED_TRACE(test.leaf);
        FMessages.FMessages.clear();
        FChooser.FAsked.clear();
        FChooser.FFiles.push_back(Path(test.leaf));
        Commands().SaveCopy();
        ASSERT_EQ(FChooser.FAsked.size(), 1u);
        EXPECT_EQ(FChooser.FAsked[0].FPurpose, TFileChooser::TPurpose::SaveCopy);
        EXPECT_EQ(FChooser.FAsked[0].FFileName, "Named");
        EXPECT_EQ(QFileInfo::exists(Path(test.leaf)), test.written);
        EXPECT_EQ(Said(TTextId::MsgImageSaved), test.written);
        if (!test.written) {
            EXPECT_TRUE(Said(TTextId::MsgUnknownFormat));
        }
        EXPECT_EQ(Active().Document().FName, named.toStdString());
    }
    // The flattened copies hold the picture's pixels, read by our own readers.
    QFile bitmap(Path("copy.bmp"));
    ASSERT_TRUE(bitmap.open(QIODevice::ReadOnly));
    const QByteArray bytes = bitmap.readAll();
    TDecodedImage image;
    ASSERT_TRUE(DecodeBmp(reinterpret_cast<const uint8_t*>(bytes.constData()),
                          static_cast<size_t>(bytes.size()), image));
    EXPECT_EQ(image.FWidth, 64);
    EXPECT_EQ(image.FHeight, 48);
}

TEST_F(TFileCommandsTest, NoExportFlagSurvivesSaveAndReopen) {
    ASSERT_TRUE(Window().FileCommands().OpenFiles({Bitmap("photo.bmp")}));
    const QString saved = Path("photo.wpb");
    FChooser.FFiles.push_back(saved);
    Commands().Save();
    ASSERT_TRUE(QFileInfo::exists(saved));
    ASSERT_TRUE(Commands().OpenFiles({saved}));
    EXPECT_EQ(Window().CanvasCount(), 2);
    EXPECT_TRUE(Active().Document().FNoExport);
    FMessages.FMessages.clear();
    FChooser.FAsked.clear();
    FChooser.FFiles.push_back(Path("photo.wpe"));
    Commands().ExportEvents();
    EXPECT_TRUE(Said(TTextId::MsgExportRefused));
    EXPECT_TRUE(FChooser.FAsked.empty()) << "refused before a file is chosen";
    EXPECT_FALSE(QFileInfo::exists(Path("photo.wpe")));
}

TEST_F(TFileCommandsTest, ExportProposesTheNameOrKeepsTheLastOne) {
    FSettings.WriteString(kSettingsKey, "Path", "/start/");
    ASSERT_TRUE(Window().FileCommands().OpenFiles({Document("Drawing.wpb")}));
    const QString exported = Path("Drawing.wpe");
    FChooser.FFiles.push_back(exported);
    Commands().ExportEvents();
    ASSERT_EQ(FChooser.FAsked.size(), 1u);
    EXPECT_EQ(FChooser.FAsked[0].FPurpose, TFileChooser::TPurpose::ExportEvents);
    EXPECT_EQ(FChooser.FAsked[0].FFileName, "Drawing.wpe");
    EXPECT_EQ(FChooser.FAsked[0].FFolder, "/start/");
    EXPECT_TRUE(QFileInfo::exists(exported));
    EXPECT_TRUE(Said(TTextId::MsgEventsExported));
    std::string path;
    FSettings.ReadString(kSettingsKey, "Path", path);
    EXPECT_EQ(path, Folder());
    // An untitled picture: the dialog keeps the name it last had.
    Window().NewCanvas(30, 30);
    Commands().ExportEvents();
    ASSERT_EQ(FChooser.FAsked.size(), 2u);
    EXPECT_EQ(FChooser.FAsked[1].FFileName, "Drawing.wpe");
}

// ---- Capture, copy and paste ----

TEST_F(TFileCommandsTest, CaptureNumbersTheDaysFiles) {
    FSettings.WriteString(kSettingsKey, "Path", Folder());
    Window().NewCanvas(64, 48);
    Commands().SetToday([]() { return QDate(2024, 1, 5); });
    Commands().Capture();
    Commands().Capture();
    EXPECT_TRUE(QFileInfo::exists(Path("2024-1-5-0.bmp")));
    EXPECT_TRUE(QFileInfo::exists(Path("2024-1-5-1.bmp")));
    ASSERT_EQ(FMessages.FMessages.size(), 2u);
    EXPECT_EQ(FMessages.FMessages[1].text,
              Text(TTextId::MsgCaptured) + " - " + Path("2024-1-5-1.bmp").toStdString());
}

TEST_F(TFileCommandsTest, PasteRefusesWhatIsNotAnImageWeRead) {
    Window();
    struct TPasteCase {
        const char* name;
        std::function<QMimeData*()> data;
    };
    const TPasteCase cases[] = {
        {"text",
         []() {
             auto* data = new QMimeData;
             data->setText("words");
             return data;
         }},
        {"gif bytes posing as a bitmap",
         []() {
             auto* data = new QMimeData;
             data->setData("image/bmp", QByteArray("GIF89a......"));
             return data;
         }},
        {"image only Qt could decode",
         []() {
             auto* data = new QMimeData;
             data->setData("image/gif", QByteArray("GIF89a......"));
             return data;
         }},
    };
    for (const TPasteCase& test : cases) {
        SCOPED_TRACE(test.name);
        FMessages.FMessages.clear();
        QGuiApplication::clipboard()->setMimeData(test.data());
        Commands().PasteImage();
        EXPECT_EQ(Window().CanvasCount(), 0);
        ASSERT_EQ(FMessages.FMessages.size(), 1u);
        EXPECT_EQ(FMessages.FMessages[0].kind, MessageKind::Warning);
        EXPECT_EQ(FMessages.FMessages[0].text, Text(TTextId::MsgClipboardNotBitmap));
    }
}

TEST_F(TFileCommandsTest, CopyThenPasteMakesAPictureOfTheComposite) {
    Window().NewCanvas(64, 48);
    ASSERT_TRUE(Active().FillRectangle(0, 0, 0, 64, 10, 0xFF0000));
    Commands().CopyImage();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasImage()) << "other applications take an image";
    const QImage image = qvariant_cast<QImage>(data->imageData());
    EXPECT_EQ(image.size(), QSize(64, 48));
    EXPECT_EQ(image.pixel(5, 2) & 0xFFFFFF, 0xFF0000u) << "top rows stay on top";
    EXPECT_EQ(image.pixel(5, 40) & 0xFFFFFF, 0xFFFFFFu);
    Commands().PasteImage();
    ASSERT_EQ(Window().CanvasCount(), 2);
    EXPECT_TRUE(Said(TTextId::MsgNoEventExport));
    EXPECT_EQ(Active().Document().Width(), 64);
    EXPECT_EQ(Active().Document().Height(), 48);
    EXPECT_TRUE(Active().Document().FNoExport);
    EXPECT_EQ(Active().Document().FComposite->GetPixel(5, 2) & 0xFFFFFF, 0xFF0000u);
}

// ---- Dropped files ----

TEST_F(TFileCommandsTest, DroppedFilesOpenInTurnAndABrokenOneIsPassedOver) {
    const QList<QUrl> urls = {
        QUrl::fromLocalFile(Document("one.wpb")), QUrl::fromLocalFile(Bitmap("two.bmp")),
        QUrl::fromLocalFile(Path("missing.jpg")), QUrl::fromLocalFile(Document("three.wpb"))};
    TMainWindow& window = Window();
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(window.width() / 2, window.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    QApplication::processEvents();
    EXPECT_EQ(window.CanvasCount(), 3);
    EXPECT_TRUE(Said(TTextId::MsgFileNotFound));
    EXPECT_TRUE(Said(TTextId::MsgNoEventExport));
    EXPECT_EQ(Active().Document().FName, Path("three.wpb").toStdString()) << "in the drop's order";
}

TEST_F(TFileCommandsTest, DroppedImageDataIsReadByOurReadersOnly) {
    TMainWindow& window = Window();
    auto dropData = [&](QMimeData& data) {
        const QPoint at(window.width() / 2, window.height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QApplication::processEvents();
    };
    QMimeData decodedOnly;  // an image Qt would have to decode for us
    decodedOnly.setImageData(QImage(8, 8, QImage::Format_RGB32));
    dropData(decodedOnly);
    EXPECT_EQ(window.CanvasCount(), 0);
    EXPECT_TRUE(Said(TTextId::MsgClipboardNotBitmap));
    EXPECT_FALSE(Said(TTextId::MsgNoEventExport));

    QMimeData bitmap;
    bitmap.setData("image/bmp", Encoded(20, 10, false));
    dropData(bitmap);
    ASSERT_EQ(window.CanvasCount(), 1);
    EXPECT_EQ(Active().Document().Width(), 20);
    EXPECT_TRUE(Active().Document().FNoExport);
}

// ---- Replay ----

struct TReplayCase {
    float scale;
    bool eventWait;
};

TEST_F(TFileCommandsTest, ReplayAtEachScaleWithAndWithoutPacing) {
    const QString events = Events("replay.wpe", 4);
    const TReplayCase cases[] = {{1.0f, false}, {0.5f, false}, {2.0f, false}, {3.0f, true},
                                 {4.0f, false}, {5.0f, true},  {1.0f, true}};
    int unpacedCycles = 0;
    for (const TReplayCase& test : cases) {
        SCOPED_TRACE("scale " + std::to_string(test.scale) + (test.eventWait ? " paced" : ""));
        FWindow.reset();
        FMessages.FMessages.clear();
        FSettings.WriteBool(kSettingsKey, "EventWait", test.eventWait);
        FChooser.FFiles.push_back(events);
        FChooser.FScale = test.scale;
        Window();
        Commands().ImportEvents();
        ASSERT_EQ(Window().CanvasCount(), 1);
        ASSERT_TRUE(Active().Replaying());
        EXPECT_EQ(Active().Document().Width(), static_cast<int>(64 * test.scale));
        EXPECT_EQ(Active().Document().Height(), static_cast<int>(48 * test.scale));
        EXPECT_GE(Commands().ReplayProgressShown(), 0) << "shown from the start";
        const int cycles = ReplayToEnd();
        EXPECT_FALSE(Active().Replaying());
        EXPECT_EQ(Commands().ReplayProgressShown(), -1) << "the progress goes with the replay";
        EXPECT_NE(Caption().find(Text(TTextId::TextReplayFinished)), std::string::npos);
        EXPECT_NE(Caption().find("[ms]>"), std::string::npos);
        if (test.scale == 1.0f && !test.eventWait) unpacedCycles = cycles;
        if (test.scale == 1.0f && test.eventWait) {
            // At most one step in each 8 ms.
            EXPECT_GE(cycles, (unpacedCycles - 1) * static_cast<int>(TCanvasState::ReplayWaitMs));
        }
        std::string path;
        FSettings.ReadString(kSettingsKey, "Path", path);
        EXPECT_EQ(path, Folder());
    }
}

TEST_F(TFileCommandsTest, ReplayShowsProgressAndStopsOnRequest) {
    const QString events = Events("long.wpe", 40);
    FChooser.FScale = 1.0f;
    ASSERT_TRUE(Window().FileCommands().OpenFiles({events}));
    EXPECT_EQ(FChooser.FScaleAsked, 1) << "the replay options are asked for a dropped file too";
    std::string path;
    EXPECT_FALSE(FSettings.ReadString(kSettingsKey, "Path", path));
    for (int cycle = 0; cycle < 50; ++cycle) {
        FClock.Advance(1);
        Window().UpdateCycle();
    }
    FClock.Advance(TMainWindow::SlowRefreshMs + 1);
    Window().UpdateCycle();
    ASSERT_TRUE(Active().Replaying());
    const int shown = Commands().ReplayProgressShown();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 100);
    EXPECT_NE(Caption().find(Text(TTextId::TextReplaying)), std::string::npos);
    EXPECT_NE(Caption().find("[%]"), std::string::npos);

    const int32_t fileBytes = static_cast<int32_t>(QFileInfo(events).size());
    Commands().StopReplay();
    ReplayToEnd();
    EXPECT_FALSE(Active().Replaying());
    EXPECT_NE(Caption().find(Text(TTextId::TextReplayStopped)), std::string::npos);
    EXPECT_LT(Active().MemberLog(0).FLog.WritePos(), fileBytes - 2)
        << "the records not replayed are cut";
    EXPECT_EQ(Commands().ReplayProgressShown(), -1);
}

TEST_F(TFileCommandsTest, CancelledReplayOptionsOpenNothing) {
    const QString events = Events("cancel.wpe");
    FChooser.FScaleAccepted = false;
    EXPECT_FALSE(Window().FileCommands().OpenFiles({events}));
    EXPECT_EQ(Window().CanvasCount(), 0);
}

// ---- Web pages ----

TEST_F(TFileCommandsTest, WebPagesOpenOnlyPlainWebAddresses) {
    struct TWebCase {
        const char* setting;  // nullptr: absent
        const char* home;
    };
    const TWebCase cases[] = {
        {nullptr, "https://quillora.example/"},
        {"http://pictures.example.org", "http://pictures.example.org/"},
        {"https://pictures.example.org/", "https://pictures.example.org/"},
        {"file:///etc/passwd", "https://quillora.example/"},
        {"javascript:alert(1)", "https://quillora.example/"},
        {"https://user:secret@pictures.example.org", "https://quillora.example/"},
        {"https://pictures.example.org/elsewhere?x=1", "https://quillora.example/"},
    };
    for (const TWebCase& test : cases) {
        SCOPED_TRACE(test.setting ? test.setting : "absent");
        TMemorySettingsStore settings;
        settings.CreateKey(kSettingsKey);
        if (test.setting) settings.WriteString(kSettingsKey, "WebSite", test.setting);
        const QUrl home = TFileCommands::WebPageUrl(settings, TFileCommands::HomePage);
        const QUrl upload = TFileCommands::WebPageUrl(settings, TFileCommands::UploadPage);
        EXPECT_EQ(home.toString().toStdString(), test.home);
        EXPECT_EQ(upload.path().toStdString(), "/portraitRegisterFrame.html");
        EXPECT_EQ(upload.host(), home.host());
    }
    std::vector<QUrl> opened;
    Window();
    Commands().SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    Commands().OpenWebPage(TFileCommands::UploadPage);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].path().toStdString(), "/portraitRegisterFrame.html");
}

TEST_F(TFileCommandsTest, NewPictureTakesTheDialogsSize) {
    Window();
    Commands().NewPicture();
    ASSERT_EQ(Window().CanvasCount(), 1);
    EXPECT_EQ(Active().Document().Width(), 200);
    EXPECT_EQ(Active().Document().Height(), 100);
}

}  // namespace
