/*
 * Runs the real window services against an in-memory toolkit and control channel. Each fake window
 * is split in two: a controller handed to the caller, and a state shared with the toolkit, where
 * tests read what was done and trigger delegate callbacks. Destroying a controller goes through
 * the toolkit, which drops the view and then reports back through the delegate. The fixture
 * installs the fakes, registers the services and syncs the first view, so a test can open windows
 * at once.
 */
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QCoro/QCoroTask>

#include "global/clock.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "windowing/services/app_window_command_bus.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/services/platform_window_toolkit.h"
#include "windowing/services/window_control_service.h"

namespace morvi::test {

// Records every channel call; answers ok unless told otherwise per method.
class FakeWindowChannel final : public WindowControlChannel
{
public:
    struct Call
    {
        QString method;
        QVariantMap arguments;
    };
    std::vector<Call> calls;
    // Keyed by method name; an entry answers each later call of that method until the test changes
    // it.
    std::map<QString, ChannelReply> replies;

    QCoro::Task<ChannelReply> invoke(QString method, QVariantMap arguments) override
    {
        // Recorded before the answer is chosen, so calls that get a failure reply are listed too.
        calls.push_back({method, arguments});
        auto it = replies.find(method);
        co_return it == replies.end() ? ChannelReply::ok() : it->second;
    }
    std::vector<Call> callsOf(const QString& method) const
    {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    QStringList methods() const
    {
        QStringList out;
        for (const auto& c : calls)
            out << c.method;
        return out;
    }
};

class FakeToolkit;

// What a test can see of one window. It outlives the controller because the toolkit's list holds
// it as well.
struct FakeWindowState
{
    qint64 viewId = 0;
    bool dialog = false;
    NativeWindowSpec spec;
    NativeWindowDelegate delegate;
    QSizeF contentSize;
    QString title;
    // Requested and finished are separate steps; with reportDestroyed off a window stays between
    // them until the test calls finishDestroy.
    bool destroyRequested = false;
    bool destroyed = false;
    int activations = 0;
    std::vector<QSizeF> sizesSet;
    std::vector<WindowSizeConstraints> constraintsSet;
};

class FakeNativeWindow final : public NativeWindowController
{
public:
    FakeNativeWindow(std::shared_ptr<FakeWindowState> s, FakeToolkit* toolkit)
        : m_s(std::move(s))
        , m_toolkit(toolkit)
    {
    }
    qint64 viewId() const override { return m_s->viewId; }
    QSizeF contentSize() const override { return m_s->contentSize; }
    void setTitle(const QString& t) override { m_s->title = t; }
    void setSize(QSizeF size) override
    {
        // The content size follows at once. A test that wants a platform which did not obey
        // overwrites contentSize afterwards.
        m_s->sizesSet.push_back(size);
        m_s->contentSize = size;
    }
    // Recorded without being enforced: contentSize is not clamped to the limits.
    void setConstraints(const WindowSizeConstraints& c) override { m_s->constraintsSet.push_back(c); }
    void activate() override { ++m_s->activations; }
    void destroy() override;
    bool isDestroyed() const override { return m_s->destroyed; }

private:
    std::shared_ptr<FakeWindowState> m_s;
    // Not owned; the toolkit has to outlive its windows, since destroy() calls into it.
    FakeToolkit* m_toolkit;
};

// The multi-window facility in memory: view 0 is the main window.
class FakeToolkit final : public PlatformWindowToolkit
{
public:
    std::vector<PlatformView> currentViews{{0, QSizeF(2660, 1496)}};
    std::vector<std::shared_ptr<FakeWindowState>> created;
    qint64 nextViewId = 1;
    // When off, the test has to add the view to currentViews itself before the manager can be told
    // about it.
    bool listNewViews = true;          // a new window's view is listed at once
    bool reportDestroyed = true;       // destroy() reports destruction at once
    bool rejectDecorated = false;      // creation with the decorated option throws
    std::function<void()> failCreate;  // throws from creation when set

    std::unique_ptr<NativeWindowController> createRegularWindow(const NativeWindowSpec& spec,
                                                                NativeWindowDelegate d) override
    {
        return make(spec, std::move(d), false);
    }
    std::unique_ptr<NativeWindowController> createDialogWindow(const NativeWindowSpec& spec,
                                                               NativeWindowDelegate d) override
    {
        return make(spec, std::move(d), true);
    }
    std::vector<PlatformView> views() const override { return currentViews; }
    std::optional<qint64> implicitViewId() const override { return 0; }

    // Takes the view off the list without touching the window's state or calling its delegate, as
    // when a view vanishes by itself.
    void removeView(qint64 id)
    {
        std::erase_if(currentViews, [&](const auto& v) { return v.viewId == id; });
    }
    // Flag and view list are updated before the callback, so code running in onDestroyed already
    // sees the window destroyed and its view gone.
    void finishDestroy(const std::shared_ptr<FakeWindowState>& s)
    {
        s->destroyed = true;
        removeView(s->viewId);
        if (s->delegate.onDestroyed)
            s->delegate.onDestroyed();
    }
    // Gives null for view 0: the main view is listed from the start but was not created here and
    // has no state.
    std::shared_ptr<FakeWindowState> byView(qint64 viewId) const
    {
        for (const auto& s : created)
            if (s->viewId == viewId)
                return s;
        return nullptr;
    }

private:
    std::unique_ptr<NativeWindowController> make(const NativeWindowSpec& spec, NativeWindowDelegate d, bool dialog)
    {
        // Both failures come before an id is taken or a state stored, so a failed attempt leaves
        // no trace and a retry without the decorated option gets the id the first would have had.
        // A failCreate that returns normally lets creation go on.
        if (failCreate)
            failCreate();
        if (rejectDecorated && spec.decorated)
            throw std::invalid_argument("Unsupported named parameter: decorated");
        auto s = std::make_shared<FakeWindowState>();
        s->viewId = nextViewId++;
        s->dialog = dialog;
        s->spec = spec;
        s->delegate = std::move(d);
        s->contentSize = spec.preferredSize;
        s->title = spec.title;
        created.push_back(s);
        // Listed at twice the preferred size: a 400 by 441 window appears as 800 by 882.
        if (listNewViews)
            currentViews.push_back({s->viewId, spec.preferredSize * 2});
        return std::make_unique<FakeNativeWindow>(s, this);
    }
};

// Defined down here because it uses members of FakeToolkit, which is merely declared where the
// window class stands.
inline void FakeNativeWindow::destroy()
{
    m_s->destroyRequested = true;
    if (m_toolkit->reportDestroyed)
        m_toolkit->finishDestroy(m_s);
}

// A fresh registry with the window layer, a manual clock, a fake toolkit and channel.
class WindowLayerFixture
{
public:
    WindowLayerFixture()
    {
        // Clears services left in the process-wide registry, then puts clock and channel in place
        // before new services are built. Bus and factory come before the manager, which takes
        // references to both.
        ServiceRegistry::instance().reset();
        Clock::setInstance(&clock);
        WindowControlService::setChannel(&channel);
        auto& reg = ServiceRegistry::instance();
        bus = &reg.put(std::make_unique<AppWindowCommandBus>(), true);
        factory = &reg.put(std::make_unique<AppWindowSceneFactory>(), true);
        manager = &reg.put(std::make_unique<AppWindowManagerService>(*bus, *factory), true);
        manager->setToolkit(&toolkit);
        // Gives the manager view 0 before a test opens anything.
        manager->syncPlatformViews(toolkit.views());
    }
    ~WindowLayerFixture()
    {
        // Services go first, while the clock, channel and toolkit they may use still exist; those
        // members are destroyed after this body has run. The global pointers are cleared so that
        // none refers to a dead fixture.
        ServiceRegistry::instance().reset();
        WindowControlService::setChannel(nullptr);
        Clock::setInstance(nullptr);
    }

    ManualClock clock;
    FakeWindowChannel channel;
    FakeToolkit toolkit;
    // Owned by the registry; these three are valid until it is reset.
    AppWindowCommandBus* bus = nullptr;
    AppWindowSceneFactory* factory = nullptr;
    AppWindowManagerService* manager = nullptr;
};

} // namespace morvi::test
