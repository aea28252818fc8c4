#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace morvi {

// What opening a marketplace extension needs from the main window.
struct DeepLinkTargets
{
    // Both the main controller and the marketplace controller are registered (a lazy registration counts).
    std::function<bool()> mainControllersRegistered;
    std::function<void(int)> setActiveNavIndex;
    std::function<void()> focusCurrentWindow;
    std::function<QCoro::Task<void>(QString)> openExtensionDetailById;
};

// Links to marketplace extensions, from the command line or handed over by another instance.
class DeepLinks
{
public:
    static const QStringList& flagPrefixes();
    static const QStringList& mainRoutes();

    static std::optional<QString> resolveMarketExtensionIdFromText(const QString& text);
    static std::optional<QString> resolveMarketExtensionIdFromUri(const QUrl& uri);
    // host: the link's host as written (percent-encoded), which QUrl would normalise.
    static std::optional<QString> resolveMarketExtensionIdFromUri(const QUrl& uri, const QString& host);
    static std::optional<QString> pickQueryValue(const QUrl& uri);
    static bool isSupportedDeepLinkScheme(const QUrl& uri);
    static std::optional<QString> normalizeDeepLinkId(const QString& raw);

    // True when the text named an extension and it was opened.
    static QCoro::Task<bool> handleDeepLinkText(QString text);
    // Tries the arguments (without the program path) in order and stops after the first that
    // named an extension. An error while opening is reported, not thrown.
    static QCoro::Task<void> handleStartupDeepLinks(QStringList arguments);
    // A link handed over through the channel; an error while opening is reported, not thrown.
    static QCoro::Task<void> handleIncomingLink(QString text);
    static QCoro::Task<void> openMarketExtensionFromDeepLink(QString extensionId);
    // True as soon as the controllers are registered; false at the deadline.
    static QCoro::Task<bool> waitForMainControllers();

    static void setTargets(DeepLinkTargets targets);


    static constexpr qint64 kControllersDeadlineMs = 8000;
    static constexpr qint64 kControllersPollMs = 50;
};

} // namespace morvi
