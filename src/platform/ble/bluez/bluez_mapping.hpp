// How BlueZ's answers map onto the kit's Bluetooth terms: reply errors, bus errors and
// peripheral identifiers. Pure functions, kept apart so that they can be checked by themselves.
#pragma once

#include "zemkit/ble.hpp"

#include <string_view>

namespace zem::ble::bluez {

// BlueZ's error reply (D-Bus error name and message) as the kit's error: the ATT error BlueZ
// turned into that reply, else a central error.
Error errorFromReply(std::string_view name, std::string_view message);

// The central's state when the bus answers a request to org.bluez with this error.
ManagerState stateForBusError(std::string_view name);

// A peripheral's identifier: a UUID made from the adapter's and the device's addresses (the
// same pair gives the same UUID in every run and on every machine; letter case is ignored).
Uuid identifierFor(std::string_view adapterAddress, std::string_view deviceAddress);

} // namespace zem::ble::bluez
