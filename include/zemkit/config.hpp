// Compiled-in constants that tie the kit to its printer model and its Bluetooth LE service.
// There are no configuration files or stored settings; the host may read these too.
#pragma once

#include <array>
#include <string_view>

#include "zemkit/export_begin.hpp"
namespace zem {

// A peripheral is taken for a printer when its Bluetooth name contains this text.
inline constexpr std::string_view printerName = "Quelt Printer";

// Bytes in one write to the characteristic: every transmission is cut into pieces of this size.
inline constexpr int windowSize = 154;

// The printer's GATT service and its one characteristic, each a list of one UUID text.
inline constexpr std::array<std::string_view, 1> serviceUUID = {
    "F6EC37DB-BDA1-46EC-A43A-6D86DE88561D"};
inline constexpr std::array<std::string_view, 1> characterristicUUID = {
    "AF20FBAC-2518-4998-9AF7-AF42540731B3"};

// Interval of the polling timer, in seconds.
inline constexpr double confirmationInterval = 60.0;

// Passes a print job writes ahead of the printer at its start.
inline constexpr int maxPass = 8;

// The firmware version text of the printer's recovery firmware.
inline constexpr std::string_view recoveryVersion = "Recovery";

// Machine constants of the print head. Never instantiated by the kit.
class ZemMachineComp {
public:
    // Dots per inch.
    static constexpr int resolution = 600;
    // Height of the print head (one pass), in millimetres: 319.84 dots, 320 nozzle rows.
    static constexpr float printHeadHeight = 13.54f;
    // Published for the host; nothing inside the kit reads these three.
    static constexpr int maxPrintWidth = 594;
    static constexpr float maxQrcodeHeight = 12.8f;
    static constexpr float maxBarcodeHeight = 11.0f;
};

} // namespace zem

#include "zemkit/export_end.hpp"
