#pragma once

#include <optional>

#include <QStringList>

#include "common/i18n/translation.h"

namespace morvi {

// The ids of the shipped tables a look-up may read for locale (en_US when unset): the exact one,
// the same-language one and the fallback. The other tables are parsed when first read.
QStringList tablesReadFor(const std::optional<AppLocale>& locale);

// Starts parsing these shipped tables on worker threads; a read meanwhile waits for that parse.
void preloadTables(const QStringList& ids);

} // namespace morvi
