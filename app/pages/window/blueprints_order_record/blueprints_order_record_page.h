#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "pages/window/blueprints_order_record/blueprints_order_record_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace morvi {

class LoadingBar;

// Tiles in columns by the width they get: 3 from 520, 2 from 260, else 1; 10 apart.
class BluePrintsOrderInfoGrid final : public QWidget
{
    Q_OBJECT
public:
    struct Item
    {
        QString label; // a text key
        QString value;
        QRgb color;
    };
    explicit BluePrintsOrderInfoGrid(const std::vector<Item>& items, QWidget* parent = nullptr);

    static int columnsFor(double width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int width);
    QList<QWidget*> m_tiles;
};

// The window's body: header, summary, error line and the trade cards of one mount.
class BluePrintsOrderPage final : public QWidget
{
    Q_OBJECT
public:
    BluePrintsOrderPage(const QString& mountId, const QString& controllerTag, QWidget* parent = nullptr);
    ~BluePrintsOrderPage() override;

    BluePrintsOrderRecordController* controller() const { return m_controller; }
    QLabel* titleLabel() const { return m_title; }
    QScrollArea* list() const { return m_list; }
    int cardCount() const { return m_cardCount; }

private:
    void rebuild();
    void showLoading();
    QWidget* summaryStrip(const BluePrintsOrderSummary& summary, const QString& modeLabel);
    QWidget* recordCard(const BluePrintsOrderTradeRecord& record);

    QString m_tag;
    QPointer<BluePrintsOrderRecordController> m_controller;
    QLabel* m_title = nullptr;
    QWidget* m_summaryHost = nullptr;
    QVBoxLayout* m_summaryLayout = nullptr;
    QLabel* m_error = nullptr;
    QScrollArea* m_list = nullptr;
    LoadingBar* m_loadingBar = nullptr;
    std::vector<BluePrintsOrderTradeRecord> m_shown;
    bool m_built = false;
    int m_cardCount = 0;
};

// The scene of a "blueprintsOrderRecord" window: title bar over the body.
class BluePrintsOrderStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit BluePrintsOrderStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    static BluePrintsOrderStandalonePage* fromEntry(const AppWindowEntry& entry) { return new BluePrintsOrderStandalonePage(entry); }

    const QString& mountId() const { return m_mountId; }
    BluePrintsOrderPage* page() const { return m_page; }
    static QString controllerTag(const QString& windowId) { return QStringLiteral("blueprints_order_") + windowId; }

    // Opens the order records of a mount (one window per mount).
    static QCoro::Task<void> show(QWidget* context, QString mountId, QString title = {});
    static AppWindowOpenRequest buildOpenRequest(const QString& mountId, const QString& title);

private:
    QString m_mountId;
    BluePrintsOrderPage* m_page = nullptr;
};

} // namespace morvi
