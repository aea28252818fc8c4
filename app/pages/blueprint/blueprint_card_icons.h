#pragma once

#include <QString>

#include "blueprint_core/models/types.h"

class QPainter;
class QRectF;

namespace morvi {

// The icon a card's title bar shows for its node's category.
QString blueprintCategoryIcon(BlueprintNodeCategory category);

// The icon in white over a black copy at 0.4 opacity one pixel lower, fitted to `box`; the pictures are made once per
// icon, colour and device size.
void paintBlueprintCardIcon(QPainter& painter, const QString& asset, const QRectF& box);

} // namespace morvi
