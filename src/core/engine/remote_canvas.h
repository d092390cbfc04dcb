#pragma once
// The engine's view of the remote screen lives with the tile codec.
#include "core/stream/remote_canvas.h"
