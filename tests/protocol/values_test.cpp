// Reported values: their codes, priorities and the lookups by raw value.
#include "zemkit/values.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <unordered_set>

namespace zem {
namespace {

using P = DeviceStatus::Priority;

// One expected status. The code is text, not a number, so the leading zeros of "00000" count.
struct StatusRow {
    DeviceStatus status;
    std::string_view code;
    std::string_view name;
    P priority;
};

// The printer's codes, in declaration order.
const StatusRow statusRows[] = {
    {DeviceStatus::disconnected, "00000", "disconnected", P::NORMAL},
    {DeviceStatus::ready, "10001", "ready", P::NORMAL},
    {DeviceStatus::engineTest, "10016", "engineTest", P::OPERATOR},
    {DeviceStatus::printing, "10023", "printing", P::NORMAL},
    {DeviceStatus::cleaning, "10004", "cleaning", P::OPERATOR},
    {DeviceStatus::powersave, "10033", "powersave", P::NORMAL},
    {DeviceStatus::nearendBlack, "10072", "nearendBlack", P::WARNING},
    {DeviceStatus::requestCap, "30159", "requestCap", P::WARNING},
    {DeviceStatus::overSpeed, "30211", "overSpeed", P::WARNING},
    {DeviceStatus::floatHead, "30210", "floatHead", P::WARNING},
    {DeviceStatus::illegalName, "32007", "illegalName", P::WARNING},
    {DeviceStatus::updateFailed, "30835", "updateFailed", P::OPERATOR},
    {DeviceStatus::frontCover, "40200", "frontCover", P::OPERATOR},
    {DeviceStatus::cartridgeOff, "40101", "cartridgeOff", P::OPERATOR},
    {DeviceStatus::batteryEnd, "40631", "batteryEnd", P::OPERATOR},
    {DeviceStatus::blackEnd, "40012", "blackEnd", P::OPERATOR},
    {DeviceStatus::cartridgeFailure1, "40932", "cartridgeFailure1", P::OPERATOR},
    {DeviceStatus::cartridgeFailure2, "40933", "cartridgeFailure2", P::OPERATOR},
    {DeviceStatus::err100, "40800", "err100", P::SERVICEMAN},
    {DeviceStatus::err101, "40801", "err101", P::SERVICEMAN},
    {DeviceStatus::err200, "40802", "err200", P::SERVICEMAN},
    {DeviceStatus::err201, "40803", "err201", P::SERVICEMAN},
    {DeviceStatus::err202, "40804", "err202", P::SERVICEMAN},
    {DeviceStatus::err203, "40805", "err203", P::SERVICEMAN},
};

TEST(DeviceStatusTest, CodesNamesAndPriorities) {
    // A status added without a row here fails at this line. It is an ASSERT because the loop
    // indexes both lists with the same `i`.
    ASSERT_EQ(allCases<DeviceStatus>().size(), std::size(statusRows));
    for (std::size_t i = 0; i < std::size(statusRows); ++i) {
        const auto& row = statusRows[i];
        SCOPED_TRACE(row.name);
        // This fixes the order of allCases as well as its content. The order is not numeric:
        // cleaning (10004) comes after printing (10023).
        EXPECT_EQ(allCases<DeviceStatus>()[i], row.status);
        EXPECT_EQ(rawValue(row.status), row.code);
        EXPECT_EQ(caseName(row.status), row.name);
        EXPECT_EQ(row.status.priority(), row.priority);
        // The way back from the code must reach the same status, so two statuses cannot share a
        // code.
        EXPECT_EQ(fromRawValue<DeviceStatus>(row.code), row.status);
    }
}

TEST(DeviceStatusTest, LookupIsExact) {
    // The text must match in full: no trimming, no prefix match and no numeric reading. "1001" is
    // one digit short of 10001, and "100010" has one too many.
    for (const std::string_view code : {"1001", " 10001", "10001 ", "", "99999", "100010"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(fromRawValue<DeviceStatus>(code), std::nullopt);
    }
}

TEST(DeviceStatusTest, PriorityRawValues) {
    // Raw priorities rise from NORMAL 0 through WARNING 1 and OPERATOR 2 to SERVICEMAN 3. The
    // numbers do not follow the order in which the statuses are declared.
    EXPECT_EQ(rawValue(DeviceStatus(DeviceStatus::cleaning).priority()), 2u);
    EXPECT_EQ(rawValue(DeviceStatus(DeviceStatus::nearendBlack).priority()), 1u);
    EXPECT_EQ(rawValue(DeviceStatus(DeviceStatus::powersave).priority()), 0u);
    EXPECT_EQ(rawValue(DeviceStatus(DeviceStatus::err203).priority()), 3u);
    for (unsigned raw = 0; raw < 4; ++raw) {
        // ASSERT, because the next line dereferences the optional, which is not allowed when it is
        // empty.
        ASSERT_TRUE(fromRawValue<P>(raw));
        EXPECT_EQ(rawValue(*fromRawValue<P>(raw)), raw);
    }
    EXPECT_EQ(fromRawValue<P>(4u), std::nullopt);
}

TEST(DeviceStatusTest, HashesByCase) {
    std::unordered_set<DeviceStatus> seen;
    for (const auto& row : statusRows) {
        // insert reports true in `second` only for a new element, so two statuses that compared
        // equal would show up here by name.
        EXPECT_TRUE(seen.insert(row.status).second) << row.name;
    }
    // A repeated status is refused, which needs both its hash and its equality to agree with the
    // stored one.
    EXPECT_FALSE(seen.insert(DeviceStatus::ready).second);
}

TEST(ReportedValues, JobAndChargeStateLookups) {
    EXPECT_EQ(fromRawValue<JobState>("START"), JobState::start);
    EXPECT_EQ(fromRawValue<JobState>("END"), JobState::end);
    // The lookup is case-sensitive, while the reply patterns ignore case. A reply with "start"
    // therefore matches the pattern but finds no state here, and the parser reports it as end.
    EXPECT_EQ(fromRawValue<JobState>("start"), std::nullopt);
    EXPECT_EQ(fromRawValue<JobState>("End"), std::nullopt);
    EXPECT_EQ(fromRawValue<ChargeState>("1"), ChargeState::charging);
    EXPECT_EQ(fromRawValue<ChargeState>("0"), ChargeState::nonCharging);
    // "?" is the declared raw value of unknown. "2" has no case and gives nullopt; turning that
    // into unknown is left to the parser.
    EXPECT_EQ(fromRawValue<ChargeState>("?"), ChargeState::unknown);
    EXPECT_EQ(fromRawValue<ChargeState>("2"), std::nullopt);
    EXPECT_EQ(fromRawValue<ChargeState>(""), std::nullopt);
}

TEST(ReportedValues, AutoOffTimeIsTheSwitchValue) {
    // Going by the case names, the raw value is twice the minutes: 6 for three, 10 for five, 20
    // for ten. 0 means never.
    EXPECT_EQ(fromRawValue<AutoOffTime>(6), AutoOffTime::threeMins);
    EXPECT_EQ(fromRawValue<AutoOffTime>(10), AutoOffTime::fiveMins);
    EXPECT_EQ(fromRawValue<AutoOffTime>(20), AutoOffTime::tenMins);
    EXPECT_EQ(fromRawValue<AutoOffTime>(0), AutoOffTime::never);
    // Neighbours of valid values (5 and 7 around 6, 1 after 0, 21 after 20) and a negated one are
    // refused, so nothing is rounded and the sign counts.
    for (const int raw : {5, 7, -6, 1, 21}) {
        EXPECT_EQ(fromRawValue<AutoOffTime>(raw), std::nullopt) << raw;
    }
    // The constant and the case list are checked separately against 4, so a new case must be
    // carried into both.
    EXPECT_EQ(autoOffTimeCount, 4);
    EXPECT_EQ(allCases<AutoOffTime>().size(), 4u);
}

} // namespace
} // namespace zem
