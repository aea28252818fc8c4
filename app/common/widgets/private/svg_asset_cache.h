#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

namespace morvi {

// One load of an asset's bytes; finished() fires once.
class SvgAssetLoad final : public QObject
{
    Q_OBJECT

public:
    bool isFinished() const { return m_finished; }
    bool ok() const { return m_ok; }
    const QByteArray& bytes() const { return m_bytes; }
    const QString& error() const { return m_error; }
    void finish(bool ok, QByteArray bytes, QString error);

signals:
    void finished();

private:
    bool m_finished = false;
    bool m_ok = false;
    QByteArray m_bytes;
    QString m_error;
};

// Process-wide bytes cache and the loads in flight.
class SvgAssetCache final
{
public:
    using Loader = std::function<std::optional<QByteArray>(const QString& name)>;

    static std::shared_ptr<SvgAssetLoad> loadBytes(const QString& name);
    static void setLoader(Loader loader);
    static void resetForTests();
    static int bundleLoads();
    // Asset name ("assets/svg/close.svg") -> resource path (":/icons/close.svg").
    static QString resourcePath(const QString& name);
};

} // namespace morvi
