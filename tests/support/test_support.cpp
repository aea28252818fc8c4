#include "support/test_support.h"

#include <QDir>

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

} // namespace morvi::test
