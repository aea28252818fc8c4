/*
 * Counts changes for listeners: bump() raises the value before it emits, so a directly connected
 * slot already sees the increase in value(), and dispose() silences later bumps for good.
 */
#pragma once

#include <QObject>

namespace qix {

// An observable integer; bump() adds one and notifies, unless disposed.
class QixRevision final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QixRevision)

public:
    explicit QixRevision(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    int value() const { return m_value; }
    bool isDisposed() const { return m_disposed; }
    void bump()
    {
        if (m_disposed)
            return;
        ++m_value;
        emit changed(m_value);
    }
    void dispose() { m_disposed = true; }

signals:
    void changed(int value);

private:
    int m_value = 0;
    bool m_disposed = false;
};

} // namespace qix
