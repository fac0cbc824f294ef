// A BlueZ of the tests' own on a private bus: a dbus-daemon started for the test (on a socket in
// a temporary folder, never the machine's system bus) and a fake org.bluez service on it that
// exports one adapter and, for every simulated printer it sees, a device with the printer's
// service and characteristic. Behind that characteristic is the simulated printer: the fake is
// a central of a SimBackend and passes connects, notify requests, writes and notifications
// through to it, so the kit's session, jobs and demo run over D-Bus against the printer.
//
// The fake also scripts BlueZ's faults: the adapter switched off and on, a connect that fails
// or is never answered, services resolved late or never, a second write in flight (refused, as
// BlueZ does), BlueZ reconnecting by itself after a link loss, a device removed, bluetoothd
// gone and back.
//
// Threads: everything runs on the main queue; construct, script and inspect the fake there.
#pragma once

#include "simulated_printer.hpp"

#include "zemkit/dispatch.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zem::testing {

// A dbus-daemon of the test's own. The destructor stops it (by its PID) and removes its folder;
// the daemon also dies with the test process.
class PrivateBus {
public:
    // `extraPolicy`: more <policy> elements for the daemon's configuration.
    explicit PrivateBus(const std::string& extraPolicy = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Whether the daemon is up and its socket accepts connections.
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }
    // Stops the daemon now (as the destructor does); returns whether it ended.
    bool stop();

private:
    std::string folder_;
    std::string address_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct FakeFaults {
    enum class Connect {
        succeed,     // Connect answered once the printer accepted the link
        fail,        // Connect answered with org.bluez.Error.Failed
        neverAnswer, // Connect never answered (until Disconnect)
    };
    Connect connect = Connect::succeed;
    // Time after the link is up at which ServicesResolved turns true (kit time); none: never.
    std::optional<Clock::duration> servicesResolvedAfter = Clock::duration::zero();
    // After a link loss the fake links the printer again by itself and reports Connected.
    bool reconnectAfterLinkLoss = false;
    // The link's MTU. A write longer than it takes (MTU - 3) becomes a long write, which the
    // printer refuses ("Request not supported").
    std::uint16_t mtu = 185;
    // Whether the characteristic has the MTU property (BlueZ 5.62 and later).
    bool mtuProperty = true;
    // The next `count` writes are answered with this error of BlueZ's own, their bytes dropped.
    struct WriteError {
        std::string name; // "org.bluez.Error.InProgress"
        std::string message;
        std::size_t count = 0;
    };
    WriteError writeError;
    // bluetoothd answers no write, Connect or Disconnect any more (the calls time out at the
    // caller), while its objects and signals stay as they were.
    bool hung = false;
    // A write is answered this long (kit time) after the printer took it: a slow link.
    Clock::duration writeLatency = Clock::duration::zero();
};

// What the fake was asked, for the tests to check.
// The WriteValue calls that went over the bus, as a monitor of the bus (a process of its own)
// saw them pass, so that the times are the bus's, whatever the test's main queue is doing.
struct SeenWrite {
    Clock::time_point at; // in the kit's time, at the scale in force when it was seen
};

class BusWatch {
public:
    explicit BusWatch(const std::string& busAddress);
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;
    std::vector<SeenWrite> writes() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Another client on the bus that sends BlueZ's signals without being BlueZ: broadcast, or to
// one destination.
class Impostor {
public:
    explicit Impostor(const std::string& busAddress);
    ~Impostor();
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

    void propertiesChanged(const std::string& path, const std::string& interface,
                           const std::map<std::string, std::vector<std::uint8_t>>& bytes,
                           const std::map<std::string, bool>& flags,
                           const std::string& destination = {});
    void interfacesRemoved(const std::string& path, const std::vector<std::string>& interfaces,
                           const std::string& destination = {});
    void nameOwnerChanged(const std::string& name, const std::string& previous,
                          const std::string& owner, const std::string& destination = {});

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

struct FakeCounters {
    std::size_t connects = 0;
    std::size_t disconnects = 0;
    std::size_t startNotifies = 0;
    std::size_t writes = 0;
    std::size_t writesInFlightRefused = 0; // a second write while one was in flight
    std::size_t longWrites = 0;            // longer than MTU - 3
    std::size_t nonRequestWrites = 0;      // written without {"type": "request"}
    std::size_t autoReconnects = 0;
    std::size_t startDiscoveries = 0;
    std::string discoveryTransport;             // "Transport" of the last SetDiscoveryFilter
    std::optional<bool> discoveryDuplicateData; // "DuplicateData" of the last SetDiscoveryFilter
    std::string kitName;                        // the unique bus name that sent the last Connect
};

class FakeBluez {
public:
    // `printersAdapter`: the name of the adapter that sees the printers ("hci0", "hci1", ...).
    FakeBluez(const std::string& busAddress, std::shared_ptr<sim::SimBackend> printers,
              const std::string& printersAdapter = "hci0");
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;

    // Whether org.bluez is ours on the bus.
    bool serving() const;
    // The unique bus name that owns org.bluez.
    std::string uniqueName() const;
    void setFaults(const FakeFaults& faults);
    const FakeFaults& faults() const;
    const FakeCounters& counters() const;

    // One more adapter ("hci0", ...), which sees no printer.
    void addIdleAdapter(const std::string& name, bool powered);
    // An adapter's Powered property (by default the printers' adapter's); switching that one
    // off ends every link first, as BlueZ does.
    void setPowered(bool powered, const std::string& adapter = {});
    // The device of this printer leaves the object tree (InterfacesRemoved), linked or not.
    void removeDevice(const std::shared_ptr<sim::SimPrinter>& printer);
    // The printer's services change on the link (a Service Changed indication): BlueZ drops
    // its GATT objects and exports them again under other paths, not notifying.
    void changeServices(const std::shared_ptr<sim::SimPrinter>& printer);
    // BlueZ sets ServicesResolved false on the link (it discovers the services again).
    void unresolveServices(const std::shared_ptr<sim::SimPrinter>& printer);
    // bluetoothd ends: its name leaves the bus, its objects go, the links end without a word;
    // startDaemon() brings it back with the adapter (devices return when seen again).
    void stopDaemon();
    void startDaemon();

    // The D-Bus path of the printer's device, empty while BlueZ has not seen it.
    std::string devicePath(const std::shared_ptr<sim::SimPrinter>& printer) const;
    static const char* adapterPath() { return "/org/bluez/hci0"; } // the default printers' one
    std::string printersAdapterPath() const;
    static const char* adapterAddress() { return "00:1A:7D:DA:71:13"; }

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace zem::testing
