#pragma once
// Which of the command keys are held down. Qt cannot ask the system for the
// state of letter keys, so an event filter on the whole application follows
// every press and release of Shift, Space, Ctrl, Alt, M, X, A, S, D, F, E and
// R, and forgets them all when the application loses focus (their releases
// then go to another program).
#include <QObject>
#include <bitset>

#include "platform/KeyState.h"

class TKeyHeldState : public QObject, public TKeyState {
    Q_OBJECT
public:
    explicit TKeyHeldState(QObject* parent = nullptr);

    // Installs the filter on the application.
    void Install();
    bool Held(TKey key) const override { return FHeld[static_cast<size_t>(key)]; }
    // Any of the keys followed is held.
    bool CommandKeyHeld() const { return FHeld.any(); }
    void Clear() { FHeld.reset(); }
    // A Qt key code to the key followed; false for other keys.
    static bool KeyOf(int qtKey, TKey& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::bitset<static_cast<size_t>(TKey::Count)> FHeld;
};
