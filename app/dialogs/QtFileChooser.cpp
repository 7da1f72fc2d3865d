/*
 * Turns a purpose (open, save, copy, import or export) into a configured Qt file dialog and
 * returns the path picked in it. ChooseFile draws on Filters, Title and DefaultSuffix for what the
 * dialog shows, and on isSave for whether it saves or opens. The texts are looked up at each call,
 * so a change of language shows in the next dialog. The two Ask methods pass this object's parent
 * on to free functions of the same name.
 */
#include "app/dialogs/QtFileChooser.h"

#include <QFileDialog>
#include <QStringList>

#include "app/dialogs/PictureDialogs.h"
#include "app/dialogs/ReplayOptionsDialog.h"
#include "app/qt/QtMessageSink.h"
#include "document/Texts.h"

namespace {

// The descriptions of the dialogs' filter entries and titles; the patterns
// in parentheses are what the dialog filters by.
struct TChooserText {
    const char* FJapanese;
    const char* FEnglish;
};

// The literals are read as UTF-8. Any language other than Japanese gets the English text.
QString chooserText(const TChooserText& text) {
    return QString::fromUtf8(TextLanguage() == TLanguage::Japanese ? text.FJapanese
                                                                   : text.FEnglish);
}

const TChooserText kAllPictures = {"対応する全ての形式 (*.wpb *.bmp *.jpg *.jpeg *.png)",
                                   "All supported files (*.wpb *.bmp *.jpg *.jpeg *.png)"};
const TChooserText kDocument = {"Quillora形式 (*.wpb)", "Quillora picture (*.wpb)"};
const TChooserText kDocumentWithLayers = {"Quillora形式 レイヤ情報付き (*.wpb)",
                                          "Quillora picture with layers (*.wpb)"};
const TChooserText kBitmap = {"Windowsビットマップ (*.bmp)", "Windows bitmap (*.bmp)"};
// Named as the program has always named it, in either language.
const TChooserText kJpeg = {"JPEG format (*.jpg)", "JPEG format (*.jpg)"};
const TChooserText kPng = {"PNG形式 (*.png)", "PNG image (*.png)"};
const TChooserText kEvents = {"イベントファイル (*.wpe)", "Event file (*.wpe)"};
const TChooserText kSaveCopyTitle = {"ファイルの複製を保存", "Save a copy"};
const TChooserText kExportTitle = {"イベントファイルの保存", "Save the event file"};

// Importing counts as opening, since its file has to exist already; exporting names a file that
// may not exist yet.
bool isSave(TFileChooser::TPurpose purpose) {
    return purpose == TFileChooser::TPurpose::SavePicture ||
           purpose == TFileChooser::TPurpose::SaveCopy ||
           purpose == TFileChooser::TPurpose::ExportEvents;
}

}  // namespace

// The order matters, as the dialog starts on the first entry: all supported formats for opening,
// the document with layers for saving, the bitmap for a copy.
QStringList TQtFileChooser::Filters(TPurpose purpose) {
    switch (purpose) {
        case TPurpose::OpenPicture:
            return {chooserText(kAllPictures), chooserText(kDocument), chooserText(kBitmap),
                    chooserText(kJpeg), chooserText(kPng)};
        case TPurpose::SavePicture:
            return {chooserText(kDocumentWithLayers), chooserText(kBitmap), chooserText(kJpeg),
                    chooserText(kPng)};
        case TPurpose::SaveCopy:
            return {chooserText(kBitmap), chooserText(kJpeg), chooserText(kPng)};
        case TPurpose::ImportEvents:
        case TPurpose::ExportEvents:
            return {chooserText(kEvents)};
    }
    return {};
}

QString TQtFileChooser::Title(TPurpose purpose) {
    if (purpose == TPurpose::SaveCopy) return chooserText(kSaveCopyTitle);
    if (purpose == TPurpose::ExportEvents) return chooserText(kExportTitle);
    return QString();
}

// The dialog adds this only to a name typed without an extension: for a copy, "sketch" becomes
// "sketch.bmp" while "sketch.png" stays as it is.
QString TQtFileChooser::DefaultSuffix(TPurpose purpose) {
    switch (purpose) {
        case TPurpose::OpenPicture:
        case TPurpose::SavePicture:
            return QStringLiteral("wpb");
        case TPurpose::SaveCopy:
            return QStringLiteral("bmp");
        case TPurpose::ImportEvents:
        case TPurpose::ExportEvents:
            return QStringLiteral("wpe");
    }
    return QString();
}

// Blocks until the dialog is answered. An empty string stands for a cancelled dialog, so callers
// test the path and need no separate flag.
QString TQtFileChooser::ChooseFile(TPurpose purpose, const QString& folder,
                                   const QString& fileName) {
    QFileDialog dialog(ModalParent(FParent), Title(purpose), folder);
    KeepModalInView(dialog);
    const bool save = isSave(purpose);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist yet, which saving needs; ExistingFile turns such
    // a name down.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Overwriting asks first (Qt's save dialog does unless told otherwise).
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setNameFilters(Filters(purpose));
    dialog.setDefaultSuffix(DefaultSuffix(purpose));
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

bool TQtFileChooser::AskReplayScale(float& scale) {
    // The leading :: is needed: inside the class the plain name finds this method, whose
    // parameters do not fit the call.
    return ::AskReplayScale(FParent, scale);
}

bool TQtFileChooser::AskNewPictureSize(TSettingsStore& settings, int& width, int& height) {
    return ::AskNewPictureSize(FParent, settings, width, height);
}
