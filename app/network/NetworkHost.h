#pragma once
// What the network window needs of the program beyond what every floating
// window may reach: a canvas window on a shared picture, and the update
// cycle that pumps the run. The main window is the host.
#include <memory>

#include "app/canvas/Program.h"

class TCanvasState;
class TCanvasWindow;

class TNetworkHost : public virtual TProgram {
public:
    // A new canvas window on a shared picture, whose owner `keepAlive`
    // holds it for as long as the window shows it; shown, fitted, active.
    virtual TCanvasWindow* OpenSharedCanvas(TCanvasState& shared,
                                            std::shared_ptr<void> keepAlive) = 0;
    // Timer mode or fast mode, or no cycle at all when `run` is false (a
    // shared picture keeps the fast cycle even then: its members must not
    // wait for this copy's user).
    virtual void SelectIdleMode(bool run) = 0;
    // A canvas window shows a shared picture.
    virtual bool AnyCanvasNetworked() const = 0;
};
