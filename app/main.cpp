#include <QApplication>
#include <QTimer>

#include "windowing/services/deep_link_channel.h"
#include "global/error_handlers.h"
#include "pages/main/app_startup.h"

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

} // namespace

int main(int argc, char** argv)
{
    installErrorHandlers();
    MorviApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvi Direzi"));
    QApplication::setApplicationVersion(QStringLiteral(MORVI_APP_VERSION));
    // A second instance hands its links to the running one and leaves.
    if (DeepLinkChannel::configureForProcess(QCoreApplication::arguments().mid(1), &app)
        == DeepLinkChannel::Outcome::handedOver)
        return 0;

    AppStartup startup(QCoreApplication::arguments());
    QTimer::singleShot(0, &app, [&startup] { startup.run(); });
    return QApplication::exec();
}
