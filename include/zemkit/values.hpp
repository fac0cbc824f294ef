// Values the printer reports in its replies (device status, job state, charge state) and the
// auto-off time, which it both reports and accepts.
#pragma once

#include "zemkit/enum_raw.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "zemkit/export_begin.hpp"
namespace zem {

// The code of a device status report. A class around its cases so that the priority can nest in
// it; it converts to its case, so it compares, switches and hashes like an enumeration.
class DeviceStatus {
public:
    // In declaration order (which is not the order of the codes).
    enum Value : std::uint8_t {
        disconnected,
        ready,
        engineTest,
        printing,
        cleaning,
        powersave,
        nearendBlack,
        requestCap,
        overSpeed,
        floatHead,
        illegalName,
        updateFailed,
        frontCover,
        cartridgeOff,
        batteryEnd,
        blackEnd,
        cartridgeFailure1,
        cartridgeFailure2,
        err100,
        err101,
        err200,
        err201,
        err202,
        err203,
    };
    static constexpr std::size_t count = 24;

    // How serious a status is; a status above NORMAL is reported as an error.
    enum class Priority : unsigned { NORMAL = 0, WARNING = 1, OPERATOR = 2, SERVICEMAN = 3 };

    constexpr DeviceStatus(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    constexpr Priority priority() const noexcept;

private:
    Value value_;
};

enum class JobState { start, end };

enum class ChargeState { charging, nonCharging, unknown };

// The printer's auto-off time; the raw value is its BITSW5 switch value.
enum class AutoOffTime : int { threeMins = 6, fiveMins = 10, tenMins = 20, never = 0 };
inline constexpr int autoOffTimeCount = 4;

namespace detail {
struct DeviceStatusRow {
    std::string_view code;
    std::string_view name;
    DeviceStatus::Priority priority;
};
using P = DeviceStatus::Priority;
inline constexpr std::array<DeviceStatusRow, DeviceStatus::count> deviceStatusRows = {{
    {"00000", "disconnected", P::NORMAL},        {"10001", "ready", P::NORMAL},
    {"10016", "engineTest", P::OPERATOR},        {"10023", "printing", P::NORMAL},
    {"10004", "cleaning", P::OPERATOR},          {"10033", "powersave", P::NORMAL},
    {"10072", "nearendBlack", P::WARNING},       {"30159", "requestCap", P::WARNING},
    {"30211", "overSpeed", P::WARNING},          {"30210", "floatHead", P::WARNING},
    {"32007", "illegalName", P::WARNING},        {"30835", "updateFailed", P::OPERATOR},
    {"40200", "frontCover", P::OPERATOR},        {"40101", "cartridgeOff", P::OPERATOR},
    {"40631", "batteryEnd", P::OPERATOR},        {"40012", "blackEnd", P::OPERATOR},
    {"40932", "cartridgeFailure1", P::OPERATOR}, {"40933", "cartridgeFailure2", P::OPERATOR},
    {"40800", "err100", P::SERVICEMAN},          {"40801", "err101", P::SERVICEMAN},
    {"40802", "err200", P::SERVICEMAN},          {"40803", "err201", P::SERVICEMAN},
    {"40804", "err202", P::SERVICEMAN},          {"40805", "err203", P::SERVICEMAN},
}};
} // namespace detail

constexpr DeviceStatus::Priority DeviceStatus::priority() const noexcept {
    return detail::deviceStatusRows[value_].priority;
}

// Raw values.
constexpr std::string_view rawValue(DeviceStatus status) noexcept {
    return detail::deviceStatusRows[DeviceStatus::Value(status)].code;
}
constexpr unsigned rawValue(DeviceStatus::Priority priority) noexcept {
    return static_cast<unsigned>(priority);
}
constexpr std::string_view rawValue(JobState state) noexcept {
    return state == JobState::start ? "START" : "END";
}
constexpr std::string_view rawValue(ChargeState state) noexcept {
    switch (state) {
    case ChargeState::charging:
        return "1";
    case ChargeState::nonCharging:
        return "0";
    case ChargeState::unknown:
        break;
    }
    return "?";
}
constexpr int rawValue(AutoOffTime time) noexcept {
    return static_cast<int>(time);
}

// Case names, as the printer object writes these values in its console lines.
constexpr std::string_view caseName(DeviceStatus status) noexcept {
    return detail::deviceStatusRows[DeviceStatus::Value(status)].name;
}
constexpr std::string_view caseName(JobState state) noexcept {
    return state == JobState::start ? "start" : "end";
}
constexpr std::string_view caseName(ChargeState state) noexcept {
    switch (state) {
    case ChargeState::charging:
        return "charging";
    case ChargeState::nonCharging:
        return "nonCharging";
    case ChargeState::unknown:
        break;
    }
    return "unknown";
}

template <> struct EnumCases<DeviceStatus> {
    using Raw = std::string_view;
    static constexpr auto cases = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<DeviceStatus, sizeof...(I)>{
            DeviceStatus(static_cast<DeviceStatus::Value>(I))...};
    }
    (std::make_index_sequence<DeviceStatus::count>());
};
template <> struct EnumCases<DeviceStatus::Priority> {
    using Raw = unsigned;
    static constexpr std::array cases = {
        DeviceStatus::Priority::NORMAL, DeviceStatus::Priority::WARNING,
        DeviceStatus::Priority::OPERATOR, DeviceStatus::Priority::SERVICEMAN};
};
template <> struct EnumCases<JobState> {
    using Raw = std::string_view;
    static constexpr std::array cases = {JobState::start, JobState::end};
};
template <> struct EnumCases<ChargeState> {
    using Raw = std::string_view;
    static constexpr std::array cases = {ChargeState::charging, ChargeState::nonCharging,
                                         ChargeState::unknown};
};
template <> struct EnumCases<AutoOffTime> {
    using Raw = int;
    static constexpr std::array cases = {AutoOffTime::threeMins, AutoOffTime::fiveMins,
                                         AutoOffTime::tenMins, AutoOffTime::never};
};

} // namespace zem

template <> struct std::hash<zem::DeviceStatus> {
    std::size_t operator()(zem::DeviceStatus status) const noexcept {
        return std::hash<unsigned>{}(zem::DeviceStatus::Value(status));
    }
};

#include "zemkit/export_end.hpp"
