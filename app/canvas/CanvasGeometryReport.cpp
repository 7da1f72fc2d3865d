/*
 * Prints the geometry of canvas windows, tool windows, menu bars and menus to stderr. The event
 * filter sends each paint to the report method for its kind of widget, and adds moves for tool
 * windows and menu bars, since their lines hold screen positions. Canvas lines are relative to the
 * top-level window and compared with FLastLine; the other reports go through print, which
 * remembers the last text for each widget in FLastLines. Output appears only when a text differs
 * from the remembered one.
 */
#include "app/canvas/CanvasGeometryReport.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/canvas/CanvasWindow.h"
#include "document/CanvasState.h"

void TCanvasGeometryReport::InstallIfAsked(QCoreApplication& application) {
    if (!qEnvironmentVariableIsSet(EnvironmentName)) return;
    application.installEventFilter(new TCanvasGeometryReport(&application));
}

TCanvasGeometryReport::TCanvasGeometryReport(QObject* parent) : QObject(parent) {}

bool TCanvasGeometryReport::eventFilter(QObject* watched, QEvent* event) {
    // A paint comes after every layout change of the window, so the line
    // printed last describes what is on the screen.
    if (event->type() == QEvent::Paint) {
        // The special kinds come first: they are all QWidgets, so the last cast would match them
        // too.
        if (auto* canvas = qobject_cast<TCanvasWindow*>(watched)) {
            report(*canvas);
        } else if (auto* menu = qobject_cast<QMenu*>(watched)) {
            reportMenu(*menu);
        } else if (auto* bar = qobject_cast<QMenuBar*>(watched)) {
            reportMenuBar(*bar);
        } else if (auto* widget = qobject_cast<QWidget*>(watched)) {
            if (widget->isWindow() && widget->windowType() == Qt::Tool) reportToolWindow(*widget);
        }
    } else if (event->type() == QEvent::Move) {
        // A window moved by the user, the program or a window manager (which
        // places the main window below its title bar once it is shown) need
        // not repaint: its tool window area and its menu bar are reported here.
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only top-level windows on the screen count; a hidden one is reported by its paint once
        // it is shown.
        if (widget != nullptr && widget->isWindow() && widget->isVisible()) {
            if (widget->windowType() == Qt::Tool) reportToolWindow(*widget);
            // The search goes through all descendants, which can include other windows, so the
            // test of window() keeps to the bars of this one.
            for (QMenuBar* bar : widget->findChildren<QMenuBar*>())
                if (bar->window() == widget && bar->isVisible()) reportMenuBar(*bar);
        }
    } else if (event->type() == QEvent::Hide && qobject_cast<QMenu*>(watched) != nullptr) {
        // The next opening of the menu is reported again.
        const auto last = FLastLines.find(watched);
        // Cleared, not removed: the entry also tells print that destroyed is connected, and
        // without it a second connection would be made.
        if (last != FLastLines.end()) last->clear();
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// A widget's rectangle on the screen in device pixels.
QString screenRect(const QWidget& widget, const QRect& local) {
    // Logical values are scaled one by one: at ratio 1.5 a corner at x 100 with width 200 prints
    // x=150 and width=300.
    const double ratio = widget.devicePixelRatioF();
    const QPoint topLeft = widget.mapToGlobal(local.topLeft());
    return QStringLiteral("x=%1 y=%2 width=%3 height=%4")
        .arg(std::lround(topLeft.x() * ratio))
        .arg(std::lround(topLeft.y() * ratio))
        .arg(std::lround(local.width() * ratio))
        .arg(std::lround(local.height() * ratio));
}

qulonglong windowId(const QWidget& widget) {
    return static_cast<qulonglong>(widget.window()->winId());
}

QString className(const QObject& object) {
    return QString::fromLatin1(object.metaObject()->className());
}

// The entries of a menu bar or menu, one line each after the prefix.
template <class TMenuWidget>
QString entryLines(const TMenuWidget& widget, const QString& prefix) {
    QString lines;
    const QList<QAction*> actions = widget.actions();
    // i counts hidden entries as well, so item is the place in actions() and numbers can be
    // missing from the output: with entry 1 hidden, 0 and 2 are printed.
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QRect area = widget.actionGeometry(actions[i]);
        if (!actions[i]->isVisible() || area.isEmpty()) continue;
        lines += QStringLiteral("%1 item=%2 %3 enabled=%4\n")
                     .arg(prefix)
                     .arg(i)
                     .arg(screenRect(widget, area))
                     .arg(actions[i]->isEnabled() ? 1 : 0);
    }
    return lines;
}

}  // namespace

void TCanvasGeometryReport::reportToolWindow(QWidget& window) {
    print(window, QStringLiteral("quillora-tool window=%1 class=%2 %3 ratio=%4\n")
                      .arg(windowId(window))
                      .arg(className(window))
                      .arg(screenRect(window, window.rect()))
                      .arg(window.devicePixelRatioF()));
}

void TCanvasGeometryReport::reportMenuBar(QMenuBar& bar) {
    const QWidget& owner = *bar.window();
    print(bar, entryLines(bar, QStringLiteral("quillora-menubar window=%1 owner=%2")
                                   .arg(windowId(bar))
                                   .arg(className(owner))));
}

void TCanvasGeometryReport::reportMenu(QMenu& menu) {
    // A menu of a menu bar belongs to the bar's window; others to their own.
    qsizetype number = -1;
    // Where the parent is no menu bar, as with a submenu, owner stays the menu itself and menu=-1
    // is printed.
    const QWidget* owner = &menu;
    if (auto* bar = qobject_cast<QMenuBar*>(menu.parentWidget())) {
        number = bar->actions().indexOf(menu.menuAction());
        owner = bar->window();
    }
    print(menu, entryLines(menu, QStringLiteral("quillora-menu window=%1 owner=%2 menu=%3")
                                     .arg(windowId(menu))
                                     .arg(className(*owner))
                                     .arg(number)));
}

// The text must bring its own line breaks, as fputs adds none.
void TCanvasGeometryReport::print(QObject& widget, const QString& lines) {
    // Empty text is not stored. Since a new entry starts out empty, this also makes the first real
    // text of a widget differ and get printed.
    if (lines.isEmpty()) return;
    auto last = FLastLines.find(&widget);
    if (last == FLastLines.end()) {
        last = FLastLines.insert(&widget, QString());
        // Drops the entry with its widget; otherwise a later widget at the same address would find
        // the old text and stay silent if its own were equal.
        connect(&widget, &QObject::destroyed, this,
                [this](QObject* gone) { FLastLines.remove(gone); });
    }
    if (*last == lines) return;
    *last = lines;
    std::fputs(lines.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

void TCanvasGeometryReport::report(TCanvasWindow& canvas) {
    TCanvasState& state = canvas.State();
    if (!state.HasPicture()) return;
    const TCanvasScreen& screen = canvas.Screen();
    const int clientWidth = screen.ClientWidth();
    const int clientHeight = screen.ClientHeight();
    const TViewTransform& view = state.View();
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = state.Document().Width();
    int32_t bottom = state.Document().Height();
    // Turns the picture's corners into client pixels in place; left and top go negative when the
    // picture starts beyond the edge.
    view.CanvasToWindow(clientWidth, clientHeight, left, top);
    view.CanvasToWindow(clientWidth, clientHeight, right, bottom);
    // The scroll bars cover the picture where they show.
    const int shownWidth = clientWidth - (screen.FVertBar.FVisible ? screen.FVertBar.FWidth : 0);
    const int shownHeight = clientHeight - (screen.FHorzBar.FVisible ? screen.FHorzBar.FHeight : 0);
    // In a 200 pixel high client with a 16 pixel scroll bar, a picture from 30 to 500 is cut to 30
    // to 184, a height of 154.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, shownWidth);
    bottom = std::min(bottom, shownHeight);
    // A picture wholly out of view prints nothing, and FLastLine keeps its value.
    if (right <= left || bottom <= top) return;

    // The canvas pixel under the top left of that part.
    int32_t canvasX = left;
    int32_t canvasY = top;
    view.WindowToCanvas(clientWidth, clientHeight, canvasX, canvasY);

    QWidget* topLevel = canvas.window();
    const double ratio = canvas.devicePixelRatioF();
    const QPoint offset = canvas.mapTo(topLevel, QPoint(0, 0));
    // offset is logical and must be scaled; left is in device pixels already and is added as it
    // is.
    const int x = static_cast<int>(std::lround(offset.x() * ratio)) + left;
    const int y = static_cast<int>(std::lround(offset.y() * ratio)) + top;
    const QString line = QStringLiteral(
                             "quillora-canvas window=%1 x=%2 y=%3 width=%4 height=%5 "
                             "canvas-x=%6 canvas-y=%7 scale=%8")
                             .arg(static_cast<qulonglong>(topLevel->winId()))
                             .arg(x)
                             .arg(y)
                             .arg(right - left)
                             .arg(bottom - top)
                             .arg(canvasX)
                             .arg(canvasY)
                             .arg(static_cast<double>(view.Scale()));
    if (line == FLastLine) return;
    FLastLine = line;
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
