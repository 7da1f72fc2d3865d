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
// the canvas pixel shown at its top left. Without the variable nothing is
// installed.
#include <QObject>
#include <QString>

class QCoreApplication;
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

    QString FLastLine;
};
