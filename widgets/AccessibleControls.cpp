#include "widgets/AccessibleControls.h"

#include "widgets/AccessibleButton.h"
#include "widgets/AccessiblePaintedArea.h"
#include "widgets/AccessibleSlider.h"
#include "widgets/CButtonImageText.h"
#include "widgets/CSliderCtrlEx.h"
#include "widgets/PaintedArea.h"

#include <QAccessible>

namespace {

// Asked for every class of an object's hierarchy, most derived first: the
// first answer is cached for the object's lifetime.
QAccessibleInterface* controlInterface(const QString&, QObject* object)
{
    if (auto* button = qobject_cast<CButtonImageText*>(object))
        return new AccessibleButton(button);
    if (auto* slider = qobject_cast<CSliderCtrlEx*>(object))
        return new AccessibleSlider(slider);
    if (auto* area = qobject_cast<PaintedArea*>(object))
        return new AccessiblePaintedArea(area);
    return nullptr;
}

} // namespace

void installAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(controlInterface);
        return true;
    }();
    (void)installed;
}
