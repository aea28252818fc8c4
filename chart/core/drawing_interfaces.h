#pragma once

// The drawing model lives in chart/drawing; the engine reaches it through these headers.
#include "drawing/drawing_controller.h"
#include "drawing/drawing_object.h"
#include "drawing/drawing_tools.h"
