/*
 * Renders a toast as XML and passes it to a pluggable sink that talks to the system. initialize
 * must succeed first: it registers the app through the sink and stores the identity and click
 * handler, after which show may send toasts. Clicks travel the other way, from activate to the
 * stored handler with the launch argument that windowsToastXml wrote from the payload.
 */
#include "common/services/notification/windows_toast_facility.h"

#include <QXmlStreamWriter>

namespace morvi {

// The stream writer escapes the texts, so titles or payloads with "<", "&" or quotes stay valid
// XML. Elements must be ended in the reverse order of their start.
QString windowsToastXml(const SystemToast& toast)
{
    QString xml;
    QXmlStreamWriter w(&xml);
    w.writeStartElement(QStringLiteral("toast"));
    w.writeAttribute(QStringLiteral("launch"), toast.payload);
    w.writeStartElement(QStringLiteral("visual"));
    w.writeStartElement(QStringLiteral("binding"));
    w.writeAttribute(QStringLiteral("template"), QStringLiteral("ToastGeneric"));
    w.writeTextElement(QStringLiteral("text"), toast.title);
    w.writeTextElement(QStringLiteral("text"), toast.body);
    if (!toast.subtitle.isEmpty()) {
        w.writeStartElement(QStringLiteral("text"));
        w.writeAttribute(QStringLiteral("placement"), QStringLiteral("attribution"));
        w.writeCharacters(toast.subtitle);
        w.writeEndElement();
    }
    w.writeEndElement();  // binding
    w.writeEndElement();  // visual
    w.writeStartElement(QStringLiteral("audio"));
    w.writeAttribute(QStringLiteral("src"), toast.audioSource);
    w.writeAttribute(QStringLiteral("silent"), toast.audioSilent ? QStringLiteral("true") : QStringLiteral("false"));
    w.writeAttribute(QStringLiteral("loop"), toast.audioLoop ? QStringLiteral("true") : QStringLiteral("false"));
    w.writeEndElement();  // audio
    w.writeEndElement();  // toast
    return xml;
}

WindowsToastFacility::WindowsToastFacility(Sink sink)
    : m_sink(std::move(sink))
{
}

FacilityResult WindowsToastFacility::initialize(const LocalNotificationIdentity& identity, ClickHandler onClick)
{
    // Calling an empty std::function throws, so a sink lacking either function is refused here and
    // show can call it without checking.
    if (!m_sink.registerApp || !m_sink.show)
        return {false, QStringLiteral("toast_sink_missing")};
    const FacilityResult registered = m_sink.registerApp(identity);
    if (!registered.ok)
        return registered;
    // Stored only after the registration went through. A refused first call leaves m_ready false,
    // and show keeps answering "not_initialized".
    m_identity = identity;
    m_onClick = std::move(onClick);
    m_ready = true;
    return {true, {}};
}

QCoro::Task<FacilityResult> WindowsToastFacility::show(SystemToast toast)
{
    if (!m_ready)
        co_return FacilityResult{false, QStringLiteral("not_initialized")};
    co_return m_sink.show(m_identity, QString::number(toast.id), windowsToastXml(toast));
}

void WindowsToastFacility::activate(const QString& launchArgument)
{
    if (m_onClick)
        m_onClick(launchArgument);
}

} // namespace morvi
