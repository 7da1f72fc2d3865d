#pragma once
// The file commands' questions as Qt's file dialogs and the program's own
// replay-options and new-picture dialogs.
#include "app/dialogs/FileChooser.h"

class QWidget;

class TQtFileChooser : public TFileChooser {
public:
    explicit TQtFileChooser(QWidget* parent) : FParent(parent) {}

    QString ChooseFile(TPurpose purpose, const QString& folder, const QString& fileName) override;
    bool AskReplayScale(float& scale) override;
    bool AskNewPictureSize(TSettingsStore& settings, int& width, int& height) override;

    // The dialog's name filters, title (empty: the system's own) and default
    // extension, in the current language.
    static QStringList Filters(TPurpose purpose);
    static QString Title(TPurpose purpose);
    static QString DefaultSuffix(TPurpose purpose);

private:
    QWidget* FParent;
};
