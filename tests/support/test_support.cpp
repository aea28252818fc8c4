/*
 * Gives tests a folder for their output, saves widget pictures there, and can run one test of this
 * program again in a child process that has no session bus.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QPixmap>
#include <QWidget>

namespace morvi::test {

QString outputDir(const QString& sub)
{
    QString base = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (base.isEmpty())
        base = QDir::temp().filePath(QStringLiteral("morvi-test-output"));
    QDir dir(base);
    const QString path = sub.isEmpty() ? dir.absolutePath() : dir.filePath(sub);
    QDir().mkpath(path);
    return path;
}

QString supportDir()
{
    return QStringLiteral(MORVI_TEST_SUPPORT_DIR);
}

QString saveWidgetPng(QWidget* widget, const QString& folder, const QString& name)
{
    const QString path = outputDir(folder) + u'/' + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

void runChildWithoutSessionBus(const QString& gtestFilter, const QString& marker)
{
    QTemporaryDir runtime; // holds no bus socket
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    // Without an address, a D-Bus client can still look for a socket in the runtime folder, so
    // this variable has to move too.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(marker, QStringLiteral("no-bus"));
    child.setProcessEnvironment(env);
    // Merging the channels puts the child's error output into the text shown on failure.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + gtestFilter});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A filter that matches no test also exits with 0, so the output must say that one test
    // passed.
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
}

} // namespace morvi::test
