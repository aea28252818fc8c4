#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/components/chart_indicator_options.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

class QLabel;
class QVBoxLayout;

namespace morvi {

// A chart's indicator list as a window argument; `alive` clears when the chart's list is gone.
struct IndicatorListRef
{
    ChartIndicatorList* list = nullptr;
    QPointer<QObject> alive;

    static IndicatorListRef of(ChartIndicatorList& list) { return {&list, QPointer<QObject>(list.notifier())}; }
    ChartIndicatorList* get() const { return alive ? list : nullptr; }
};

using IndicatorToggleCallback = std::function<void(const ChartIndicatorOption&)>;

// The indicators window's state: the chart's list (not owned), the opener's toggle and the category shown.
class IndicatorsWindowController final : public QObject
{
    Q_OBJECT
public:
    IndicatorsWindowController(IndicatorListRef indicators, IndicatorToggleCallback onToggle, QObject* parent = nullptr);

    const std::vector<IndicatorsCategoryGroup>& categories() const { return indicatorsCategoryGroups(); }
    const IndicatorsCategoryGroup& currentCategory() const { return categories()[std::size_t(selectedIndex.value())]; }
    void changeTab(int index);
    bool isIndicatorActive(const ChartIndicatorOption& option) const;
    void toggleIndicator(const ChartIndicatorOption& option);
    // All renderers in the list, every category together.
    int indicatorCount() const;
    ChartIndicatorList& list() const;

    Rx<int> selectedIndex{0};

private:
    IndicatorListRef m_ref;
    IndicatorToggleCallback m_onToggle;
    // Stands in when the chart's list is gone.
    std::unique_ptr<ChartIndicatorList> m_ownList;
};

// The window's content: the category column and the option cards.
class IndicatorsWindowPage final : public QWidget
{
    Q_OBJECT
public:
    IndicatorsWindowPage(IndicatorListRef indicators, IndicatorToggleCallback onToggle, QWidget* parent = nullptr);

    IndicatorsWindowController& controller() const { return *m_controller; }
    // The card of an option id in the current category, or nullptr.
    QWidget* cardFor(const QString& optionId) const;
    QWidget* categoryRow(int index) const;
    QWidget* highlight() const { return m_highlight; }

    // Opens the window for the list, or focuses the one already open for it.
    static QCoro::Task<void> show(QWidget* context, IndicatorListRef indicators, IndicatorToggleCallback onToggle);
    static AppWindowOpenRequest buildOpenRequest(IndicatorListRef indicators, IndicatorToggleCallback onToggle,
                                                 std::optional<QString> parentWindowId);

private:
    void rebuildNav();
    void rebuildContent();

    IndicatorsWindowController* m_controller = nullptr;
    QList<QWidget*> m_navRows;
    QWidget* m_nav = nullptr;
    QWidget* m_highlight = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_cards = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    QList<QPair<QString, QWidget*>> m_cardWidgets;
    int m_cardsCategory = -1;
};

// The scene of an "indicators" window.
class IndicatorsStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit IndicatorsStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    IndicatorsWindowPage* page() const { return m_page; }

private:
    IndicatorsWindowPage* m_page = nullptr;
};

} // namespace morvi

Q_DECLARE_METATYPE(morvi::IndicatorListRef)
Q_DECLARE_METATYPE(morvi::IndicatorToggleCallback)
