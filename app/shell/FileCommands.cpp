/*
 * Carries out the user's file, clipboard, replay and web page commands on the canvases of FWindow.
 * Opening picks a reader by suffix, or by the first bytes for pasted data, and hands OpenCanvas a
 * callback that fills the canvas. Save, SaveAs, SaveCopy and ExportEvents first ask savableCanvas,
 * and the three saves end in saveByExtension. File choices share one remembered folder, kept in
 * the settings under PathSetting. A replay goes on after startReplay returns, so its progress bar
 * and caption are refreshed from the notices connected in the constructor.
 */
#include "app/shell/FileCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/canvas/CanvasWindow.h"
#include "app/dialogs/QtFileChooser.h"
#include "document/CanvasState.h"
#include "document/SaveFailureText.h"
#include "document/Texts.h"
#include "pixels/Surface.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/SettingsStore.h"

namespace {

// The program's own site, used while the "WebSite" setting names none that
// is a plain web address.
const char* const kDefaultWebSite = "https://quillora.example";
// Starts with a slash because setPath puts it straight after the host.
const char* const kUploadPage = "/portraitRegisterFrame.html";
// The capture numbers its files of one day from 0 and gives up far beyond
// anything a user makes, so a folder it cannot read never loops it.
constexpr int kMaxCaptureNumber = 100000;

// Opening and saving a large picture takes a moment: the wait cursor shows
// meanwhile, and the previous cursor comes back however the work ends.
class TBusyCursor {
public:
    // Qt keeps override cursors on a stack, so each guard removes just the one it pushed, also on
    // an early return.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time and pop an entry that belongs to someone else.
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Only the part after the last dot counts: "a.b.PNG" gives "png", and a name without a dot gives
// an empty string, which matches no kind.
QString lowerSuffix(const QString& path) {
    return QFileInfo(path).suffix().toLower();
}

bool isImageSuffix(const QString& suffix) {
    return suffix == "bmp" || suffix == "jpg" || suffix == "jpeg" || suffix == "png";
}

// Bytes that begin as a BMP, JPEG or PNG file does: the kinds our readers
// take. Anything else is refused before the user is asked anything.
bool looksLikeImage(const QByteArray& bytes) {
    static const uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t size = static_cast<size_t>(bytes.size());
    // Each test checks the size before it reads, so empty or very short data gives false without
    // touching memory past its end.
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return true;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return true;
    return size >= sizeof pngSignature && std::memcmp(data, pngSignature, sizeof pngSignature) == 0;
}

// A picture that came from outside pixels shows as an untitled one: saving
// it asks for a name, so the image it came from is never flattened over.
TOpenResult finishImageOpen(TCanvasWindow& canvas, TImageOpen result) {
    // Any result but Opened becomes Refused before the name or the display is touched. On success
    // the picture is recomposed before the repaint, and the name is set before the caption is
    // refreshed.
    if (result != TImageOpen::Opened) return TOpenResult::Refused;
    TCanvasState& state = canvas.State();
    state.SetName(TDocument::UntitledName);
    state.Recompose();
    canvas.RepaintAll();
    canvas.CaptionChanged();
    return TOpenResult::Opened;
}

void setCaption(TCanvasWindow& canvas, const QString& caption) {
    // The title belongs to the widget around the canvas; a canvas without a parent has none to
    // set.
    if (QWidget* frame = canvas.parentWidget()) frame->setWindowTitle(caption);
}

}  // namespace

// The date, the opening of an address and the file chooser are held as replaceable members, with
// the system's own as defaults. Connecting with this object as receiver ends the notices when it
// is destroyed.
TFileCommands::TFileCommands(TFileHost& window, TSettingsStore& settings, QObject* parent)
    : QObject(parent),
      FWindow(window),
      FSettings(settings),
      FQtChooser(std::make_unique<TQtFileChooser>(&window.Frame())),
      FToday([]() { return QDate::currentDate(); }),
      FOpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    connect(&FWindow.Notices(), &TProgramNotices::SlowRefresh, this,
            &TFileCommands::showReplayProgress);
    connect(&FWindow.Notices(), &TProgramNotices::ReplayStepped, this,
            &TFileCommands::replayStepped);
}

TFileCommands::~TFileCommands() = default;

void TFileCommands::SetChooser(TFileChooser* chooser) {
    // Only the pointer is kept, so the chooser must live as long as it is in use; nullptr brings
    // back the Qt dialogs.
    FChooser = chooser;
}

TFileChooser& TFileCommands::chooser() {
    return FChooser != nullptr ? *FChooser : *FQtChooser;
}

// ---- The last folder ----

QString TFileCommands::pathFolder() const {
    std::string folder;
    if (!FSettings.ReadString(kSettingsKey, PathSetting, folder)) return QString();
    return QString::fromStdString(folder);
}

void TFileCommands::rememberFolder(const QString& file) {
    // The trailing slash is part of the stored value, because Capture appends a file name to it
    // directly: for "/home/a/cat.wpb" the setting becomes "/home/a/".
    const QString folder = QFileInfo(file).absolutePath() + QLatin1Char('/');
    FSettings.WriteString(kSettingsKey, PathSetting, folder.toStdString());
}

TCanvasWindow* TFileCommands::savableCanvas() const {
    // Null means there is nothing to save at this moment, and the callers then return without a
    // message. Capture and CopyImage don't ask here, so they also work in the middle of a replay
    // or a stroke.
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    if (canvas == nullptr) return nullptr;
    const TCanvasState& state = canvas->State();
    // A replay's log holds records its picture has not reached yet: saved
    // or exported now, the history would not describe the picture.
    if (!state.HasPicture() || state.LocalStrokeOpen() || state.Replaying()) return nullptr;
    return canvas;
}

// ---- Opening ----

bool TFileCommands::OpenFiles(const QStringList& paths, TOpenOrigin origin) {
    // A path that fails does not stop the ones after it; the result is true when at least one
    // opened.
    bool opened = false;
    for (const QString& path : paths)
        if (!path.isEmpty() && openByExtension(path, origin)) opened = true;
    return opened;
}

bool TFileCommands::openByExtension(const QString& path, TOpenOrigin origin) {
    const QString suffix = lowerSuffix(path);
    if (suffix == "wpb") return openDocument(path);
    if (isImageSuffix(suffix)) return openImage(path);
    if (suffix == "wpe") {
        float scale = 1.0f;
        // A replay from the command line runs at scale 1 without a question. Open passes Drop as
        // well, so a file picked there is asked about too, and declining opens nothing.
        if (origin == TOpenOrigin::Drop && !chooser().AskReplayScale(scale)) return false;
        return startReplay(path, scale);
    }
    // Only the command line reports an unknown kind; from another origin the false result is the
    // whole answer.
    if (origin == TOpenOrigin::CommandLine)
        FWindow.Messages().Show(MessageKind::Error, Text(TTextId::MsgUnknownFormat));
    return false;
}

bool TFileCommands::openDocument(const QString& path) {
    // Checked before OpenCanvas, so a missing file or a folder never gets as far as a canvas. The
    // busy cursor comes later still, which keeps it off the error box.
    if (!QFileInfo(path).isFile()) {
        FWindow.Messages().Show(MessageKind::Error, Text(TTextId::MsgFileNotFound));
        return false;
    }
    const std::string name = path.toStdString();
    TBusyCursor busy;
    // The callback holds name by reference, so it has to run before OpenCanvas returns.
    return FWindow.OpenCanvas([&name](TCanvasWindow& canvas) { return canvas.OpenFile(name); }) !=
           nullptr;
}

bool TFileCommands::openImage(const QString& path) {
    TMessageSink& messages = FWindow.Messages();
    if (!QFileInfo(path).isFile()) {
        messages.Show(MessageKind::Error, Text(TTextId::MsgFileNotFound));
        return false;
    }
    // The question comes before any canvas is involved: declining leaves everything as it was.
    if (!messages.Show(MessageKind::Confirmation, Text(TTextId::MsgNoEventExport))) return false;
    const std::string name = path.toStdString();
    TBusyCursor busy;
    return FWindow.OpenCanvas([&](TCanvasWindow& canvas) {
        return finishImageOpen(canvas, canvas.State().OpenImage(name, &messages));
    }) != nullptr;
}

bool TFileCommands::OpenImageBytes(const QByteArray& bytes) {
    TMessageSink& messages = FWindow.Messages();
    if (!looksLikeImage(bytes)) {
        messages.Show(MessageKind::Warning, Text(TTextId::MsgClipboardNotBitmap));
        return false;
    }
    if (!messages.Show(MessageKind::Confirmation, Text(TTextId::MsgNoEventExport))) return false;
    TBusyCursor busy;
    // The callback reads the caller's bytes in place, without a copy, so they must stay alive
    // until OpenCanvas returns.
    return FWindow.OpenCanvas([&](TCanvasWindow& canvas) {
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
        return finishImageOpen(canvas, canvas.State().OpenImageData(
                                           data, static_cast<size_t>(bytes.size()), &messages));
    }) != nullptr;
}

QByteArray TFileCommands::ImageBytes(const QMimeData& data) {
    // Lossless kinds first; each is read by our own decoders, never by Qt's.
    static const char* const formats[] = {"image/bmp", "image/x-bmp", "image/png", "image/jpeg",
                                          "image/jpg"};
    // A format that is offered but delivers no bytes is passed over for the next one. An empty
    // result means that none was usable.
    for (const char* format : formats) {
        if (!data.hasFormat(QLatin1String(format))) continue;
        const QByteArray bytes = data.data(QLatin1String(format));
        if (!bytes.isEmpty()) return bytes;
    }
    return QByteArray();
}

bool TFileCommands::startReplay(const QString& path, float scale) {
    const std::string name = path.toStdString();
    TCanvasWindow* opened =
        FWindow.OpenCanvas([&](TCanvasWindow& canvas) { return canvas.StartReplay(name, scale); });
    if (opened == nullptr) return false;
    // Shows the bar at once instead of waiting for the first SlowRefresh notice.
    showReplayProgress();
    return true;
}

void TFileCommands::NewPicture() {
    // The defaults go in by reference and come back as the user's choice; a cancelled dialog
    // creates nothing.
    int width = TFileHost::DefaultNewWidth;
    int height = TFileHost::DefaultNewHeight;
    if (!chooser().AskNewPictureSize(FSettings, width, height)) return;
    FWindow.NewCanvas(width, height);
}

void TFileCommands::Open() {
    const QString path =
        chooser().ChooseFile(TFileChooser::TPurpose::OpenPicture, pathFolder(), QString());
    if (path.isEmpty()) return;
    // Remembered before the file is opened, so the next dialog starts in this folder even if the
    // opening fails or is declined.
    rememberFolder(path);
    openByExtension(path, TOpenOrigin::Drop);
}

// ---- Saving ----

bool TFileCommands::saveByExtension(TCanvasWindow& canvas, const QString& path) {
    TCanvasState& state = canvas.State();
    TMessageSink& messages = FWindow.Messages();
    const QString suffix = lowerSuffix(path);
    const std::string name = path.toStdString();
    bool saved = false;
    {
        // The inner block ends the wait cursor before the boxes that report the outcome below.
        TBusyCursor busy;
        const TSurface& composite = *state.Document().FComposite;
        if (suffix == "wpb") {
            saved = state.SaveDocument(name, &messages);
            // SaveDocument has been given messages and reports its own failure; falling through to
            // the general error would show a second box.
            if (!saved) return false;  // the writer said why
        } else if (suffix == "bmp") {
            saved = SaveToBitmapFile(composite, name);
        } else if (suffix == "jpg" || suffix == "jpeg") {
            int32_t quality = DefaultJpegQuality;
            // With the setting missing or unreadable, quality keeps its default. The clamp then
            // brings a stored 250 down to 100 and a 0 up to 1.
            FSettings.ReadInteger(kSettingsKey, JpegQualitySetting, quality);
            saved = composite.SaveToJpegFile(name, std::clamp<int32_t>(quality, 1, 100));
        } else if (suffix == "png") {
            saved = composite.SaveToPngFile(name);
        } else {
            // No writer for that kind: nothing is written, and the user
            // learns so rather than reading "saved".
            messages.Show(MessageKind::Error, Text(TTextId::MsgUnknownFormat));
            return false;
        }
    }
    if (!saved) {
        messages.Show(MessageKind::Error, SaveFailureText());
        return false;
    }
    messages.Show(MessageKind::Information, Text(TTextId::MsgImageSaved));
    return true;
}

void TFileCommands::saveWithDialog(TCanvasWindow& canvas, const QString& proposed) {
    const QString path =
        chooser().ChooseFile(TFileChooser::TPurpose::SavePicture, pathFolder(), proposed);
    if (path.isEmpty()) return;
    rememberFolder(path);
    if (!saveByExtension(canvas, path)) return;
    // The picture takes the new name only after the file was written. After a failed save it keeps
    // the old one, so the next Save still goes where it went before.
    canvas.State().SetName(path.toStdString());
    canvas.CaptionChanged();
}

void TFileCommands::Save() {
    TCanvasWindow* canvas = savableCanvas();
    if (canvas == nullptr) return;
    const QString name = QString::fromStdString(canvas->State().Document().FName);
    // An untitled picture has no file to go back to, so it takes the dialog route. A named one is
    // written over its own file without a question, in the format its suffix says.
    if (name == QLatin1String(TDocument::UntitledName)) {
        saveWithDialog(*canvas, QStringLiteral("*.wpb"));
        return;
    }
    rememberFolder(name);
    saveByExtension(*canvas, name);
}

void TFileCommands::SaveAs() {
    if (TCanvasWindow* canvas = savableCanvas()) saveWithDialog(*canvas, QString());
}

void TFileCommands::SaveCopy() {
    TCanvasWindow* canvas = savableCanvas();
    if (canvas == nullptr) return;
    const QString name = QString::fromStdString(canvas->State().Document().FName);
    // completeBaseName cuts only the last suffix: "cat.v2.wpb" proposes "cat.v2".
    const QString proposed = name == QLatin1String(TDocument::UntitledName)
                                 ? QString()
                                 : QFileInfo(name).completeBaseName();
    const QString path =
        chooser().ChooseFile(TFileChooser::TPurpose::SaveCopy, pathFolder(), proposed);
    if (path.isEmpty()) return;
    rememberFolder(path);
    // Unlike saveWithDialog, no SetName follows: the picture keeps its name, and a later Save goes
    // to the original file, not to the copy.
    saveByExtension(*canvas, path);
}

// ---- Capture and the clipboard ----

void TFileCommands::Capture() {
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    if (canvas == nullptr || !canvas->State().HasPicture()) return;
    QString folder = pathFolder();
    if (folder.isEmpty()) {
        // Not the program's folder, which the user may not write to.
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // writableLocation may give an empty string, so the home folder is the last resort. The
        // slash added below matches the form that rememberFolder stores.
        if (folder.isEmpty()) folder = QDir::homePath();
        QDir().mkpath(folder);
        folder += QLatin1Char('/');
    }
    const QDate today = FToday();
    // Month and day carry no leading zero: the first capture on the fifth of March ends in
    // "-3-5-0.bmp".
    const QString base =
        folder + QStringLiteral("%1-%2-%3-").arg(today.year()).arg(today.month()).arg(today.day());
    QString name;
    // Takes the first free number: with 0 and 1 present, the name ends in "2.bmp". If every number
    // is taken, the loop runs out with name still set to an existing file.
    for (int number = 0; number <= kMaxCaptureNumber; ++number) {
        name = base + QString::number(number) + QStringLiteral(".bmp");
        if (!QFileInfo::exists(name)) break;
    }
    TMessageSink& messages = FWindow.Messages();
    // Asking again catches the loop that found no free number, so the last capture is not
    // overwritten.
    if (QFileInfo::exists(name) ||
        !SaveToBitmapFile(*canvas->State().Document().FComposite, name.toStdString())) {
        messages.Show(MessageKind::Error, SaveFailureText());
        return;
    }
    messages.Show(MessageKind::Information,
                  Text(TTextId::MsgCaptured) + " - " + name.toStdString());
}

void TFileCommands::CopyImage() {
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    if (canvas == nullptr || !canvas->State().HasPicture()) return;
    const TSurface& composite = *canvas->State().Document().FComposite;
    // Copied row by row, because each image has its own row addresses. The OR sets only the top
    // byte: 0x00112233 becomes 0xFF112233.
    QImage image(composite.Width(), composite.Height(), QImage::Format_RGB32);
    // The composite's A bytes carry no meaning; Qt's format wants them opaque.
    for (int y = 0; y < composite.Height(); ++y) {
        const uint32_t* source = composite.pixelRow(y);
        auto* target = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < composite.Width(); ++x) target[x] = source[x] | 0xFF000000u;
    }
    auto* data = new QMimeData;
    // Other applications take the image as Qt offers it; our own paste
    // takes the bitmap bytes we wrote, read back by our own reader.
    data->setImageData(image);
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // The QByteArray copies the encoded bytes, so the buffer can go at the end of the method. If
    // encoding fails, the clipboard still gets the image set above.
    if (EncodeBmp(composite, bytes, size))
        data->setData(
            QStringLiteral("image/bmp"),
            QByteArray(reinterpret_cast<const char*>(bytes.get()), static_cast<qsizetype>(size)));
    // The clipboard takes ownership of data, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void TFileCommands::PasteImage() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // No clipboard data and no usable format both end as an empty array. OpenImageBytes refuses
    // that with its warning, so the user gets an answer in either case.
    OpenImageBytes(data != nullptr ? ImageBytes(*data) : QByteArray());
}

// ---- Event files and replay ----

void TFileCommands::ImportEvents() {
    const QString path =
        chooser().ChooseFile(TFileChooser::TPurpose::ImportEvents, pathFolder(), QString());
    if (path.isEmpty()) return;
    float scale = 1.0f;
    // Declining the scale ends the command before the folder is remembered; once it is given, the
    // folder is kept whether or not the replay starts.
    if (!chooser().AskReplayScale(scale)) return;
    startReplay(path, scale);
    rememberFolder(path);
}

void TFileCommands::StopReplay() {
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    // Only hands on the request. The caption and the bar change when ReplayStepped arrives with
    // ended set.
    if (canvas != nullptr && canvas->State().Replaying()) canvas->State().RequestStop();
}

void TFileCommands::ExportEvents() {
    TCanvasWindow* canvas = savableCanvas();
    if (canvas == nullptr) return;
    TCanvasState& state = canvas->State();
    TMessageSink& messages = FWindow.Messages();
    // Said before any file is chosen: there is nothing the user could pick.
    if (state.Document().FNoExport) {
        messages.Show(MessageKind::Error, Text(TTextId::MsgExportRefused));
        return;
    }
    const QString name = QString::fromStdString(state.Document().FName);
    // A named picture proposes its own name, "cat.wpb" giving "cat.wpe". An untitled one is
    // offered whatever name was used last, which is why the chosen name is stored below.
    if (name != QLatin1String(TDocument::UntitledName))
        FLastExportName = QFileInfo(name).completeBaseName() + QStringLiteral(".wpe");
    const QString path =
        chooser().ChooseFile(TFileChooser::TPurpose::ExportEvents, pathFolder(), FLastExportName);
    if (path.isEmpty()) return;
    FLastExportName = QFileInfo(path).fileName();
    bool exported = false;
    {
        TBusyCursor busy;
        exported = state.ExportEvents(path.toStdString());
    }
    if (!exported) {
        messages.Show(MessageKind::Error, SaveFailureText());
        return;
    }
    messages.Show(MessageKind::Information, Text(TTextId::MsgEventsExported));
    // Reached only after a successful export, unlike the save commands, which remember the folder
    // before writing.
    rememberFolder(path);
}

void TFileCommands::ensureProgressWidgets() {
    // Both widgets are made together at the first replay, so the bar alone tells whether they
    // exist. The status bar is their parent and deletes them.
    if (FProgressBar != nullptr) return;
    QStatusBar* bar = FWindow.StatusBar();
    FProgressBar = new QProgressBar(bar);
    FProgressBar->setRange(0, 100);
    FStopButton = new QPushButton(bar);
    connect(FStopButton, &QPushButton::clicked, this, &TFileCommands::StopReplay);
    // With the button as context, the connection ends when the button is destroyed. The notice
    // comes only on a change of language, so the first text is set separately.
    connect(&FWindow.Notices(), &TProgramNotices::LanguageChanged, FStopButton, [this]() {
        FStopButton->setText(QString::fromStdString(Text(TTextId::MenuEventStop)));
    });
    FStopButton->setText(QString::fromStdString(Text(TTextId::MenuEventStop)));
    bar->addPermanentWidget(FProgressBar);
    bar->addPermanentWidget(FStopButton);
}

int TFileCommands::ReplayProgressShown() const {
    // isHidden reports whether the bar itself was hidden, so the answer does not depend on the
    // main window being on screen. The -1 keeps "no bar" apart from a replay at 0 percent.
    if (FProgressBar == nullptr || FProgressBar->isHidden()) return -1;
    return FProgressBar->value();
}

void TFileCommands::showReplayProgress() {
    // Follows the active canvas: when that one is not replaying, the widgets are hidden even if
    // another canvas still is.
    TCanvasWindow* canvas = FWindow.ActiveCanvas();
    const bool replaying = canvas != nullptr && canvas->State().Replaying();
    if (!replaying) {
        if (FProgressBar != nullptr) {
            FProgressBar->hide();
            FStopButton->hide();
        }
        return;
    }
    ensureProgressWidgets();
    const TCanvasState& state = canvas->State();
    const int percent = static_cast<int>(state.MemberLog(0).Progress());
    // The unsigned difference survives a wrap of a 32-bit clock: from 4294967290 to 10 gives 16.
    const uint32_t elapsed = FWindow.Clock().Now() - state.ReplayStartTime();
    // QProgressBar ignores a value outside its range, so without the clamp a 101 would leave the
    // bar where it stood.
    FProgressBar->setValue(std::clamp(percent, 0, 100));
    FProgressBar->show();
    FStopButton->show();
    // Built afresh from CaptionText each time, so the additions don't pile up. The arg calls bind
    // to the last literal alone, so a "%1" in a file name stays as it is.
    setCaption(*canvas, canvas->CaptionText() + QStringLiteral(" : <") +
                            QString::fromStdString(Text(TTextId::TextReplaying)) +
                            QStringLiteral(" : %1[%] : %2[ms]>").arg(percent).arg(elapsed));
}

void TFileCommands::replayStepped(TCanvasWindow* canvas, bool ended, bool stopped) {
    // Steps in the middle of a replay are left to SlowRefresh. From here on canvas is
    // dereferenced, so the final notice must carry one.
    if (!ended) return;
    const uint32_t elapsed = FWindow.Clock().Now() - canvas->State().ReplayStartTime();
    if (stopped) {
        setCaption(*canvas, canvas->CaptionText() + QStringLiteral(" <") +
                                QString::fromStdString(Text(TTextId::TextReplayStopped)) +
                                QStringLiteral(">"));
    } else {
        setCaption(*canvas, canvas->CaptionText() + QStringLiteral(" : <") +
                                QString::fromStdString(Text(TTextId::TextReplayFinished)) +
                                QStringLiteral(" : %1[ms]>").arg(elapsed));
    }
    // Runs last and looks at the active canvas, which need not be the one that ended: the bar goes
    // away unless the active canvas is itself replaying.
    showReplayProgress();
}

// ---- Web pages ----

QUrl TFileCommands::WebPageUrl(const TSettingsStore& settings, int which) {
    // An unreadable setting leaves base empty, which fails the test below like a malformed address
    // does; StrictMode refuses such an address instead of repairing it. A site that fails is
    // replaced as a whole, not trimmed: one with the path "/shop" gives the default site.
    std::string site;
    QUrl base;
    if (settings.ReadString(kSettingsKey, WebSiteSetting, site))
        base = QUrl(QString::fromStdString(site), QUrl::StrictMode);
    // The setting only names a site: anything but a plain http(s) address
    // (another scheme, a user name, a path of its own) could make the
    // browser open something other than a web page.
    const bool plain = base.isValid() && !base.host().isEmpty() && base.userInfo().isEmpty() &&
                       (base.scheme() == "https" || base.scheme() == "http") &&
                       (base.path().isEmpty() || base.path() == "/") && !base.hasQuery() &&
                       !base.hasFragment();
    if (!plain) base = QUrl(QString::fromLatin1(kDefaultWebSite));
    // Sets the path in both cases, so a site given with or without its final slash ends the same.
    // Any value of which other than UploadPage leads to the top page.
    base.setPath(which == UploadPage ? QString::fromLatin1(kUploadPage) : QStringLiteral("/"));
    return base;
}

void TFileCommands::OpenWebPage(int which) {
    // The setting is read on each call, so a changed site applies the next time a page is opened.
    FOpenUrl(WebPageUrl(FSettings, which));
}
