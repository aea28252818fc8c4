#pragma once

#include <typeindex>

#include <QHash>
#include <QList>
#include <QObject>

#include "drawing/drawing_object.h"

namespace qix {

// The drawings of one chart in paint order (last is topmost), with selection, hover and style memory.
class DrawingController : public QObject
{
    Q_OBJECT
public:
    explicit DrawingController(QObject* parent = nullptr);

    // A copy, safe to iterate while the controller changes.
    virtual QList<DrawingObjectPtr> objects() const { return m_objects; }
    DrawingObjectPtr selectedObject() const { return m_selected; }
    DrawingObjectPtr hoveredObject() const { return m_hovered; }
    void setHoveredObject(DrawingObjectPtr object);

    void addObject(DrawingObjectPtr object);
    void removeObject(const DrawingObjectPtr& object);
    void clear();
    void deleteSelected();
    void setSelectedObject(DrawingObjectPtr object);
    // Selects the topmost drawing at the data point (clears the selection on a miss); notifies only on a change.
    DrawingObjectPtr hitTestData(double index, double price);
    void startMoving(const DrawingObjectPtr& object, double index, double price);
    void updateMoving(const DrawingObjectPtr& object, double index, double price);
    void finishMoving(const DrawingObjectPtr& object);
    void rememberStyleFromObject(const DrawingObject& object);
    // The remembered style of the drawing's kind, else the given values (which are then remembered).
    void applyStyleToObject(DrawingObject& object, QRgb color, double strokeWidth);
    std::optional<DrawingToolStyle> toolStyleFor(const DrawingObject& object) const;

    void notifyListeners() { emit changed(); }

signals:
    void changed();

private:
    QList<DrawingObjectPtr> m_objects;
    DrawingObjectPtr m_selected;
    DrawingObjectPtr m_hovered;
    QHash<std::type_index, DrawingToolStyle> m_toolStyles;
};

} // namespace qix
