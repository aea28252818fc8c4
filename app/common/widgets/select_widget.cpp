/*
 * Builds a combo box from an optional caption, a painted field and an AppDropdown that is given
 * that field. A picked item goes only to the owner's callback; the shown value changes when
 * setValue is called, which rebuilds the content widget inside the field. The dropdown's open
 * state starts an animation that writes m_arrowTurns, and the field reads that number through a
 * pointer whenever it paints. The field and its row layout must exist before rebuildContent runs.
 */
#include "common/widgets/select_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common/i18n/translation.h"
#include "common/widgets/house_style.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

namespace {

// Paints just the box and the arrow; the text or custom content is a child widget that
// SelectWidget puts into the field's layout.
class SelectField final : public QWidget
{
public:
    SelectField(const SelectWidgetOptions& o, const qreal* turns, QWidget* parent)
        : QWidget(parent)
        , m_o(o)
        , m_turns(turns)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px border on pixel centres, so it stays sharp and is not
        // cut at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(m_o.backgroundColor.value_or(argb(house::kField)));
        p.setPen(m_o.showBorder ? QPen(m_o.borderColor.value_or(argb(house::kFieldBorder)), 1) : Qt::NoPen);
        p.drawRoundedRect(r, m_o.radius, m_o.radius);
        // Down arrow 16 px, half a turn while open.
        const QPointF c(width() - m_o.padding.right() - 8, height() / 2.0);
        // The origin moves to the arrow's centre first, so the rotation turns it in place. With
        // width 200 and right padding 10 the centre is x = 182 and the arrow runs from 178 to 186.
        p.translate(c);
        p.rotate(180 * *m_turns);
        QPainterPath chevron;
        chevron.moveTo(-4, -2);
        chevron.lineTo(0, 2);
        chevron.lineTo(4, -2);
        p.setPen(QPen(argb(house::kText), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(chevron);
    }

private:
    // Both refer to members of the owning SelectWidget, which must still be alive whenever the
    // field paints.
    const SelectWidgetOptions& m_o;
    const qreal* m_turns;
};

} // namespace

SelectWidget::SelectWidget(QVariant value, QList<AppDropdownItem> items, std::function<void(const QVariant&)> onChanged,
                           SelectWidgetOptions options, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_onChanged(std::move(onChanged))
    , m_options(std::move(options))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!m_options.label.trimmed().isEmpty()) {
        m_caption = new TextWidget(m_options.label, TextStyle{argb(house::kText), 12, 400, {}}, this);
        column->addWidget(m_caption);
        column->addSpacing(6);
    }
    m_field = new SelectField(m_options, &m_arrowTurns, nullptr);
    auto* row = new QHBoxLayout(m_field);
    // The right margin reserves the 16 px arrow and a 2 px gap: padding 10 gives 28, so content in
    // a 200 px field ends at 172.
    row->setContentsMargins(m_options.padding.left(), m_options.padding.top(), m_options.padding.right() + 16 + 2,
                            m_options.padding.bottom());
    row->setSpacing(0);
    if (m_options.height)
        m_field->setFixedHeight(*m_options.height);
    m_dropdown = new AppDropdown(m_field, this);
    if (m_options.width)
        m_dropdown->setFixedWidth(*m_options.width);
    m_dropdown->setItems(std::move(items));
    m_dropdown->setOnChanged([this](const QVariant& v) {
        // Calling an empty std::function throws, so a select without a callback needs this test.
        if (m_onChanged)
            m_onChanged(v);
    });
    m_dropdown->setMenuWidth(m_options.menuWidth);
    m_dropdown->setMaxHeight(800);
    m_dropdown->setVerticalOffset(m_options.verticalOffset);
    m_dropdown->setSearchable(m_options.searchable);
    m_dropdown->setSearchHintText(m_options.searchHintText);
    m_dropdown->setEmptyText(m_options.emptyText);
    m_dropdown->setItemSearchTextOf(m_options.itemSearchTextOf);
    m_dropdown->setSelectOnTapDown(false);
    m_arrowAnim = new QVariantAnimation(this);
    m_arrowAnim->setDuration(180);
    m_arrowAnim->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_arrowAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_arrowTurns = v.toReal();
        m_field->update();
    });
    m_dropdown->setOnOpenChanged([this](bool open) {
        m_open = open;
        m_arrowAnim->stop();
        // Starting from the current turn keeps the arrow from jumping when the menu is toggled
        // halfway: closing at 0.4 runs from 0.4 down to 0.
        m_arrowAnim->setStartValue(m_arrowTurns);
        m_arrowAnim->setEndValue(open ? 1.0 : 0.0);
        m_arrowAnim->start();
    });
    column->addWidget(m_dropdown);
    rebuildContent();
}

// Rebuilds even for an equal value and does not call m_onChanged.
void SelectWidget::setValue(const QVariant& value)
{
    m_value = value;
    rebuildContent();
}

// The shown text comes from m_value and not from the items, so a value absent from the new list
// stays on display.
void SelectWidget::setItems(QList<AppDropdownItem> items)
{
    m_dropdown->setItems(std::move(items));
}

QString SelectWidget::displayText() const
{
    QString t;
    // displayTextOf wins even when there is no value, so it must cope with an invalid QVariant;
    // the hint is then not used.
    if (m_options.displayTextOf)
        t = m_options.displayTextOf(m_value);
    else if (m_value.isValid() && !m_value.isNull())
        t = m_value.toString();
    else
        t = m_options.hintText.isEmpty() ? QStringLiteral("please_select") : m_options.hintText;
    return lookUpText(t);
}

QColor SelectWidget::shownTextColor() const
{
    const bool hasValue = m_value.isValid() && !m_value.isNull();
    return hasValue ? m_options.textColor.value_or(argb(house::kText)) : m_options.hintColor.value_or(argb(house::kMuted));
}

void SelectWidget::rebuildContent()
{
    // The cast holds because the constructor gives the field a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(m_field->layout());
    if (m_content) {
        row->removeWidget(m_content);
        // The old content is deleted at once, so displayBuilder must return a new widget on each
        // call, or null. m_text is cleared as well because it may point to the same object.
        delete m_content;
        m_content = nullptr;
        m_text = nullptr;
    }
    if (m_options.displayBuilder)
        m_content = m_options.displayBuilder(m_value);
    if (!m_content) {
        m_text = new TextWidget(displayText(), TextStyle{shownTextColor(), m_options.fontSize, 500, {}});
        m_text->setSoftWrap(false);
        m_text->setMaxLines(1);
        m_text->setOverflow(TextOverflow::ellipsis);
        m_content = m_text;
    }
    // Mouse events pass through the content to the field, so a custom widget cannot swallow the
    // click.
    m_content->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_content, 1);
}

} // namespace morvi
