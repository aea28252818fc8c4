/*
 * Builds a static card that describes a window entry: title, explanation, identifying fields and
 * arguments. Everything is read from the entry in the constructor, so a later change of the entry
 * does not reach a page already built. The page paints its own backdrop, and the card is centred
 * on it with a limited width.
 */
#include "windowing/widgets/app_window_placeholder_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "global/json.h"

namespace morvi {

namespace {

QLabel* label(const QString& text, QRgb color, int px, bool selectable = false, int weight = QFont::Normal)
{
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    // name() yields #rrggbb without alpha, so 0xFFB2B2B2 becomes "#b2b2b2".
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QColor::fromRgba(color).name()));
    l->setWordWrap(true);
    if (selectable)
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

} // namespace

QString AppWindowPlaceholderPage::messageFor(const AppWindowEntry& entry)
{
    // The first text says that the window exists but has no business scene bound yet, the second
    // that the scene is registered but its standalone page is not connected.
    return entry.sceneType() == AppWindowSceneType::placeholder
        ? QStringLiteral("当前窗口已创建，但还没有绑定具体业务场景。")
        : QStringLiteral("当前场景已完成窗口注册，但独立窗口页面还没有接入。");
}

QString AppWindowPlaceholderPage::argumentsText(const AppWindowEntry& entry)
{
    // An empty map reads "none" instead of an empty JSON object.
    if (entry.arguments().isEmpty())
        return QStringLiteral("无");
    return QString::fromStdString(writeJson(appWindowArgumentsToJson(entry.arguments()), 2));
}

AppWindowPlaceholderPage::AppWindowPlaceholderPage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("app_window_placeholder_page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);

    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("placeholder_card"));
    card->setMaximumWidth(kMaxCardWidth);
    card->setAttribute(Qt::WA_StyledBackground, true);
    // The id selector confines border and background to the card; without it the labels inside
    // would inherit them.
    card->setStyleSheet(QStringLiteral(
        "#placeholder_card { background: #303030; border: 1px solid #3B3B3B; border-radius: 8px; }"));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(12);

    col->addWidget(label(entry.title(), 0xFFFFFFFF, 18, false, QFont::DemiBold));
    col->addWidget(label(messageFor(entry), 0xFFB2B2B2, 13));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    // An entry may have no view yet, in which case the row says so.
    const QString viewText = entry.viewId() ? QString::number(*entry.viewId()) : QStringLiteral("未绑定视图");
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("windowId"), entry.id()},
        {QStringLiteral("scene"), sceneId(entry.sceneType())},
        {QStringLiteral("sceneLabel"), sceneDefaultTitle(entry.sceneType())},
        {QStringLiteral("viewId"), viewText},
        {QStringLiteral("state"), lifecycleStateName(entry.lifecycleState())},
    };
    int r = 0;
    for (const auto& [name, value] : rows) {
        grid->addWidget(label(name, 0xFF808080, 12), r, 0, Qt::AlignTop);
        grid->addWidget(label(value, 0xFFE6E6E6, 12, true), r, 1, Qt::AlignTop);
        ++r;
    }
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);

    col->addWidget(label(QStringLiteral("arguments"), 0xFF808080, 12));
    QLabel* args = label(argumentsText(entry), 0xFFE6E6E6, 12, true);
    args->setObjectName(QStringLiteral("placeholder_arguments"));
    QFont mono = args->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    args->setFont(mono);
    // Lines must not wrap, or the indentation of the JSON would be lost.
    args->setWordWrap(false);
    // Replaces the style sheet set by label(), so the text colour has to be given again.
    args->setStyleSheet(QStringLiteral(
        "#placeholder_arguments { color: #E6E6E6; background: #262626; border: 1px solid #3B3B3B;"
        " border-radius: 4px; padding: 8px; }"));
    col->addWidget(args);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The large stretch lets the card take nearly all the width until it reaches its maximum. In a
    // page 1000 wide, 952 remain inside the margins; the card stops at 560 and the side stretches
    // share the other 392.
    row->addWidget(card, 1000);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

void AppWindowPlaceholderPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF262626));
}

} // namespace morvi
