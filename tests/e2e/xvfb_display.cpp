/*
 * Drives a private X server from the test process by running command-line tools against it, while
 * screen pixels are read over a direct connection where XCB is built in. startServer() settles the
 * display number in m_name, and what follows depends on it: clientEnvironment() turns it into
 * DISPLAY and run() hands that to each tool. Pointer, key and window calls are thin layers over
 * run() that parse its text output, so a failed tool shows up as false, an empty list or zeros.
 * The image helpers at the end work on finished pictures and need no display.
 */
#include "e2e/xvfb_display.h"

#include <csignal>
#include <cstdlib>

#include <vector>

#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include "support/async_wait.h"

#ifdef MORVI_TEST_HAS_XCB
#include <xcb/xcb.h>
#endif

namespace morvi::e2e {

namespace {

#ifndef MORVI_TEST_HAS_XCB
// Keeps the output as bytes because it carries a PNG, which the UTF-8 decoding in run() would
// damage. It blocks without an event loop, and leaves the exit code at -1 for a program that did
// not start, ran out of time or crashed.
QByteArray runRaw(const QProcessEnvironment& env, const QString& program, const QStringList& arguments,
                  int timeoutMs, int* exitCode)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    *exitCode = -1;
    if (!p.waitForStarted(5000))
        return {};
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}
#endif

QString outputFolder()
{
    const QString root = qEnvironmentVariableIsEmpty("MORVI_TEST_OUTPUT") ? QDir::tempPath() + QStringLiteral("/morvi-e2e")
                                                                          : qEnvironmentVariable("MORVI_TEST_OUTPUT");
    // Null when no test is running, for example in code called before or after the cases; the
    // pictures then share one folder.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = info ? QStringLiteral("%1.%2").arg(QString::fromLatin1(info->test_suite_name()),
                                                      QString::fromLatin1(info->name()))
                        : QStringLiteral("outside-a-case");
    // Parameterised cases have slashes in their names: "Both/Suite" and "opens/0" become
    // "Both_Suite.opens_0", which stays one folder deep.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(root).filePath(QStringLiteral("e2e-screens/") + name);
}

} // namespace

// Has to be called before start(), since the modifier runs in the child between fork and exec. The
// kernel ties the signal to the thread that started the child, so that thread must live as long as
// the program is needed.
void endsWithThisProgram(QProcess& process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

struct XvfbDisplay::Connection
{
    // Invalid until the first shot, which therefore does not wait; later shots measure their
    // distance from it.
    QElapsedTimer lastShot;
#ifdef MORVI_TEST_HAS_XCB
    xcb_connection_t* c = nullptr;
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
#endif
};

XvfbDisplay::XvfbDisplay(WindowManager wm, QSize screen)
    : m_wm(wm)
    , m_screen(screen)
{
}

// Stops things in the reverse order of their start, as the window manager and the screenshot
// connection are both clients of the server. Each process gets 3 s to end by itself before it is
// killed; a pointer is null when that process was not set up.
XvfbDisplay::~XvfbDisplay()
{
    m_connection.reset();
    for (auto* p : {m_windowManager.get(), m_server.get()}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(2000);
            }
        }
    }
}

// Starts the X server alone; startWindowManager() is a separate call that needs the name set here.
// The reason is written on failure only. A server that started but did not answer stays in
// m_server, where the destructor ends it.
bool XvfbDisplay::startServer(QString* whyNot)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *whyNot = QStringLiteral("no Xvfb on PATH");
        return false;
    }
    m_server = std::make_unique<QProcess>();
    // MORVI_XVFB_DISPLAYS="120-129" (or "130") keeps the servers to those display numbers (the first free one).
    const QString range = qEnvironmentVariable("MORVI_XVFB_DISPLAYS").trimmed();
    // "120-129" gives 120 and 129, and "130" gives 130 twice. Text that is no number reads as 0,
    // and such a range, like a reversed one, falls through to the number the server picks itself.
    const int rangeFirst = range.section(u'-', 0, 0).toInt();
    const int rangeLast = range.contains(u'-') ? range.section(u'-', 1, 1).toInt() : rangeFirst;
    if (!range.isEmpty() && rangeFirst > 0 && rangeLast >= rangeFirst) {
        for (int n = rangeFirst; n <= rangeLast; ++n) {
            // The mere presence of a lock file counts as taken, whether or not its server still
            // runs.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            endsWithThisProgram(*m_server);
            m_server->start(xvfb, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                   QStringLiteral("%1x%2x24").arg(m_screen.width()).arg(m_screen.height()),
                                   QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
            if (!m_server->waitForStarted(5000))
                break;
            // Set before the wait below, because run() takes DISPLAY from it.
            m_name = QStringLiteral(":%1").arg(n);
            // A number taken meanwhile makes the server exit at once, while the other one answers on it: the
            // display is ours only when its lock names our server.
            const QString lock = QStringLiteral("/tmp/.X%1-lock").arg(n);
            // The lock holds the server's process id as padded text, hence the trimming; a lock
            // that cannot be read counts as not ours.
            const auto ours = [&] {
                QFile f(lock);
                return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toLongLong() == m_server->processId();
            };
            // The wait ends either when the server exits or when something answers on the number,
            // so both the state and the lock are looked at again before the display is accepted.
            if (e2e::waitUntil([this] { return m_server->state() == QProcess::NotRunning
                                             || run(QStringLiteral("xdpyinfo"), {}, 5000).ok(); },
                                10000)
                && m_server->state() != QProcess::NotRunning && ours())
                return true;
            // The same QProcess is used for the next number, and it cannot be started again until
            // this run has ended.
            m_server->kill();
            m_server->waitForFinished(2000);
        }
        *whyNot = QStringLiteral("no free display in ") + range;
        return false;
    }
    // The server writes the display number it picked on the given descriptor: its standard output.
    QStringList args{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(m_screen.width()).arg(m_screen.height()),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")};
    endsWithThisProgram(*m_server);
    m_server->start(xvfb, args);
    if (!m_server->waitForStarted(5000)) {
        *whyNot = QStringLiteral("Xvfb did not start: ") + m_server->errorString();
        return false;
    }
    // Gathered over several reads, as the number can arrive in pieces: "12" followed by "0\n" is
    // display 120. The newline marks it complete; a server that exits ends the wait too.
    QByteArray out;
    const bool gotNumber = e2e::waitUntil(
        [&] {
            out += m_server->readAllStandardOutput();
            return out.contains('\n') || m_server->state() == QProcess::NotRunning;
        },
        15000);
    bool ok = false;
    // Catches the server that exited without writing a number: the wait succeeded, but empty text
    // does not convert, and its error output becomes the reason.
    const int number = out.trimmed().toInt(&ok);
    if (!gotNumber || !ok) {
        *whyNot = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(m_server->readAllStandardError());
        return false;
    }
    m_name = QStringLiteral(":%1").arg(number);
    // Ready when a client can ask it something.
    if (!e2e::waitUntil([this] { return run(QStringLiteral("xdpyinfo"), {}, 5000).ok(); }, 10000)) {
        *whyNot = QStringLiteral("Xvfb on %1 does not answer").arg(m_name);
        return false;
    }
    return true;
}

// Needs a successful startServer() first. Without a window manager there is nothing to start and
// the answer is true. Openbox failing to start or to come up is recorded as a test failure here,
// on top of the false result.
bool XvfbDisplay::startWindowManager()
{
    if (m_wm == WindowManager::None)
        return true;
    if (!m_home.isValid())
        return false;
    m_windowManager = std::make_unique<QProcess>();
    QProcessEnvironment env = clientEnvironment();
    // A private, empty home keeps the user's own openbox settings from changing how windows are
    // placed and framed. The folder is a member, so it outlasts the process.
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/.cache"));
    m_windowManager->setProcessEnvironment(env);
    // Merged so that readAll() in the failure message below includes what openbox wrote to its
    // error output.
    m_windowManager->setProcessChannelMode(QProcess::MergedChannels);
    endsWithThisProgram(*m_windowManager);
    m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_windowManager->waitForStarted(5000)) {
        ADD_FAILURE() << "openbox did not start: " << m_windowManager->errorString().toStdString();
        return false;
    }
    // Up once it has named itself on the root window.
    const bool up = e2e::waitUntil(
        [this] {
            return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .out.contains(QLatin1String("window id"));
        },
        15000);
    if (!up)
        ADD_FAILURE() << "openbox did not come up: " << m_windowManager->readAll().toStdString();
    return up;
}

// Built afresh on each call from the test's own environment. WAYLAND_DISPLAY goes because a
// toolkit may prefer it to DISPLAY, and XAUTHORITY because it names the credentials of another
// server.
QProcessEnvironment XvfbDisplay::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_name);
    for (const char* name : {"WAYLAND_DISPLAY", "XAUTHORITY"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// The exit code stays -1 when the tool does not start, crashes or runs out of time, so ok() means
// a normal exit with 0. Handlers of this thread can run during the call, so state they change may
// differ afterwards.
XvfbDisplay::Result XvfbDisplay::run(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    // The event loop runs meanwhile: the loopback fakes live on this thread, and on a slow machine a tool
    // that takes seconds to start must not leave the app's requests unanswered for as long.
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start(program, arguments);
    Result r;
    if (!test::spinUntil([&] { return p.state() == QProcess::NotRunning; }, e2e::scaledDeadline(timeoutMs))) {
        p.kill();
        p.waitForFinished(2000);
        r.err = QStringLiteral("timed out");
        return r;
    }
    // A program that could not be started also ends up as not running, so the wait above succeeds
    // for it and the error has to be asked for separately.
    if (p.error() == QProcess::FailedToStart) {
        r.err = p.errorString();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Reads lines such as "X=812" and "Y=40" and skips the others. Without output the result is (0,
// 0).
QPoint XvfbDisplay::pointer() const
{
    const auto r = run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")});
    QPoint p;
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("X=")))
            p.setX(line.mid(2).toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            p.setY(line.mid(2).toInt());
    }
    return p;
}

// Sends nothing when the pointer is already in place. The server keeps the pointer on the screen,
// so a point outside it is not reached and uses up the whole deadline.
bool XvfbDisplay::moveTo(QPoint screen) const
{
    // Moved, then read back until it is there (`mousemove --sync` waits for ever when the pointer is
    // already where it goes, or when a failed read of its place made it look elsewhere).
    const int deadline = e2e::scaledDeadline(10000);
    QElapsedTimer t;
    t.start();
    // Negative until a move has been sent, which makes the first pass send one at once.
    qint64 movedAt = -1;
    for (;;) {
        if (pointer() == screen)
            return true;
        if (t.elapsed() >= deadline)
            return false;
        // The move is sent again after a second without arrival; in between, the position is read
        // again after short waits that handle events.
        if (movedAt < 0 || t.elapsed() - movedAt >= 1000) {
            if (!run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(screen.x()),
                                                 QString::number(screen.y())})
                     .ok())
                return false;
            movedAt = t.elapsed();
        } else {
            test::detail::waitForEvents(10);
        }
    }
}

// Acts where the pointer is. The button stays down in the server after the tool has exited, until
// release() is called.
bool XvfbDisplay::press(int button) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mousedown"), QString::number(button)}).ok();
}

bool XvfbDisplay::release(int button) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QString::number(button)}).ok();
}

bool XvfbDisplay::click(QPoint screen, int button) const
{
    return moveTo(screen) && run(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::number(button)}).ok();
}

// Both clicks come from one xdotool call, 90 ms apart. Two calls would add the tool's start-up
// time between them and could exceed the double-click interval.
bool XvfbDisplay::doubleClick(QPoint screen) const
{
    return moveTo(screen)
        && run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                           QStringLiteral("--delay"), QStringLiteral("90"), QStringLiteral("1")})
               .ok();
}

// Each step waits for the pointer to arrive, so the app gets intermediate positions and not one
// jump. With 0 steps it presses and releases at the start point.
bool XvfbDisplay::drag(QPoint from, QPoint to, int steps) const
{
    if (!moveTo(from) || !press(1))
        return false;
    bool ok = true;
    // Multiplying before dividing makes the last step land exactly on the target: over 100 px in
    // 12 steps the first stop is 8 (8.33 rounded) and the twelfth is 100.
    for (int i = 1; i <= steps && ok; ++i)
        ok = moveTo(from + (to - from) * i / steps);
    // The release comes first in the condition so that it happens even after a failed move;
    // otherwise the button would stay down for whatever follows.
    return release(1) && ok;
}

// Modifiers held at the time are lifted for this key, so one held with keyDown() does not combine
// with it; name the combination in the argument, as in "ctrl+s".
bool XvfbDisplay::key(const QString& keys) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}).ok();
}

// The key stays down in the server across later calls, so each keyDown() needs its keyUp().
bool XvfbDisplay::keyDown(const QString& keys) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), keys}).ok();
}

bool XvfbDisplay::keyUp(const QString& keys) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), keys}).ok();
}

bool XvfbDisplay::type(const QString& text) const
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text})
        .ok();
}

// Gives a null image when nothing could be read or the area lies off the screen. An area with
// width and height both 0 stands for the whole screen, and one that hangs over an edge is cut
// there, so the picture can be smaller than asked.
QImage XvfbDisplay::screenshot(const QRect& area) const
{
    constexpr qint64 kShotGapMs = 50;
    if (!m_connection)
        m_connection = std::make_unique<Connection>();
    if (m_connection->lastShot.isValid()) {
        while (m_connection->lastShot.elapsed() < kShotGapMs)
            test::detail::waitForEvents(int(kShotGapMs - m_connection->lastShot.elapsed()));
    }
    // Restarted before the reading, so the 50 ms run from start to start: a shot asked for 20 ms
    // after the last one began waits 30 ms.
    m_connection->lastShot.start();
    const QRect screen(QPoint(0, 0), m_screen);
    const QRect want = area.isNull() ? screen : area.intersected(screen);
    if (want.isEmpty())
        return {};
#ifdef MORVI_TEST_HAS_XCB
    // An XCB connection that has failed stays failed, so it is dropped and opened again. A working
    // one is kept between shots to save connecting each time.
    if (m_connection->c && xcb_connection_has_error(m_connection->c)) {
        xcb_disconnect(m_connection->c);
        m_connection->c = nullptr;
    }
    if (!m_connection->c) {
        xcb_connection_t* c = xcb_connect(m_name.toLocal8Bit().constData(), nullptr);
        // xcb_connect() returns an object even when it fails, and that object has to be released
        // with xcb_disconnect() as well.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return {};
        }
        m_connection->c = c;
    }
    xcb_connection_t* c = m_connection->c;
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The server is started with a depth of 24, and the pixel handling below holds for that depth
    // alone.
    if (!root || root->root_depth != 24)
        return {};
    const int w = want.width();
    const int h = want.height();
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root, qint16(want.x()), qint16(want.y()),
                                          quint16(w), quint16(h), ~0u),
                            nullptr);
    if (!reply)
        return {};
    // The loop below writes w * h pixels of 4 bytes into the reply, 6,400,000 bytes for 1600 x
    // 1000; a shorter reply would be overrun.
    if (xcb_get_image_data_length(reply) < w * h * 4) {
        std::free(reply);
        return {};
    }
    // Depth 24 at 32 bits a pixel, in the machine's byte order: what QImage calls RGB32 once the pad byte
    // reads as opaque. The image keeps the reply's memory and frees it with the last copy.
    auto* pixels = reinterpret_cast<quint32*>(xcb_get_image_data(reply));
    for (qsizetype i = 0, n = qsizetype(w) * h; i < n; ++i)
        pixels[i] |= 0xFF000000u;
    // From here the image owns the reply, so it must not be freed on this path; the early returns
    // above free it themselves where they hold one.
    return QImage(reinterpret_cast<uchar*>(pixels), w, h, qsizetype(w) * 4, QImage::Format_RGB32,
                  [](void* r) { std::free(r); }, reply);
#else
    int code = -1;
    const QByteArray png = runRaw(clientEnvironment(), QStringLiteral("import"),
                                  {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}, 15000,
                                  &code);
    QImage image;
    if (code == 0)
        image.loadFromData(png, "PNG");
    image = image.convertToFormat(QImage::Format_RGB32);
    // import captures the whole root window, so the wanted part is cut out afterwards. The
    // conversion before it gives both builds the same pixel format.
    return want == screen ? image : image.copy(want);
#endif
}

// The name is a bare file name without extension. A second picture of the same name in the same
// case replaces the first.
QString XvfbDisplay::save(const QImage& image, const QString& name)
{
    const QString folder = outputFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    image.save(path);
    return path;
}

// With --all a window has to match both the process id and the title, where xdotool would
// otherwise accept either. A failed search gives an empty list, the same as no match.
QStringList XWindow::search(const XvfbDisplay& display, qint64 pid, const QString& titlePattern)
{
    const auto r = display.run(QStringLiteral("xdotool"),
                               {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                QString::number(pid), QStringLiteral("--name"), titlePattern});
    return r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// When several windows match, the last one listed is taken. The result keeps a pointer to the
// display, which therefore has to outlive it.
std::optional<XWindow> XWindow::waitFor(const XvfbDisplay& display, qint64 pid, const QString& titlePattern,
                                        int timeoutMs)
{
    QStringList found;
    e2e::waitUntil(
        [&] {
            found = search(display, pid, titlePattern);
            return !found.isEmpty();
        },
        timeoutMs);
    if (found.isEmpty())
        return std::nullopt;
    return XWindow(&display, found.constLast());
}

QString XWindow::title() const
{
    return m_display->run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), m_id}).out.trimmed();
}

// Asks the server on each call, so toScreen() follows a window that has moved. Lines look like
// "WIDTH=640"; when the tool fails, all four values stay 0.
QRect XWindow::geometry() const
{
    const auto r = m_display->run(QStringLiteral("xdotool"),
                                  {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_id});
    int x = 0, y = 0, w = 0, h = 0;
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            x = value.toInt();
        else if (line.startsWith(QLatin1String("Y=")))
            y = value.toInt();
        else if (line.startsWith(QLatin1String("WIDTH=")))
            w = value.toInt();
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            h = value.toInt();
    }
    return {x, y, w, h};
}

QRect XWindow::frameGeometry() const
{
    const QRect inner = geometry();
    const auto r = m_display->run(QStringLiteral("xprop"), {QStringLiteral("-id"), m_id, QStringLiteral("_NET_FRAME_EXTENTS")});
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QStringList parts = r.out.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return inner;
    // The property lists left, right, top, bottom while adjusted() takes left, top, right, bottom,
    // hence the indices 0, 2, 1, 3. Extents "1, 1, 20, 5" around a 400 x 300 window at (100, 120)
    // give 402 x 325 at (99, 100).
    return inner.adjusted(-parts[0].trimmed().toInt(), -parts[2].trimmed().toInt(), parts[1].trimmed().toInt(),
                          parts[3].trimmed().toInt());
}

QStringList XWindow::netWmState() const
{
    const auto r = m_display->run(QStringLiteral("xprop"), {QStringLiteral("-id"), m_id, QStringLiteral("_NET_WM_STATE")});
    QStringList out;
    // The underscore after STATE keeps the property's own name, which the output repeats, from
    // being taken for a state.
    static const QRegularExpression atom(QStringLiteral("_NET_WM_STATE_([A-Z_]+)"));
    for (auto it = atom.globalMatch(r.out); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// Both atoms are needed, since a window can be maximised in one direction alone.
bool XWindow::isMaximized() const
{
    const QStringList state = netWmState();
    return state.contains(QLatin1String("MAXIMIZED_VERT")) && state.contains(QLatin1String("MAXIMIZED_HORZ"));
}

// The other map states, "IsUnMapped" and "IsUnviewable", do not contain this text, and a window
// that is gone prints none of them.
bool XWindow::isViewable() const
{
    return m_display->run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m_id})
        .out.contains(QLatin1String("IsViewable"));
}

bool XWindow::exists() const
{
    return m_display->run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), m_id}).ok();
}

// Ids are compared as text, which works because m_id also came from xdotool and has the same
// decimal form. Without a window manager nobody maintains an active window, so the server's input
// focus is asked for instead.
bool XWindow::isActive() const
{
    const QString how = m_display->hasWindowManager() ? QStringLiteral("getactivewindow") : QStringLiteral("getwindowfocus");
    return m_display->run(QStringLiteral("xdotool"), {how}).out.trimmed() == m_id;
}

bool XWindow::activate() const
{
    const QString how = m_display->hasWindowManager() ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus");
    return m_display->run(QStringLiteral("xdotool"), {how, QStringLiteral("--sync"), m_id}).ok();
}

QImage XWindow::grab() const
{
    return m_display->screenshot(geometry());
}

QImage XWindow::grabSettled(int timeoutMs) const
{
    // Settled once the picture has not changed for a while: an app that has just said it shows something
    // may not have drawn it yet, and two grabs a few milliseconds apart would both miss it.
    const int quietMs = e2e::scaledDeadline(100);
    QImage last = grab();
    QElapsedTimer quiet;
    quiet.start();
    test::spinUntil(
        [&] {
            const QImage next = grab();
            // The size is compared first because differingShare() looks only at the common part,
            // where a resized window could seem unchanged. In an 800 x 600 window 4,800 changed
            // pixels restart the quiet time, 4,799 do not.
            if (next.size() != last.size() || image::differingShare(last, next, next.rect(), 12) >= 0.01)
                quiet.restart();
            // Each grab is compared with the one just before it, not with the first, so the result
            // is the latest picture.
            last = next;
            return quiet.elapsed() >= quietMs;
        },
        std::max(timeoutMs, quietMs));
    return last;
}

// Becomes part of the test names, where GoogleTest accepts only letters, digits and underscores.
std::string windowManagerName(const ::testing::TestParamInfo<XvfbDisplay::WindowManager>& info)
{
    return info.param == XvfbDisplay::WindowManager::None ? "Bare" : "Openbox";
}

namespace image {

namespace {
bool differs(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance
        || std::abs(qBlue(a) - qBlue(b)) > tolerance;
}
} // namespace

// The share is of the part common to both images and the area, not of the area asked for; with
// nothing in common it is 0. At a tolerance of 24, channel values 100 and 124 count as equal and
// 100 and 125 as different.
double differingShare(const QImage& a, const QImage& b, const QRect& area, int tolerance)
{
    const QRect r = area.intersected(a.rect()).intersected(b.rect());
    if (r.isEmpty())
        return 0.0;
    qint64 n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += differs(a.pixel(x, y), b.pixel(x, y), tolerance);
    return double(n) / (double(r.width()) * r.height());
}

// An empty rectangle comes back both for equal pictures and for pictures of different size, so
// compare the sizes first where that matters.
QRect differenceBox(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return {};
    // Starts inside out, so the first differing pixel sets all four edges; a right edge still at
    // -1 means there was none.
    int left = a.width(), top = a.height(), right = -1, bottom = -1;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (differs(a.pixel(x, y), b.pixel(x, y), tolerance)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QList<QRect> lightBoxesInFirstBand(const QImage& image, const QRect& area, int minLightness, int minGap)
{
    const QRect r = area.intersected(image.rect());
    // Red is tested separately because its grey value is low: pure red gives 255 * 11 / 32 = 87,
    // under the default limit of 120.
    auto light = [&](int x, int y) { return qGray(image.pixel(x, y)) >= minLightness || qRed(image.pixel(x, y)) >= 200; };
    auto rowLight = [&](int y) {
        for (int x = r.left(); x <= r.right(); ++x)
            if (light(x, y))
                return true;
        return false;
    };
    int top = r.top();
    while (top <= r.bottom() && !rowLight(top))
        ++top;
    // A control's height: its outline may start the band a few rows above its neighbours' icons.
    const int bottom = std::min(r.bottom(), top + 24);
    QList<QRect> boxes;
    if (top > r.bottom())
        return boxes;
    int start = -1, lastLight = -1;
    // Runs minGap columns past the edge so that a box touching it is closed too: with the edge at
    // 99 and a gap of 6, column 105 ends it. The gap must be at least 1 for this.
    for (int x = r.left(); x <= r.right() + minGap; ++x) {
        bool any = false;
        if (x <= r.right())
            for (int y = top; y <= bottom && !any; ++y)
                any = light(x, y);
        if (any) {
            if (start < 0)
                start = x;
            lastLight = x;
        } else if (start >= 0 && x - lastLight >= minGap) {
            // With a gap of 6, light columns 10 and 16 share a box (5 dark columns between them),
            // while 10 and 17 are split. The box ends at the last light column, without the gap.
            boxes << QRect(QPoint(start, top), QPoint(lastLight, bottom));
            start = -1;
        }
    }
    return boxes;
}

// The exact opposite of differs() at the same tolerance; alpha is ignored in both.
bool near(QRgb c, QRgb want, int tolerance)
{
    return std::abs(qRed(c) - qRed(want)) <= tolerance && std::abs(qGreen(c) - qGreen(want)) <= tolerance
           && std::abs(qBlue(c) - qBlue(want)) <= tolerance;
}

// The test is called up to 2 px outside the area, so it has to cope with such coordinates,
// negative ones included.
QRect lowestSolidBlock(const QRect& area, const std::function<bool(int x, int y)>& solid)
{
    std::vector<QPoint> blocks;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            bool block = true;
            // Nine points, 2 px apart, stand for the 5 x 5 neighbourhood; a stroke 4 px wide
            // cannot hold the outer ones on both sides.
            for (int dy = -2; dy <= 2 && block; dy += 2)
                for (int dx = -2; dx <= 2 && block; dx += 2)
                    block = solid(x + dx, y + dy);
            if (block)
                blocks.push_back(QPoint(x, y));
        }
    int lowest = -1;
    for (QPoint p : blocks)
        lowest = std::max(lowest, p.y());
    // Rows count downwards, so the lowest point has the largest y; with it at 300, points from 277
    // on belong to the band. The box joins centre points only and so lies at least 2 px inside the
    // block's edges.
    QRect band;
    for (QPoint p : blocks)
        if (p.y() > lowest - 24)
            band |= QRect(p, QSize(1, 1));
    return band;
}

} // namespace image

} // namespace morvi::e2e
