#pragma once

#include <QColor>
#include <QObject>

#include "global/rx.h"

namespace morvi {

// Sizes of the home page's panes and the drag state of its three dividers, in logical pixels.
// Nothing is stored: a new instance starts from these values.
class HomePageLayout final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomePageLayout)
public:
    explicit HomePageLayout(QObject* parent = nullptr);

    Rx<double> leftWidth{300};
    Rx<double> topHeightFraction{0.8};
    Rx<double> marketPaneFraction{0.5};
    Rx<bool> marketPaneFractionResolved{false};
    Rx<bool> isVerticalDragging{false};
    Rx<bool> isHorizontalDragging{false};
    Rx<bool> isMarketDragging{false};

    static constexpr double dividerThickness = 1;
    static constexpr double dividerHandleThickness = 5;
    static constexpr double minLeftWidth = 150;
    static constexpr double minRightWidth = 220;
    static constexpr double minTopHeight = 120;
    static constexpr double minBottomHeight = 120;
    static constexpr double minMarketPaneHeight = 250;
    static constexpr double minResourcePaneHeight = 120;
    static constexpr QRgb kDividerColor = 0xFF303030;

    // Moves the divider between the columns; changes leftWidth (pixels).
    void updateLeftWidthFraction(double delta, double usableWidth);
    void updateTopHeightFraction(double delta, double height, double lowerLimit, double upperLimit);
    // The market list's share for this layout; the first layout with a height fixes it.
    double resolveMarketPaneFraction(double height, double lowerLimit, double bottomShare);
    void updateMarketPaneFraction(double delta, double height, double lowerLimit, double bottomShare);
    void setVerticalDragging(bool dragging);
    void setHorizontalDragging(bool dragging);
    void setMarketDragging(bool dragging);

signals:
    // Any value changed; the page lays itself out again.
    void updated();
};

// The row of two columns for a page width.
struct HomeColumnsGeometry
{
    double usableWidth = 0;
    double lowerLimit = 0;
    double upperLimit = 0;
    double leftWidth = 0;
    double rightWidth = 0;
    double handleLeft = 0;  // left edge of the vertical drag strip
};
HomeColumnsGeometry resolveHomeColumns(double pageWidth, double leftWidth);

// The limits of the column divider for a usable width (shared by layout and drag).
struct HomeLimits
{
    double lower = 0;
    double upper = 0;
};
HomeLimits homeColumnLimits(double usableWidth);

// The right column (chart board over the tables) for its height.
struct HomeRightColumnGeometry
{
    double usableHeight = 0;
    double lowerFraction = 0;
    double upperFraction = 0;
    double boardHeight = 0;
    double tablesHeight = 0;
    double handleTop = 0;
};
HomeRightColumnGeometry resolveHomeRightColumn(double height, double topHeightFraction);

// The left column's shares (market list over resource management) for its height.
struct HomeLeftColumnShares
{
    double topShare = 0;     // before the upper limit lowered the lower one
    double bottomShare = 0;
    double lowerLimit = 0;
    double upperLimit = 0;
};
HomeLeftColumnShares resolveHomeLeftShares(double height);

struct HomeLeftColumnGeometry
{
    HomeLeftColumnShares shares;
    double marketShare = 0;
    int marketWeight = 1;
    int resourceWeight = 1;
    int marketHeight = 0;   // pixels after the line and the strip took theirs
    int resourceHeight = 0;
};
// Asks the layout for the market share (which fixes it at the first layout).
HomeLeftColumnGeometry resolveHomeLeftColumn(double height, HomePageLayout& layout);

} // namespace morvi
