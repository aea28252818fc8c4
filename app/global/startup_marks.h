#pragma once

#include <QLoggingCategory>

namespace morvi {

Q_DECLARE_LOGGING_CATEGORY(lcStartup)

// Time marks of the start-up, logged under "morvi.startup" (off unless enabled, e.g.
// QT_LOGGING_RULES="morvi.startup.debug=true"): milliseconds since the process began.
namespace StartupMarks {

void mark(const char* what);

} // namespace StartupMarks

} // namespace morvi
