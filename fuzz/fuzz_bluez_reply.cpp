// Feeds arbitrary D-Bus error replies (name, then a NUL, then the message) to the BlueZ backend's
// error mapping. Besides crashes it checks what the mapping promises of any reply: an ATT error
// carries a code of one byte, never 0, and every error keeps the reply's message.
#include "platform/ble/bluez/bluez_mapping.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view name = input.substr(0, split);
    const std::string_view message =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
    const auto error = zem::ble::bluez::errorFromReply(name, message);
    if (error.domain == zem::ble::ErrorDomain::att && (error.code <= 0 || error.code > 0xFF)) {
        std::abort();
    }
    if (error.message.find(message) == std::string::npos) {
        std::abort();
    }
    (void)zem::ble::bluez::stateForBusError(name);
    return 0;
}
