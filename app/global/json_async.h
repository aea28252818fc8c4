#pragma once

#include <optional>

#include <QByteArray>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

// Texts at least this long are parsed on a worker thread so the UI keeps drawing.
inline constexpr qsizetype kJsonOffThreadBytes = 256 * 1024;

// parseJson that runs on a worker for large texts; small ones are parsed at once.
QCoro::Task<std::optional<Json>> parseJsonAsync(QByteArray bytes);

} // namespace morvi
