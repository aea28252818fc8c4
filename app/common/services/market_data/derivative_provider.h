#pragma once

// The open-interest and funding providers live with the market-intelligence subsystem.
#include "common/market_intelligence/providers/market_insight_derivative_provider.h"
