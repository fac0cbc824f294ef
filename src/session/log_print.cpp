/*
 * Builds a console line from a time stamp and a message, and prints one stamped with the current
 * time.
 */
#include "session/log_print.hpp"

#include "zemkit/dispatch.hpp"
#include "zemkit/printer.hpp"

#include <cstdio>
#include <ctime>

namespace zem {

std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view message) {
    using namespace std::chrono;
    const auto sinceEpoch = when.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    // The cast truncates towards zero: 1 ms before the epoch gives 0 seconds and -1 ms, which
    // becomes -1 second and 999 ms.
    if (millis < 0) { // dates before 1970 round towards the earlier second
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    // Fills the caller's own struct, so threads that log at once share no static buffer.
    localtime_r(&t, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    std::string line = stamp;
    line += ">>";
    line += message;
    return line;
}

void logPrint(std::string_view message) {
    Console::line(formatLogLine(std::chrono::system_clock::now(), message));
}

} // namespace zem
