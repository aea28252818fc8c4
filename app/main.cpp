#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QTimer>

#include <QCoro/QCoroTask>

#include "common/i18n/translation.h"
#include "global/clock.h"
#include "global/error_handlers.h"
#include "global/global.h"
#include "pages/main/main_window.h"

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

void fatalStartupError(const QString& message)
{
    reportUnhandledError(message, false);
    if (QGuiApplication::platformName() != QLatin1String("offscreen")
        && qEnvironmentVariableIsEmpty("MORVI_NO_DIALOGS")) {
        QMessageBox::critical(nullptr, QStringLiteral("Morvi Direzi"),
                              lookUpTextWithParams(QStringLiteral("app_startup_failed_message"),
                                                   {{QStringLiteral("error"), message}}));
    }
    QCoreApplication::exit(EXIT_FAILURE);
}

QCoro::Task<void> startUp(MainWindow** window, QStringList args, qint64 startedMs)
{
    try {
        Translation::preload();
        co_await Global::init();
    } catch (...) {
        fatalStartupError(describeException(std::current_exception()));
        co_return;
    }
    Translation::ensureRegistered();
    auto* w = new MainWindow;
    *window = w;
    QObject::connect(w, &MainWindow::firstFrameDrawn, w, [args, startedMs] {
        if (qEnvironmentVariableIsSet("MORVI_REPORT_FIRST_FRAME"))
            std::printf("first-frame-ms=%lld\n", QDateTime::currentMSecsSinceEpoch() - startedMs), std::fflush(stdout);
        if (auto* system = dynamic_cast<SystemClock*>(&Clock::instance()))
            system->frameDrawn();
        Global::startBackgroundTasks();
        Q_UNUSED(args);
        if (qEnvironmentVariableIsSet("MORVI_EXIT_AFTER_FIRST_FRAME"))
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    });
    w->showMainWindow();
}

} // namespace

int main(int argc, char** argv)
{
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    installErrorHandlers();
    MorviApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvi Direzi"));
    QApplication::setApplicationVersion(QStringLiteral(MORVI_APP_VERSION));

    MainWindow* window = nullptr;
    QTimer::singleShot(0, &app, [&] { startUp(&window, QCoreApplication::arguments(), startedMs); });
    const int rc = QApplication::exec();
    delete window;
    return rc;
}
