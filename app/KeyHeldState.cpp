/*
 * Tracks which of a fixed set of keys are down by watching key events for the whole application.
 * KeyOf turns a Qt key code into an index of FHeld, and eventFilter stores press or release there.
 * Losing activation clears the state, as the releases may then go to another program. Install must
 * be called before any key is seen.
 */
#include "app/KeyHeldState.h"

#include <QApplication>
#include <QKeyEvent>

TKeyHeldState::TKeyHeldState(QObject* parent) : QObject(parent) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive) Clear();
            });
}

void TKeyHeldState::Install() {
    qApp->installEventFilter(this);
}

// On false, key is left unset, so callers must test the result before using it.
bool TKeyHeldState::KeyOf(int qtKey, TKey& key) {
    switch (qtKey) {
        case Qt::Key_Shift:
            key = Shift;
            return true;
        case Qt::Key_Space:
            key = Space;
            return true;
        case Qt::Key_Control:
            key = Control;
            return true;
        // Both Alt keys share one entry, so the latest event of either decides it.
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            key = Alt;
            return true;
        case Qt::Key_M:
            key = M;
            return true;
        case Qt::Key_X:
            key = X;
            return true;
        case Qt::Key_A:
            key = A;
            return true;
        case Qt::Key_S:
            key = S;
            return true;
        case Qt::Key_D:
            key = D;
            return true;
        case Qt::Key_F:
            key = F;
            return true;
        case Qt::Key_E:
            key = E;
            return true;
        case Qt::Key_R:
            key = R;
            return true;
        default:
            return false;
    }
}

bool TKeyHeldState::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // The filter sees one key event once per object it travels through;
        // a state, not a count, so that does no harm.
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        TKey key;
        if (KeyOf(keyEvent->key(), key)) FHeld[key] = type == QEvent::KeyPress;
    } else if (type == QEvent::ApplicationDeactivate) {
        Clear();
    }
    // The event is only observed; returning true would keep it from its receiver.
    return false;
}
