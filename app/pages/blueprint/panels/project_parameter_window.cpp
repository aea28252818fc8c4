#include "pages/blueprint/panels/project_parameter_window.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/param_display.h"
#include "common/i18n/translation.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "global/service_registry.h"
#include "pages/blueprint/panels/blueprint_value_controls.h"
#include "pages/blueprint/panels/property_panel_controller.h"
#include "windowing/models/app_window_entry.h"
#include "windowing/models/app_window_open_request.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

using namespace blueprint_panels;

namespace {

QString typeName(BlueprintParamType t)
{
    switch (t) {
    case BlueprintParamType::number: return QStringLiteral("number");
    case BlueprintParamType::integer: return QStringLiteral("integer");
    case BlueprintParamType::boolType: return QStringLiteral("boolType");
    case BlueprintParamType::text: return QStringLiteral("text");
    case BlueprintParamType::select: return QStringLiteral("select");
    }
    return QStringLiteral("text");
}

QString typeWord(BlueprintParamType t)
{
    return t == BlueprintParamType::boolType ? QStringLiteral("bool") : typeName(t);
}

InputWidget* metadataField(const QString& text, const QString& hint, int lines)
{
    InputWidgetOptions o;
    o.type = InputWidgetType::textBorder;
    o.hintText = hint;
    o.fontSize = 12;
    o.minLines = lines;
    o.maxLines = lines;
    if (lines > 1)
        o.textInputAction = QStringLiteral("newline");
    auto* w = new InputWidget(o);
    w->setText(text);
    return w;
}

// One parameter of a node card: tick, label and key, type and preview; a click toggles it.
class ParamPickRow final : public QWidget
{
public:
    ParamPickRow(const BlueprintProjectParameterOption& option, std::function<void()> onToggle)
        : m_option(option)
        , m_onToggle(std::move(onToggle))
    {
        setObjectName(QStringLiteral("project_parameter_pick_row"));
        setFixedHeight(44);
        setCursor(Qt::PointingHandCursor);
    }
    const BlueprintProjectParameterOption& option() const { return m_option; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = m_option.exposed;
        QColor fill = on ? QColor::fromRgba(kAccent) : QColor::fromRgba(0xFF232323);
        if (on)
            fill.setAlphaF(0.12);
        p.setBrush(fill);
        p.setPen(QColor::fromRgba(on ? kAccent : kBorder));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        const QRectF box(10, (height() - 14) / 2.0, 14, 14);
        p.setPen(QColor::fromRgba(on ? kAccent : kMuted));
        p.setBrush(on ? QColor::fromRgba(kAccent) : Qt::transparent);
        p.drawRoundedRect(box, 3, 3);
        if (on) {
            p.setPen(QPen(Qt::white, 1.6));
            p.drawLine(QPointF(box.left() + 3, box.center().y()), QPointF(box.left() + 6, box.bottom() - 3));
            p.drawLine(QPointF(box.left() + 6, box.bottom() - 3), QPointF(box.right() - 3, box.top() + 3));
        }
        QFont f = p.font();
        const int right = width() - 8;
        const QString preview = ProjectParameterPicker::previewText(m_option.param, m_option.value);
        f.setPixelSize(10);
        p.setFont(f);
        const int rightWidth = std::min(88, std::max(p.fontMetrics().horizontalAdvance(typeWord(m_option.param.type)),
                                                     p.fontMetrics().horizontalAdvance(preview)));
        p.setPen(QColor::fromRgba(kMuted));
        p.drawText(QRect(right - 88, 6, 88, 16), Qt::AlignRight | Qt::AlignVCenter, typeWord(m_option.param.type));
        if (!preview.isEmpty())
            p.drawText(QRect(right - 88, 22, 88, 16), Qt::AlignRight | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(preview, Qt::ElideRight, 88));
        const int textLeft = 32;
        const int textWidth = std::max(10, right - rightWidth - 8 - textLeft);
        p.setPen(QColor::fromRgba(kMuted));
        p.drawText(QRect(textLeft, 22, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(m_option.param.key, Qt::ElideRight, textWidth));
        f.setPixelSize(12);
        f.setWeight(on ? QFont::Bold : QFont::Medium);
        p.setFont(f);
        p.setPen(QColor::fromRgba(kLight));
        p.drawText(QRect(textLeft, 5, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(lookUpText(m_option.label), Qt::ElideRight, textWidth));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onToggle)
            m_onToggle();
    }

private:
    BlueprintProjectParameterOption m_option;
    std::function<void()> m_onToggle;
};

// The small line icons of a node card: a tree, a puzzle piece and a tag.
class CardIcon final : public QWidget
{
public:
    enum class Kind { tree, puzzle, tag };
    CardIcon(Kind kind, int size, QRgb color)
        : m_kind(kind)
        , m_color(color)
    {
        setObjectName(kind == Kind::tree ? QStringLiteral("card_icon_tree")
                      : kind == Kind::puzzle ? QStringLiteral("card_icon_puzzle")
                                             : QStringLiteral("card_icon_tag"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal u = width() / 12.0;
        p.scale(u, u);
        p.setPen(QPen(QColor::fromRgba(m_color), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        switch (m_kind) {
        case Kind::tree:
            p.drawRect(QRectF(1, 1, 4, 3));
            p.drawRect(QRectF(7, 4.5, 4, 3));
            p.drawRect(QRectF(7, 8.5, 4, 3));
            p.drawPolyline(QPolygonF{QPointF(3, 4), QPointF(3, 10), QPointF(7, 10)});
            p.drawLine(QPointF(3, 6), QPointF(7, 6));
            break;
        case Kind::puzzle: {
            QPainterPath path;
            path.moveTo(2, 3.5);
            path.lineTo(4.5, 3.5);
            path.arcTo(QRectF(4.5, 1.5, 3, 3), 180, -180);
            path.lineTo(10, 3.5);
            path.lineTo(10, 6);
            path.arcTo(QRectF(8.5, 6, 3, 3), 90, -180);
            path.lineTo(10, 11);
            path.lineTo(2, 11);
            path.closeSubpath();
            p.drawPath(path);
            break;
        }
        case Kind::tag: {
            QPainterPath path;
            path.moveTo(1.5, 1.5);
            path.lineTo(6.5, 1.5);
            path.lineTo(11, 6);
            path.lineTo(6, 11);
            path.lineTo(1.5, 6.5);
            path.closeSubpath();
            p.drawPath(path);
            p.drawEllipse(QPointF(4, 4), 0.8, 0.8);
            break;
        }
        }
    }

private:
    Kind m_kind;
    QRgb m_color;
};

// A small icon and one muted line cut with an ellipsis.
QWidget* infoLine(CardIcon::Kind kind, const QString& text)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    h->addWidget(new CardIcon(kind, 12, kMuted));
    h->addWidget(new ElidedLabel(text, kMuted, 10), 1);
    return w;
}

QWidget* nodeCard(const ProjectParameterPicker::NodeGroup& group, const std::function<void(const BlueprintProjectParameterOption&)>& toggle)
{
    auto* cardWidget = new QWidget;
    cardWidget->setObjectName(QStringLiteral("project_parameter_node_card"));
    cardWidget->setAttribute(Qt::WA_StyledBackground);
    cardWidget->setStyleSheet(
        QStringLiteral("QWidget#project_parameter_node_card{background:#202020;border:1px solid #333333;border-radius:6px;}"));
    cardWidget->setFixedHeight(260);
    auto* v = new QVBoxLayout(cardWidget);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(4);
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new CardIcon(CardIcon::Kind::tree, 14, kGrey));
    h->addWidget(new ElidedLabel(lookUpText(group.nodeName), kLight, 13, 700), 1);
    auto* badge = panelLabel(QString::number(group.selectedCount()) + u'/' + QString::number(group.options.size()), kLight, 10);
    badge->setObjectName(QStringLiteral("project_parameter_badge"));
    badge->setContentsMargins(6, 1, 6, 1);
    badge->setStyleSheet(QStringLiteral("QLabel{background:#333333;border-radius:8px;}"));
    h->addWidget(badge);
    v->addWidget(header);
    // Long ids are cut with an ellipsis rather than widening the card's column.
    v->addWidget(infoLine(CardIcon::Kind::puzzle, group.nodeSchemaId));
    v->addWidget(infoLine(CardIcon::Kind::tag, group.nodeId));
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background:#333333;"));
    v->addWidget(line);
    auto* list = new QWidget;
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(5);
    for (const BlueprintProjectParameterOption& o : group.options)
        lv->addWidget(new ParamPickRow(o, [toggle, o] { toggle(o); }));
    lv->addStretch(1);
    auto* scroll = panelScrollArea(list);
    v->addWidget(scroll, 1);
    return cardWidget;
}

} // namespace

// ---- metadata editor ---------------------------------------------------------------------------------------------

BlueprintProjectParameterMetadataEditor::BlueprintProjectParameterMetadataEditor(
    const BlueprintProjectParameterOption& option, std::function<void(const QString&, const QString&)> onSave, QWidget* parent)
    : QWidget(parent)
    , m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("project_parameter_metadata_editor"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 8, 16, 16);
    v->setSpacing(6);
    v->addWidget(panelLabel(lookUpText(QStringLiteral("title")), kGrey, 12));
    m_label = metadataField(option.label, lookUpText(option.param.label), 1);
    m_label->setObjectName(QStringLiteral("metadata_label_field"));
    v->addWidget(m_label);
    v->addWidget(panelLabel(lookUpText(QStringLiteral("description")), kGrey, 12));
    m_description = metadataField(option.description, lookUpText(option.param.description), 4);
    m_description->setObjectName(QStringLiteral("metadata_description_field"));
    v->addWidget(m_description);
    v->addStretch(1);
    auto* buttons = new QWidget;
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(15);
    h->addStretch(1);
    auto* cancelButton = ButtonWidget::secondary(QStringLiteral("cancel"), [this] { cancel(); });
    cancelButton->setObjectName(QStringLiteral("metadata_cancel"));
    ButtonWidgetOptions primary;
    primary.onTap = [this] { save(); };
    auto* saveButton = ButtonWidget::primary(QStringLiteral("save"), primary);
    saveButton->setObjectName(QStringLiteral("metadata_save"));
    h->addWidget(cancelButton);
    h->addWidget(saveButton);
    v->addWidget(buttons);
}

void BlueprintProjectParameterMetadataEditor::save()
{
    if (m_onSave)
        m_onSave(m_label->text(), m_description->text());
    close();
}

void BlueprintProjectParameterMetadataEditor::cancel()
{
    close();
}

void BlueprintProjectParameterMetadataEditor::close()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* route = qobject_cast<OverlayDialogRoute*>(w)) {
            route->pop();
            return;
        }
}

// ---- picker -----------------------------------------------------------------------------------------------------

int ProjectParameterPicker::NodeGroup::selectedCount() const
{
    return int(std::count_if(options.begin(), options.end(), [](const auto& o) { return o.exposed; }));
}

std::vector<ProjectParameterPicker::NodeGroup> ProjectParameterPicker::nodeGroups(
    const std::vector<BlueprintProjectParameterOption>& options)
{
    std::vector<NodeGroup> out;
    for (const BlueprintProjectParameterOption& o : options) {
        auto it = std::find_if(out.begin(), out.end(), [&](const NodeGroup& g) { return g.nodeId == o.nodeId; });
        if (it == out.end()) {
            out.push_back({o.nodeId, o.nodeName, o.nodeSchemaId, {}});
            it = std::prev(out.end());
        }
        it->options.push_back(o);
    }
    return out;
}

std::vector<ProjectParameterPicker::NodeGroup> ProjectParameterPicker::filteredGroups(const std::vector<NodeGroup>& groups,
                                                                                      const QString& query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return groups;
    std::vector<NodeGroup> out;
    for (const NodeGroup& g : groups) {
        bool keep = (lookUpText(g.nodeName) + u' ' + g.nodeId + u' ' + g.nodeSchemaId).toLower().contains(q);
        for (const BlueprintProjectParameterOption& o : g.options)
            keep = keep
                   || (o.param.key + u' ' + lookUpText(o.param.label) + u' ' + lookUpText(o.param.description) + u' '
                       + typeName(o.param.type))
                          .toLower()
                          .contains(q);
        if (keep)
            out.push_back(g);
    }
    return out;
}

int ProjectParameterPicker::columnsForWidth(int width)
{
    const int available = width - 20;
    return available >= 900 ? 3 : available >= 560 ? 2 : 1;
}

QString ProjectParameterPicker::previewText(const BlueprintParamSchema& param, const Json& value)
{
    if (value.is_null())
        return {};
    if (param.type == BlueprintParamType::number || param.type == BlueprintParamType::integer)
        return formatBlueprintParamDisplayText(param, value);
    if (param.type == BlueprintParamType::select)
        return lookUpText(formatBlueprintSelectOptionLabel(blueprintTextForm(value), param));
    return blueprintTextForm(value);
}

ProjectParameterPicker::ProjectParameterPicker(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("project_parameter_picker"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(10);
    InputWidgetOptions o;
    o.type = InputWidgetType::textBorder;
    o.hintText = QStringLiteral("search_blueprint_parameter");
    o.fontSize = 12;
    o.onChanged = [this](const QString& t) { setQuery(t); };
    m_search = new InputWidget(o);
    m_search->setObjectName(QStringLiteral("project_parameter_search"));
    v->addWidget(m_search);
    m_scroll = panelScrollArea();
    v->addWidget(m_scroll, 1);
    rebuild();
}

void ProjectParameterPicker::setQuery(const QString& query)
{
    m_query = query;
    rebuild();
}

void ProjectParameterPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (columnsForWidth(width()) != m_columns)
        rebuild();
}

void ProjectParameterPicker::rebuild()
{
    auto* panel = tryFind<PropertyPanelController>();
    const auto groups = filteredGroups(nodeGroups(panel ? panel->projectParameterOptions()
                                                        : std::vector<BlueprintProjectParameterOption>{}),
                                       m_query);
    m_shownGroups = int(groups.size());
    m_columns = columnsForWidth(width());
    auto* content = new QWidget;
    if (groups.empty()) {
        auto* v = new QVBoxLayout(content);
        auto* none = panelLabel(lookUpText(QStringLiteral("no_matching_parameters")), kMuted, 12);
        none->setObjectName(QStringLiteral("no_matching_parameters"));
        none->setAlignment(Qt::AlignCenter);
        v->addWidget(none, 1);
    } else {
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(8);
        QPointer<ProjectParameterPicker> self(this);
        for (std::size_t i = 0; i < groups.size(); ++i)
            grid->addWidget(nodeCard(groups[i],
                                     [self](const BlueprintProjectParameterOption& o) {
                                         if (self)
                                             (void)self->toggle(o);
                                     }),
                            int(i) / m_columns, int(i) % m_columns);
        for (int c = 0; c < m_columns; ++c)
            grid->setColumnStretch(c, 1);
        grid->setRowStretch(int(groups.size() + m_columns - 1) / m_columns, 1);
    }
    // The old cards may be the sender of this rebuild: dropped after the event.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(content);
}

QCoro::Task<void> ProjectParameterPicker::toggle(BlueprintProjectParameterOption option)
{
    QPointer<ProjectParameterPicker> self(this);
    auto* panel = tryFind<PropertyPanelController>();
    if (!panel)
        co_return;
    const bool exposing = !option.exposed;
    const bool changed = panel->setProjectParameterExposed(option, exposing);
    rebuild();
    if (!changed || !exposing)
        co_return;
    BlueprintProjectParameterOption latest = option;
    for (const auto& o : panel->projectParameterOptions())
        if (o.id() == option.id())
            latest = o;
    const QString id = option.id();
    auto* editor = new BlueprintProjectParameterMetadataEditor(latest, [id](const QString& label, const QString& description) {
        auto* p = tryFind<PropertyPanelController>();
        if (!p)
            return;
        for (const auto& o : p->projectParameterOptions())
            if (o.id() == id)
                (void)p->updateProjectParameterPresentation(description, label, o);
    });
    auto dialog = AppDialog::show(this, editor, lookUpText(QStringLiteral("edit")) + u' ' + lookUpText(QStringLiteral("custom_parameters")),
                                  430, QColor(0, 0, 0, 80), true, true, 300);
    co_await std::move(dialog);
    if (self)
        self->rebuild();
}

// ---- window ---------------------------------------------------------------------------------------------------------

BlueprintProjectParameterStandalonePage::BlueprintProjectParameterStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprint_project_parameter_page"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("BlueprintProjectParameterStandalonePage{background:#262626;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString windowId = entry.id();
    WindowTitleBar::Options bar;
    bar.title = entry.title();
    bar.onClose = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            [](AppWindowManagerService* m, QString id) -> QCoro::Task<void> {
                auto closing = m->closeWindow(id);
                co_await std::move(closing);
            }(manager, windowId);
    };
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    layout->addWidget(new WindowTitleBar(bar, this));
    if (ServiceRegistry::instance().isRegistered<PropertyPanelController>()
        || ServiceRegistry::instance().isPrepared<PropertyPanelController>()) {
        layout->addWidget(new ProjectParameterPicker(this), 1);
    } else {
        auto* none = panelLabel(lookUpText(QStringLiteral("no_available_blueprints")), kMuted, 12, 400, this);
        none->setAlignment(Qt::AlignCenter);
        layout->addWidget(none, 1);
    }
}

AppWindowOpenRequest BlueprintProjectParameterDialog::buildOpenRequest(const QString& parentWindowId)
{
    std::optional<BlueprintDocument> active;
    if (ServiceRegistry::instance().isRegistered<PropertyPanelController>())
        if (auto* editor = tryFind<BlueprintController>())
            active = editor->activeBlueprint();
    AppWindowOpenRequest request(AppWindowSceneType::blueprintProjectParameter, lookUpText(QStringLiteral("select_custom_parameter")));
    request.containerType = AppWindowContainerType::modalDialog;
    request.preferredSize = QSizeF(680, 560);
    request.minSize = QSizeF(680, 560);
    request.chrome.fixedSize = true;
    request.chrome.disableMaximizeButton = true;
    request.chrome.showSystemTitleBar = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF262626);
    if (!parentWindowId.trimmed().isEmpty())
        request.parentWindowId = parentWindowId.trimmed();
    if (active)
        request.singletonKey = QStringLiteral("blueprint_project_parameter_") + active->id();
    return request;
}

QCoro::Task<void> BlueprintProjectParameterDialog::show(QWidget* context)
{
    const AppWindowSceneScope* scope = context ? AppWindowSceneScope::maybeOf(context) : nullptr;
    auto opening = openWindow(scope ? scope->entry().id() : QString());
    co_await std::move(opening);
}

QCoro::Task<void> BlueprintProjectParameterDialog::openWindow(QString parentWindowId)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error("The window management service is not registered; the blueprint parameter window cannot be opened.");
    auto opening = manager->openWindow(buildOpenRequest(parentWindowId));
    co_await std::move(opening);
}

void runDetachedProjectParameterWindow(QWidget* context)
{
    [](QPointer<QWidget> ctx) -> QCoro::Task<void> {
        try {
            auto opening = BlueprintProjectParameterDialog::show(ctx);
            co_await std::move(opening);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[BlueprintProjectParameter] open failed:" << e.what();
        }
    }(QPointer<QWidget>(context));
}

} // namespace morvi
