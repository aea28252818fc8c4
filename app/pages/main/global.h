#pragma once

#include <QCoro/QCoroTask>

namespace morvi {

// The composition root: every service of the app is registered here, in one fixed
// order, and every delayed start-up task is installed at its slot. New services and
// start-up tasks are added here and nowhere else.
class Global
{
public:
    // Registers every service, awaits their initialisations, installs the start-up tasks.
    static QCoro::Task<void> init();
    // Registration phase only (tests use it to check the order).
    static void registerServices();
    // Initialisation phase only.
    static QCoro::Task<void> initServices();
    // The market data hub, registered last, once the initialisations are done.
    static void registerMarketDataHub();
    // Fills the delayed start-up slots with the registered services' tasks.
    static void installBackgroundTasks();
    // Scheduled once after the first frame.
    static QCoro::Task<void> startBackgroundTasks();
};

} // namespace morvi
