#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// Why an exchange refused a key check, as the user reads it: the exchange's code and message,
// with the meaning in the user's language in front when the code is a known one.
namespace KeyCheckReason {

QString describe(const QString& platform, const QString& code, const QString& message);
// The same, read from an exchange's error answer (whatever its field names).
QString fromReply(const QString& platform, const boost::json::object& reply);
// The text key of a known refusal, or empty.
QString knownReasonKey(const QString& platform, const QString& code, const QString& message);

} // namespace KeyCheckReason

} // namespace morvi
