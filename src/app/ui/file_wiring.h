#pragma once
// Connects the file controls to an engine: their actions become SendFiles and CancelTransfer,
// and the bridge's transfer news feeds the context's model on the UI thread.
#include "app/bridge/engine_bridge.h"
#include "app/ui/app_context.h"
#include "core/engine/remote_engine.h"

namespace brindle::app {

// `ctx`, `engine` and `bridge` outlive what this connects (the bridge's connection ends with it).
void wireFileActions(AppContext& ctx, engine::RemoteEngine& engine, EngineBridge& bridge);

}  // namespace brindle::app
