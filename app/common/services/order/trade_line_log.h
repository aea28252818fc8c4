#pragma once

#include <QString>

namespace morvi::trade_line_log {

// A number as the trade-line logs write it: up to 15 significant digits.
inline QString n(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace morvi::trade_line_log
