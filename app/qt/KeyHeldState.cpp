/*
 * Turns the application's key events into one held bit per followed key. Once Install has put the
 * filter on the application, KeyOf picks the bit for a press or release and the event type sets or
 * clears it. Leaving the active state clears all the bits.
 */
#include "app/qt/KeyHeldState.h"

#include <QApplication>
#include <QKeyEvent>

TKeyHeldState::TKeyHeldState(QObject* parent) : QObject(parent) {
    // With this object as the context, the connection ends when the object is destroyed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive) Clear();
            });
}

void TKeyHeldState::Install() {
    qApp->installEventFilter(this);
}

bool TKeyHeldState::KeyOf(int qtKey, TKey& key) {
    switch (qtKey) {
        case Qt::Key_Shift:
            key = TKey::Shift;
            return true;
        case Qt::Key_Space:
            key = TKey::Space;
            return true;
        case Qt::Key_Control:
            key = TKey::Ctrl;
            return true;
        case Qt::Key_Alt:
        // Both keys share the one Alt bit, so the latest event of either decides it.
        case Qt::Key_AltGr:
            key = TKey::Alt;
            return true;
        case Qt::Key_M:
            key = TKey::M;
            return true;
        case Qt::Key_X:
            key = TKey::X;
            return true;
        case Qt::Key_A:
            key = TKey::A;
            return true;
        case Qt::Key_S:
            key = TKey::S;
            return true;
        case Qt::Key_D:
            key = TKey::D;
            return true;
        case Qt::Key_F:
            key = TKey::F;
            return true;
        case Qt::Key_E:
            key = TKey::E;
            return true;
        case Qt::Key_R:
            key = TKey::R;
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
        // Set only when KeyOf returns true, so it must not be read for other keys.
        TKey key;
        if (KeyOf(keyEvent->key(), key)) FHeld[static_cast<size_t>(key)] = type == QEvent::KeyPress;
    } else if (type == QEvent::ApplicationDeactivate) {
        Clear();
    }
    // False lets the event travel on to its receiver; true would swallow it.
    return false;
}
