#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QSet>
#include <QString>

#include "pages/blueprint/blueprint_canvas_body.h"

namespace morvi {

// Builds the body of the active document and keeps the last build: it is built again when the document, its
// revision, the view's state stamp or the pixel ratio differ from those it was built for.
class BlueprintCanvasBodyBuilder
{
public:
    // The inline field open on a card, drawn without its text (the editor shows it).
    struct OpenField
    {
        QString nodeId;
        QString inputKey;
    };

    // `context`: the object the freeing of a replaced build is queued on.
    explicit BlueprintCanvasBodyBuilder(QObject* context);

    // The body for the state given, built now if the last build is of another.
    const BlueprintCanvasBodyCache& body(quint64 stateStamp, qreal dpr, const std::optional<OpenField>& openField);
    // The last build, if any.
    const BlueprintCanvasBodyCache* current() const { return m_cache.get(); }
    int builds() const { return m_cache ? m_cache->builds : 0; }

private:
    void rebuild(quint64 stateStamp, qreal dpr, const std::optional<OpenField>& openField);

    QObject* m_context;
    std::unique_ptr<BlueprintCanvasBodyCache> m_cache;
    // The build replaced during this turn, freed on the next.
    std::unique_ptr<BlueprintCanvasBodyCache> m_retired;
};

} // namespace morvi
