/*
 * Declares the controls that pick a market symbol and a timeframe, and the header widget that
 * holds both next to its buttons. Each selector pairs a trigger box with a popup: the symbol
 * selector with a floating menu, the timeframe selector with a dropdown. The symbol selector also
 * holds the menu's search text, tab, sort and favourites, so that state outlasts any single
 * opening of the menu. Selectors and header reach the shared controller through a QPointer, which
 * turns null when the controller is destroyed and so has to be tested before use.
 */
#pragma once

#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include "common/services/market/stream_service.h"
#include "common/simple_charts/simple_chart_animation.h"

class QLineEdit;
class QScrollArea;

namespace morvi {

class AppDropdown;
class InsightLabel;
class MarketIntelligenceController;

// The trigger box of both selectors: the value and a down arrow that turns while open.
class MarketSelectorTrigger final : public QWidget
{
public:
    explicit MarketSelectorTrigger(QWidget* parent = nullptr);
    void set(const QString& label, bool open, QRgb color);
    QString label() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

public:
    // Starts out empty, and calling an empty std::function throws std::bad_function_call, so it
    // needs to be assigned or tested before a call.
    std::function<void()> onTap;

    // The arrow's turn now, 0 (down) to 1 (half a turn).
    double arrowTurn() const;

private:
    InsightLabel* m_label;
    bool m_open = false;
    // Zero here agrees with m_open being false: a new trigger rests with its arrow down and has no
    // turn to play.
    double m_turnFrom = 0;
    SimpleChartAnimation m_turn;
};

enum class MarketSymbolSortField { pair, price, change, volume };
// A selector's sort field is a plain value that can't be unset, so none is how "not sorted" gets
// expressed.
enum class MarketSymbolSortOrder { none, asc, desc };

// Where the symbol menu opens for the trigger's rectangle in a screen of the given size.
struct MarketSymbolMenuPlacement
{
    QRectF rect;
    bool below = true;
    // Static and fed only by its arguments, so a placement can be worked out without a widget or a
    // real screen.
    static MarketSymbolMenuPlacement compute(const QSizeF& screen, const QRectF& anchor);
};

class MarketSymbolMenu;

// The symbol trigger and its floating market menu.
class MarketSymbolSelector final : public QWidget
{
    Q_OBJECT
public:
    MarketSymbolSelector(MarketIntelligenceController* controller, int width, int height = 30, QWidget* parent = nullptr);
    ~MarketSymbolSelector() override;

    void openMenu();
    void closeMenu(bool updateState = true);
    bool isMenuOpen() const;
    // Like controller(), this can't be defined inline: turning a QPointer into a raw pointer needs
    // the complete class, and here both classes are only forward-declared.
    MarketSymbolMenu* menu() const;
    MarketSelectorTrigger* trigger() const { return m_trigger; }
    void setSelectorWidth(int width);
    MarketIntelligenceController* controller() const;

    // Menu state and its pure rules (kept while the selector lives).
    QString searchText;
    int selectedTabIndex = 1;
    MarketSymbolSortField sortField = MarketSymbolSortField::price;
    MarketSymbolSortOrder sortOrder = MarketSymbolSortOrder::desc;
    QSet<QString> favoriteSymbols;

    static QString symbolKey(const SymbolModel& row);
    static QStringList buildTabs(const std::vector<SymbolModel>& rows, const QStringList& navList, bool futures);
    std::vector<SymbolModel> visibleMarketData(const std::vector<SymbolModel>& rows, const QStringList& tabs, bool futures);
    // Reorders the caller's vector in place, so pass a copy when the original order still matters.
    static void sortRows(std::vector<SymbolModel>& rows, MarketSymbolSortField field, MarketSymbolSortOrder order);
    void tapSortHeader(MarketSymbolSortField field);
    std::vector<SymbolModel> fallbackMarketData() const;
    std::vector<SymbolModel> menuRows() const;
    void chooseRow(const SymbolModel& row);
    void toggleFavorite(const SymbolModel& row);
    void loadFavorites();

private:
    void refreshTrigger();
    QPointer<MarketIntelligenceController> m_controller;
    MarketSelectorTrigger* m_trigger;
    // Goes null by itself once the menu is deleted, whoever deletes it, so no stale pointer is
    // left after a close.
    QPointer<MarketSymbolMenu> m_menu;
};

// The timeframe trigger with its dropdown of options.
class MarketTimeframeSelector final : public QWidget
{
public:
    MarketTimeframeSelector(MarketIntelligenceController* controller, QStringList options, int width, int height = 30,
                            QWidget* parent = nullptr);
    AppDropdown* dropdown() const { return m_dropdown; }
    MarketSelectorTrigger* trigger() const { return m_trigger; }
    void setSelectorWidth(int width);

private:
    QPointer<MarketIntelligenceController> m_controller;
    MarketSelectorTrigger* m_trigger;
    AppDropdown* m_dropdown;
    // The trigger takes an open flag in set() but offers no getter for it, so the selector keeps
    // its own.
    bool m_open = false;
};

// The controls in the chart panel's title bar: selectors, refresh, new order, full screen.
class MarketIntelligenceHeader final : public QWidget
{
    Q_OBJECT
public:
    MarketIntelligenceHeader(MarketIntelligenceController* controller, std::function<void()> onNewOrder,
                             bool isFullscreen, std::function<void()> onToggleFullscreen, QWidget* parent = nullptr);
    static constexpr int kCompactWidth = 440;
    bool isCompact() const { return m_compact; }
    MarketSymbolSelector* symbolSelector() const { return m_symbol; }
    MarketTimeframeSelector* timeframeSelector() const { return m_timeframe; }
    QWidget* fullscreenButton() const { return m_fullscreen; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyCompact(bool compact);
    QPointer<MarketIntelligenceController> m_controller;
    MarketSymbolSelector* m_symbol;
    MarketTimeframeSelector* m_timeframe;
    QWidget* m_refresh;
    QWidget* m_newOrder;
    InsightLabel* m_newOrderText;
    QWidget* m_fullscreen;
    QList<QWidget*> m_gaps;
    bool m_compact = false;
    // Has no default, unlike m_compact, so the constructor must initialise it.
    bool m_isFullscreen;
};

} // namespace morvi
