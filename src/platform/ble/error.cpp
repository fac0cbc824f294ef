/*
 * Turns BLE errors into one line of text; an absent error reads nil, and an empty message is left
 * out, quotes included.
 */
#include "zemkit/ble.hpp"

namespace zem::ble {

std::string Error::description() const {
    std::string text = "Error Domain=";
    text += domain == ErrorDomain::att ? "ATT" : "Central";
    text += " Code=" + std::to_string(code);
    if (!message.empty()) {
        text += " \"" + message + "\"";
    }
    return text;
}

std::string describe(const OptionalError& error) {
    return error ? error->description() : "nil";
}

} // namespace zem::ble
