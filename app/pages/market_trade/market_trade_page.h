#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace morvi {

class InputWidget;
class LoadingBar;
class MarketTradeController;

namespace market_trade {
class MarketTradeRowsView;
class QuoteTabStrip;
class ViewModeButton;
} // namespace market_trade

// The quote board tab: search, quote-asset tabs, list/grid switch, and the rows as a table or cards.
class MarketTradePage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketTradePage)
public:
    explicit MarketTradePage(QWidget* parent = nullptr);
    ~MarketTradePage() override;

    MarketTradeController& controller() const;
    // The list or grid currently shown; null while loading.
    market_trade::MarketTradeRowsView* currentView() const { return m_view; }
    market_trade::QuoteTabStrip* tabStrip() const { return m_tabs; }
    InputWidget* searchInput() const { return m_search; }
    bool showsLoading() const;

    // Installs the page as the main window's third tab.
    static void installAsMainTab();

private:
    void rebuildContent();

    QPointer<MarketTradeController> m_controller;
    InputWidget* m_search = nullptr;
    market_trade::QuoteTabStrip* m_tabs = nullptr;
    market_trade::ViewModeButton* m_listButton = nullptr;
    market_trade::ViewModeButton* m_gridButton = nullptr;
    QWidget* m_contentHost = nullptr;
    market_trade::MarketTradeRowsView* m_view = nullptr;
    LoadingBar* m_loadingBar = nullptr;
    QWidget* m_loadingHolder = nullptr;
};

namespace market_trade {

// The quote-asset tabs, headed by the watchlist.
class QuoteTabStrip final : public QWidget
{
    Q_OBJECT
public:
    explicit QuoteTabStrip(MarketTradeController* controller, QWidget* parent = nullptr);
    QRectF tabRect(int index) const;
    QStringList tabs() const { return m_tabs; }
    void refresh();
    QSize sizeHint() const override { return {300, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal contentWidth() const;

    QPointer<MarketTradeController> m_controller;
    QStringList m_tabs;
    qreal m_offset = 0;
};

// A 14 px icon button of the view-mode switch.
class ViewModeButton final : public QWidget
{
    Q_OBJECT
public:
    ViewModeButton(QString icon, std::function<void()> onTap, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_icon;
    std::function<void()> m_onTap;
    bool m_active = false;
    qreal m_amount = 0;
    QVariantAnimation* m_anim = nullptr;
};

} // namespace market_trade
} // namespace morvi
