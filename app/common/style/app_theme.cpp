/*
 * Builds a dark theme as a plain value, then installs it application-wide in a separate step.
 * Building reads the application's font but changes nothing global; applying sets the style,
 * palette and font. The window chrome is only carried in the theme, and applying does not read it.
 */
#include "common/style/app_theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace morvi {

QixViewTheme buildQixViewTheme(std::optional<WindowChromeTheme> chromeTheme)
{
    QixViewTheme theme;
    const QColor surface = QColor::fromRgba(AppColors::kPageBackground);
    const QColor text = QColor::fromRgba(AppColors::kText);
    const QColor seed = QColor::fromRgba(AppColors::kSeed);
    theme.bodyTextColor = text;
    theme.displayTextColor = text;
    theme.primary = seed;
    theme.surface = surface;
    theme.scaffoldBackground = surface;
    theme.chrome = std::move(chromeTheme);

    QPalette p;
    // QPalette keeps separate colours per group, so each role is set for all three; only the
    // foreground differs, greyed when disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, surface);
        p.setColor(group, QPalette::Base, QColor::fromRgba(0xFF1E1E1E));
        p.setColor(group, QPalette::AlternateBase, QColor::fromRgba(0xFF2E2E2E));
        p.setColor(group, QPalette::Button, QColor::fromRgba(0xFF303030));
        p.setColor(group, QPalette::ToolTipBase, QColor::fromRgba(0xFF303030));
        p.setColor(group, QPalette::ToolTipText, Qt::white);
        p.setColor(group, QPalette::Highlight, seed);
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, seed);
        const QColor fg = group == QPalette::Disabled ? QColor::fromRgba(0xFF666666) : text;
        p.setColor(group, QPalette::WindowText, fg);
        p.setColor(group, QPalette::Text, fg);
        p.setColor(group, QPalette::ButtonText, fg);
        p.setColor(group, QPalette::PlaceholderText, QColor::fromRgba(0xFF808080));
    }
    theme.palette = p;

    // Starts from the application's current font, so its family and weight carry over and only the
    // size is fixed, in pixels rather than points.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    theme.font = font;
    return theme;
}

void applyQixViewTheme(QApplication& app, const QixViewTheme& theme)
{
    // create() returns null for an unavailable style, and the current one then stays. QApplication
    // takes ownership of the new style. The palette comes afterwards because switching styles can
    // reset it.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(theme.palette);
    QApplication::setFont(theme.font);
    Q_UNUSED(app);
}

} // namespace morvi
