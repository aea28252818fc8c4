/*
 * Takes an order request from caller to on-screen form. A CreateOrderOpenArgs value is turned into
 * a window open request; on the receiving side, CreateOrderStandalonePage reads the entry's
 * arguments back into CreateOrderData and holds the CreateOrderPage. The page keeps a non-owning
 * link to its controller, plus flags that merge repeated refresh and resize requests into one
 * later run.
 */
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "global/clock.h"
#include "pages/window/create_order/create_order_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

class QScrollArea;

namespace morvi {

// Declared inside the namespace on purpose: the same lines above it would name different, global
// types and the members below would not match.
class FuturesOrderButton;
class MugLoader;
class InputTextController;
class QuantitySliderBar;
class AppCheckbox;

// What a caller opens the order entry window with.
struct CreateOrderOpenArgs
{
    QString symbol;
    QString type;
    QString prefix;
    QString suffix;
    // An empty optional means the caller gave no value, which stays distinct from an empty string.
    std::optional<QString> mode;
    // Without an optional, a price of 0 here cannot be told from one that was left out; livePrice
    // can make that difference.
    double currentPrice = 0;
    std::optional<double> livePrice;
    std::optional<QString> initialOrderSide;
    std::optional<QString> initialOrderType;
    std::optional<double> initialOrderPrice;
    std::optional<int> initialOrderPricePrecision;
    // Text can carry digits that a double drops: "1.50" and "1.5" become the same number, so the
    // trailing zero survives only here or through the precision.
    std::optional<QString> initialOrderPriceText;
    std::optional<QString> parentWindowId;
};

// The order progress panel: "Order execution" with a spinner, covering the window while it shows.
class OrderDialog final : public QWidget
{
    Q_OBJECT
public:
    explicit OrderDialog(QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // QWidget::event() is what dispatches to handlers such as paintEvent(), so an event this
    // override does not pass to the base never reaches them.
    bool event(QEvent* event) override;

private:
    void retranslate();
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    MugLoader* m_loader = nullptr;
};

// The order form of one window over its controller.
class CreateOrderPage final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kPreferredHeight = 441;
    // Part of the window height: content 407 high plus this 34 gives 441, equal to
    // kPreferredHeight.
    static constexpr int kTitleBarHeight = 34;
    static constexpr qint64 kContentRevealMs = 32;

    CreateOrderPage(CreateOrderController* controller, QString title, QString windowId,
                    std::function<void()> onClose, QWidget* parent = nullptr);
    ~CreateOrderPage() override;

    // Null once the controller has been destroyed, so test the result on each use, above all after
    // a co_await.
    CreateOrderController* controller() const { return m_controller; }
    bool contentReady() const { return m_contentReady; }
    // Empty until a height has been recorded, which is not the same as a height of 0.
    std::optional<double> lastRequestedHeight() const { return m_lastRequestedHeight; }
    QWidget* body() const { return m_body; }
    QComboBox* orderTypeSelect() const { return m_typeCombo; }
    QLineEdit* priceEdit() const { return m_priceEdit; }
    QLineEdit* triggerEdit() const { return m_triggerEdit; }
    QLineEdit* quantityEdit() const { return m_quantityEdit; }
    QLineEdit* takeProfitEdit() const { return m_tpEdit; }
    QLineEdit* stopLossEdit() const { return m_slEdit; }
    AppCheckbox* tpSlCheckbox() const { return m_tpSlCheck; }
    QuantitySliderBar* slider() const { return m_slider; }
    FuturesOrderButton* futuresButton() const { return m_futuresButton; }
    QPushButton* spotButton() const { return m_spotButton; }
    QPushButton* buyTab() const { return m_buyTab; }
    QPushButton* sellTab() const { return m_sellTab; }
    QPushButton* leverTile() const { return m_leverTile; }
    QPushButton* marginTile() const { return m_marginTile; }
    OrderDialog* progressPanel() const { return m_progress; }
    QLabel* priceTitle() const { return m_priceTitle; }
    // The content's natural height plus the title bar.
    double desiredWindowHeight() const;

    void showLeverageDialog();
    void showAccountModeDialog();

    // Hides QWidget::show(), so showing a page through a CreateOrderPage pointer needs
    // QWidget::show() or setVisible(true). The coroutine holds its own args, but only the address
    // of context, which may be destroyed while it is suspended.
    static QCoro::Task<void> show(QWidget* context, CreateOrderOpenArgs args);
    static QCoro::Task<QString> openWindow(CreateOrderOpenArgs args);
    // No coroutine, so a reference is enough: args has to live only for the call.
    static AppWindowOpenRequest buildOpenRequest(const CreateOrderOpenArgs& args);

protected:
    // Changes made in the constructor, such as a new font, can already arrive here while widget
    // pointers are still null.
    void changeEvent(QEvent* event) override;
    // Escape that no control of the window took closes the window.
    void resizeEvent(QResizeEvent* event) override;
    // Runs again whenever the page is shown after being hidden, so one-time work needs a flag.
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void retranslate();
    void refresh();
    // One call of run on a later turn of the event loop, however often asked before it runs.
    void postOnce(bool CreateOrderPage::*pending, void (CreateOrderPage::*run)());
    // postOnce() accepts only members without parameters, so a deferred run sees the state of its
    // own turn: asked for at price 100 and run after a move to 101, it reads 101.
    void scheduleRefresh();
    void schedulePriceRefresh();
    void refreshPrices();
    void scheduleResizeWindowToContent();
    void resizeWindowToContentNow();
    void bindEdit(QLineEdit* edit, InputTextController* input);
    void rebuildTypeOptions();

    QPointer<CreateOrderController> m_controller;
    QString m_title;
    QString m_windowId;
    std::function<void()> m_onClose;
    // Each kind of deferred work needs its own flag: with a shared one, a pending refresh would
    // swallow a resize request.
    bool m_refreshScheduled = false;
    bool m_priceRefreshScheduled = false;
    bool m_resizeScheduled = false;
    bool m_initialResizeScheduled = false;
    bool m_contentReady = false;
    // Setting a combo box or line edit from code emits currentIndexChanged or textChanged just as
    // user input does, so the signal alone cannot tell a handler who made the change.
    bool m_syncingWidgets = false;
    std::optional<double> m_lastRequestedHeight;

    // Destroying these plain pointers frees nothing; a widget needs a Qt parent to be deleted
    // along with the page.
    QWidget* m_titleBar = nullptr;
    QLabel* m_centerText = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_tabs = nullptr;
    QWidget* m_tabIndicator = nullptr;
    QPushButton* m_buyTab = nullptr;
    QPushButton* m_sellTab = nullptr;
    QWidget* m_modeRow = nullptr;
    QWidget* m_form = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_typeRow = nullptr;
    QWidget* m_quantityRow = nullptr;
    QWidget* m_futuresButtonRow = nullptr;
    QWidget* m_spotButtonRow = nullptr;
    QWidget* m_infoRow = nullptr;
    QLabel* m_triggerSuffix = nullptr;
    QPushButton* m_marginTile = nullptr;
    QPushButton* m_leverTile = nullptr;
    QLabel* m_typeTitle = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QWidget* m_triggerRow = nullptr;
    QLabel* m_triggerTitle = nullptr;
    QLineEdit* m_triggerEdit = nullptr;
    QComboBox* m_triggerTypeCombo = nullptr;
    QWidget* m_priceRow = nullptr;
    QLabel* m_priceTitle = nullptr;
    QLineEdit* m_priceEdit = nullptr;
    QLabel* m_priceSuffix = nullptr;
    QWidget* m_marketPriceRow = nullptr;
    QLabel* m_marketPriceTitle = nullptr;
    QLineEdit* m_marketPriceField = nullptr;
    QLabel* m_quantityTitle = nullptr;
    QLineEdit* m_quantityEdit = nullptr;
    QComboBox* m_unitCombo = nullptr;
    QuantitySliderBar* m_slider = nullptr;
    QWidget* m_optionsRow = nullptr;
    AppCheckbox* m_tpSlCheck = nullptr;
    QLabel* m_tifTitle = nullptr;
    QComboBox* m_tifCombo = nullptr;
    QWidget* m_tpSlRow = nullptr;
    QLabel* m_tpTitle = nullptr;
    QLabel* m_slTitle = nullptr;
    QLineEdit* m_tpEdit = nullptr;
    QLineEdit* m_slEdit = nullptr;
    QComboBox* m_tpUnit = nullptr;
    QComboBox* m_slUnit = nullptr;
    QLabel* m_tpSuffix = nullptr;
    QLabel* m_slSuffix = nullptr;
    FuturesOrderButton* m_futuresButton = nullptr;
    QPushButton* m_spotButton = nullptr;
    QWidget* m_infoBox = nullptr;
    // Nothing ties an index here to the same index in m_infoValues, so code that pairs them must
    // change both lists together.
    QList<QLabel*> m_infoLabels;
    QList<QLabel*> m_infoValues;
    OrderDialog* m_progress = nullptr;
};

// The scene of a "create_order" window: reads the entry's arguments, owns the controller's registration.
class CreateOrderStandalonePage final : public QWidget
{
    Q_OBJECT
public:
    explicit CreateOrderStandalonePage(const AppWindowEntry& entry, QWidget* parent = nullptr);
    ~CreateOrderStandalonePage() override;

    CreateOrderPage* page() const { return m_page; }
    QString tag() const { return m_tag; }
    // A window id of "w7" gives "create_order_window_w7"; two windows with the same id would share
    // one tag.
    static QString controllerTag(const QString& windowId) { return QStringLiteral("create_order_window_") + windowId; }
    // The eleven window arguments read back; none when a value has the wrong type.
    static std::optional<CreateOrderData> readArguments(const AppWindowArguments& arguments);

private:
    CreateOrderPage* m_page = nullptr;
    // Kept as a member because a destructor receives no entry from which to work out the tag
    // again.
    QString m_tag;
};

} // namespace morvi
