/*
 * Keeps the drawing list, the selection, the hover and the remembered styles in step, and reports
 * edits through changed. Selection lives both in m_selected and in a flag on the drawings, and
 * setSelectedObject and hitTestData update the two together. Removing a drawing also drops the
 * selected and hovered pointers to it, which share ownership and would otherwise keep it alive. A
 * drag runs through startMoving, updateMoving and finishMoving, with startMoving also selecting
 * the drawing.
 */
#include "drawing/drawing_controller.h"

namespace qix {

DrawingController::DrawingController(QObject* parent)
    : QObject(parent)
{
}

void DrawingController::setHoveredObject(DrawingObjectPtr object)
{
    if (m_hovered == object)
        return;
    m_hovered = std::move(object);
    emit changed();
}

void DrawingController::addObject(DrawingObjectPtr object)
{
    if (!object)
        return;
    m_objects.push_back(std::move(object));
    emit changed();
}

void DrawingController::removeObject(const DrawingObjectPtr& object)
{
    m_objects.removeAll(object);
    if (m_selected == object)
        m_selected.reset();
    if (m_hovered == object)
        m_hovered.reset();
    emit changed();
}

void DrawingController::clear()
{
    m_objects.clear();
    m_selected.reset();
    m_hovered.reset();
    emit changed();
}

void DrawingController::deleteSelected()
{
    if (!m_selected)
        return;
    // A copy, because m_selected is reset before the hover comparison below still needs the
    // pointer.
    const DrawingObjectPtr gone = m_selected;
    m_objects.removeAll(gone);
    m_selected.reset();
    if (m_hovered == gone)
        m_hovered.reset();
    emit changed();
}

void DrawingController::setSelectedObject(DrawingObjectPtr object)
{
    m_selected = std::move(object);
    for (const auto& o : m_objects)
        o->setSelected(o == m_selected);
    // The loop reaches listed drawings alone; a selected drawing outside m_objects gets its flag
    // here.
    if (m_selected)
        m_selected->setSelected(true);
    emit changed();
}

DrawingObjectPtr DrawingController::hitTestData(double index, double price)
{
    DrawingObjectPtr hit;
    for (auto it = m_objects.crbegin(); it != m_objects.crend(); ++it)
        if ((*it)->hitTest(index, price)) {
            hit = *it;
            break;
        }
    bool changedFlag;
    if (!hit) {
        changedFlag = m_selected != nullptr;
        for (const auto& o : m_objects)
            o->setSelected(false);
        m_selected.reset();
    } else {
        // Hitting the drawing that is already selected and flagged stays silent. If its flag was
        // cleared elsewhere, changed is still emitted.
        changedFlag = !(m_selected == hit && hit->isSelected());
        for (const auto& o : m_objects)
            o->setSelected(o == hit);
        m_selected = hit;
    }
    if (changedFlag)
        emit changed();
    return hit;
}

void DrawingController::startMoving(const DrawingObjectPtr& object, double index, double price)
{
    if (!object)
        return;
    object->startMoving(index, price);
    setSelectedObject(object);
}

void DrawingController::updateMoving(const DrawingObjectPtr& object, double index, double price)
{
    if (!object)
        return;
    object->updateMoving(index, price);
    emit changed();
}

void DrawingController::finishMoving(const DrawingObjectPtr& object)
{
    if (!object)
        return;
    object->finishMoving();
    emit changed();
}

void DrawingController::rememberStyleFromObject(const DrawingObject& object)
{
    // typeid on a polymorphic reference gives the derived type, so styles are kept per concrete
    // class. A later insert replaces the earlier style.
    m_toolStyles.insert(std::type_index(typeid(object)), DrawingToolStyle::fromObject(object));
}

std::optional<DrawingToolStyle> DrawingController::toolStyleFor(const DrawingObject& object) const
{
    auto it = m_toolStyles.constFind(std::type_index(typeid(object)));
    if (it == m_toolStyles.constEnd())
        return std::nullopt;
    return *it;
}

void DrawingController::applyStyleToObject(DrawingObject& object, QRgb color, double strokeWidth)
{
    if (auto s = toolStyleFor(object)) {
        object.setColor(s->color);
        object.setStrokeWidth(s->strokeWidth);
        object.setLineStyle(s->lineStyle);
        return;
    }
    object.setColor(color);
    object.setStrokeWidth(strokeWidth);
    // The first drawing of a type sets the style: if it gets width 2 here, a second one passed
    // width 5 still receives 2.
    rememberStyleFromObject(object);
}

} // namespace qix
