/*
 * Shows a price as underlined text and swaps it for a small editor on a left click. The editing
 * and submitting flags hold the state: methods change them and then call syncMode, which brings
 * the child widgets, the application-wide event filter and the editingChanged signal into line.
 * confirmEditing awaits the owner's onConfirm or onClear and closes the editor only when that
 * returns true. A press outside goes from eventFilter, one event-loop turn later, to
 * handleTapOutside.
 */
#include "pages/home/data_list/widgets/in_line_tp_sl_cell.h"

#include "common/utils/number_format_utils.h"

#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "common/i18n/translation.h"
#include "common/services/home_data_list/home_data_list_controller.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"

namespace morvi {

namespace {

constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kRed = 0xFFED201D;
constexpr QRgb kText = 0xFFB2B2B2;

// The shortest text that reads back as the same double, in plain decimals (a trader edits its digits in
// place: never an exponent); whole numbers with one decimal.
QString shortestText(double v)
{
    char buf[64];
    // 17 significant digits are enough for any double, so the loop finds a match at the latest
    // there: 0.1 stops at precision 1, 65000.5 at precision 6.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v);
        if (std::strtod(buf, nullptr) == v)
            break;
    }
    // %g may end on an exponent form: 65000 already reads back at precision 2, as "6.5e+04", hence
    // the pass through formatPlain.
    QString s = NumberFormatUtils::formatPlain(QString::fromLatin1(buf));
    if (!s.contains(u'.') && !s.contains(u'e'))
        s += QStringLiteral(".0");
    return s;
}

ButtonWidget* iconButton(const char* icon, QRgb color, const char* tooltip, std::function<void()> onTap)
{
    ButtonWidgetOptions o;
    o.onTap = std::move(onTap);
    o.tooltip = QString::fromLatin1(tooltip);
    o.iconColor = QColor::fromRgba(color);
    o.width = 18;
    o.height = 18;
    auto* b = ButtonWidget::iconButton(
        IconWidget::svg(QStringLiteral("assets/svg/") + QLatin1String(icon), IconOptions{.size = 12,
                                                                                          .color = QColor::fromRgba(color)}),
        o);
    return b;
}

} // namespace

InlineTpSlCell::InlineTpSlCell(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("inline_tp_sl_cell"));
    m_editorRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_editorRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_edit = new QLineEdit(m_editorRow);
    m_edit->setFrame(false);
    m_edit->setObjectName(QStringLiteral("inline_tp_sl_editor"));
    m_edit->setText(initialText());
    m_edit->installEventFilter(this);
    // Enter confirms this editor; an open dialog elsewhere must not take it as its default action.
    m_edit->setProperty("morviTextInputAction", QStringLiteral("next"));
    // The returned task is dropped: a QCoro task starts at once and runs on without being awaited.
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { (void)confirmEditing(); });
    m_spinner = new RingSpinner(12, 2, 0xFFFF5714, m_editorRow);
    m_confirm = iconButton("check_2.svg", kGreen, "confirm", [this] { (void)confirmEditing(); });
    m_cancel = iconButton("close.svg", kRed, "cancel", [this] { cancelEditing(); });
    m_confirm->setObjectName(QStringLiteral("inline_tp_sl_confirm"));
    m_cancel->setObjectName(QStringLiteral("inline_tp_sl_cancel"));
    row->addWidget(m_edit, 1);
    row->addWidget(m_spinner);
    row->addWidget(m_confirm);
    row->addWidget(m_cancel);
    // Has to come last, as it touches the child widgets made above.
    syncMode();
}

InlineTpSlCell::~InlineTpSlCell()
{
    if (m_appFilter)
        qApp->removeEventFilter(this);
}

QWidget* InlineTpSlCell::confirmButton() const
{
    return m_confirm;
}

QWidget* InlineTpSlCell::cancelButton() const
{
    return m_cancel;
}

void InlineTpSlCell::updateOptions(Options options)
{
    // Compared before the move below replaces the old options.
    const bool textChanged = options.displayText != m_options.displayText;
    m_options = std::move(options);
    // Typed text is never overwritten during editing. A new initialValue behind the same display
    // text is not written here, but startEditing fills the field afresh anyway.
    if (!m_editing && textChanged)
        m_edit->setText(initialText());
    syncMode();
    update();
}

std::optional<double> InlineTpSlCell::initialNumber() const
{
    // Zero and negative prices count as no value, so the editor then opens empty.
    if (m_options.initialValue && *m_options.initialValue > 0)
        return m_options.initialValue;
    return std::nullopt;
}

QString InlineTpSlCell::initialText() const
{
    const std::optional<double> v = initialNumber();
    if (!v)
        return {};
    // The value itself, at full precision: the 4-decimal display text would round it.
    return shortestText(*v);
}

bool InlineTpSlCell::hasChangedValue() const
{
    const QString text = m_edit->text().trimmed();
    const std::optional<double> initial = initialNumber();
    // Emptying the field is a change only if there was a value to remove.
    if (text.isEmpty())
        return initial.has_value();
    const std::optional<double> v = HomeDataListController::parseInputNumber(text);
    // Text that is no number counts as changed, so that handleTapOutside names it instead of
    // dropping it.
    if (!v)
        return true;
    // Without a starting value, a typed 0 or less is no change.
    if (!initial)
        return *v > 0;
    // Compares numbers, not text: 0.500 over 0.5 is unchanged, and so is any difference up to
    // 1e-8.
    return std::abs(*v - *initial) > 1e-8;
}

void InlineTpSlCell::startEditing()
{
    if (m_submitting)
        return;
    m_editing = true;
    m_edit->setText(initialText());
    syncMode();
    QPointer<InlineTpSlCell> self(this);
    // Focus waits for the next event-loop turn, when the press that opened the editor has been
    // dealt with. By then the cell may be gone or the editor closed again, so both are checked.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_editing)
            return;
        self->m_edit->setFocus(Qt::OtherFocusReason);
        self->m_edit->selectAll();
    });
}

void InlineTpSlCell::cancelEditing()
{
    // Once a value is being sent, the editor stays until confirmEditing has its answer.
    if (m_submitting)
        return;
    m_editing = false;
    m_edit->setText(initialText());
    syncMode();
}

QCoro::Task<void> InlineTpSlCell::confirmEditing()
{
    // Enter and the confirm button both lead here; the submitting flag, set before the await,
    // turns a second call into nothing.
    if (m_submitting || !m_editing)
        co_return;
    // The cell may be deleted while the owner's task is awaited, so this pointer is checked before
    // any member is touched again.
    QPointer<InlineTpSlCell> self(this);
    const QString text = m_edit->text().trimmed();
    const auto refuse = [this] {
        if (m_options.onError)
            m_options.onError(lookUpTextWithParams(QStringLiteral("enter_price_greater_than_zero"),
                                                   {{QStringLiteral("label"), lookUpText(m_options.labelKey)}}));
    };
    bool ok = false;
    if (!text.isEmpty()) {
        const double value = HomeDataListController::parseInputDouble(text);
        // Written as a negation so that NaN is refused along with zero and negative numbers.
        if (!(value > 0)) {
            refuse();
            co_return;
        }
        if (!m_options.onConfirm)
            co_return;
        m_submitting = true;
        syncMode();
        // Called through a local copy: updateOptions may replace m_options during the await and
        // would destroy the function, with its captures, while its task still runs.
        auto confirm = m_options.onConfirm;
        ok = co_await confirm(value);
    } else {
        // Empty text asks to remove the value; without onClear it is refused like an invalid
        // price.
        if (!m_options.onClear) {
            refuse();
            co_return;
        }
        m_submitting = true;
        syncMode();
        auto clear = m_options.onClear;
        ok = co_await clear();
    }
    if (!self)
        co_return;
    m_submitting = false;
    // After a failure the editor stays open with the typed text, ready for another try.
    if (ok)
        m_editing = false;
    syncMode();
}

void InlineTpSlCell::handleTapOutside()
{
    // A tap elsewhere never sends: only confirm does. A changed text that is no price is named and kept;
    // anything else cancels.
    if (!m_editing || m_submitting || m_handlingTapOutside)
        return;
    // Blocks re-entry, should onError lead back here before it returns.
    m_handlingTapOutside = true;
    const QString text = m_edit->text().trimmed();
    const std::optional<double> v = text.isEmpty() ? std::nullopt : HomeDataListController::parseInputNumber(text);
    // With a starting value of 2, "abc" or "0" is reported and stays in the editor, while "2.5" or
    // an empty field falls back to 2 and closes it.
    if (hasChangedValue() && !text.isEmpty() && !(v && *v > 0)) {
        if (m_options.onError)
            m_options.onError(lookUpTextWithParams(QStringLiteral("enter_price_greater_than_zero"),
                                                   {{QStringLiteral("label"), lookUpText(m_options.labelKey)}}));
    } else {
        cancelEditing();
    }
    m_handlingTapOutside = false;
}

void InlineTpSlCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_editorRow->setGeometry(rect());
}

QSize InlineTpSlCell::sizeHint() const
{
    if (m_editing)
        return {100, 24};
    // Same font size as in paintEvent, so the width asked for fits the text drawn.
    QFont f = font();
    f.setPixelSize(12);
    return {std::max(10, QFontMetrics(f).horizontalAdvance(lookUpText(m_options.displayText))), 24};
}

void InlineTpSlCell::syncMode()
{
    // The table widens the column while the editor is open.
    const bool changed = m_editorRow->isVisible() != m_editing;
    if (changed)
        updateGeometry();
    m_editorRow->setVisible(m_editing);
    m_spinner->setVisible(m_submitting);
    m_confirm->setVisible(!m_submitting);
    m_cancel->setVisible(!m_submitting);
    m_edit->setPlaceholderText(lookUpText(m_options.labelKey));
    const QColor color = m_options.color ? *m_options.color : QColor::fromRgba(kText);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;color:%1;border:none;"
                                         "border-bottom:1px solid #808080;font-size:12px;}")
                              .arg(color.name()));
    m_editorRow->setGeometry(rect());
    const bool filter = m_editing;
    // The application-wide filter sees the events of all widgets, which is needed only to notice
    // presses outside an open editor. m_appFilter keeps installing and removing paired.
    if (filter != m_appFilter) {
        m_appFilter = filter;
        if (filter)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    update();
    // syncMode also runs for new options, submits and language changes, so the signal is sent only
    // when the editing state differs from the last one reported. It comes last, so listeners find
    // the widgets already switched.
    if (m_reportedEditing != m_editing) {
        m_reportedEditing = m_editing;
        emit editingChanged(m_editing);
    }
}

void InlineTpSlCell::paintEvent(QPaintEvent*)
{
    if (m_editing)
        return;
    QPainter p(this);
    const QColor color = m_options.color ? *m_options.color : QColor::fromRgba(kText);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QFontMetrics fm(f);
    const QString text = fm.elidedText(lookUpText(m_options.displayText), Qt::ElideRight, width());
    const int textW = std::min(width(), fm.horizontalAdvance(text));
    const int baseY = (height() - fm.height()) / 2;
    p.setPen(color);
    p.drawText(QRect(0, baseY, width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The dashed underline says the value can be edited: dashes of 3, gaps of 2.
    QColor line = m_options.color ? *m_options.color : QColor::fromRgba(0xFF808080);
    line.setAlphaF(0.7);
    p.setPen(QPen(line, 1));
    const int y = baseY + fm.height() + 1;
    // Empty text still gets a 10-px underline, the minimum width in sizeHint.
    const int w = textW > 0 ? textW : 10;
    // For a width of 12 the dashes run 0 to 3, 5 to 8 and 10 to 12, the last one cut at the text's
    // end.
    for (int x = 0; x < w; x += 5)
        p.drawLine(x, y, std::min(x + 3, w), y);
}

void InlineTpSlCell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !m_editing) {
        startEditing();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

bool InlineTpSlCell::eventFilter(QObject* watched, QEvent* event)
{
    // The editor's keys pass here twice while editing (its own filter and the application's).
    if (watched == m_edit && event->type() == QEvent::KeyPress && event != m_lastKey) {
        m_lastKey = event;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            (void)confirmEditing();
            // Consumes Enter, so neither the line edit nor a dialog around it acts on the key as
            // well.
            return true;
        }
    }
    // Events are told apart by address only, and a later event may reuse one, so the release
    // forgets it.
    if (event->type() == QEvent::KeyRelease)
        m_lastKey = nullptr;
    // A press anywhere else (it reaches the filter once per widget it passes): cancel.
    if (m_editing && event->type() == QEvent::MouseButtonPress && event != m_lastPress && watched->isWidgetType()) {
        m_lastPress = event;
        // The watched widget can be any in the application, so the press is compared in global
        // coordinates.
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        if (!rect().contains(mapFromGlobal(global))) {
            QPointer<InlineTpSlCell> self(this);
            // Deferred and not consumed: the widget under the pointer gets its press before the
            // editor closes.
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->handleTapOutside();
            });
        }
    }
    if (event->type() == QEvent::MouseButtonRelease)
        m_lastPress = nullptr;
    return QWidget::eventFilter(watched, event);
}

void InlineTpSlCell::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Looks the placeholder up again in the new language and repaints the value.
    if (event->type() == QEvent::LanguageChange)
        syncMode();
}

} // namespace morvi
