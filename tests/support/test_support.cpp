#include "support/test_support.h"

#include <QDir>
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

} // namespace morvi::test
