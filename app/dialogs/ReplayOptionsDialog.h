#pragma once
// The replay options asked before an event file is replayed: a plain replay
// (scale 1.0) or a scaled one with a factor from a short list. False when
// the user cancelled.
class QWidget;

// The factors of the scaled replay, in the order of the list; the list
// starts on 2.0.
inline constexpr float ReplayScales[] = {0.5f, 2.0f, 3.0f, 4.0f, 5.0f};
inline constexpr int ReplayScaleCount = sizeof(ReplayScales) / sizeof(ReplayScales[0]);
inline constexpr int DefaultReplayScaleItem = 1;

// The scale of a choice: 1.0 for the plain replay, else the factor of the
// list's item (1.0 for an item outside the list).
float ReplayScaleFor(bool scaled, int item);

bool AskReplayScale(QWidget* parent, float& scale);
