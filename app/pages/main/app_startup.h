#pragma once

#include <functional>
#include <memory>

#include <QStringList>

#include <QCoro/QCoroTask>

namespace morvi {

class AppWindowCollectionHost;
class MainWindow;

// The guarded start-up: initialise, then show the main window, then schedule the
// background tasks after its first frame. A failed initialisation is reported to the
// user and ends the event loop with a non-zero code; no window is left behind.
class AppStartup
{
public:
    using InitStep = std::function<QCoro::Task<void>()>;

    // init defaults to Global::init.
    explicit AppStartup(QStringList args, InitStep init = {});
    ~AppStartup();

    QCoro::Task<bool> run();

    MainWindow* mainWindow() const { return m_window; }
    // Whether an error dialog is shown (not on the offscreen platform or with MORVI_NO_DIALOGS).
    static bool dialogsAllowed();

private:
    void onFirstFrame();

    QStringList m_args;
    InitStep m_init;
    MainWindow* m_window = nullptr;
    std::unique_ptr<AppWindowCollectionHost> m_windowHost;
};

} // namespace morvi
