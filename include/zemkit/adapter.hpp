// Where the host starts: an adapter scans for printers over Bluetooth LE, keeps one ZemPrinter
// per registered peripheral, sets up the GATT connection of a printer being opened and passes
// every result of a peripheral on to its printer.
//
// Threads: the host calls an adapter on the main queue; the central's callbacks, the discovery
// timer and event delivery run there too.
#pragma once

#include "zemkit/ble.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/printer.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {

class ZemAdapter;

enum class ZemAdapterType : unsigned { unknown = 0, ble = 1 };

// The type with this raw value, or none.
std::optional<ZemAdapterType> adapterTypeFromRawValue(unsigned raw);

enum class ZemAdapterEvent {
    found,      // a discovered printer was registered
    finish,     // a running scan was stopped by cancelDiscovery()
    poweredOff, // Bluetooth reported powered off
};

std::string_view caseName(ZemAdapterEvent event);

// An adapter's listener, held weakly.
class ZemAdapterDelegate {
public:
    virtual ~ZemAdapterDelegate() = default;
    virtual void onAdapterEvent(const std::shared_ptr<ZemAdapter>& adapter,
                                ZemAdapterEvent event) = 0;
};

class ZemAdapter : public std::enable_shared_from_this<ZemAdapter>,
                   public ble::CentralDelegate,
                   public ble::PeripheralDelegate {
    struct Token {};

public:
    // A new adapter with its own central on every call, whatever the type. Scanning starts by
    // itself whenever Bluetooth reports powered on.
    static std::shared_ptr<ZemAdapter> getAdapterWithType(ZemAdapterType type);
    static std::shared_ptr<ZemAdapter> getDefaultAdapter();

    explicit ZemAdapter(Token);
    ~ZemAdapter() override;
    ZemAdapter(const ZemAdapter&) = delete;
    ZemAdapter& operator=(const ZemAdapter&) = delete;

    void addDelgete(const std::shared_ptr<ZemAdapterDelegate>& delegate);
    void removeDelegate(const std::shared_ptr<ZemAdapterDelegate>& delegate);

    // Scans for every peripheral if Bluetooth is powered on.
    void startDiscovery();
    // As startDiscovery(), and (re)arms a one-shot timer that cancels the discovery.
    void startDiscoveryWithTimeout(double seconds);
    // Stops the timer; stops a running scan and posts finish.
    void cancelDiscovery();
    // The discovery timer's action.
    void discoveryTimeout(Timer& timer);

    // Registers a printer for the known peripheral with this identifier (canonical UUID text)
    // and returns it; none for text that is no UUID or when no such printer is known.
    std::shared_ptr<ZemPrinter> getPrinter(std::string_view identifiers);
    // The registered printers.
    std::vector<std::shared_ptr<ZemPrinter>> getPrinters() const;

    // Delivers the event to every listener later, on the main queue.
    void post(ZemAdapterEvent event);

    const std::shared_ptr<ble::Central>& centralManager() const { return centralManager_; }
    const std::shared_ptr<Timer>& discoveryTimer() const { return discoveryTimer_; }

    // --- Central callbacks ---
    void centralManagerDidUpdateState(ble::Central& central) override;
    void centralManagerDidDiscover(ble::Central& central,
                                   const std::shared_ptr<ble::Peripheral>& peripheral,
                                   const ble::AdvertisementData& advertisementData,
                                   int rssi) override;
    void centralManagerDidConnect(ble::Central& central,
                                  const std::shared_ptr<ble::Peripheral>& peripheral) override;
    void centralManagerDidFailToConnect(ble::Central& central,
                                        const std::shared_ptr<ble::Peripheral>& peripheral,
                                        const ble::OptionalError& error) override;
    void centralManagerDidDisconnectPeripheral(ble::Central& central,
                                               const std::shared_ptr<ble::Peripheral>& peripheral,
                                               const ble::OptionalError& error) override;

    // --- Peripheral callbacks ---
    void peripheralDidDiscoverServices(const std::shared_ptr<ble::Peripheral>& peripheral,
                                       const ble::OptionalError& error) override;
    void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                                 const std::shared_ptr<ble::Service>& service,
                                                 const ble::OptionalError& error) override;
    void peripheralDidUpdateNotificationStateFor(
        const std::shared_ptr<ble::Peripheral>& peripheral,
        const std::shared_ptr<ble::Characteristic>& characteristic,
        const ble::OptionalError& error) override;
    void peripheralDidUpdateValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                     const std::shared_ptr<ble::Characteristic>& characteristic,
                                     const ble::OptionalError& error) override;
    void peripheralDidWriteValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                    const std::shared_ptr<ble::Characteristic>& characteristic,
                                    const ble::OptionalError& error) override;

private:
    struct Entry {
        std::shared_ptr<ble::Peripheral> peripheral;
        std::shared_ptr<ZemPrinter> printer;
    };

    std::shared_ptr<ZemPrinter>
    printerFor(const std::shared_ptr<ble::Peripheral>& peripheral) const;
    std::shared_ptr<ZemPrinter> registerPrinter(const std::shared_ptr<ble::Peripheral>& peripheral);
    void failSetUp(const std::shared_ptr<ble::Peripheral>& peripheral,
                   const ble::OptionalError& error);

    // The registry, one printer per peripheral (keyed by the peripheral object).
    std::map<const ble::Peripheral*, Entry> peripherals_;
    std::shared_ptr<ble::Central> centralManager_;
    std::shared_ptr<Timer> discoveryTimer_;
    WeakSet<ZemAdapterDelegate> delegates_;
};

} // namespace zem

#include "zemkit/export_end.hpp"
