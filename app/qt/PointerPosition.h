#pragma once
// The screen cursor position for the tool drags, in device pixels (the unit
// the view scrolls in). An event filter on the whole application keeps the
// position the last pointer event reported: a drag over the canvas keeps the
// pointer grabbed, so its events arrive wherever the pointer goes, and the
// position is the one the canvas saw, also where the window system will not
// tell where the cursor is.
#include <QObject>

#include "platform/CursorPosition.h"

class TPointerPosition : public QObject, public TCursorPosition {
    Q_OBJECT
public:
    explicit TPointerPosition(QObject* parent = nullptr);
    ~TPointerPosition() override;

    // Installs the filter on the application.
    void Install();
    void Position(int32_t& x, int32_t& y) const override {
        x = FX;
        y = FY;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FInstalled = false;
    int32_t FX = 0;
    int32_t FY = 0;
};
