/*
 * Writes the given JSON to a file and, once it has opened, names its path in MORVI_ENDPOINTS_FILE.
 */
#include "support/fake_private_sockets.h"

#include <QFile>

namespace morvi::test {

bool installEndpointsFile(const QString& path, const QByteArray& json)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(json);
    f.close();
    qputenv("MORVI_ENDPOINTS_FILE", path.toUtf8());
    return true;
}

} // namespace morvi::test
