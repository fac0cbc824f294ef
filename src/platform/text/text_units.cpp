#include "zemkit/config.hpp"
#include "zemkit/text.hpp"

#include <cmath>

namespace zem {

double textPassHeight() {
    // In single precision, as the head's height is given: 319.8425... rounds up to 320.
    const float dots = ZemMachineComp::printHeadHeight / 254.0f * 6000.0f;
    return static_cast<double>(std::ceil(dots));
}

double millimetresToDots(double millimetres) {
    return millimetres * 6000 / 254;
}

double fontPointsToDots(double points) {
    return points * 600 / 72;
}

} // namespace zem
