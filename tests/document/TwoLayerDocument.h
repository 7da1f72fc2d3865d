#pragma once
// The picture the record tests start from: two visible multiply layers with
// off-centre content and an undo step each, the bottom layer active, as a
// picture of its own or as one member's copy of a shared picture.
#include <gtest/gtest.h>

#include "document/Document.h"
#include "layers/LayerStack.h"

inline void makeTwoLayerDocument(TDocument& document, TNetMode netMode) {
    ASSERT_TRUE(document.InitCanvas(TDocument::UntitledName, 40, 30));
    TLayerStack& layers = *document.FLayers;
    layers.AddLayer(LayerModeMultiply);
    layers.PushUndo(0);
    layers.FillRectColor(0, 2, 3, 9, 5, 0x336699);
    layers.PushUndo(1);
    layers.FillRectColor(1, 20, 1, 12, 20, 0x996633);
    layers.SetActive(0);
    // A shared picture gives every member a working slot.
    if (netMode == TNetMode::Networked) layers.WorkingCopies().SetSlotCount(4);
    document.SetNetMode(netMode);
}
