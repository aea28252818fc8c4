#include <csignal>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "common/services/config_service.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"
#include "global/startup_marks.h"
#include "global/thread_pools.h"
#include "windowing/services/deep_link_channel.h"
#include "pages/main/app_startup.h"
#include "pages/main/first_frame_memory.h"
#include "pages/main/font_database_preload.h"

using namespace morvi;

namespace {

// Every exception that escapes an event handler ends here instead of aborting the process.
class MorviApplication final : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            reportUnhandledError(describeException(std::current_exception()), false);
        }
        return false;
    }
};

#ifdef Q_OS_UNIX
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[0], &byte, 1);
}

// SIGTERM and SIGINT end the event loop normally, so settings and the database are closed as on a window close.
void quitOnTerminationSignals(QObject* parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(terminationPipe[1], &byte, 1);
        notifier->setEnabled(false);
        // exit, not quit: quit asks every window first, and secondary windows leave closing to the window manager.
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}
#else
void quitOnTerminationSignals(QObject*) {}
#endif

} // namespace

int main(int argc, char** argv)
{
    StartupMarks::mark("main");
    installErrorHandlers();
    // fontconfig's load is the longest of the start and needs no application object: it runs
    // while the application object is made and the single-instance check is done.
    FontDatabasePreload::startConfiguration();
    MorviApplication app(argc, argv);
    StartupMarks::mark("application");
    QApplication::setApplicationName(QStringLiteral("Morvi Direzi"));
    QApplication::setApplicationVersion(QStringLiteral(MORVI_APP_VERSION));
    // A second instance hands its links to the running one and leaves.
    const DeepLinkChannel::Outcome channel =
        DeepLinkChannel::configureForProcess(QCoreApplication::arguments().mid(1), ConfigService::settingsFolder(), &app);
    if (channel == DeepLinkChannel::Outcome::handedOver || channel == DeepLinkChannel::Outcome::blocked) {
        // The font load must not outlive main.
        FontDatabasePreload::finishWithoutFamilies();
        return channel == DeepLinkChannel::Outcome::handedOver ? 0 : 1;
    }

    StartupMarks::mark("deep-link-channel");
    // Qt's part of the font database's load follows as soon as the process is known to be the one
    // that shows the window.
    FontDatabasePreload::start();
    const std::future<void> firstFrameMemory = FirstFrameMemory::prepare(FirstFrameMemory::forFirstFrame());
    quitOnTerminationSignals(&app);
    int code = 0;
    {
        AppStartup startup(QCoreApplication::arguments());
        QTimer::singleShot(0, &app, [&startup] { startup.run(); });
        code = QApplication::exec();
    }
    // Background work (a large answer's parse, the time-zone list) may still run when the loop ends
    // and must not outlive what it reads: it ends first.
    ThreadPools::finishBackground();
    ThreadPools::finishFiles();
    // The font database's load reads the application's platform: a quit before the start waited
    // for it waits here.
    FontDatabasePreload::wait();
    firstFrameMemory.wait();
    // Services close in reverse order of registration while the application still exists: the
    // database worker finishes (or rolls back) what it holds and is joined, and nothing is left for
    // static destructors after main returns.
    ServiceRegistry::instance().reset();
    return code;
}
