#pragma once

#include <stdexcept>

#include "core/indicator_renderer.h"

namespace qix {

class UnknownIndicatorError : public std::invalid_argument
{
public:
    explicit UnknownIndicatorError(const QString& id)
        : std::invalid_argument(("Unknown indicator: " + id).toStdString())
    {
    }
};

// A new renderer with its default parameters for an indicator id ("MACD", "VOL", "Market Profile", ...).
// Throws UnknownIndicatorError("Unknown indicator: <id>") for any other id.
std::shared_ptr<IndicatorRenderer> createIndicator(const QString& id);

} // namespace qix
