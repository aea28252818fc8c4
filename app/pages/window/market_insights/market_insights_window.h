#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "pages/market_intelligence/market_intelligence_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

namespace morvi {

class MarketIntelligenceController;
class MarketIntelligencePage;

// A market-insights window's symbol and timeframe, kept in the window's argument map.
struct MarketInsightsWindowLaunchParams
{
    QString symbol;
    QString timeframe;

    static MarketInsightsWindowLaunchParams normalized(const QString& symbol, const QString& timeframe,
                                                       bool useDefaultSymbol = true);
    // An argument that is not text reads as absent.
    static MarketInsightsWindowLaunchParams fromArguments(const AppWindowArguments& arguments);
    static QString normalizeSymbol(const QString& symbol);
    AppWindowArguments toArguments() const;
    bool isValid() const { return !symbol.trimmed().isEmpty(); }
    bool operator==(const MarketInsightsWindowLaunchParams&) const = default;
};

// Opens a market-insights window for a symbol and timeframe, or focuses the one already open.
class MarketInsightsWindow final
{
public:
    MarketInsightsWindow() = delete;

    static QCoro::Task<void> openWindowFromContext(QWidget* context, QString symbol, QString timeframe);
    // Throws std::logic_error without a window manager, std::invalid_argument for a blank symbol.
    static QCoro::Task<void> openWindow(QString parentWindowId, QString symbol, QString timeframe);
    static QString buildWindowTitle(const QString& symbol, const QString& timeframe);
    static AppWindowOpenRequest buildOpenRequest(const QString& parentWindowId, const MarketInsightsWindowLaunchParams& params);
    static std::optional<AppWindowEntry> findOpenWindow(const std::vector<AppWindowEntry>& entries,
                                                        const MarketInsightsWindowLaunchParams& params);
    // Makes the home, chart and market-list menus open these windows.
    static void installOpeners();
};

// The page of a market-insights window: the dashboard of the window's own controller under a title bar.
class MarketInsightsStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit MarketInsightsStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    ~MarketInsightsStandalonePage() override;

    static QString controllerTag(const QString& windowId) { return QStringLiteral("market_insights_window_") + windowId; }
    static int controllerRefCount(const QString& tag);

    const MarketInsightsWindowLaunchParams& launchParams() const { return m_params; }
    MarketIntelligenceController* controller() const { return m_controller; }
    MarketIntelligencePage* page() const { return m_page; }
    QWidget* titleBar() const { return m_titleBar; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleMetadataSync();
    // The title bar, and the window entry's title and arguments, follow the selection.
    void syncMetadata();
    void rebuildTitleBar(const QString& title);
    // A bar made before the page was in its window's frame took the plain form: made again there, it takes the
    // frame's window buttons.
    void syncTitleBarForm();

    AppWindowEntry m_entry;
    MarketInsightsWindowLaunchParams m_params;
    QString m_tag;
    QPointer<MarketIntelligenceController> m_controller;
    MarketIntelligencePage* m_page = nullptr;
    QWidget* m_titleBar = nullptr;
    QString m_titleText;
    QList<QMetaObject::Connection> m_watchers;
    bool m_syncScheduled = false;
    static std::map<QString, int>& refCounts();
};

} // namespace morvi
