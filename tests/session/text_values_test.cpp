/*
 * Checks how texts from the printer become truth values, how byte counts are worded for the
 * console and how a log line is stamped. The log tests change TZ for the whole process, so their
 * fixture saves it before each test and restores it afterwards.
 */
#include "session/log_print.hpp"
#include "session/text_values.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace zem {
namespace {

struct BoolCase {
    const char* text;
    bool value;
};

class PlatformBoolValue : public testing::TestWithParam<BoolCase> {};

TEST_P(PlatformBoolValue, ReadsTheOnlineText) {
    EXPECT_EQ(platformBoolValue(GetParam().text), GetParam().value)
        << '"' << GetParam().text << '"';
}

// Blanks in front and a single sign are passed over, and a number is true if it has a digit other
// than zero: "007" is true, "000" is false, and "+-1" with its two signs is false.
INSTANTIATE_TEST_SUITE_P(
    Texts, PlatformBoolValue,
    testing::Values(BoolCase{"TRUE", true}, BoolCase{"FALSE", false}, BoolCase{"true", true},
                    BoolCase{"yes", true}, BoolCase{"Y", true}, BoolCase{"1", true},
                    BoolCase{"9", true}, BoolCase{"0", false}, BoolCase{"000", false},
                    BoolCase{"007", true}, BoolCase{"+1", true}, BoolCase{"-1", true},
                    BoolCase{"  \tTRUE", true}, BoolCase{"", false}, BoolCase{"   ", false},
                    BoolCase{"no", false}, BoolCase{"ON", false}, BoolCase{"x1", false},
                    BoolCase{"+-1", false}));

TEST(ConsoleDescriptions, NameByteCounts) {
    EXPECT_EQ(bytesDescription(373), "373 bytes");
    EXPECT_EQ(piecesDescription({}), "[]");
    EXPECT_EQ(piecesDescription({46, 12}), "[46 bytes, 12 bytes]");
}

// The host's log line is stamped in local time; fix the zone so that the stamp is known.
class LogLine : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    // A TZ that was not set must be removed, not set to an empty text, which is a setting of its
    // own. tzset() makes the C library take up the change.
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void useZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // 2024-01-31 09:05:07.042 UTC.
    static std::chrono::system_clock::time_point morning() {
        using namespace std::chrono;
        return sys_days{year{2024} / January / 31} + hours{9} + minutes{5} + seconds{7} +
               milliseconds{42};
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LogLine, StampsTheMessageWithMillisecondsAndNoBlank) {
    useZone("UTC0");
    EXPECT_EQ(formatLogLine(morning(), "abc"), "2024/01/31 09:05:07.042>>abc");
}

TEST_F(LogLine, UsesTheLocalZone) {
    // POSIX zone texts count hours west of Greenwich, so -9 lies nine hours ahead: 09:05 UTC
    // becomes 18:05.
    useZone("JST-9");
    EXPECT_EQ(formatLogLine(morning(), ""), "2024/01/31 18:05:07.042>>");
}

TEST_F(LogLine, RoundsDatesBeforeTheEpochDownToTheirSecond) {
    useZone("UTC0");
    // One millisecond before the epoch is second -1 plus 999 ms. Rounding towards zero would give
    // second 0 and a negative rest.
    const auto before = std::chrono::system_clock::time_point{} - std::chrono::milliseconds(1);
    EXPECT_EQ(formatLogLine(before, "m"), "1969/12/31 23:59:59.999>>m");
}

} // namespace
} // namespace zem
