/*
 * Filters harmless local socket errors out of error output and turns exceptions into text. Both
 * the direct stderr report and the Qt message handler ask isIgnorableSocketError, so a change to
 * its patterns affects both.
 */
#include "global/error_handlers.h"

#include <cstdio>

#include <QtGlobal>

namespace morvi {

bool isIgnorableSocketError(const QString& errorText, bool isSocketError)
{
    const QString t = errorText.toLower();
    if (t.contains(QLatin1String("reading from a closed socket")))
        return true;
    if (!isSocketError)
        return false;
    if (t.contains(QLatin1String("closed socket")))
        return true;
    return t.contains(QLatin1String("connection refused"))
        && (t.contains(QLatin1String("address = 127.0.0.1")) || t.contains(QLatin1String("address = localhost")));
}

// A null pointer and an exception not derived from std::exception both give "unknown error".
QString describeException(const std::exception_ptr& e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

bool reportUnhandledError(const QString& errorText, bool isSocketError, const QString& stackTrace)
{
    if (isIgnorableSocketError(errorText, isSocketError))
        return false;
    QString line = QStringLiteral("Unhandled error: ") + errorText;
    if (!stackTrace.isEmpty())
        line += u'\n' + stackTrace;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    return true;
}

namespace {
QtMessageHandler g_previous = nullptr;

void messageHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    // Socket noise from the network layer about local peers carries no information.
    const bool fromNetwork = ctx.category && QByteArray(ctx.category).startsWith("qt.network");
    // Debug messages skip the filter and are forwarded whatever they say.
    if (type != QtDebugMsg && isIgnorableSocketError(msg, fromNetwork))
        return;
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

void installErrorHandlers()
{
    // Installing twice would store messageHandler as its own predecessor and make it call itself
    // without end.
    if (!g_previous)
        g_previous = qInstallMessageHandler(messageHandler);
}

} // namespace morvi
