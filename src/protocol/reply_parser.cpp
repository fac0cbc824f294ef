// The reply parser: one printer reply in, at most one CommandDelegate call out.
#include "zemkit/command.hpp"
#include "zemkit/dispatch.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace zem {
namespace {

// Compiled once and kept for the life of the process: replies may still be parsed while static
// objects are being destroyed at exit, so the patterns are deliberately never freed.
const icu::RegexPattern* compile(std::string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), source.size())),
        UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return pattern.release();
}

// The first match of `pattern` anywhere in `reply`, or null when there is none (an absent
// pattern, or one that ICU could not run, never matches).
class Match {
public:
    Match(const icu::RegexPattern* pattern, const icu::UnicodeString& reply) {
        if (pattern == nullptr) {
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(pattern->matcher(reply, status));
        if (U_FAILURE(status) || !matcher_->find(status) || U_FAILURE(status)) {
            matcher_.reset();
        }
    }
    explicit operator bool() const { return matcher_ != nullptr; }

    // The group's text as UTF-8; empty when the group took no part.
    std::string group(int32_t number) const {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString text = matcher_->group(number, status);
        std::string utf8;
        if (U_SUCCESS(status)) {
            text.toUTF8String(utf8);
        }
        return utf8;
    }
    // Whether the group took part in the match and captured at least one unit.
    bool capturedSomething(int32_t number) const {
        UErrorCode status = U_ZERO_ERROR;
        const int64_t start = matcher_->start64(number, status);
        const int64_t end = matcher_->end64(number, status);
        return U_SUCCESS(status) && start >= 0 && end > start;
    }

private:
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign and one or more decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> integerOf(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    const char* first = text.front() == '-' ? text.data() : digits.data();
    const char* last = digits.data() + digits.size();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

// The unsolicited reports; each call stops the parse.
bool parseReport(std::string_view command, const icu::UnicodeString& reply,
                 CommandDelegate& delegate) {
    if (const Match page{ZemCommand::ustatusPageOnPattern(), reply}) {
        if (const auto number = integerOf(page.group(1))) {
            delegate.onReceivePageEvent(*number);
        }
        return true;
    }
    if (const Match job{ZemCommand::ustatusJobOnPattern(), reply}) {
        const JobState state = fromRawValue<JobState>(job.group(1)).value_or(JobState::end);
        std::optional<std::int64_t> pages;
        if (job.capturedSomething(4)) {
            pages = integerOf(job.group(4));
        }
        delegate.onReceiveJobEvent(state, job.group(2), pages);
        return true;
    }
    if (const Match device{ZemCommand::ustatusDeviceOnPattern(), reply}) {
        const auto status = fromRawValue<DeviceStatus>(device.group(1));
        if (!status) {
            Console::line(std::string("command = ").append(command));
            return true;
        }
        delegate.onReceivePrintState(*status, device.group(2), device.group(3));
        return true;
    }
    return false;
}

// The inquiry answers after INKREMAIN; the first that matches ends the parse.
void parseAnswer(const icu::UnicodeString& reply, CommandDelegate& delegate) {
    if (const Match charge{ZemCommand::inquireChargeStatePattern(), reply}) {
        delegate.updateChargeState(
            fromRawValue<ChargeState>(charge.group(1)).value_or(ChargeState::unknown));
        return;
    }
    if (const Match battery{ZemCommand::inquireBatteryPattern(), reply}) {
        delegate.updateBatteryLevel(battery.group(1));
        return;
    }
    if (const Match version{ZemCommand::inquireFWVerPattern(), reply}) {
        const std::string text = version.group(1);
        Console::line(text);
        delegate.updateFirmwareVersion(text);
        return;
    }
    if (const Match decap{ZemCommand::inquireBitSw7Pattern(), reply}) {
        if (const auto number = integerOf(decap.group(1))) {
            delegate.updateDecap(*number);
        }
        return;
    }
    if (const Match autoOff{ZemCommand::inquireBitSw5Pattern(), reply}) {
        if (const auto number = integerOf(autoOff.group(1))) {
            delegate.updateAutoOff(*number);
        }
        return;
    }
    if (const Match buzzer{ZemCommand::inquireBitSw1Pattern(), reply}) {
        delegate.updateBuzzer(buzzer.group(1) == "0");
        return;
    }
    if (const Match serial{ZemCommand::inquireSerialNumberPattern(), reply}) {
        delegate.updateSerialNumber(serial.group(1));
    }
}

} // namespace

#define ZEM_REPLY_PATTERN(member, source)                                                          \
    const icu::RegexPattern* ZemCommand::member() {                                                \
        static const icu::RegexPattern* const pattern = compile(source);                           \
        return pattern;                                                                            \
    }

ZEM_REPLY_PATTERN(inquireBatteryPattern, "@PJL INQUIRE BATTERY\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(inquireChargeStatePattern, "@PJL INQUIRE CHARGESTATE\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(inquireInkRemainPattern, "@PJL INQUIRE INKREMAIN\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(inquireFWVerPattern, "@PJL INQUIRE FWVER\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(inquireBitSw5Pattern, "@PJL INQUIRE BITSW5\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(inquireBitSw7Pattern, "@PJL INQUIRE BITSW7\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(inquireBitSw1Pattern, "@PJL INQUIRE BITSW1\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(ustatusDeviceOnPattern,
                  "@PJL USTATUS DEVICE\r\nCODE=(.*)\r\nDISPLAY=\"(.*)\"\r\nONLINE=(.*)\r\n\f")
ZEM_REPLY_PATTERN(ustatusPageOnPattern, "@PJL USTATUS PAGE\r\n(.*)\r\n\f")
ZEM_REPLY_PATTERN(ustatusJobOnPattern,
                  "@PJL USTATUS JOB\r\n(.*)\r\nNAME=\"(.*)\"\r\n(PAGES=(.*)\r\n)?\f")
ZEM_REPLY_PATTERN(inquireSerialNumberPattern, "@PJL INQUIRE FUNITNUMBER\r\n(.*)\r\n\f")
#undef ZEM_REPLY_PATTERN

void ZemCommand::reciveWithCommand(std::string_view command, CommandDelegate& delegate) {
    const icu::UnicodeString reply =
        icu::UnicodeString::fromUTF8(icu::StringPiece(command.data(), command.size()));
    if (parseReport(command, reply, delegate)) {
        return;
    }
    // Ink remaining is tested apart: a match does not end the parse.
    if (const Match ink{inquireInkRemainPattern(), reply}) {
        delegate.updateInkAmount(ink.group(1));
    }
    parseAnswer(reply, delegate);
}

} // namespace zem
