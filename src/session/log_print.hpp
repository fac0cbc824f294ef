// The date-stamped console line that the kit offers its host.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zem {

// "yyyy/MM/dd HH:mm:ss.SSS" in local time, then ">>" and the message.
std::string formatLogLine(std::chrono::system_clock::time_point when, std::string_view message);

} // namespace zem
