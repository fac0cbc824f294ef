/*
 * Gathers a print's options into one settings object, deriving pass and theta from the print kind
 * when the caller gives no explicit values, and folds the five options into a single integer.
 */
#include "zemkit/settings.hpp"

namespace zem {

ZemSettings::ZemSettings(Position position, Direction direction, PrintKind printKind,
                         StartPosition startPostion)
    : position(position), direction(direction) {
    switch (printKind) {
    case PrintKind::text:
        pass = Pass::single;
        theta = Theta::disable;
        // The startPostion argument is stored for text alone; the other two kinds leave the member
        // untouched.
        startPosition = startPostion;
        return;
    case PrintKind::code:
        pass = Pass::single;
        theta = Theta::enable;
        return;
    case PrintKind::image:
        pass = Pass::multi;
        theta = Theta::enable;
        return;
    }
}

ZemSettings::ZemSettings(Position position, Direction direction, Pass pass, Theta theta,
                         StartPosition startPosition)
    : position(position), direction(direction), pass(pass), theta(theta),
      startPosition(startPosition) {}

int ZemSettings::getDataMode() const {
    // Bitwise OR, so the order of the five values has no effect.
    return rawValue(position) | rawValue(direction) | rawValue(pass) | rawValue(theta) |
           rawValue(startPosition);
}

} // namespace zem
