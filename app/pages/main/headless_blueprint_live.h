#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace morvi {

// Runs a blueprint package live for a number of passes under the mount id "mount_e2e_live", with the
// default active account, through the runtime gateway and the order service, and writes one line
// per intent. setting is "PACKAGE|SYMBOL|PASSES".
QCoro::Task<void> runHeadlessBlueprintLive(QString setting);

} // namespace morvi
