// The kit's Bluetooth LE central: the central, its peripherals, their services and
// characteristics, and the two delegate interfaces through which results come back.
//
// The kit is written against these abstract classes only. A backend (BlueZ, the Linux stack, or
// the simulated printer of the tests and the demo) implements them, and the host chooses the
// backend with `ble::setBackend`. Until it chooses, centrals come from BlueZ on the system bus;
// with no BlueZ there, or with no backend chosen, a central reports
// `ManagerState::unsupported` and does nothing else.
//
// Delivery rules every backend keeps:
// - every delegate callback runs on the main queue (zem::MainQueue), one at a time;
// - a callback never runs inside the call that caused it: it is queued and runs later;
// - delegates are held weakly; a callback for a delegate that is gone is dropped.
// `Peripheral::state()` and `Peripheral::writeValue()` may be called from any thread (the kit
// writes from the main queue and from each printer's job queue); everything else is called on
// the main queue.
#pragma once

#include "zemkit/data.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem::ble {

// A 128-bit Bluetooth UUID, kept as its 16 bytes in network order.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    Uuid() = default; // the nil UUID
    explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // Reads the canonical 8-4-4-4-12 hexadecimal form, in either case; anything else gives none.
    static std::optional<Uuid> fromString(std::string_view text);

    // The canonical upper-case form, "F6EC37DB-BDA1-46EC-A43A-6D86DE88561D".
    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

struct UuidHash {
    std::size_t operator()(const Uuid& uuid) const;
};

// The central's state, numbered as the platform numbers it.
enum class ManagerState : int {
    unknown = 0,
    resetting = 1,
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
};

// A peripheral's connection state, numbered as the platform numbers it.
enum class PeripheralState : int {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    disconnecting = 3,
};

enum class WriteType : int {
    withResponse = 0,
    withoutResponse = 1,
};

// Where an error comes from: the attribute protocol (the peer answered a request with an ATT
// error code) or the central itself (connection failures, timeouts, a peer that went away).
enum class ErrorDomain {
    att,
    central,
};

// ATT error codes the kit looks at.
inline constexpr int attWriteNotPermitted = 3;
inline constexpr int attInsufficientEncryption = 15;

// Central error codes a backend reports.
enum class CentralErrorCode : int {
    unknown = 0,
    connectionTimeout = 6,
    peripheralDisconnected = 7,
    connectionFailed = 14,
};

struct Error {
    ErrorDomain domain = ErrorDomain::central;
    int code = 0;
    std::string message;

    // "Error Domain=ATT Code=15 \"...\"": for console lines only.
    std::string description() const;
    bool isAtt(int attCode) const { return domain == ErrorDomain::att && code == attCode; }
};

// Optional error of a callback, and its text for console lines ("nil" when absent).
using OptionalError = std::optional<Error>;
std::string describe(const OptionalError& error);

class Service;
class Peripheral;

class Characteristic {
public:
    virtual ~Characteristic() = default;
    virtual Uuid uuid() const = 0;
    virtual bool isNotifying() const = 0;
    // The bytes of the notification being delivered (or of the latest one); none before any.
    virtual std::optional<Data> value() const = 0;
    virtual std::string description() const = 0;
};

class Service {
public:
    virtual ~Service() = default;
    virtual Uuid uuid() const = 0;
    // None until the characteristics have been discovered.
    virtual std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics() const = 0;
    virtual std::string description() const = 0;
};

// Results of a peripheral's requests. Every operation has an empty default, so a delegate
// takes only what it needs.
class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;
    virtual void peripheralDidDiscoverServices(const std::shared_ptr<Peripheral>& peripheral,
                                               const OptionalError& error);
    virtual void
    peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<Peripheral>& peripheral,
                                            const std::shared_ptr<Service>& service,
                                            const OptionalError& error);
    virtual void
    peripheralDidUpdateNotificationStateFor(const std::shared_ptr<Peripheral>& peripheral,
                                            const std::shared_ptr<Characteristic>& characteristic,
                                            const OptionalError& error);
    // Once per notification; the characteristic's value() holds its bytes during the call.
    virtual void peripheralDidUpdateValueFor(const std::shared_ptr<Peripheral>& peripheral,
                                             const std::shared_ptr<Characteristic>& characteristic,
                                             const OptionalError& error);
    // Once per write with response.
    virtual void peripheralDidWriteValueFor(const std::shared_ptr<Peripheral>& peripheral,
                                            const std::shared_ptr<Characteristic>& characteristic,
                                            const OptionalError& error);
};

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual std::optional<std::string> name() const = 0;
    virtual Uuid identifier() const = 0;
    // Any thread.
    virtual PeripheralState state() const = 0;
    virtual std::string description() const = 0;

    virtual void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) = 0;
    virtual std::shared_ptr<PeripheralDelegate> delegate() const = 0;

    // None discovers every service; answered by peripheralDidDiscoverServices.
    virtual void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) = 0;
    // None until the services have been discovered.
    virtual std::optional<std::vector<std::shared_ptr<Service>>> services() const = 0;
    // Answered by peripheralDidDiscoverCharacteristicsFor.
    virtual void
    discoverCharacteristics(const std::optional<std::vector<Uuid>>& characteristicUuids,
                            const std::shared_ptr<Service>& service) = 0;
    // Answered by peripheralDidUpdateNotificationStateFor.
    virtual void setNotifyValue(bool enabled,
                                const std::shared_ptr<Characteristic>& characteristic) = 0;
    // Any thread. Queues one write; with response it is answered by peripheralDidWriteValueFor.
    // Off the main queue it may wait while the link still has writes queued ahead of it.
    virtual void writeValue(const Data& value,
                            const std::shared_ptr<Characteristic>& characteristic,
                            WriteType type) = 0;
};

// What a peripheral advertised, as far as the kit can use it.
struct AdvertisementData {
    std::optional<std::string> localName;
    std::vector<Uuid> serviceUuids;
};

class Central;

// Results of the central's requests and its state reports. Every operation has an empty
// default except the state report, which every delegate must take.
class CentralDelegate {
public:
    virtual ~CentralDelegate() = default;
    virtual void centralManagerDidUpdateState(Central& central) = 0;
    virtual void centralManagerDidDiscover(Central& central,
                                           const std::shared_ptr<Peripheral>& peripheral,
                                           const AdvertisementData& advertisementData, int rssi);
    virtual void centralManagerDidConnect(Central& central,
                                          const std::shared_ptr<Peripheral>& peripheral);
    virtual void centralManagerDidFailToConnect(Central& central,
                                                const std::shared_ptr<Peripheral>& peripheral,
                                                const OptionalError& error);
    virtual void
    centralManagerDidDisconnectPeripheral(Central& central,
                                          const std::shared_ptr<Peripheral>& peripheral,
                                          const OptionalError& error);
};

class Central {
public:
    virtual ~Central() = default;
    virtual ManagerState state() const = 0;
    // None scans for every peripheral; each one seen reaches centralManagerDidDiscover.
    virtual void scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids) = 0;
    virtual void stopScan() = 0;
    virtual bool isScanning() const = 0;
    // Answered by centralManagerDidConnect or centralManagerDidFailToConnect.
    virtual void connect(const std::shared_ptr<Peripheral>& peripheral) = 0;
    // Ends a connection or a pending connect; the end of a connection is reported by
    // centralManagerDidDisconnectPeripheral.
    virtual void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) = 0;
    // The known peripherals with these identifiers, possibly none.
    virtual std::vector<std::shared_ptr<Peripheral>>
    retrievePeripherals(const std::vector<Uuid>& identifiers) = 0;
};

// A source of centrals: a Bluetooth stack, or the simulated printer.
class Backend {
public:
    virtual ~Backend() = default;
    // A new central with its delegate; its first state report follows on the main queue.
    virtual std::shared_ptr<Central> makeCentral(std::weak_ptr<CentralDelegate> delegate) = 0;
};

// Chooses the backend of every central made from now on (nullptr: none). Any thread.
void setBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> currentBackend();
// Forgets the choice: centrals made from now on are made as if no backend had ever been chosen.
void clearBackendChoice();

// A new central from the chosen backend. With none chosen, a BlueZ central on the system bus,
// which reports ManagerState::unsupported when there is no system bus, and
// ManagerState::resetting while nobody owns org.bluez on it (it powers on by itself once
// bluetoothd appears); with nullptr chosen, a central that reports ManagerState::unsupported
// once and ignores every request. Each says on the console, in one line, why.
std::shared_ptr<Central> makeCentral(std::weak_ptr<CentralDelegate> delegate);

// BlueZ over D-Bus: the Linux Bluetooth stack. Its centrals run on the main queue (the bus is
// watched there) except their writes, which a thread of their own sends on a second connection,
// so that the spacing between written chunks reaches the link whichever thread is busy. A central
// uses a powered adapter (the first in path order, hci0 before hci1) and follows adapters added,
// removed and switched on, or only the adapter its options name.
namespace bluez {

struct Options {
    // The bus to find BlueZ on; empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    std::string busAddress;
    // The one adapter to use, by name ("hci1"), object path ("/org/bluez/hci1") or address;
    // empty: any powered adapter.
    std::string adapter;
    // Real time a connect may take before it fails with CentralErrorCode::connectionTimeout.
    std::chrono::milliseconds connectTimeout{30000};
    // Real time BlueZ may take after a connect to resolve the services of a peripheral.
    std::chrono::milliseconds servicesTimeout{20000};
    // Real time a write may wait for BlueZ's answer; longer than BlueZ's own ATT timeout (30 s),
    // so that BlueZ's answer, not ours, ends a slow write. A write not answered in this time
    // ends the link: the peripheral is disconnected and reported so, with an error.
    std::chrono::milliseconds writeTimeout{35000};
};

std::shared_ptr<Backend> makeBackend(Options options = {});

} // namespace bluez

} // namespace zem::ble

#include "zemkit/export_end.hpp"
