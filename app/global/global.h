#pragma once

#include <QCoro/QCoroTask>

namespace morvi {

// Start-up: fills the service registry in its fixed order, then awaits the
// services' initialisations in their own fixed order.
class Global
{
public:
    static QCoro::Task<void> init();
    // Registration phase only (tests use it to check the order).
    static void registerServices();
    // Initialisation phase only.
    static QCoro::Task<void> initServices();
    // Scheduled once after the first frame.
    static QCoro::Task<void> startBackgroundTasks();
};

} // namespace morvi
