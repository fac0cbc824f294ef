// Print settings and the data-mode byte they pack into.
#include "zemkit/settings.hpp"

#include <gtest/gtest.h>

namespace zem {
namespace {

// `dataMode` is the whole expected byte; the name is used in failure messages.
struct DataModeCase {
    const char* name;
    ZemSettings settings;
    int dataMode;
};

TEST(ZemSettingsTest, DataMode) {
    using enum PrintKind;
    // The byte is a sum of separate bits: right 0x02, single direction 0x04, single pass 0x10,
    // theta disabled 0x40, rightTop 0x80. The other choice of each field adds 0. All set gives
    // 0x02 + 0x04 + 0x10 + 0x40 + 0x80 = 0xD6, and the defaults lack just rightTop, hence 0x56.
    const DataModeCase cases[] = {
        {"defaults", ZemSettings(), 0x56},
        {"text right single rightTop",
         ZemSettings(Position::right, Direction::single, text, StartPosition::rightTop), 0xD6},
        {"text center zigzag leftTop",
         ZemSettings(Position::center, Direction::zigzag, text, StartPosition::leftTop), 0x50},
        {"code ignores the start position",
         ZemSettings(Position::right, Direction::single, code, StartPosition::rightTop), 0x16},
        {"image prints in several passes",
         ZemSettings(Position::right, Direction::single, image, StartPosition::rightTop), 0x06},
        {"image center zigzag",
         ZemSettings(Position::center, Direction::zigzag, image, StartPosition::leftTop), 0x00},
        {"all zero",
         ZemSettings(Position::center, Direction::zigzag, Pass::multi, Theta::enable,
                     StartPosition::leftTop),
         0x00},
        {"all set",
         ZemSettings(Position::right, Direction::single, Pass::single, Theta::disable,
                     StartPosition::rightTop),
         0xD6},
        {"start position alone",
         ZemSettings(Position::center, Direction::zigzag, Pass::multi, Theta::enable,
                     StartPosition::rightTop),
         0x80},
        {"theta alone",
         ZemSettings(Position::center, Direction::zigzag, Pass::multi, Theta::disable,
                     StartPosition::leftTop),
         0x40},
        {"pass alone",
         ZemSettings(Position::center, Direction::zigzag, Pass::single, Theta::enable,
                     StartPosition::leftTop),
         0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.settings.getDataMode(), c.dataMode);
    }
}

TEST(ZemSettingsTest, KindChoosesPassThetaAndStart) {
    // A code is given rightTop here but ends up with leftTop. With a kind, the constructor derives
    // pass and theta and keeps the start position for text only; code and image fall back to
    // leftTop.
    const ZemSettings code(Position::center, Direction::zigzag, PrintKind::code,
                           StartPosition::rightTop);
    EXPECT_EQ(code.position, Position::center);
    EXPECT_EQ(code.direction, Direction::zigzag);
    EXPECT_EQ(code.pass, Pass::single);
    EXPECT_EQ(code.theta, Theta::enable);
    EXPECT_EQ(code.startPosition, StartPosition::leftTop);

    // Text differs from code in theta, which it disables, and in keeping the start position it was
    // given.
    const ZemSettings text(Position::center, Direction::single, PrintKind::text,
                           StartPosition::rightTop);
    EXPECT_EQ(text.pass, Pass::single);
    EXPECT_EQ(text.theta, Theta::disable);
    EXPECT_EQ(text.startPosition, StartPosition::rightTop);
}

// The byte is worked out from the current fields, not stored at construction. Going from right to
// center takes 0x02 off 0x56, leaving 0x54, and rightTop then adds 0x80, giving 0xD4.
TEST(ZemSettingsTest, ChangingAFieldChangesTheDataMode) {
    ZemSettings settings;
    settings.position = Position::center;
    EXPECT_EQ(settings.getDataMode(), 0x54);
    settings.startPosition = StartPosition::rightTop;
    EXPECT_EQ(settings.getDataMode(), 0xD4);
}

// Raw values are the numbers that go into the data-mode byte or to the converter, so they have
// gaps: Position has 2 but not 1. A number without a case gives nullopt, not a nearby case.
TEST(ZemSettingsTest, RawValueLookups) {
    EXPECT_EQ(fromRawValue<Position>(1), std::nullopt);
    EXPECT_EQ(fromRawValue<Position>(2), Position::right);
    EXPECT_EQ(fromRawValue<Compression>(0), std::nullopt);
    EXPECT_EQ(fromRawValue<Compression>(6), Compression::mmr);
    EXPECT_EQ(fromRawValue<Compression>(1), Compression::k4);
    // 4 is the first number past `after`, the highest mode checked here.
    EXPECT_EQ(fromRawValue<PJLMode>(4), std::nullopt);
    EXPECT_EQ(fromRawValue<PJLMode>(3), PJLMode::after);
    // 128 is 0x80, the bit that rightTop sets in the data mode.
    EXPECT_EQ(fromRawValue<StartPosition>(128), StartPosition::rightTop);
    EXPECT_EQ(fromRawValue<PrintKind>(3), std::nullopt);
}

} // namespace
} // namespace zem
