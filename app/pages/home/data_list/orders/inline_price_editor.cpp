/*
 * Turns typed text into an optional price and hands it to an asynchronous submit callback, all
 * inside one small row widget. Enter and the confirm button meet in confirm(), which checks the
 * text and starts send(); Escape and the cancel button meet in cancel(). Two flags guard that
 * path: m_submitting shuts both entry points while a request runs, and m_done lets finished() go
 * out at most once. A refused text or a failed submit leaves the editor open with the text as
 * typed.
 */
#include "pages/home/data_list/orders/inline_price_editor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "common/i18n/translation.h"
#include "common/trading/home_tables/home_table_edits.h"
#include "common/widgets/loading_indicators.h"
#include "global/json.h"

namespace morvi {

InlinePriceEditor::InlinePriceEditor(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("inlinePriceEditor"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(4);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("inlinePriceField"));
    m_field->setPlaceholderText(lookUpText(m_options.labelKey));
    m_field->setText(initialText(m_options.initialValue));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; border: none;"
                                          " border-bottom: 1px solid #4B4C4E; font-size: 12px; }")
                               .arg(m_options.color.name()));
    // The field has the focus and gets key presses first, so Enter and Escape are caught by a
    // filter on it rather than by this widget's own key handling.
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    auto makeButton = [this](const QString& glyph, const char* color, const char* tooltip, const char* name) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(glyph);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(lookUpText(QString::fromLatin1(tooltip)));
        b->setFixedSize(18, 18);
        b->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; font-size: 13px; }"
                                        "QToolButton:hover { background: #303030; border-radius: 3px; }")
                             .arg(QLatin1String(color)));
        return b;
    };
    m_confirm = makeButton(QStringLiteral("\u2713"), "#5ECC89", "confirm", "inlinePriceConfirm");
    m_cancel = makeButton(QStringLiteral("\u2715"), "#ED201D", "cancel", "inlinePriceCancel");
    connect(m_confirm, &QToolButton::clicked, this, [this] { confirm(); });
    connect(m_cancel, &QToolButton::clicked, this, [this] { cancel(); });
    m_spinner = new RingSpinner(12, 2, 0xFF808080, this);
    m_spinner->setObjectName(QStringLiteral("inlinePriceSpinner"));
    m_spinner->hide();
    row->addWidget(m_spinner);
    row->addWidget(m_confirm);
    row->addWidget(m_cancel);
    // Focus waits for the next turn of the event loop, which gives the creator time to place and
    // show the widget first. The guarded pointer covers a field deleted before then.
    QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
        if (field) {
            field->setFocus();
            field->selectAll();
        }
    });
}

QString InlinePriceEditor::initialText(std::optional<double> value)
{
    // Written as a negated comparison so that NaN also starts with an empty field, like a missing,
    // zero or negative value.
    if (!value || !(*value > 0))
        return {};
    QString text = QString::fromStdString(formatJsNumber(*value));
    // 5 becomes "5.0" while 0.25 stays as it is. A text with an exponent is left alone, since ".0"
    // after the exponent would no longer be a number.
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

QWidget* InlinePriceEditor::confirmButton() const
{
    return m_confirm;
}

QWidget* InlinePriceEditor::cancelButton() const
{
    return m_cancel;
}

void InlinePriceEditor::cancel()
{
    // A running request cannot be cancelled from here: Escape is ignored until send() has its
    // answer.
    if (m_submitting || m_done)
        return;
    m_done = true;
    emit finished();
}

void InlinePriceEditor::confirm()
{
    if (m_submitting || m_done)
        return;
    const QString text = m_field->text().trimmed();
    const QString invalid = lookUpTextWithParams(QStringLiteral("enter_price_greater_than_zero"),
                                                 {{QStringLiteral("label"), lookUpText(m_options.labelKey)}});
    if (text.isEmpty()) {
        // An empty text means "clear" where that is allowed. Elsewhere it is refused with the same
        // message as a bad number.
        if (!m_options.canClear) {
            if (m_options.onError)
                m_options.onError(invalid);
            return;
        }
        QCoro::connect(send(std::nullopt), this, [] {});
        return;
    }
    const std::optional<double> value = home_tables::parseInputDouble(text);
    if (!value || !(*value > 0)) {
        if (m_options.onError)
            m_options.onError(invalid);
        return;
    }
    // The task runs on after confirm() returns; m_submitting, set at the start of send(), is what
    // stops a second Enter from sending twice.
    QCoro::connect(send(*value), this, [] {});
}

QCoro::Task<void> InlinePriceEditor::send(std::optional<double> value)
{
    // The editor can be deleted while the request is awaited, so members are touched again only
    // after this pointer has been checked.
    QPointer<InlinePriceEditor> self(this);
    setSubmitting(true);
    bool ok = false;
    // Without a submit callback ok stays false, so the editor stays open.
    if (m_options.submit)
        ok = co_await m_options.submit(value);
    if (!self)
        co_return;
    // The controls come back before the result is looked at, so a failed send leaves the field
    // ready for another try.
    setSubmitting(false);
    if (ok && !m_done) {
        m_done = true;
        emit finished();
    }
}

void InlinePriceEditor::setSubmitting(bool on)
{
    m_submitting = on;
    m_field->setReadOnly(on);
    m_spinner->setVisible(on);
    m_confirm->setVisible(!on);
    m_cancel->setVisible(!on);
}

void InlinePriceEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor::fromRgba(0xFF4B4C4E));
    p.setBrush(QColor::fromRgba(0xFF1E1F22));
    // The half pixel inset puts the 1 px pen on pixel centres, which keeps the antialiased border
    // sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

bool InlinePriceEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            confirm();
            // The key is consumed, so neither the line edit nor a parent widget acts on it a
            // second time.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace morvi
