#pragma once
// What the floating windows and the dialogs may reach of the program: its
// brush, clock, messages and tool modes (as a canvas window's host), the
// active canvas with the notices of its changes, the settings, and the frame
// they float over. The main window is the program; the windows never see
// more of it than this.
#include <QObject>

#include "app/canvas/CanvasHost.h"

class QWidget;
class TCanvasWindow;
class TSettingsStore;

// The program's notices. The program sends them; any window may follow them.
class TProgramNotices : public QObject {
    Q_OBJECT
signals:
    void LanguageChanged();
    // The keyboard chose a tool (the palette chooses its own).
    void ToolChanged();
    // Another canvas window became the active one; none when no canvas is
    // open. Windows that show the active canvas switch to it.
    void ActiveCanvasChanged(TCanvasWindow* canvas);
    // The program's brush took other settings (see TCanvasHost::BrushEdited).
    void BrushSettingsChanged();
    // Every slow refresh (500 ms) while the update cycle runs.
    void SlowRefresh();
    // The update cycle made a replay step on a canvas; `ended` when the
    // replay is over (all records applied, stopped or refused).
    void ReplayStepped(TCanvasWindow* canvas, bool ended, bool stopped);
};

class TProgram : public TCanvasHost {
public:
    // The frame's size before any placement was stored.
    static constexpr int DesignWidth = 1024;
    static constexpr int DesignHeight = 768;
    // A stored window side beyond this is taken as this.
    static constexpr int MaxWindowSide = 5000;

    virtual TCanvasWindow* ActiveCanvas() const = 0;
    virtual TSettingsStore& Settings() = 0;
    virtual TProgramNotices& Notices() = 0;
    // The program's main window: the floating windows' owner and the parent
    // of its dialogs.
    virtual QWidget& Frame() = 0;
};
