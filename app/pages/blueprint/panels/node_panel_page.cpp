/*
 * Draws the node palette of the blueprint editor: a search field, a column of category tabs and a
 * list of node tiles that can be added by button or by drag. Search text and clicked categories go
 * through NodePanelController into BlueprintController's state, and the widgets change when that
 * state notifies them, not in the input handlers. The tabs then slide their band to the new row,
 * while the page queues a rebuild of the list from groupedNodes(). The page and the tabs call find
 * for BlueprintController in their constructors, whereas the controller's methods use tryFind and
 * do nothing, or return an empty list, without one.
 */
#include "pages/blueprint/panels/node_panel_page.h"

#include <QApplication>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "global/service_registry.h"
#include "pages/blueprint/panels/blueprint_value_controls.h"

namespace morvi {

using namespace blueprint_panels;

namespace {

NodePanelController& nodePanel()
{
    // The factory is registered on first use, so callers need no setup order. Checking both states
    // keeps a later call from registering a second factory, whether or not the controller has been
    // built yet.
    auto& registry = ServiceRegistry::instance();
    if (!registry.isRegistered<NodePanelController>() && !registry.isPrepared<NodePanelController>())
        registry.lazyPut<NodePanelController>([] { return std::make_unique<NodePanelController>(); });
    return find<NodePanelController>();
}

QString categoryLabel(const std::optional<BlueprintNodeCategory>& c)
{
    // An empty optional stands for no category filter, so it gets the text for "all".
    return c ? BlueprintNodeCategoryLabel::label(*c) : lookUpText(QStringLiteral("all_label"));
}

} // namespace

// ---- controller ---------------------------------------------------------------------------------------------------

std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> NodePanelController::groupedNodes() const
{
    auto* e = tryFind<BlueprintController>();
    // decltype does not evaluate its operand, so naming groupedNodes() here gives the return type
    // without recursing. The empty result makes the page show its "not found" label.
    return e ? e->groupedNodeSchemas() : decltype(groupedNodes()){};
}

void NodePanelController::setKeyword(const QString& text)
{
    if (auto* e = tryFind<BlueprintController>())
        e->setNodeSearchKeyword(text);
}

void NodePanelController::setCategory(const std::optional<BlueprintNodeCategory>& category)
{
    if (auto* e = tryFind<BlueprintController>())
        e->setNodeCategoryFilter(category);
}

void NodePanelController::addNode(const BlueprintNodeSchema& schema)
{
    // The button gives no drop position, so the node goes to the centre of the canvas as it is
    // shown at this moment.
    if (auto* e = tryFind<BlueprintController>())
        e->addNodeFromSchema(schema, e->resolveCurrentCanvasCenter());
}

// ---- categories -------------------------------------------------------------------------------------------------

NodeCategoryTabs::NodeCategoryTabs(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("node_category_tabs"));
    setFixedWidth(kWidth);
    setCursor(Qt::PointingHandCursor);
    // One 180 ms run drives both the band, eased in and out, and the labels' change of style, linear.
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(180);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        m_bandTop = m_bandFrom + (m_bandTo - m_bandFrom) * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(m_progress);
        update();
    });
    // With previous and selected equal and the band already on its row, the first paint shows a
    // settled state with no slide.
    m_selected = m_previous = selectedIndex();
    m_bandTop = m_bandFrom = m_bandTo = kTop + kRowHeight * m_selected;
    // A click does not move the band itself. It changes the filter, and this notification moves
    // the band, so a filter set from elsewhere is followed in the same way.
    connect(morvi::find<BlueprintController>().state.nodeCategoryFilter.notifier(), &RxNotifier::changed, this, [this] { follow(); });
}

const std::vector<std::optional<BlueprintNodeCategory>>& NodeCategoryTabs::entries()
{
    using C = BlueprintNodeCategory;
    // The position in this list is the row number for painting, hit testing and selectedIndex(),
    // so reordering it moves the tabs consistently. The empty entry must stay first, because index
    // 0 is also the fallback.
    static const std::vector<std::optional<BlueprintNodeCategory>> list{
        std::nullopt, C::market, C::indicator, C::chart, C::signal, C::logic, C::risk, C::order, C::function, C::tool, C::state, C::event};
    return list;
}

int NodeCategoryTabs::selectedIndex() const
{
    const auto current = morvi::find<BlueprintController>().state.nodeCategoryFilter.value();
    const auto& list = entries();
    const auto it = std::find(list.begin(), list.end(), current);
    // A filter value that has no row here selects row 0, the "all" entry.
    return it == list.end() ? 0 : int(it - list.begin());
}

void NodeCategoryTabs::follow()
{
    const int selected = selectedIndex();
    // A notification that leaves the row unchanged must not restart the slide.
    if (selected == m_selected)
        return;
    // start() does nothing on a running animation, so without this stop the new slide would carry
    // on with the old run's elapsed time.
    m_animation->stop();
    // A change mid-run fades from the row that shows the most of the selected style at this moment.
    m_previous = m_progress < 0.5 ? m_previous : m_selected;
    // Set after m_previous, which needs the old selection and the old progress to pick the row to
    // fade from.
    m_selected = selected;
    m_progress = 0;
    // The slide starts from where the band is now, which avoids a jump. Halfway from row 1 to row
    // 3 the band stands at row 2, so a change to row 5 slides from row 2 to row 5.
    m_bandFrom = m_bandTop;
    m_bandTo = kTop + kRowHeight * selected;
    m_animation->start();
    update();
}

bool NodeCategoryTabs::sliding() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

qreal NodeCategoryTabs::labelEmphasis(int index) const
{
    // Outside a run the selected row has full emphasis and the others none. During one the two
    // rows share it: at progress 0.25 the new row has 0.25 and the old one 0.75. If both are the
    // same row, the second term is dropped so it is not counted twice.
    const qreal t = sliding() ? m_progress : 1.0;
    return (index == m_selected ? t : 0.0) + (index == m_previous && m_previous != m_selected ? 1.0 - t : 0.0);
}

void NodeCategoryTabs::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF band(0, m_bandTop, width(), kRowHeight);
    QLinearGradient g(band.topLeft(), band.topRight());
    QColor a = QColor::fromRgba(kAccent);
    a.setAlphaF(0.32);
    QColor b = QColor::fromRgba(kAccent);
    b.setAlphaF(0.04);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(band, g);
    p.fillRect(QRectF(0, m_bandTop, 2, kRowHeight), QColor::fromRgba(kAccent));
    const QColor grey = QColor::fromRgba(kGrey);
    const auto& list = entries();
    for (int i = 0; i < int(list.size()); ++i) {
        const qreal e = labelEmphasis(i);
        QFont f = p.font();
        f.setPixelSize(12);
        // Emphasis interpolates the weight between Normal (400) and DemiBold (600), so 0.25 gives
        // 450. The pen below moves from grey to white by the same fraction.
        f.setWeight(QFont::Weight(qRound(int(QFont::Normal) + (int(QFont::DemiBold) - int(QFont::Normal)) * e)));
        p.setFont(f);
        p.setPen(QColor::fromRgbF(grey.redF() + (1 - grey.redF()) * e, grey.greenF() + (1 - grey.greenF()) * e,
                                  grey.blueF() + (1 - grey.blueF()) * e));
        const QRect r(10, kTop + kRowHeight * i, width() - 14, kRowHeight);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(categoryLabel(list[std::size_t(i)]), Qt::ElideRight, r.width()));
    }
}

void NodeCategoryTabs::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // floor is needed because a plain cast rounds towards zero: a release slightly above the first
    // row, at -0.2 rows, would become row 0 instead of -1, which the check below rejects.
    const int index = int(std::floor((event->position().y() - kTop) / kRowHeight));
    if (index >= 0 && index < int(entries().size()))
        nodePanel().setCategory(entries()[std::size_t(index)]);
}

// ---- tile -----------------------------------------------------------------------------------------------------------

NodeTile::NodeTile(BlueprintNodeSchema schema, QWidget* parent)
    : QWidget(parent)
    , m_schema(std::move(schema))
{
    setObjectName(QStringLiteral("node_tile"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::OpenHandCursor);
    QFont f = font();
    f.setPixelSize(10);
    // Room for two description lines is reserved even when the text is shorter, so tiles have
    // equal height. The description starts at y 22, which leaves 8 px below the second line.
    setFixedHeight(30 + 2 * QFontMetrics(f).lineSpacing());
}

QRect NodeTile::addButtonRect() const
{
    // The size follows the translated label, so it must be computed anew rather than stored.
    // Painting and the click test both use this rectangle, which keeps the drawn button and its
    // active area the same.
    QFont f = font();
    f.setPixelSize(10);
    // 18 px beside the text and 12 px above and below it.
    const QFontMetrics fm(f);
    const int w = fm.horizontalAdvance(lookUpText(QStringLiteral("add"))) + 36;
    const int h = fm.height() + 24;
    return QRect(width() - w - 4, (height() - h) / 2, w, h);
}

QStringList NodeTile::descriptionLines(int textWidth) const
{
    QFont f = font();
    f.setPixelSize(10);
    const QFontMetrics fm(f);
    const QString text = lookUpText(m_schema.description);
    QTextLayout layout(text, f);
    QTextOption option;
    // Breaks at words where possible, but splits a word that is wider than the line instead of
    // letting it run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before the text range is read, since setting it is what lays out
        // the line and fixes its length.
        line.setLineWidth(textWidth);
        const QString part = text.mid(line.textStart(), line.textLength());
        // When text remains after the second line, everything from that line's start is passed to
        // elidedText, so that it overflows and gets an ellipsis. With 100 characters and a second
        // line covering 40 to 79, 80 is less than 100, so the text from 40 on is elided.
        if (lines.size() == 1 && line.textStart() + line.textLength() < text.size())
            lines << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, textWidth);
        else
            lines << part.trimmed();
    }
    layout.endLayout();
    return lines;
}

int NodeTile::heightForWidth(int w) const
{
    QFont f = font();
    f.setPixelSize(10);
    const int lines = int(descriptionLines(std::max(40, w - 80)).size());
    return 12 + 16 + lines * QFontMetrics(f).lineSpacing();
}

QSize NodeTile::sizeHint() const
{
    return QSize(200, heightForWidth(width() > 0 ? width() : 200));
}

void NodeTile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect add = addButtonRect();
    // The text ends 8 px before the button, but keeps at least 40 px on a narrow tile. On a 200 px
    // tile with a 20 px label the button is 56 px wide and starts at 140, leaving 132 px for text.
    const int textWidth = std::max(40, add.left() - 8);
    QFont f = p.font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 6, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(lookUpText(m_schema.name), Qt::ElideRight, textWidth));
    f.setPixelSize(10);
    p.setFont(f);
    p.setPen(QColor::fromRgba(kMuted));
    int y = 22;
    for (const QString& line : descriptionLines(textWidth)) {
        p.drawText(QRect(0, y, textWidth, p.fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += p.fontMetrics().lineSpacing();
    }
    p.setPen(QColor::fromRgba(0xFF444444));
    p.setBrush(QColor::fromRgba(0xFF2C2C2C));
    // The half-pixel inset centres the 1 px outline on whole pixels, so it stays sharp and inside
    // the rectangle.
    p.drawRoundedRect(QRectF(add).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(QColor::fromRgba(kLight));
    p.drawText(add, Qt::AlignCenter, lookUpText(QStringLiteral("add")));
    QColor line = QColor::fromRgba(0xFF303030);
    line.setAlphaF(0.5);
    p.fillRect(QRect(0, height() - 1, width(), 1), line);
}

void NodeTile::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressAt = event->position().toPoint();
    // A press is left open here: moving past the drag distance turns it into a drag, and a release
    // before that can count as a click.
    m_pressed = true;
}

void NodeTile::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || m_dragging || (event->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance())
        return;
    m_dragging = true;
    // Cleared so that a release arriving after the drag is not also taken as a click on the add
    // button.
    m_pressed = false;
    // A 200 px card hangs from the pointer by its top-left corner, so the drop point is the pointer.
    const QString text = lookUpTextWithParams(QStringLiteral("drag_to_add_node"), {{QStringLiteral("name"), lookUpText(m_schema.name)}});
    // The card's soft shadow needs room around it; the hot spot stays on the card's own top-left corner.
    constexpr int kMargin = 10;
    const qreal dpr = devicePixelRatioF();
    // The pixmap is allocated in device pixels: 220 by 56 logical pixels become 440 by 112 at a
    // ratio of 2. Setting the ratio before painting lets the code below keep using logical
    // coordinates.
    QPixmap card(QSize(200 + 2 * kMargin, 36 + 2 * kMargin) * dpr);
    card.setDevicePixelRatio(dpr);
    card.fill(Qt::transparent);
    {
        // The block's scope ends the painter before the pixmap is handed to the drag.
        QPainter p(&card);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(kMargin, kMargin, 200, 36);
        house::paintBoxShadows(p, box, 6, {{QColor(0, 0, 0, 110), QPointF(0, 3), 8, 0}});
        p.setPen(QColor::fromRgba(kAccent));
        p.setBrush(QColor::fromRgba(0xFF303030));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(kMargin + 10, kMargin, 180, 36), Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(text, Qt::ElideRight, 180));
    }
    // Fades the tile while its card is being dragged. The widget takes ownership of the effect,
    // and setting a null effect afterwards deletes it.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.35);
    setGraphicsEffect(effect);
    // exec() runs a nested event loop, in which the list may be rebuilt and this tile deleted. The
    // guarded pointer then reads null and the members are left alone.
    QPointer<NodeTile> self(this);
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The schema's id is the whole payload, so a drop target has to look up the schema by it.
    mime->setText(m_schema.id);
    drag->setMimeData(mime);
    drag->setPixmap(card);
    drag->setHotSpot(QPoint(kMargin, kMargin));
    // Blocks until the drop or a cancel. The result is ignored because the tile is restored in the
    // same way for both.
    drag->exec(Qt::CopyAction);
    if (self) {
        setGraphicsEffect(nullptr);
        m_dragging = false;
    }
}

void NodeTile::mouseReleaseEvent(QMouseEvent* event)
{
    // Read before the flag is reset. A click needs a left press on this tile that did not become a
    // drag, and the release must also fall inside the add button.
    const bool click = m_pressed && event->button() == Qt::LeftButton;
    m_pressed = false;
    if (click && addButtonRect().contains(event->position().toPoint()))
        nodePanel().addNode(m_schema);
}

// ---- page -------------------------------------------------------------------------------------------------------

NodePanelPage::NodePanelPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("node_panel_page"));
    (void)nodePanel();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget;
    auto* hv = new QVBoxLayout(header);
    hv->setContentsMargins(10, 10, 10, 10);
    hv->setSpacing(6);
    auto* titleRow = new QWidget;
    auto* th = new QHBoxLayout(titleRow);
    th->setContentsMargins(0, 0, 0, 0);
    th->setSpacing(6);
    IconOptions icon;
    icon.size = 13;
    icon.color = Qt::white;
    th->addWidget(IconWidget::svg(QStringLiteral("assets/svg/node.svg"), icon));
    auto* title = panelLabel(lookUpText(QStringLiteral("node_panel_title")), 0xFFFFFFFF, 13, 600);
    title->setObjectName(QStringLiteral("node_panel_title"));
    th->addWidget(title, 1);
    hv->addWidget(titleRow);
    InputWidgetOptions extra;
    // Typing just stores the keyword; the list is refreshed through the keyword notifier connected
    // below.
    extra.onChanged = [](const QString& text) { nodePanel().setKeyword(text); };
    extra.fontSize = 12;
    m_search = InputWidget::search(QColor::fromRgba(kBorder), QMargins(5, 7, 5, 7), QColor::fromRgba(kFieldFill),
                                   QStringLiteral("search_node_name_or_description"), 4, 30, extra);
    m_search->setObjectName(QStringLiteral("node_search_field"));
    hv->addWidget(m_search);
    layout->addWidget(header);
    auto* body = new QWidget;
    auto* bh = new QHBoxLayout(body);
    bh->setContentsMargins(0, 0, 0, 0);
    bh->setSpacing(0);
    m_categories = new NodeCategoryTabs;
    bh->addWidget(m_categories);
    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background:#303030;"));
    bh->addWidget(divider);
    m_list = panelScrollArea();
    m_list->setObjectName(QStringLiteral("node_list"));
    bh->addWidget(m_list, 1);
    layout->addWidget(body, 1);
    BlueprintController& e = morvi::find<BlueprintController>();
    // Merges several changes into one rebuild: the first sets the flag and posts a zero-delay
    // timer, and later ones return until rebuildList() clears it. A keyword and a category changed
    // in the same event thus rebuild once.
    auto queue = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] { rebuildList(); });
    };
    connect(e.state.nodeSearchKeyword.notifier(), &RxNotifier::changed, this, queue);
    connect(e.state.nodeCategoryFilter.notifier(), &RxNotifier::changed, this, queue);
    if (auto* config = tryFind<ConfigService>())
        connect(config, &ConfigService::uiLocaleChanged, this, [this, queue] {
            // The tabs look up their labels while painting, so a repaint is enough to show the new
            // language; the tiles are built again.
            m_categories->update();
            queue();
        });
    // The first fill is direct, because the notifiers report later changes and not the current
    // state.
    rebuildList();
}

QList<NodeTile*> NodePanelPage::tiles() const
{
    // Searches the content currently installed, so tiles of a replaced list that still await
    // deletion are not returned.
    return m_list->widget() ? m_list->widget()->findChildren<NodeTile*>() : QList<NodeTile*>{};
}

void NodePanelPage::rebuildList()
{
    // Cleared before the work starts, so a change that arrives during the rebuild can queue
    // another one.
    m_rebuildQueued = false;
    const auto groups = nodePanel().groupedNodes();
    auto* content = new QWidget;
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(8, 0, 8, 0);
    v->setSpacing(0);
    if (groups.empty()) {
        auto* none = panelLabel(lookUpText(QStringLiteral("node_not_found")), kMuted, 12);
        none->setObjectName(QStringLiteral("node_not_found"));
        none->setAlignment(Qt::AlignCenter);
        v->addWidget(none, 1);
    } else {
        for (const auto& [category, schemas] : groups) {
            Q_UNUSED(category);
            for (const BlueprintNodeSchema& s : schemas)
                v->addWidget(new NodeTile(s));
            v->addSpacing(8);
        }
        // Takes up the spare height, so a short list stays at the top.
        v->addStretch(1);
    }
    // setWidget() alone would delete the old content at once. Taking it out first and deleting it
    // later lets a tile whose event handler is still on the stack finish.
    if (QWidget* old = m_list->takeWidget())
        old->deleteLater();
    m_list->setWidget(content);
}

void NodePanelPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF1F1F1F));
}

} // namespace morvi
