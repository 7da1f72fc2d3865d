#pragma once
// The file and picture commands of the main window: new, open, save, save
// as, save a copy, capture, copy and paste of the picture, the event file
// commands (import with replay, stop, export) and the web pages. The main
// window owns one; menus, keys, drops and the command line call its slots.
// Every picture opens in a canvas window of its own; a refused file leaves
// no window behind.
#include <QByteArray>
#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/canvas/Program.h"
#include "app/dialogs/FileChooser.h"

class QMimeData;
class QProgressBar;
class QPushButton;
class TCanvasWindow;
class QStatusBar;
enum class TOpenResult;
class TSettingsStore;

// What the file commands need of the program beyond what every window may
// reach: its frame of canvas windows and its status bar. The main window is
// the host.
class TFileHost : public virtual TProgram {
public:
    // A new picture without stored size.
    static constexpr int DefaultNewWidth = 480;
    static constexpr int DefaultNewHeight = 320;

    // A new canvas window holding a blank picture.
    virtual TCanvasWindow* NewCanvas(int width, int height) = 0;
    // A new canvas window that `open` fills (a document, an image, a replay);
    // the window is shown, fitted and made active, or destroyed again when
    // `open` refused.
    virtual TCanvasWindow* OpenCanvas(const std::function<TOpenResult(TCanvasWindow&)>& open) = 0;
    virtual QStatusBar* StatusBar() = 0;
};

class TFileCommands : public QObject {
    Q_OBJECT
public:
    // The pages OpenWebPage opens.
    enum TWebPage { HomePage = 0, UploadPage = 1 };
    // Settings value of the web site the pages are on.
    static constexpr const char* WebSiteSetting = "WebSite";
    static constexpr const char* PathSetting = TFileChooser::FolderSetting;
    static constexpr const char* JpegQualitySetting = "JpegQuality";
    static constexpr int DefaultJpegQuality = 80;

    TFileCommands(TFileHost& window, TSettingsStore& settings, QObject* parent = nullptr);
    ~TFileCommands() override;

    // Where files to open come from. A drop asks the replay options for an
    // event file and passes over names of other kinds; a file named on the
    // command line or handed over by a second start was asked for by name:
    // an event file replays at its recorded scale at once (no question holds
    // the start), and a name of no known kind is reported.
    enum class TOpenOrigin { Drop, CommandLine };

    // Opens each file in turn, by its extension (any case): .wpb documents,
    // .bmp/.jpg/.jpeg/.png images (after the no-export question), .wpe event
    // files. True when any file opened.
    bool OpenFiles(const QStringList& paths, TOpenOrigin origin = TOpenOrigin::Drop);
    // Image bytes from the clipboard or a drop opened as a new picture; empty
    // bytes (no image we read ourselves) are refused with a warning.
    bool OpenImageBytes(const QByteArray& bytes);
    // The raw image bytes a clipboard or drop offers in a format our own
    // readers take (BMP, PNG, JPEG); empty when it offers none.
    static QByteArray ImageBytes(const QMimeData& data);

    // The address of a web page: the site of the "WebSite" setting when it
    // is a plain http(s) address, else the program's own site.
    static QUrl WebPageUrl(const TSettingsStore& settings, int which);

    // Test seams: the questions (none: Qt's dialogs), the day the capture
    // names its files by, and what opens a web page.
    void SetChooser(TFileChooser* chooser);
    void SetToday(std::function<QDate()> today) { FToday = std::move(today); }
    void SetUrlOpener(std::function<bool(const QUrl&)> opener) { FOpenUrl = std::move(opener); }

    // The replay progress shown in the status bar (0..100), -1 while hidden.
    int ReplayProgressShown() const;

public slots:
    void NewPicture();
    void Open();
    void Save();
    void SaveAs();
    void SaveCopy();
    void Capture();
    void CopyImage();
    void PasteImage();
    void ImportEvents();
    void StopReplay();
    void ExportEvents();
    void OpenWebPage(int which);

private:
    TFileChooser& chooser();
    QString pathFolder() const;
    void rememberFolder(const QString& file);
    // The active canvas when a save or export may run: a picture, no stroke
    // being drawn, no replay running.
    TCanvasWindow* savableCanvas() const;
    bool openByExtension(const QString& path, TOpenOrigin origin);
    bool openDocument(const QString& path);
    bool openImage(const QString& path);
    bool startReplay(const QString& path, float scale);
    bool saveByExtension(TCanvasWindow& canvas, const QString& path);
    void saveWithDialog(TCanvasWindow& canvas, const QString& proposed);
    void replayStepped(TCanvasWindow* canvas, bool ended, bool stopped);
    void showReplayProgress();
    void ensureProgressWidgets();

    TFileHost& FWindow;
    TSettingsStore& FSettings;
    std::unique_ptr<TFileChooser> FQtChooser;
    TFileChooser* FChooser = nullptr;
    std::function<QDate()> FToday;
    std::function<bool(const QUrl&)> FOpenUrl;
    // The export dialog keeps the name it last had for unnamed pictures.
    QString FLastExportName;
    QProgressBar* FProgressBar = nullptr;
    QPushButton* FStopButton = nullptr;
};
