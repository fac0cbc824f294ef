// Print settings of a job and the data-mode byte they pack into, and the two parameters of one
// conversion (which job wrappers a pass carries and its band compression).
#pragma once

#include "zemkit/enum_raw.hpp"

#include <array>

#include "zemkit/export_begin.hpp"
namespace zem {

// The first case of each is the one an all-zero setting stands for.
enum class Position : int { right = 2, center = 0 };
enum class Direction : int { single = 4, zigzag = 0 };
enum class Pass : int { single = 16, multi = 0 };
enum class Theta : int { disable = 64, enable = 0 };
enum class StartPosition : int { leftTop = 0, rightTop = 128 };
// Chooses a sensible set of settings for a kind of print.
enum class PrintKind : int { text = 0, code = 1, image = 2 };
// Which job wrappers one pass carries.
enum class PJLMode : int { none = 0, both = 1, before = 2, after = 3 };
// Band compression of one pass.
enum class Compression : int { k4 = 1, mmr = 6 };

constexpr int rawValue(Position value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(Direction value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(Pass value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(Theta value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(StartPosition value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(PrintKind value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(PJLMode value) noexcept {
    return static_cast<int>(value);
}
constexpr int rawValue(Compression value) noexcept {
    return static_cast<int>(value);
}

#define ZEM_ENUM_CASES(E, ...)                                                                     \
    template <> struct EnumCases<E> {                                                              \
        using Raw = int;                                                                           \
        static constexpr std::array cases = {__VA_ARGS__};                                         \
    }
ZEM_ENUM_CASES(Position, Position::right, Position::center);
ZEM_ENUM_CASES(Direction, Direction::single, Direction::zigzag);
ZEM_ENUM_CASES(Pass, Pass::single, Pass::multi);
ZEM_ENUM_CASES(Theta, Theta::disable, Theta::enable);
ZEM_ENUM_CASES(StartPosition, StartPosition::leftTop, StartPosition::rightTop);
ZEM_ENUM_CASES(PrintKind, PrintKind::text, PrintKind::code, PrintKind::image);
ZEM_ENUM_CASES(PJLMode, PJLMode::none, PJLMode::both, PJLMode::before, PJLMode::after);
ZEM_ENUM_CASES(Compression, Compression::k4, Compression::mmr);
#undef ZEM_ENUM_CASES

// The print settings of a job, a plain value. A job keeps its own copy, taken when it is made, so
// the host may change or reuse its settings while the job prints without reaching its passes.
class ZemSettings {
public:
    // right, single, single, disable, leftTop: data mode 0x56.
    ZemSettings() = default;
    // The settings for a kind of print: text keeps the start position, code and image start at
    // leftTop whatever is asked; code and text print in a single pass, image in several.
    ZemSettings(Position position, Direction direction, PrintKind printKind,
                StartPosition startPostion);
    ZemSettings(Position position, Direction direction, Pass pass, Theta theta,
                StartPosition startPosition);

    // The five raw values ORed together: 0 to 0xD6.
    int getDataMode() const;

    Position position = Position::right;
    Direction direction = Direction::single;
    Pass pass = Pass::single;
    Theta theta = Theta::disable;
    StartPosition startPosition = StartPosition::leftTop;
};

} // namespace zem

#include "zemkit/export_end.hpp"
