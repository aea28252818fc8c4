#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "pages/window/depth/depth_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

class QLabel;

namespace morvi {

class DepthChartWidget;

struct DepthOpenArgs
{
    QString symbol;
    QString type;
    std::optional<QString> mode;
    std::optional<QString> parentWindowId;
};

// The depth window's content: the chart over the ten best bids and asks.
class DepthPage final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 490;
    static constexpr int kHeight = 570;
    static constexpr int kBarHeight = 34;

    DepthPage(DepthController* controller, std::function<void()> onClose, QWidget* parent = nullptr);

    DepthChartWidget* chart() const { return m_chart; }
    // Rows shown per side.
    int rowCount(bool bids) const;
    QString rowText(bool bids, int row, int column) const;
    static int chartHeightFor(double contentHeight);
    // The window bar's title: the symbol and its market type in the current language.
    static QString titleFor(const QString& symbol, const QString& type);
    QString sideHeaderText(bool bids) const;
    // The bar's share of the row's third for each shown level, 0..1.
    double levelShareAt(bool bids, int row) const;

    static QCoro::Task<void> show(QWidget* context, DepthOpenArgs args);
    static AppWindowOpenRequest buildOpenRequest(const DepthOpenArgs& args);
    static QString singletonKey(const DepthOpenArgs& args);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void retranslate();

    QPointer<DepthController> m_controller;
    std::function<void()> m_onClose;
    QWidget* m_loading = nullptr;
    DepthChartWidget* m_chart = nullptr;
    QWidget* m_titleRows[2] = {nullptr, nullptr};
    QLabel* m_headers[2] = {nullptr, nullptr};
    QList<QList<QLabel*>> m_rows[2];
    QList<QWidget*> m_levelRows[2];
};

// The scene of a "depth" window.
class DepthStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit DepthStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    ~DepthStandalonePage() override;
    DepthPage* page() const { return m_page; }
    static QString controllerTag(const QString& windowId) { return QStringLiteral("depth_window_") + windowId; }

private:
    DepthPage* m_page = nullptr;
    QString m_tag;
};

} // namespace morvi
