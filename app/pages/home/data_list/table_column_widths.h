#pragma once

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include <QColor>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QString>

#include "common/widgets/app_table.h"

namespace morvi {

// The column widths of a home table as the data table lays them out: each column's set width (at least
// its minimum), stretched in proportion to fill a wider view; the widths a drag set stand as they are.
// Every column but the last has an 8-px resize handle along the right edge of its header cell.
class TableColumnWidths
{
public:
    static constexpr int kHandleWidth = 8;

    struct Column
    {
        QString key;
        qreal width = 100;
        qreal minWidth = 48;
    };

    // New columns: manual widths stay only when the keys are the same at the same places, raised to the
    // new minimums.
    void setColumns(std::vector<Column> columns)
    {
        bool same = columns.size() == m_columns.size();
        for (std::size_t i = 0; same && i < columns.size(); ++i)
            same = columns[i].key == m_columns[i].key;
        if (!same) {
            m_overrides.reset();
            m_hovered.reset();
            m_resizing.reset();
        } else if (m_overrides) {
            for (std::size_t i = 0; i < columns.size(); ++i)
                (*m_overrides)[i] = std::max((*m_overrides)[i], columns[i].minWidth);
        }
        m_columns = std::move(columns);
    }

    std::vector<qreal> resolve(qreal available) const
    {
        QList<AppTableColumn> columns;
        for (const Column& c : m_columns) {
            AppTableColumn a;
            a.key = c.key;
            a.width = c.width;
            a.minWidth = c.minWidth;
            columns.append(a);
        }
        return AppTable::resolveColumnWidths(columns, available, m_overrides);
    }

    static qreal contentWidth(const std::vector<qreal>& widths, qreal available)
    {
        return std::max(available, std::accumulate(widths.begin(), widths.end(), 0.0));
    }

    // The column whose handle is at x (content coordinates), if any.
    std::optional<int> handleAt(const std::vector<qreal>& widths, qreal x) const
    {
        qreal right = 0;
        for (int i = 0; i + 1 < int(widths.size()); ++i) {
            right += widths[std::size_t(i)];
            if (x >= right - kHandleWidth && x < right)
                return i;
        }
        return std::nullopt;
    }

    // Hover; true when it changed.
    bool setHovered(std::optional<int> column)
    {
        if (m_hovered == column)
            return false;
        if (!column && m_resizing)
            return false;
        m_hovered = column;
        return true;
    }
    void beginResize(int column, const std::vector<qreal>& shown)
    {
        m_resizing = column;
        if (!m_overrides)
            m_overrides = shown;
    }
    // A zero delta changes nothing; true when a width changed.
    bool resize(int column, qreal delta)
    {
        if (delta == 0 || !m_overrides || column < 0 || column >= int(m_overrides->size()))
            return false;
        qreal& w = (*m_overrides)[std::size_t(column)];
        w = std::max(m_columns[std::size_t(column)].minWidth, w + delta);
        return true;
    }
    void finishResize(int column)
    {
        if (m_resizing == column) {
            m_resizing.reset();
            m_hovered.reset();
        }
    }

    std::optional<int> resizing() const { return m_resizing; }
    std::optional<int> hovered() const { return m_hovered; }
    bool hasManualWidths() const { return m_overrides.has_value(); }

    // The handle's line: 10 px high, centred in its strip; 2 px of 0xFFB2B2B2 at 65 % while hovered or
    // dragged, else 1 px of black at 35 %.
    void paintHandle(QPainter& p, int column, qreal cellRight, int headerHeight) const
    {
        const bool active = m_hovered == column || m_resizing == column;
        const qreal w = active ? 2 : 1;
        QColor c = active ? QColor::fromRgba(0xFFB2B2B2) : QColor(Qt::black);
        c.setAlphaF(active ? 0.65 : 0.35);
        const qreal centre = cellRight - kHandleWidth / 2.0;
        p.fillRect(QRectF(centre - w / 2, (headerHeight - 10) / 2.0, w, 10), c);
    }

    // Row backgrounds as the data table paints them.
    static QColor rowBackground(int index, bool selected) { return AppTable::rowBackground(index, selected); }

private:
    std::vector<Column> m_columns;
    std::optional<std::vector<qreal>> m_overrides;
    std::optional<int> m_hovered;
    std::optional<int> m_resizing;
};

} // namespace morvi
