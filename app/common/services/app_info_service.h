#pragma once

#include <QCoro/QCoroTask>

#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// The application's own name, version and build, read once at start-up.
class AppInfoService final : public Controller
{
    Q_OBJECT
public:
    static inline const QString kUnknown = QStringLiteral("--");

    static AppInfoService& to();

    // Reads the platform's application version information.
    QCoro::Task<void> init();
    // Same, from given values (tests).
    void applyVersionInfo(const QString& name, const QString& version, const QString& build);

    static QString buildDisplayVersion(const QString& version, const QString& buildNumber);

    Rx<QString> appName{kUnknown};
    Rx<QString> version{kUnknown};
    Rx<QString> buildNumber{kUnknown};
    Rx<QString> displayVersion{kUnknown};
};

} // namespace morvi
