#pragma once
// The questions the file commands ask the user before they act: which file,
// which replay scale, which size for a new picture. The program asks through
// Qt's dialogs (TQtFileChooser); tests hand in answers of their own, so no
// modal dialog waits for a user who is not there.
#include <QString>

class TSettingsStore;

class TFileChooser {
public:
    // Which file dialog: each has its own filters, title and default extension.
    enum class TPurpose { OpenPicture, SavePicture, SaveCopy, ImportEvents, ExportEvents };

    // Settings value of the folder the file dialogs start in: the one a
    // file was last opened from or saved to.
    static constexpr const char* FolderSetting = "Path";

    virtual ~TFileChooser() = default;
    // The file chosen, starting in `folder` (empty: the dialog's own choice)
    // with `fileName` proposed; empty when the user cancelled. The save
    // dialogs have asked before overwriting.
    virtual QString ChooseFile(TPurpose purpose, const QString& folder,
                               const QString& fileName) = 0;
    // The replay options: false when cancelled; 1.0 for the plain replay.
    virtual bool AskReplayScale(float& scale) = 0;
    // The new-picture dialog: false when cancelled.
    virtual bool AskNewPictureSize(TSettingsStore& settings, int& width, int& height) = 0;
};
