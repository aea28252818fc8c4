#pragma once

#include <functional>
#include <vector>

#include <QHash>
#include <QPointer>
#include <QWidget>

#include "global/json.h"

class QFontMetrics;
class QLabel;
class QScrollArea;

namespace morvi {

class LoadingBar;

// One column of a home table: the title key, the row entry, widths and the cell.
struct DataListColumn
{
    QString titleKey;
    QString key;
    qreal width = 100;
    qreal minWidth = 48;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    // The cell of a row. `previous` is this column's cell of the same row from the last build (or
    // null); returning it keeps it (an open editor stays), anything else replaces it.
    std::function<QWidget*(const JsonObject& row, QWidget* previous)> cell;
};

// One line of cell text in a colour, cut with an ellipsis when the cell is too narrow.
class DataListCellText final : public QWidget
{
    Q_OBJECT

public:
    DataListCellText(const QString& text, QRgb color, int pixelSize = 12, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QRgb color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QRgb m_color;
    int m_pixelSize;
};

// The table of the home block: a 26 px header (a smaller size on two lines when a title needs them),
// 36 px rows of cell widgets, an empty state, a header loading bar and a row right-click callback. No sorting, no paging.
// Columns share the width so that no title or cell is cut; the body scrolls sideways only when the
// titles (on two lines at need) and the widest cells do not fit.
class DataListGrid final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 26;
    static constexpr int kRowHeight = 36;
    static constexpr int kCellPadding = 12;
    // Between a title and the next column (whose own title starts after its padding).
    static constexpr int kTitleGap = 2;

    // A title as drawn in `width` pixels: one line when it fits, else two broken at a space (anywhere
    // in text written without spaces), a line still too long cut with an ellipsis.
    static QStringList titleLines(const QString& title, const QFontMetrics& metrics, int width);
    // The narrowest width at which `titleLines` cuts nothing.
    static int titleWidth(const QString& title, const QFontMetrics& metrics);

    explicit DataListGrid(QWidget* parent = nullptr);

    void setColumns(QList<DataListColumn> columns);
    // Rows keep their cells by identity across builds.
    void setRows(std::vector<JsonObject> rows, const std::function<QString(const JsonObject&)>& identity = {});
    void setEmptyText(const QString& key);
    void setHeaderLoading(bool loading);
    std::function<void(const JsonObject& row, const QPoint& global)> onRowSecondaryTap;

    const QList<DataListColumn>& columns() const { return m_columns; }
    const std::vector<JsonObject>& rows() const { return m_rows; }
    int rowCount() const { return int(m_rows.size()); }
    // The cell widget of a row and column (null when none).
    QWidget* cellAt(int row, int column) const;
    // The row's rectangle in this widget's coordinates (scrolled into view first).
    QRect rowRect(int row);
    bool emptyShown() const;
    bool headerLoading() const;
    std::vector<qreal> columnWidths() const;
    // The header's lines of a column as drawn, and whether its title is cut (then its tooltip shows it).
    QStringList headerLines(int column) const;
    bool headerCut(int column) const;
    // The header's font as drawn now, and its regular and compact sizes.
    QFont headerFont() const;
    QFont headerFont(bool compact) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    std::vector<qreal> resolveWidths(qreal available) const;
    // A title's width on one line at the header's size and on two lines at the compact size, measured once.
    struct TitleSizes
    {
        int oneLine = 0;
        int twoLines = 0;
    };
    const TitleSizes& titleSizes(const QString& title, const QFontMetrics& regular, const QFontMetrics& compact) const;

    struct RowWidgets
    {
        QPointer<QWidget> host;
        std::vector<QPointer<QWidget>> cells;
    };
    QList<DataListColumn> m_columns;
    std::vector<qreal> m_widths;
    bool m_compactHeader = false;
    bool m_relayoutPosted = false;
    mutable QHash<QString, TitleSizes> m_titleSizes;
    std::vector<JsonObject> m_rows;
    std::vector<QString> m_ids;
    QHash<QString, RowWidgets> m_rowWidgets;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QLabel* m_empty;
    LoadingBar* m_loading;
    QString m_emptyKey = QStringLiteral("no_data");
};

} // namespace morvi
