/*
 * Holds the points of two- and three-point drawings and the editing they share: placing, picking
 * handles and dragging. A drag stores the pointer and the points at the grab, then derives each
 * new position from those and the total offset. Handles 0, 1 and 2 stand for the start, end and
 * third point.
 */
#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// Both points begin at the same place, so a new drawing has no length until its end is set.
TwoPointDrawing::TwoPointDrawing(double index, double price, MapperPtr mapper)
    : m_start{index, price}
    , m_end{index, price}
{
    DrawingObject::setMapper(std::move(mapper));
}

std::optional<int> TwoPointDrawing::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    return nearerHandle({index, price}, m_start, m_end, priceTolerance);
}

void TwoPointDrawing::updateHandle(int handle, double index, double price)
{
    if (handle == 0)
        m_start = {index, price};
    else if (handle == 1)
        m_end = {index, price};
}

void TwoPointDrawing::startMoving(double index, double price)
{
    m_moving = true;
    m_grab = DataPoint{index, price};
    recordMove();
}

void TwoPointDrawing::updateMoving(double index, double price)
{
    if (!m_moving || !m_grab)
        return;
    // Passes the offset since the grab, not since the last call, so applyMove must add it to the
    // recorded points: a grab at index 10 followed by 12 and 15 gives 2, then 5.
    applyMove(index - m_grab->index, price - m_grab->price);
}

void TwoPointDrawing::finishMoving()
{
    m_moving = false;
    m_grab.reset();
}

void TwoPointDrawing::recordMove()
{
    m_grabStart = m_start;
    m_grabEnd = m_end;
}

void TwoPointDrawing::applyMove(double dIndex, double dPrice)
{
    m_start = {m_grabStart.index + dIndex, m_grabStart.price + dPrice};
    m_end = {m_grabEnd.index + dIndex, m_grabEnd.price + dPrice};
}

// Until the step passes 1 the end follows the pointer; after that the third point does, and the
// first such call creates it.
void ThreePointDrawing::update(double index, double price)
{
    if (m_step <= 1)
        m_end = {index, price};
    else
        m_third = DataPoint{index, price};
}

void ThreePointDrawing::nextStep()
{
    if (m_step < 3)
        ++m_step;
}

// The third point wins when handles overlap; between the other two the choice is left to
// nearerHandle.
std::optional<int> ThreePointDrawing::hitTestHandles(double index, double price, double, double priceTolerance) const
{
    const DataPoint p{index, price};
    if (m_third && handleHit(p, *m_third, priceTolerance))
        return 2;
    return nearerHandle(p, m_start, m_end, priceTolerance);
}

// Takes the first match in the order third, start, end, where hitTestHandles compares start and
// end with each other.
std::optional<int> ThreePointDrawing::handlesInOrder(DataPoint p, double priceTolerance) const
{
    if (m_third && handleHit(p, *m_third, priceTolerance))
        return 2;
    if (handleHit(p, m_start, priceTolerance))
        return 0;
    if (handleHit(p, m_end, priceTolerance))
        return 1;
    return std::nullopt;
}

void ThreePointDrawing::updateHandle(int handle, double index, double price)
{
    if (handle == 2)
        m_third = DataPoint{index, price};
    else
        TwoPointDrawing::updateHandle(handle, index, price);
}

void ThreePointDrawing::recordMove()
{
    TwoPointDrawing::recordMove();
    m_grabThird = m_third;
}

void ThreePointDrawing::applyMove(double dIndex, double dPrice)
{
    TwoPointDrawing::applyMove(dIndex, dPrice);
    // Empty if the drawing had no third point at the grab; a move then does not create one.
    if (m_grabThird)
        m_third = DataPoint{m_grabThird->index + dIndex, m_grabThird->price + dPrice};
}

} // namespace qix::drawing
