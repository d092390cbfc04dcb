#pragma once
#include "core/low/low.h"
#include <sys/socket.h>
