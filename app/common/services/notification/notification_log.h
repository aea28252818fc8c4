#pragma once

#include <QDebug>
#include <QString>

#include "common/i18n/translation.h"

namespace morvi {

// One diagnostic line with its text key, so the cause can also be shown to the user:
// "[Tag] key=<key> <details> message="<text>"".
inline void logNotificationIssue(const char* tag, const QString& key, const QString& details = {})
{
    qWarning().noquote() << QStringLiteral("[%1] key=%2%3 message=\"%4\"")
                                .arg(QString::fromLatin1(tag), key,
                                     details.isEmpty() ? QString() : QStringLiteral(" ") + details, lookUpText(key));
}

} // namespace morvi
