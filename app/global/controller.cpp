/*
 * Runs the one-time lifecycle steps of a controller, using flags to make repeated calls harmless.
 */
#include "global/controller.h"

#include <QPointer>
#include <QTimer>

namespace morvi {

Controller::Controller(QObject* parent)
    : QObject(parent)
{
}

Controller::~Controller() = default;

void Controller::startLifecycle()
{
    if (m_initialized)
        return;
    // Set before onInit, so a nested call returns at once.
    m_initialized = true;
    onInit();
    QPointer<Controller> self(this);
    QTimer::singleShot(0, this, [self] {
        // Closing before this turn of the event loop suppresses onReady.
        if (!self || self->m_closed || self->m_ready)
            return;
        self->m_ready = true;
        self->onReady();
    });
}

void Controller::closeLifecycle()
{
    if (m_closed)
        return;
    m_closed = true;
    onClose();
}

} // namespace morvi
