#pragma once

#include "global/controller.h"
#include "windowing/models/app_window_command.h"

namespace morvi {

// Synchronous broadcast of window commands: listeners run inside dispatch, in the
// order they connected (direct connections); a command without listeners is lost.
class AppWindowCommandBus final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppWindowCommandBus)
public:
    explicit AppWindowCommandBus(QObject* parent = nullptr);

    // Dropped silently once the bus is closed.
    void dispatch(const AppWindowCommand& command);
    bool isStreamClosed() const { return m_closed; }

signals:
    void commandDispatched(const morvi::AppWindowCommand& command);

protected:
    void onClose() override;

private:
    bool m_closed = false;
};

} // namespace morvi
