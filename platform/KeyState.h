#pragma once
// Which keys are held down, as the core asks it: the tool modes switch on
// while a modifier is held, and pointer input belongs to a tool mode, not to
// the brush, while a command key is held. The window system answers through
// its own implementation; tests set keys by hand.
#include <bitset>
#include <cstdint>

// The keys the core asks about: the modifiers of the tool modes (Space,
// Ctrl, Alt, Shift, X, M) and the letter keys of the brush commands.
enum class TKey : uint8_t { Shift, Space, Ctrl, Alt, M, X, A, S, D, F, E, R, Count };

class TKeyState {
public:
    virtual ~TKeyState() = default;
    virtual bool Held(TKey key) const = 0;
};

// Keys held only when a test says so.
class TFakeKeyState : public TKeyState {
public:
    bool Held(TKey key) const override { return FHeld[static_cast<size_t>(key)]; }
    void Press(TKey key) { FHeld[static_cast<size_t>(key)] = true; }
    void Release(TKey key) { FHeld[static_cast<size_t>(key)] = false; }
    void ReleaseAll() { FHeld.reset(); }

private:
    std::bitset<static_cast<size_t>(TKey::Count)> FHeld;
};
