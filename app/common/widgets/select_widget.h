/*
 * Declares a combo box whose look and behaviour are set once through an options struct, while its
 * value and items can be replaced later. The value is a QVariant, shown as text or through a
 * widget that the options build. Picks are reported through the callback, and the owner passes the
 * accepted value back with setValue.
 */
#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QMargins>
#include <QVariant>
#include <QWidget>

#include "common/widgets/app_dropdown.h"

class QVariantAnimation;

namespace morvi {

class TextWidget;

struct SelectWidgetOptions
{
    QString label;
    QString hintText;
    std::function<QString(const QVariant&)> displayTextOf;
    // Takes precedence over displayTextOf. The select owns the returned widget and deletes it at
    // the next rebuild; null falls back to the text.
    std::function<QWidget*(const QVariant&)> displayBuilder;
    // Fixes the width of the dropdown and not of the caption; height likewise applies to the field
    // alone.
    std::optional<int> width;
    std::optional<int> height;
    QMargins padding{10, 0, 10, 0};
    std::optional<QColor> backgroundColor;
    bool showBorder = true;
    std::optional<QColor> borderColor;
    qreal radius = 6;
    qreal fontSize = 12;
    std::optional<QColor> textColor;
    std::optional<QColor> hintColor;
    std::optional<qreal> menuWidth;
    qreal verticalOffset = 0;
    bool searchable = false;
    QString searchHintText;
    QString emptyText;
    std::function<QString(const AppDropdownItem&)> itemSearchTextOf;
};

// The combo box: a labelled box with the current choice that opens the dropdown menu.
class SelectWidget final : public QWidget
{
    Q_OBJECT

public:
    SelectWidget(QVariant value, QList<AppDropdownItem> items, std::function<void(const QVariant&)> onChanged,
                 SelectWidgetOptions options = {}, QWidget* parent = nullptr);

    void setValue(const QVariant& value);
    // The value last given by the owner, which may differ from the item last picked.
    QVariant value() const { return m_value; }
    void setItems(QList<AppDropdownItem> items);
    QString displayText() const;
    bool menuOpen() const { return m_open; }
    // Runs from 0 when closed to 1 when open, where 1 means half a turn (180 degrees).
    qreal arrowTurns() const { return m_arrowTurns; }
    AppDropdown* dropdown() const { return m_dropdown; }
    QWidget* field() const { return m_field; }
    bool hasCaption() const { return m_caption != nullptr; }
    QColor shownTextColor() const;

private:
    void rebuildContent();

    QVariant m_value;
    std::function<void(const QVariant&)> m_onChanged;
    SelectWidgetOptions m_options;
    TextWidget* m_caption = nullptr;
    QWidget* m_field = nullptr;
    QWidget* m_content = nullptr;
    // The same object as m_content while the default text is shown; null when displayBuilder
    // supplied the content.
    TextWidget* m_text = nullptr;
    AppDropdown* m_dropdown = nullptr;
    bool m_open = false;
    qreal m_arrowTurns = 0;
    QVariantAnimation* m_arrowAnim = nullptr;
};

} // namespace morvi
