#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "support/async_wait.h"

namespace morvi::e2e {

// A display case's deadlines are what it needs on an idle machine; CI machines may be busy with other work,
// so each is stretched MORVI_E2E_TIME_SCALE times (default 4). A wait still ends as soon as its condition holds:
// only a failing case takes longer.
inline int scaledDeadline(int ms)
{
    static const double scale = [] {
        bool ok = false;
        const double v = qEnvironmentVariable("MORVI_E2E_TIME_SCALE").toDouble(&ok);
        return ok && v >= 1 ? v : 4.0;
    }();
    return int(qMin(double(ms) * scale, 1.0e9));
}

// Runs the event loop until pred() holds, within the stretched deadline.
template <class Pred>
bool waitUntil(Pred pred, int timeoutMs)
{
    return test::spinUntil(pred, scaledDeadline(timeoutMs));
}

} // namespace morvi::e2e
