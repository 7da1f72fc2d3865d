#pragma once
// What the floating tool windows share: a tool window over the program's
// frame that follows the program's active canvas, whose keys are the
// program's keys (tools, brushes, zoom, undo, Tab for hiding the tool
// windows) acting on the canvas the window follows, and its place kept under
// two settings values, brought back onto a screen.
#include <QPoint>
#include <QWidget>

class QKeyEvent;
class TCanvasHost;
class TCanvasView;
class TCanvasWindow;
class TProgramNotices;
class TSettingsStore;

class TToolWindow : public QWidget {
    Q_OBJECT
public:
    // `host` runs the keys; `flags` are the window's kind (Qt::Tool and its
    // hints). Every tool window is also kept above the other windows: a
    // window manager stacks a plain tool window as it likes, and may start
    // it under the frame it belongs to.
    TToolWindow(TCanvasHost& host, QWidget* parent, Qt::WindowFlags flags);
    // The flags a tool window of kind `flags` is made with.
    static Qt::WindowFlags StackingFlags(Qt::WindowFlags flags);

    // The window shows `canvas` (none: no canvas is open). A window that
    // shows no canvas of its own (the tool palette) keeps this empty one.
    virtual void FollowCanvas(TCanvasWindow* canvas) {}
    // From now on FollowCanvas takes every canvas `notices` report active.
    // The windows are told in the order they began to follow, and they
    // observe a new canvas in that order; a second call adds nothing.
    void FollowActiveCanvas(TProgramNotices& notices);
    // "Show All Tools" and Tab (when it hid none) bring the window back;
    // false for one that only its own command shows.
    virtual bool ShownByCommands() const { return true; }
    // Where the window's frame goes when no place is stored and when the
    // tool windows go back to their places ("Reset Tool Positions").
    virtual QPoint DefaultPlace() const = 0;
    void MoveToDefaultPlace() { move(DefaultPlace()); }
    // Shows the window and puts it above the others ("Show All Tools").
    void ShowAbove();

protected:
    // The canvas the program's keys act on while this window has the focus
    // (none: the keys that need no canvas still work).
    virtual TCanvasView* KeyCanvas() const = 0;
    // The program's keys; a key that is none goes on to the widget.
    void keyPressEvent(QKeyEvent* event) override;

    // The window's frame goes to the position stored under `leftName` and
    // `topName` (`fallback` where none is stored), clamped onto the screens;
    // and is stored there again.
    void RestorePlace(TSettingsStore& settings, const char* leftName, const char* topName,
                      QPoint fallback);
    void StorePlace(TSettingsStore& settings, const char* leftName, const char* topName) const;

private:
    TCanvasHost& FKeyHost;
};
