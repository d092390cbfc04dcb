#pragma once
#include <QObject>
#include "app/ui/window.h"
#include "app/state/other.h"
#include "core/low/low.h"
