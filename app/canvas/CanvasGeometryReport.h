#pragma once
// Where each canvas window shows its picture, printed for a program that
// drives the real program from outside (the end-to-end test): with
// QUILLORA_REPORT_CANVAS set, every paint of a canvas window whose picture
// area moved or changed size prints one line on stderr
//
//   quillora-canvas window=<X id> x=<left> y=<top> width=<w> height=<h>
//                   canvas-x=<cx> canvas-y=<cy> scale=<s>
//
// (on one line): the visible part of the picture, without margins and
// scroll bars, in device pixels relative to the top-level window <X id>, and
// the canvas pixel shown at its top left.
//
// The floating tool windows and the menus are reported too, so that the
// driver can click their controls where they are on the screen, in device
// pixels of the screen, each line printed again when it changed:
//
//   quillora-tool window=<X id> class=<class> x=.. y=.. width=.. height=.. ratio=<r>
//   quillora-menubar window=<X id> owner=<class> item=<i> x=.. y=.. width=.. height=..
//                    enabled=<0|1>
//   quillora-menu window=<X id> owner=<class> menu=<m> item=<i> x=.. y=.. width=..
//                 height=.. enabled=<0|1>
//
// A tool window's area is its client area; <class> is the window's class
// name; <i> counts the entries of a menu bar or menu, separators included;
// <m> is the menu's entry in its owner's menu bar (-1 for another menu).
// A menu is reported each time it opens. Without the variable nothing is
// installed.
#include <QHash>
#include <QObject>
#include <QString>

class QCoreApplication;
class QMenu;
class QMenuBar;
class QWidget;
class TCanvasWindow;

class TCanvasGeometryReport : public QObject {
    Q_OBJECT
public:
    static constexpr const char* EnvironmentName = "QUILLORA_REPORT_CANVAS";

    // Installs a report on the application when the variable is set.
    static void InstallIfAsked(QCoreApplication& application);

    explicit TCanvasGeometryReport(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report(TCanvasWindow& canvas);
    void reportToolWindow(QWidget& window);
    void reportMenuBar(QMenuBar& bar);
    void reportMenu(QMenu& menu);
    // Prints the lines of a widget unless they are the ones it printed last.
    void print(QObject& widget, const QString& lines);

    QString FLastLine;
    QHash<const QObject*, QString> FLastLines;
};
