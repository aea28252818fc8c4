#pragma once

#include <QApplication>
#include <QLineEdit>

#include "blueprint_editor/editor_fixture.h"
#include "pages/blueprint/panels/property_panel_controller.h"

namespace morvi::test {

// An editor over a temporary workspace with the property panel's controller registered.
class PanelsCase : public EditorCase
{
protected:
    void SetUp() override
    {
        EditorCase::SetUp();
        registerPanel();
    }
    void registerPanel()
    {
        panel = &ServiceRegistry::instance().put(std::make_unique<PropertyPanelController>());
    }
    // Lets queued rebuilds and deferred deletions run.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Runs a task that sleeps on the manual clock: time moves while the event loop turns.
    void runTimed(QCoro::Task<void> task)
    {
        bool done = false;
        auto driver = [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
            co_await std::move(t);
            *flag = true;
        }(std::move(task), &done);
        ASSERT_TRUE(spinUntil([&] {
            clock.advance(5);
            return done;
        }));
    }
    PropertyPanelController* panel = nullptr;
};

} // namespace morvi::test
