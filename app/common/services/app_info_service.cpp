/*
 * Publishes the application's name, version and build as observable values: init() passes them to
 * applyVersionInfo(), which swaps blank text for the unknown marker before the display version is
 * joined.
 */
#include "common/services/app_info_service.h"

#include <QCoreApplication>

#include "global/service_registry.h"

#ifndef MORVI_BUILD_NUMBER
#define MORVI_BUILD_NUMBER ""
#endif

namespace morvi {

AppInfoService& AppInfoService::to()
{
    return find<AppInfoService>();
}

QCoro::Task<void> AppInfoService::init()
{
    applyVersionInfo(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(),
                     QStringLiteral(MORVI_BUILD_NUMBER));
    co_return;
}

void AppInfoService::applyVersionInfo(const QString& name, const QString& ver, const QString& build)
{
    auto orUnknown = [](const QString& v) {
        const QString t = v.trimmed();
        return t.isEmpty() ? kUnknown : t;
    };
    appName.set(orUnknown(name));
    version.set(orUnknown(ver));
    buildNumber.set(orUnknown(build));
    // Reads back the values just set, so the join compares against the marker and not raw text:
    // 1.4.0 with build 77 gives 1.4.0+77, an unknown build gives 1.4.0.
    displayVersion.set(buildDisplayVersion(version.value(), buildNumber.value()));
}

QString AppInfoService::buildDisplayVersion(const QString& ver, const QString& build)
{
    if (ver == kUnknown)
        return kUnknown;
    if (build == kUnknown)
        return ver;
    return ver + u'+' + build;
}

} // namespace morvi
