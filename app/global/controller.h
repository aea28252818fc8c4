#pragma once

#include <QObject>

namespace morvi {

// Lifecycle base of every service and page controller.
// onInit runs when the instance is registered, onReady on the next turn of the
// event loop, onClose when the registry disposes of it.
class Controller : public QObject
{
    Q_OBJECT
public:
    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    bool isInitialized() const { return m_initialized; }
    bool isReady() const { return m_ready; }
    bool isClosed() const { return m_closed; }

    // Called by the registry; safe to call more than once.
    void startLifecycle();
    void closeLifecycle();

    // Named update ids ("canvas", "property", ...) views listen to.
    void update(const QString& id = {}) { emit updated(id); }

signals:
    void updated(const QString& id);

protected:
    virtual void onInit() {}
    virtual void onReady() {}
    virtual void onClose() {}

private:
    bool m_initialized = false;
    bool m_ready = false;
    bool m_closed = false;
};

} // namespace morvi
