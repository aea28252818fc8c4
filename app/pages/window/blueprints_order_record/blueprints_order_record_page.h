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
    // The same tiles with other values.
    void setItems(const std::vector<Item>& items);

    static int columnsFor(double width);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(int width);
    QList<QWidget*> m_tiles;
    QList<QLabel*> m_labels;
    QList<QLabel*> m_values;
};

// The scrolling content of the card list: as tall as every card, with cards made only for the records in view
// (a mount's record holds up to a thousand trades).
class BluePrintsOrderCardList final : public QWidget
{
    Q_OBJECT
public:
    explicit BluePrintsOrderCardList(QScrollArea* area);
    ~BluePrintsOrderCardList() override;

    void setRecords(const std::vector<BluePrintsOrderTradeRecord>& records);
    // The cards shown, top first.
    std::vector<QWidget*> cardsInView() const;
    static constexpr int kGap = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kRightMargin = 8;
    int cardHeight() const;
    int cardWidth() const;
    void fitHeight();
    void place();

    QScrollArea* m_area = nullptr;
    QLabel* m_empty = nullptr;
    std::vector<BluePrintsOrderTradeRecord> m_records;
    std::vector<QWidget*> m_cards;
    // The record each card shows, -1 for none.
    std::vector<int> m_shownRecord;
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
    BluePrintsOrderCardList* cards() const { return m_cards; }
    int cardCount() const { return m_cardCount; }

private:
    void rebuild();
    void showLoading();
    QWidget* summaryStrip(const BluePrintsOrderSummary& summary, const QString& modeLabel);

    QString m_tag;
    QPointer<BluePrintsOrderRecordController> m_controller;
    QLabel* m_title = nullptr;
    QWidget* m_summaryHost = nullptr;
    QVBoxLayout* m_summaryLayout = nullptr;
    QLabel* m_error = nullptr;
    QScrollArea* m_list = nullptr;
    BluePrintsOrderCardList* m_cards = nullptr;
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
