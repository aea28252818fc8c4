#pragma once

// Changes to the config file the app's next start reads.
#include <QByteArray>
#include <QFile>

#include "e2e/app_process.h"

namespace morvi::e2e {

// Sets the language of the next start ("app_locale"); false when the file has no such line or cannot be written.
inline bool setLocale(const AppProcess& app, const QByteArray& locale)
{
    QFile config(app.configPath());
    if (!config.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = config.readAll();
    config.close();
    const int at = text.indexOf("app_locale = ");
    if (at < 0)
        return false;
    text.replace(at, text.indexOf('\n', at) - at, "app_locale = \"" + locale + '"');
    return config.open(QIODevice::WriteOnly | QIODevice::Truncate) && config.write(text) == text.size();
}

} // namespace morvi::e2e
