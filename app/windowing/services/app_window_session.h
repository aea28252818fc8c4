#pragma once

#include <functional>
#include <map>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "windowing/models/app_window_arguments.h"
#include "windowing/models/app_window_scene_type.h"

namespace morvi {

class AppWindowManagerService;

// The secondary windows of the scenes that have a reopener, as they were open when the app last ran: kept in a file
// whenever the open windows change (closing every window on the way out changes nothing), reopened at the next
// start. Only text, number and boolean arguments are kept.
class AppWindowSession final : public QObject
{
    Q_OBJECT
public:
    using Reopener = std::function<QCoro::Task<void>(AppWindowArguments)>;
    // Whether a kept window may come back (its arguments still name something that exists).
    using Acceptor = std::function<bool(const AppWindowArguments&)>;
    // A screen holds a few dozen windows at most: a longer list is no layout a trader made but a damaged or
    // hostile file, and reopening thousands of windows would hold the start for minutes.
    static constexpr std::size_t kMaxRestoredWindows = 32;
    // The longest symbol any market lists is well under this.
    static constexpr qsizetype kMaxSymbolLength = 32;
    struct SavedWindow
    {
        AppWindowSceneType sceneType = AppWindowSceneType::placeholder;
        AppWindowArguments arguments;
        bool operator==(const SavedWindow&) const = default;
    };

    AppWindowSession(AppWindowManagerService& manager, QString path, std::map<AppWindowSceneType, Reopener> reopeners,
                     QObject* parent = nullptr, std::map<AppWindowSceneType, Acceptor> acceptors = {});

    // Accepts a window whose "symbol" is text of letters and digits (separators aside) up to kMaxSymbolLength,
    // listed by `listedSymbols` (symbolKey form) when that is not empty; the list is asked once.
    static Acceptor symbolAcceptor(std::function<QSet<QString>()> listedSymbols);
    // Upper-case letters and digits of a symbol: "btc-usdt" and "BTC/USDT" are BTCUSDT.
    static QString symbolKey(const QString& symbol);

    // What the file names, in the order the windows were opened; nothing for a missing or unreadable file.
    static std::vector<SavedWindow> read(const QString& path);
    static QByteArray encode(const std::vector<SavedWindow>& windows);
    static std::vector<SavedWindow> decode(const QByteArray& bytes);

    // Reads the file, then keeps it current and reopens what it named: each window once, those its scene's
    // acceptor refuses skipped, at most kMaxRestoredWindows (a reopener that throws skips its window). A file
    // that cannot be read is kept aside beside it and the user told.
    QCoro::Task<void> restore();
    // The open windows of the kept scenes.
    std::vector<SavedWindow> openWindows() const;

private:
    void save();

    QPointer<AppWindowManagerService> m_manager;
    QString m_path;
    std::map<AppWindowSceneType, Reopener> m_reopeners;
    std::map<AppWindowSceneType, Acceptor> m_acceptors;
    std::vector<SavedWindow> m_lastSaved;
    bool m_watching = false;
    bool m_restoring = false;
    // Set once the app quits or its main window closes: the file keeps the windows open until then.
    bool m_stopped = false;
};

} // namespace morvi
