#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "e2e/e2e_wait.h"

namespace morvi::e2e {

// Makes a program this test program starts end with it: a case killed at its time limit leaves no app or X
// server running (and holding memory) for the rest of the run.
void endsWithThisProgram(QProcess& process);

// A private X server (Xvfb) for one case, on a display number it picks itself (-displayfd), with or without
// a window manager (openbox). Tools (xdotool, xprop, import) run against it with run().
class XvfbDisplay
{
public:
    enum class WindowManager { None, Openbox };

    explicit XvfbDisplay(WindowManager wm = WindowManager::None, QSize screen = {1600, 1000});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server (and the window manager); false with the reason when the server does not come up.
    // A window manager that does not come up is a failure of the case, not a reason.
    bool startServer(QString* whyNot);
    bool startWindowManager();

    WindowManager windowManager() const { return m_wm; }
    bool hasWindowManager() const { return m_wm != WindowManager::None; }
    QString name() const { return m_name; }
    QSize screenSize() const { return m_screen; }
    // The environment of a client of this display only.
    QProcessEnvironment clientEnvironment() const;

    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
        bool ok() const { return exitCode == 0; }
    };
    // Runs a tool against the display, bounded.
    Result run(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;

    // Pointer and keys, in screen coordinates (XTEST events, as a user's).
    QPoint pointer() const;
    bool moveTo(QPoint screen) const;
    bool press(int button = 1) const;
    bool release(int button = 1) const;
    bool click(QPoint screen, int button = 1) const;
    bool doubleClick(QPoint screen) const;
    // Presses at `from`, moves in steps to `to` and releases.
    bool drag(QPoint from, QPoint to, int steps = 12) const;
    bool key(const QString& keys) const;
    // Holds a key down (a modifier for the clicks that follow) and lets it go again.
    bool keyDown(const QString& keys) const;
    bool keyUp(const QString& keys) const;
    bool type(const QString& text) const;

    // The screen (or the part of it within `area`), as the server has it: read straight from the server.
    // Polling waits take many, so shots are at least 50 ms apart (events are handled meanwhile) and each reads
    // only what it is asked for.
    QImage screenshot(const QRect& area = {}) const;
    // Saves an image under the test output folder (MORVI_TEST_OUTPUT/e2e-screens/<suite>.<case>/) for looking
    // at by eye; returns the path.
    static QString save(const QImage& image, const QString& name);

private:
    WindowManager m_wm;
    QSize m_screen;
    QString m_name;
    QTemporaryDir m_home;
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    // The connection screenshots are read through, opened at the first one.
    struct Connection;
    mutable std::unique_ptr<Connection> m_connection;
};

// One top-level window of a client on a display, found by the client's process id and its title.
class XWindow
{
public:
    XWindow() = default;
    XWindow(const XvfbDisplay* display, QString id)
        : m_display(display)
        , m_id(std::move(id))
    {
    }

    // The visible top-level windows of a process whose title matches the pattern (an xdotool regex).
    static QStringList search(const XvfbDisplay& display, qint64 pid, const QString& titlePattern = QStringLiteral("."));
    // Waits (bounded) for one such window.
    static std::optional<XWindow> waitFor(const XvfbDisplay& display, qint64 pid, const QString& titlePattern,
                                          int timeoutMs = 20000);

    bool isValid() const { return m_display && !m_id.isEmpty(); }
    QString id() const { return m_id; }
    QString title() const;
    // The window's own client area in screen coordinates (the window manager's frame excluded).
    QRect geometry() const;
    // The window manager's frame around it: the outer rectangle (equal to geometry() without a frame).
    QRect frameGeometry() const;
    // _NET_WM_STATE atoms (without the prefix): MAXIMIZED_VERT, MAXIMIZED_HORZ, HIDDEN, ...
    QStringList netWmState() const;
    bool isMaximized() const;
    // Whether the window is mapped and viewable (a minimised window is not).
    bool isViewable() const;
    bool exists() const;

    // A point of the window, in window coordinates, on the screen.
    QPoint toScreen(QPoint local) const { return geometry().topLeft() + local; }
    // Whether it has the input focus (is the window manager's active window).
    bool isActive() const;
    // Gives the window the input focus (through the window manager when there is one).
    bool activate() const;
    // The window's content as on the screen.
    QImage grab() const;
    // The content once it has settled: no grab has differed from the one before in 1 % of its pixels or more
    // (a live price may still tick) for 100 ms (times MORVI_E2E_TIME_SCALE), or the last grab when the time is up.
    QImage grabSettled(int timeoutMs = 5000) const;

private:
    const XvfbDisplay* m_display = nullptr;
    QString m_id;
};

// Cases on a private display: skipped (with the reason) only when Xvfb cannot start here.
class XvfbCase : public ::testing::Test
{
protected:
    void startDisplay(XvfbDisplay::WindowManager wm)
    {
        m_display = std::make_unique<XvfbDisplay>(wm);
        QString why;
        if (!m_display->startServer(&why)) {
            GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();
        }
        if (wm != XvfbDisplay::WindowManager::None) {
            ASSERT_TRUE(m_display->startWindowManager()) << "the window manager did not come up";
        }
    }
    XvfbDisplay& display() { return *m_display; }
    template <class Pred>
    static bool waitUntil(Pred pred, int ms)
    {
        return e2e::waitUntil(pred, ms);
    }

    std::unique_ptr<XvfbDisplay> m_display;
};

// The same, run once bare and once under openbox.
class XvfbWindowManagerCase : public XvfbCase, public ::testing::WithParamInterface<XvfbDisplay::WindowManager>
{
protected:
    void SetUp() override { startDisplay(GetParam()); }
};

std::string windowManagerName(const ::testing::TestParamInfo<XvfbDisplay::WindowManager>& info);

// Image helpers for finding controls in a window's own picture.
namespace image {
// Fraction of pixels in the rectangle that differ (by more than `tolerance` in any channel) between two images.
double differingShare(const QImage& a, const QImage& b, const QRect& area, int tolerance = 24);
// The bounding box of the pixels that differ between two images of equal size.
QRect differenceBox(const QImage& a, const QImage& b, int tolerance = 24);
// Controls drawn light on a dark bar: within `area`, the 25 rows from the first one holding pixels lighter than
// `minLightness` (or strongly red), split left to right into the boxes of its light pixels wherever `minGap` dark columns part them.
QList<QRect> lightBoxesInFirstBand(const QImage& image, const QRect& area, int minLightness = 120, int minGap = 6);
// Whether every channel of `c` is within `tolerance` of `want`.
bool near(QRgb c, QRgb want, int tolerance = 40);
// A filled button of one colour: within `area`, the points (on a 2 px grid) whose 5 x 5 neighbourhood all pass
// `solid`, and of them the band within 24 px of the lowest one (a warning sign drawn above in the same colour
// is left out); the band's bounding box, or an empty rectangle when no point passes. Thin strokes are no blocks.
QRect lowestSolidBlock(const QRect& area, const std::function<bool(int x, int y)>& solid);
// The rows (top, bottom) within the area holding a pixel the test takes, top to bottom.
template <class Take>
QList<std::pair<int, int>> bandsOf(const QImage& image, const QRect& area, Take take)
{
    QList<std::pair<int, int>> bands;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool hit = false;
        for (int x = area.left(); x <= area.right() && !hit; ++x)
            hit = take(image.pixel(x, y));
        if (!hit)
            continue;
        if (!bands.isEmpty() && bands.back().second >= y - 2)
            bands.back().second = y;
        else
            bands.push_back({y, y});
    }
    return bands;
}
} // namespace image

} // namespace morvi::e2e
