#include "bluez/fake_bluez.hpp"

#include "platform/ble/bluez/bus_pump.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace zem::testing {

// --- The private bus ---

namespace {

// Makes a real connection instead of looking for the file: a socket's file appears when it is
// bound, before the daemon listens on it.
bool socketAccepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated.
    // A path too long for the field is cut, and the connect then fails.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// A program found on the PATH as a shell would find it.
std::string programOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        // With "/a::/b" the loop tries /a, then the current directory for the empty entry, then
        // /b. The last entry has no colon after it, which empties the rest and ends the loop.
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    // Nothing matched, so a path that probably does not exist is returned; the exec then fails,
    // and the caller reports that the program did not start.
    return "/usr/bin/" + name;
}

} // namespace

// Returns only when the daemon accepts connections or a test failure has been recorded. Failures
// do not throw: ready_ is set on the one path that succeeded, and folder_ is filled early so that
// the destructor can clean up after a partial start.
PrivateBus::PrivateBus(const std::string& extraPolicy) {
    char folder[] = "/tmp/zem-bus-XXXXXX";
    if (!::mkdtemp(folder)) {
        ADD_FAILURE() << "no temporary folder for the bus";
        return;
    }
    folder_ = folder;
    const std::string socket = folder_ + "/bus";
    const std::string config = folder_ + "/bus.conf";
    {
        // The stream lives in its own block so that the file is flushed and closed before the
        // daemon is started to read it.
        std::ofstream out(config);
        // The default policy lets anyone own any name, which is how a test process can take
        // org.bluez here. The extra policy follows it, so that a test can deny what the default
        // allows.
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path="
            << socket
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
            << extraPolicy << "</busconfig>\n";
    }
    // Everything the child needs is made before the fork: the test process has threads, and
    // the child may only call what is safe between fork and exec.
    const std::string program = programOnPath("dbus-daemon");
    const std::string configArg = "--config-file=" + config;
    char nofork[] = "--nofork";
    char nopidfile[] = "--nopidfile";
    char* const argv[] = {const_cast<char*>(program.c_str()), nofork, nopidfile,
                          const_cast<char*>(configArg.c_str()), nullptr};
    // Read before the fork, for the child to compare with its own parent.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The daemon must not outlive a test that crashed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If the parent was gone
        // before that, the child has been handed to another process, and this comparison is what
        // notices it.
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    address_ = "unix:path=" + socket;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round first asks whether the child has ended, so that a failed exec (exit code 127) or
    // a rejected configuration is reported at once and not after ten seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped and its number may be reused, so stop() must not signal it
            // any more.
            pid_ = -1;
            ADD_FAILURE() << "dbus-daemon ended at start";
            return;
        }
        if (socketAccepts(socket)) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "dbus-daemon did not open its socket in time";
}

// Gives the daemon five seconds to end after SIGTERM and kills it otherwise. The result is true if
// it ended by itself or was not running, and false if it had to be killed. A second call does
// nothing, so a test may stop the bus early and leave the destructor to call this again.
bool PrivateBus::stop() {
    if (pid_ <= 0) {
        return true;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            ready_ = false;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ready_ = false;
    return false;
}

PrivateBus::~PrivateBus() {
    stop();
    if (!folder_.empty()) {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// --- The fake BlueZ ---

namespace {

constexpr const char* adapterInterface = "org.bluez.Adapter1";
constexpr const char* deviceInterface = "org.bluez.Device1";
constexpr const char* serviceInterface = "org.bluez.GattService1";
constexpr const char* characteristicInterface = "org.bluez.GattCharacteristic1";

std::string lower(std::string text) {
    for (auto& c : text) {
        // The cast to unsigned char is required: tolower is undefined for a negative char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

sdbus::Error bluezError(const char* name, const std::string& message) {
    return sdbus::Error(std::string("org.bluez.Error.") + name, message);
}

// BlueZ's reply for the ATT error of a GATT request.
sdbus::Error attReply(int code) {
    // Codes 5, 12 and 15 give one and the same text, so the caller cannot tell them apart
    // afterwards. Codes without a text of their own go out as hex digits: 14 becomes "0x0e".
    switch (code) {
    case 2:
        return bluezError("NotPermitted", "Read not permitted");
    case 3:
        return bluezError("NotPermitted", "Write not permitted");
    case 5:
    case 12:
    case 15:
        return bluezError("NotPermitted", "Not paired");
    case 8:
        return bluezError("NotAuthorized", "Not Authorized");
    default:
        break;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "Operation failed with ATT error: 0x%02x", code);
    return bluezError("Failed", text);
}

// An adapter's Powered and Discovering properties, read from its state while that lives.
template <class State>
void registerAdapterFlags(sdbus::IObject& adapter, const std::weak_ptr<State>& weak) {
    // Serves both the adapter that sees printers and the idle ones, since both states have these
    // two flags. The getter holds a weak pointer and answers false once the state is gone.
    adapter.registerProperty("Powered").onInterface(adapterInterface).withGetter([weak] {
        const auto state = weak.lock();
        return state && state->powered;
    });
    adapter.registerProperty("Discovering").onInterface(adapterInterface).withGetter([weak] {
        const auto state = weak.lock();
        return state && state->discovering;
    });
}

// One exported device and the simulated peripheral behind it. The pending members are D-Bus calls
// that still wait for an answer; whoever answers one also resets it, so that a later callback
// finds nothing left to answer twice.
struct FakeDevice {
    std::string path;
    std::string address;
    std::string name;
    std::int16_t rssi = -60;
    ble::Uuid identifier;
    std::shared_ptr<ble::Peripheral> sim;

    bool connected = false;
    bool servicesResolved = false;
    // Set before the link is taken down on purpose. The disconnect callback reads it to tell such
    // a disconnect from a lost link, and only a lost link is connected again.
    bool disconnectAsked = false;
    // Counts the links made so far, so that a timer started on one link can tell that it fires on
    // a later one.
    std::uint64_t link = 0;
    std::optional<sdbus::Result<>> pendingConnect;
    // Several callers may wait for the same disconnect, whereas a second Connect, StartNotify or
    // WriteValue is refused while one is pending.
    std::vector<sdbus::Result<>> pendingDisconnects;

    std::unique_ptr<sdbus::IObject> object;
    // The order is relied upon: the signals for Value and Notifying are emitted on element 1.
    std::vector<std::unique_ptr<sdbus::IObject>> gatt; // service first, then characteristics
    std::shared_ptr<ble::Characteristic> simCharacteristic;
    std::vector<std::uint8_t> value;
    bool notifying = false;
    std::optional<sdbus::Result<>> pendingNotify;
    std::optional<sdbus::Result<>> pendingWrite;
    std::uint64_t writeNumber = 0; // of the write in flight
};

} // namespace

// Must be owned by a shared pointer, because the bus handlers and timers take weak_from_this() and
// do nothing once the object has gone.
struct FakeBluez::Impl : ble::CentralDelegate,
                         ble::PeripheralDelegate,
                         std::enable_shared_from_this<FakeBluez::Impl> {
    std::shared_ptr<sim::SimBackend> printers;
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<ble::bluez::BusPump> pump;
    std::shared_ptr<ble::Central> central;
    FakeFaults faults;
    FakeCounters counters;
    bool serving = false;
    // The adapter that sees the printers.
    std::string homePath = FakeBluez::adapterPath();
    std::string homeAddress = FakeBluez::adapterAddress();
    bool powered = true;
    bool discovering = false;
    // Adapters that see no printer.
    struct IdleAdapter {
        std::string path;
        std::string address;
        bool powered = false;
        bool discovering = false;
        std::unique_ptr<sdbus::IObject> object;
    };
    std::vector<std::shared_ptr<IdleAdapter>> idle;

    std::unique_ptr<sdbus::IObject> root;
    std::unique_ptr<sdbus::IObject> adapter;
    // Keyed by the peripheral's address in memory. The device holds that peripheral alive, so the
    // key cannot come to mean another object while the entry exists.
    std::map<const ble::Peripheral*, std::shared_ptr<FakeDevice>> devices;
    // The calls a hung bluetoothd has not answered, carried out when it answers again.
    std::vector<std::function<void()>> held;
    // True while held calls are run again. No D-Bus message is being processed then, so onConnect
    // must not ask for its sender.
    bool replaying = false;

    void holdUntilAnswering(void (Impl::*handler)(const std::shared_ptr<FakeDevice>&,
                                                  sdbus::Result<>&&),
                            const std::shared_ptr<FakeDevice>& device, sdbus::Result<>&& result) {
        // A std::function must be copyable and a result can only be moved, so the result travels
        // inside a shared pointer.
        auto call = std::make_shared<sdbus::Result<>>(std::move(result));
        held.push_back(
            [this, handler, device, call] { (this->*handler)(device, std::move(*call)); });
    }

    // Called after replies and signals have been issued, to kick the pump that drives the
    // connection. It does nothing while there is no pump.
    void sent() {
        if (pump) {
            pump->kick();
        }
    }

    void start() {
        connection->requestName("org.bluez");
        serving = true;
        // The object manager comes first because the InterfacesAdded signals of the adapters are
        // sent on behalf of a manager above them in the path. The idle adapters are exported again
        // on each start, since stop() drops their objects but keeps their state.
        root = sdbus::createObject(*connection, "/");
        root->addObjectManager();
        exportAdapter();
        for (const auto& other : idle) {
            exportIdleAdapter(other);
        }
        sent();
    }

    // An idle adapter accepts discovery and keeps the flag, but never asks the simulated central
    // to scan, so no device ever appears below its path.
    void exportIdleAdapter(const std::shared_ptr<IdleAdapter>& other) {
        other->object = sdbus::createObject(*connection, other->path);
        auto& a = *other->object;
        // The handlers are stored in an object that the adapter owns. A shared pointer in them
        // would make a cycle and keep both alive for good.
        const std::weak_ptr<IdleAdapter> weak = other;
        a.registerMethod("StartDiscovery")
            .onInterface(adapterInterface)
            .implementedAs([weak](sdbus::Result<>&& result) {
                const auto self = weak.lock();
                if (!self || !self->powered) {
                    result.returnError(bluezError("NotReady", "Resource Not Ready"));
                    return;
                }
                self->discovering = true;
                result.returnResults();
            });
        a.registerMethod("StopDiscovery")
            .onInterface(adapterInterface)
            .implementedAs([weak](sdbus::Result<>&& result) {
                if (const auto self = weak.lock()) {
                    self->discovering = false;
                }
                result.returnResults();
            });
        a.registerMethod("SetDiscoveryFilter")
            .onInterface(adapterInterface)
            .implementedAs([](sdbus::Result<>&& result, std::map<std::string, sdbus::Variant>) {
                result.returnResults();
            });
        a.registerProperty("Address").onInterface(adapterInterface).withGetter([weak] {
            const auto self = weak.lock();
            return self ? self->address : std::string();
        });
        registerAdapterFlags(a, weak);
        a.finishRegistration();
        a.emitInterfacesAddedSignal();
    }

    // Plays a daemon that vanishes: waiting calls fail, links are cut and the objects go without
    // removal signals from here, so clients have the loss of the name to go by. Power, faults and
    // counters survive, and start() serves again on the same connection with no devices until the
    // next scan finds them.
    void stop() {
        // A crashed daemon answers nothing more; the bus tells its callers there is no reply.
        for (auto& [key, device] : devices) {
            failPending(*device, sdbus::Error("org.freedesktop.DBus.Error.NoReply", "gone"));
            if (device->sim->state() != ble::PeripheralState::disconnected) {
                // Marks the cut as wanted before the central is told, so that it does not count as
                // a lost link.
                device->disconnectAsked = true;
                central->cancelPeripheralConnection(device->sim);
            }
            device->gatt.clear();
            device->object.reset();
        }
        // From here on deviceOf() finds nothing, and a disconnect callback that arrives later is
        // ignored.
        devices.clear();
        if (discovering) {
            central->stopScan();
            discovering = false;
        }
        adapter.reset();
        for (const auto& other : idle) {
            other->object.reset();
        }
        root.reset();
        connection->releaseName("org.bluez");
        serving = false;
        sent();
    }

    // Answers the waiting Connect, StartNotify and WriteValue with one error and empties each
    // slot, so calling it again is harmless. Waiting Disconnect calls are not among them.
    void failPending(FakeDevice& device, const sdbus::Error& error) {
        if (device.pendingConnect) {
            device.pendingConnect->returnError(error);
            device.pendingConnect.reset();
        }
        if (device.pendingNotify) {
            device.pendingNotify->returnError(error);
            device.pendingNotify.reset();
        }
        if (device.pendingWrite) {
            device.pendingWrite->returnError(error);
            device.pendingWrite.reset();
        }
    }

    void exportAdapter() {
        adapter = sdbus::createObject(*connection, homePath);
        auto& a = *adapter;
        const std::weak_ptr<Impl> weak = weak_from_this();
        a.registerMethod("StartDiscovery")
            .onInterface(adapterInterface)
            .implementedAs([weak](sdbus::Result<>&& result) {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                // Counted before the power check, so refused requests are included.
                ++self->counters.startDiscoveries;
                if (!self->powered) {
                    result.returnError(bluezError("NotReady", "Resource Not Ready"));
                    return;
                }
                result.returnResults();
                // Must be set before the scan starts: centralManagerDidDiscover drops what it is
                // told while the flag is down, and a printer reported at once would be lost.
                self->discovering = true;
                self->adapter->emitPropertiesChangedSignal(adapterInterface, {"Discovering"});
                self->central->scanForPeripherals(std::nullopt);
                self->sent();
            });
        a.registerMethod("StopDiscovery")
            .onInterface(adapterInterface)
            .implementedAs([weak](sdbus::Result<>&& result) {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                result.returnResults();
                self->central->stopScan();
                self->discovering = false;
                self->adapter->emitPropertiesChangedSignal(adapterInterface, {"Discovering"});
                self->sent();
            });
        a.registerMethod("SetDiscoveryFilter")
            .onInterface(adapterInterface)
            .implementedAs([weak](sdbus::Result<>&& result,
                                  std::map<std::string, sdbus::Variant> filter) {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                const auto transport = filter.find("Transport");
                // The type is checked first because reading a variant as the wrong type throws. A
                // filter without a transport leaves the last recorded one in place.
                if (transport != filter.end() &&
                    transport->second.containsValueOfType<std::string>()) {
                    self->counters.discoveryTransport = transport->second.get<std::string>();
                }
                const auto duplicates = filter.find("DuplicateData");
                // Cleared first, so that a filter that leaves the key out shows as no value, which
                // a test can tell from an explicit false.
                self->counters.discoveryDuplicateData.reset();
                if (duplicates != filter.end() && duplicates->second.containsValueOfType<bool>()) {
                    self->counters.discoveryDuplicateData = duplicates->second.get<bool>();
                }
                result.returnResults();
            });
        a.registerProperty("Address").onInterface(adapterInterface).withGetter([weak] {
            const auto self = weak.lock();
            return self ? self->homeAddress : std::string();
        });
        a.registerProperty("Name").onInterface(adapterInterface).withGetter([] {
            return std::string("zem-fake");
        });
        registerAdapterFlags(a, weak);
        a.finishRegistration();
        a.emitInterfacesAddedSignal();
    }

    // Gives null for a peripheral that was never exported or has since been removed. The callbacks
    // below use this to ignore late news about such a device.
    std::shared_ptr<FakeDevice> deviceOf(const ble::Peripheral& peripheral) {
        const auto found = devices.find(&peripheral);
        return found == devices.end() ? nullptr : found->second;
    }

    // Puts the device on the bus and announces it. The handlers hold weak pointers to both the
    // fake and the device, and hand Connect and Disconnect on only while both exist. The
    // properties are read from the device at the moment of asking, so a change needs the field set
    // first and the signal emitted after.
    void exportDevice(const std::shared_ptr<FakeDevice>& device) {
        device->object = sdbus::createObject(*connection, device->path);
        auto& o = *device->object;
        const std::weak_ptr<Impl> weak = weak_from_this();
        const std::weak_ptr<FakeDevice> weakDevice = device;
        o.registerMethod("Connect")
            .onInterface(deviceInterface)
            .implementedAs([weak, weakDevice](sdbus::Result<>&& result) {
                const auto self = weak.lock();
                const auto d = weakDevice.lock();
                if (self && d) {
                    self->onConnect(d, std::move(result));
                }
            });
        o.registerMethod("Disconnect")
            .onInterface(deviceInterface)
            .implementedAs([weak, weakDevice](sdbus::Result<>&& result) {
                const auto self = weak.lock();
                const auto d = weakDevice.lock();
                if (self && d) {
                    self->onDisconnect(d, std::move(result));
                }
            });
        o.registerProperty("Address").onInterface(deviceInterface).withGetter([weakDevice] {
            const auto d = weakDevice.lock();
            return d ? d->address : std::string();
        });
        o.registerProperty("Name").onInterface(deviceInterface).withGetter([weakDevice] {
            const auto d = weakDevice.lock();
            return d ? d->name : std::string();
        });
        o.registerProperty("Alias").onInterface(deviceInterface).withGetter([weakDevice] {
            const auto d = weakDevice.lock();
            return d ? d->name : std::string();
        });
        o.registerProperty("RSSI").onInterface(deviceInterface).withGetter([weakDevice] {
            const auto d = weakDevice.lock();
            return d ? d->rssi : std::int16_t{0};
        });
        o.registerProperty("Adapter").onInterface(deviceInterface).withGetter([path = homePath] {
            return sdbus::ObjectPath(path);
        });
        o.registerProperty("Paired").onInterface(deviceInterface).withGetter([] { return false; });
        o.registerProperty("Connected").onInterface(deviceInterface).withGetter([weakDevice] {
            const auto d = weakDevice.lock();
            return d && d->connected;
        });
        o.registerProperty("ServicesResolved")
            .onInterface(deviceInterface)
            .withGetter([weakDevice] {
                const auto d = weakDevice.lock();
                return d && d->servicesResolved;
            });
        o.registerProperty("UUIDs").onInterface(deviceInterface).withGetter([] {
            // The service is listed before any connection exists, as it would be from an
            // advertisement, so a client can pick the printer out of a scan.
            return std::vector<std::string>{lower(sim::serviceUuid().uuidString())};
        });
        o.finishRegistration();
        o.emitInterfacesAddedSignal();
    }

    // The one place where Connected changes. An unchanged value returns early, so a caller may
    // report a disconnect at once and let the simulated central's callback report it again without
    // a second signal.
    void setConnected(FakeDevice& device, bool connected) {
        if (device.connected == connected) {
            return;
        }
        device.connected = connected;
        std::vector<std::string> names{"Connected"};
        // A lost link also ends service resolution, and both names go into one signal so that no
        // client sees a disconnected device with resolved services.
        if (!connected && device.servicesResolved) {
            device.servicesResolved = false;
            names.emplace_back("ServicesResolved");
        }
        if (device.object) {
            device.object->emitPropertiesChangedSignal(deviceInterface, names);
        }
        if (!connected) {
            // BlueZ drops the GATT objects of a device that is not paired.
            for (auto it = device.gatt.rbegin(); it != device.gatt.rend(); ++it) {
                (*it)->emitInterfacesRemovedSignal();
            }
            device.gatt.clear();
            device.simCharacteristic.reset();
            device.notifying = false;
            // A write or subscription cut off by the link must still be answered, or its caller
            // would wait until its own timeout.
            failPending(device, bluezError("Failed", "Not connected"));
        }
        sent();
    }

    // --- Requests from the kit ---

    void onConnect(const std::shared_ptr<FakeDevice>& device, sdbus::Result<>&& result) {
        ++counters.connects;
        if (const auto* call =
                replaying ? nullptr : device->object->getCurrentlyProcessedMessage()) {
            // The sender is the kit's unique bus name. Tests use it to address signals straight to
            // the kit.
            counters.kitName = call->getSender();
        }
        // Checked before everything that can answer, since a hung daemon answers neither success
        // nor failure. The whole request is kept and goes through the checks below only when it is
        // run again.
        if (faults.hung) {
            holdUntilAnswering(&Impl::onConnect, device, std::move(result));
            return;
        }
        if (!powered) {
            result.returnError(bluezError("NotReady", "Resource Not Ready"));
            return;
        }
        if (device->connected) {
            result.returnError(bluezError("AlreadyConnected", "Already Connected"));
            return;
        }
        if (device->pendingConnect) {
            result.returnError(bluezError("InProgress", "In Progress"));
            return;
        }
        switch (faults.connect) {
        case FakeFaults::Connect::fail:
            result.returnError(bluezError("Failed", "le-connection-abort-by-local"));
            return;
        case FakeFaults::Connect::neverAnswer:
            // The call stays parked with no connection under way. A second Connect is then told
            // InProgress, and a Disconnect ends the first with "Operation aborted".
            device->pendingConnect = std::move(result);
            return;
        case FakeFaults::Connect::succeed:
            break;
        }
        // Parked before the central is asked, so that the callback finds it however soon it comes.
        // The answer is given by centralManagerDidConnect or centralManagerDidFailToConnect.
        device->pendingConnect = std::move(result);
        device->disconnectAsked = false;
        central->connect(device->sim);
    }

    void onDisconnect(const std::shared_ptr<FakeDevice>& device, sdbus::Result<>&& result) {
        ++counters.disconnects;
        if (faults.hung) {
            holdUntilAnswering(&Impl::onDisconnect, device, std::move(result));
            return;
        }
        // A disconnect also calls off a connection attempt, so the Connect that still waits is
        // answered first.
        if (device->pendingConnect) {
            device->pendingConnect->returnError(bluezError("Failed", "Operation aborted"));
            device->pendingConnect.reset();
        }
        // With no link to take down there is no callback to wait for, so the call is answered
        // here.
        if (device->sim->state() == ble::PeripheralState::disconnected) {
            setConnected(*device, false);
            result.returnResults();
            return;
        }
        device->disconnectAsked = true;
        device->pendingDisconnects.push_back(std::move(result));
        central->cancelPeripheralConnection(device->sim);
    }

    // Exports a service and then its characteristics, with handles counted up from the first one.
    // Starting at 0x10 this gives /service0010 with /char0011 and /char0014 below it;
    // changeServices starts at 0x20, so that the new objects have other paths than the old. Each
    // name fits its 16 bytes with the terminator.
    void exportGatt(const std::shared_ptr<FakeDevice>& device,
                    const std::shared_ptr<ble::Service>& service, int firstHandle = 0x10) {
        char serviceName[16];
        std::snprintf(serviceName, sizeof(serviceName), "/service%04x", firstHandle);
        const std::string servicePath = device->path + serviceName;
        auto serviceObject = sdbus::createObject(*connection, servicePath);
        const auto serviceUuid = lower(service->uuid().uuidString());
        serviceObject->registerProperty("UUID")
            .onInterface(serviceInterface)
            .withGetter([serviceUuid] { return serviceUuid; });
        serviceObject->registerProperty("Device")
            .onInterface(serviceInterface)
            .withGetter([path = device->path] { return sdbus::ObjectPath(path); });
        serviceObject->registerProperty("Primary").onInterface(serviceInterface).withGetter([] {
            return true;
        });
        serviceObject->finishRegistration();
        serviceObject->emitInterfacesAddedSignal();
        device->gatt.push_back(std::move(serviceObject));

        const auto characteristics = service->characteristics().value_or(
            std::vector<std::shared_ptr<ble::Characteristic>>{});
        int handle = firstHandle + 1;
        for (const auto& characteristic : characteristics) {
            char name[16];
            std::snprintf(name, sizeof(name), "/char%04x", handle);
            handle += 3;
            const bool printers = characteristic->uuid() == sim::characteristicUuid();
            // Only the first match becomes the characteristic that writes and subscriptions are
            // passed to.
            if (printers && !device->simCharacteristic) {
                device->simCharacteristic = characteristic;
            }
            device->gatt.push_back(exportCharacteristic(device, servicePath + name, servicePath,
                                                        characteristic, printers));
        }
    }

    // Builds one characteristic. All of them look alike on the bus, but only one with the
    // printer's UUID takes writes and subscriptions or shows a value; the others refuse them.
    std::unique_ptr<sdbus::IObject>
    exportCharacteristic(const std::shared_ptr<FakeDevice>& device, const std::string& path,
                         const std::string& servicePath,
                         const std::shared_ptr<ble::Characteristic>& characteristic,
                         bool printers) {
        auto object = sdbus::createObject(*connection, path);
        const std::weak_ptr<Impl> weak = weak_from_this();
        const std::weak_ptr<FakeDevice> weakDevice = device;
        const auto uuid = lower(characteristic->uuid().uuidString());
        object->registerProperty("UUID").onInterface(characteristicInterface).withGetter([uuid] {
            return uuid;
        });
        object->registerProperty("Service")
            .onInterface(characteristicInterface)
            .withGetter([servicePath] { return sdbus::ObjectPath(servicePath); });
        object->registerProperty("Flags").onInterface(characteristicInterface).withGetter([] {
            return std::vector<std::string>{"read", "write", "notify"};
        });
        // Switched off, the property is absent altogether instead of zero, so that a client has to
        // cope without it. The choice is made at export and holds until the characteristic is
        // exported again.
        if (faults.mtuProperty) {
            object->registerProperty("MTU").onInterface(characteristicInterface).withGetter([weak] {
                const auto self = weak.lock();
                return self ? self->faults.mtu : std::uint16_t{23};
            });
        }
        object->registerProperty("Value")
            .onInterface(characteristicInterface)
            .withGetter([weakDevice, printers] {
                const auto d = weakDevice.lock();
                return d && printers ? d->value : std::vector<std::uint8_t>{};
            });
        object->registerProperty("Notifying")
            .onInterface(characteristicInterface)
            .withGetter([weakDevice, printers] {
                const auto d = weakDevice.lock();
                return d && printers && d->notifying;
            });
        object->registerMethod("StartNotify")
            .onInterface(characteristicInterface)
            .implementedAs([weak, weakDevice, printers](sdbus::Result<>&& result) {
                const auto self = weak.lock();
                const auto d = weakDevice.lock();
                if (!self || !d) {
                    return;
                }
                ++self->counters.startNotifies;
                if (!printers || !d->connected || !d->simCharacteristic) {
                    result.returnError(bluezError("NotSupported", "Operation is not supported"));
                    return;
                }
                // Subscribing twice succeeds at once without asking the printer again.
                if (d->notifying) {
                    result.returnResults();
                    return;
                }
                if (d->pendingNotify) {
                    result.returnError(bluezError("InProgress", "In Progress"));
                    return;
                }
                // The reply waits for peripheralDidUpdateNotificationStateFor, where the simulated
                // printer confirms or refuses.
                d->pendingNotify = std::move(result);
                d->sim->setNotifyValue(true, d->simCharacteristic);
            });
        object->registerMethod("StopNotify")
            .onInterface(characteristicInterface)
            .implementedAs([weakDevice](sdbus::Result<>&& result) {
                if (const auto d = weakDevice.lock()) {
                    // Only the flag falls; the simulated printer is not told. What it sends from
                    // now on is dropped in peripheralDidUpdateValueFor.
                    d->notifying = false;
                }
                result.returnResults();
            });
        object->registerMethod("WriteValue")
            .onInterface(characteristicInterface)
            .implementedAs([weak, weakDevice,
                            printers](sdbus::Result<>&& result, std::vector<std::uint8_t> bytes,
                                      std::map<std::string, sdbus::Variant> options) {
                const auto self = weak.lock();
                const auto d = weakDevice.lock();
                if (!self || !d) {
                    return;
                }
                self->onWrite(d, printers, std::move(result), bytes, options);
            });
        object->finishRegistration();
        object->emitInterfacesAddedSignal();
        return object;
    }

    // Walks through the reasons to refuse a write and hands it to the printer only when none
    // applies. The order matters: the counters see refused writes too, and a hung daemon is
    // handled before the checks for a busy characteristic and for size, so that a held write is
    // not refused for either.
    void onWrite(const std::shared_ptr<FakeDevice>& device, bool printers, sdbus::Result<>&& result,
                 const std::vector<std::uint8_t>& bytes,
                 const std::map<std::string, sdbus::Variant>& options) {
        ++counters.writes;
        const auto type = options.find("type");
        // A missing type, or one that is not a string, counts as well as a wrong one. The write is
        // only counted here and still goes on.
        if (type == options.end() || !type->second.containsValueOfType<std::string>() ||
            type->second.get<std::string>() != "request") {
            ++counters.nonRequestWrites;
        }
        if (!printers) {
            result.returnError(bluezError("NotPermitted", "Write not permitted"));
            return;
        }
        if (!device->connected || !device->simCharacteristic) {
            result.returnError(bluezError("Failed", "Not connected"));
            return;
        }
        if (faults.hung) {
            // Its caller gives up on it; answered late, when bluetoothd comes back.
            auto late = std::make_shared<sdbus::Result<>>(std::move(result));
            // Only the reply is held, not the bytes: the write never reaches the printer, even
            // after the daemon answers again.
            held.push_back([late] { late->returnError(bluezError("Failed", "Operation failed")); });
            return;
        }
        if (device->pendingWrite) {
            // BlueZ takes one write at a time on a characteristic.
            ++counters.writesInFlightRefused;
            result.returnError(bluezError("InProgress", "In Progress"));
            return;
        }
        // A count of 2 refuses the next two writes that get this far and lets the third through.
        if (faults.writeError.count > 0) {
            --faults.writeError.count;
            result.returnError(sdbus::Error(faults.writeError.name, faults.writeError.message));
            return;
        }
        // An ATT write spends three bytes of the MTU on its opcode and handle. With an MTU of 23 a
        // write of 20 bytes passes, since 20 + 3 = 23, and one of 21 is refused.
        if (bytes.size() + 3 > faults.mtu) {
            // A long write, which this printer does not take.
            ++counters.longWrites;
            result.returnError(bluezError("NotSupported", "Operation is not supported"));
            return;
        }
        // Parked before the printer is asked, for the same reason as a Connect. While it is there,
        // the characteristic counts as busy.
        device->pendingWrite = std::move(result);
        device->sim->writeValue(bytes, device->simCharacteristic, ble::WriteType::withResponse);
    }

    // --- The simulated printer's answers ---

    void centralManagerDidUpdateState(ble::Central&) override {}

    // Turns a sighting by the simulated central into D-Bus news: a new device is exported, while a
    // known one only gets a fresh RSSI signal. Sightings are ignored unless the daemon serves, the
    // adapter is on and a scan runs.
    void centralManagerDidDiscover(ble::Central&,
                                   const std::shared_ptr<ble::Peripheral>& peripheral,
                                   const ble::AdvertisementData& advertisement, int rssi) override {
        if (!serving || !powered || !discovering) {
            return;
        }
        if (auto device = deviceOf(*peripheral)) {
            device->rssi = static_cast<std::int16_t>(rssi);
            device->object->emitPropertiesChangedSignal(deviceInterface, {"RSSI"});
            sent();
            return;
        }
        auto device = std::make_shared<FakeDevice>();
        const auto identifier = peripheral->identifier();
        const auto& bytes = identifier.bytes();
        char address[18];
        // The address is made from the first five bytes of the identifier, so the same printer has
        // the same address and path on each run of the daemon. Bytes 11 CC 49 60 33 give
        // C0:11:CC:49:60:33 and a path ending in dev_C0_11_CC_49_60_33. The text is 17 characters
        // long, and the buffer holds one more for the terminator.
        std::snprintf(address, sizeof(address), "C0:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4]);
        device->address = address;
        device->path = homePath + "/dev_" + device->address;
        std::replace(device->path.begin(), device->path.end(), ':', '_');
        device->name = advertisement.localName.value_or(peripheral->name().value_or(""));
        device->rssi = static_cast<std::int16_t>(rssi);
        device->identifier = peripheral->identifier();
        device->sim = peripheral;
        peripheral->setDelegate(weak_from_this());
        // Registered before the export announces the device, since callbacks caused by a quick
        // Connect look it up here.
        devices[peripheral.get()] = device;
        exportDevice(device);
        sent();
    }

    void centralManagerDidConnect(ble::Central&,
                                  const std::shared_ptr<ble::Peripheral>& peripheral) override {
        const auto device = deviceOf(*peripheral);
        if (!device) {
            // The device was removed while its link was being made. Nobody could use that link any
            // more, so it is taken down again.
            central->cancelPeripheralConnection(peripheral);
            return;
        }
        // Raised on each connection, before anything on the new link can start a timer.
        ++device->link;
        // The Connected signal goes out before the reply to Connect, so a client must not rely on
        // the reply coming first.
        setConnected(*device, true);
        if (device->pendingConnect) {
            device->pendingConnect->returnResults();
            device->pendingConnect.reset();
        } else {
            ++counters.autoReconnects;
        }
        // Starts the chain that ends in ServicesResolved: services, then characteristics, then the
        // export of both, then the signal.
        peripheral->discoverServices(std::nullopt);
        sent();
    }

    void centralManagerDidFailToConnect(ble::Central&,
                                        const std::shared_ptr<ble::Peripheral>& peripheral,
                                        const ble::OptionalError&) override {
        const auto device = deviceOf(*peripheral);
        if (device && device->pendingConnect) {
            device->pendingConnect->returnError(
                bluezError("Failed", "le-connection-abort-by-remote"));
            device->pendingConnect.reset();
            sent();
        }
    }

    void centralManagerDidDisconnectPeripheral(ble::Central&,
                                               const std::shared_ptr<ble::Peripheral>& peripheral,
                                               const ble::OptionalError&) override {
        const auto device = deviceOf(*peripheral);
        if (!device) {
            return;
        }
        // Remembered and cleared before the rest runs, so that a later loss of the link is judged
        // afresh.
        const bool asked = device->disconnectAsked;
        device->disconnectAsked = false;
        // Calls cut off by the lost link fail first; only then do the waiting Disconnect calls
        // succeed.
        setConnected(*device, false);
        for (auto& result : device->pendingDisconnects) {
            result.returnResults();
        }
        device->pendingDisconnects.clear();
        if (!asked && powered && faults.reconnectAfterLinkLoss) {
            // BlueZ links a device again by itself after it lost the link.
            MainQueue::asyncAfter(
                std::chrono::milliseconds(50), [weak = weak_from_this(), peripheral] {
                    const auto self = weak.lock();
                    // Much can happen in the 50 ms: the device may have been removed, the adapter
                    // switched off or a new Connect started. In each case the attempt is dropped.
                    if (self && self->deviceOf(*peripheral) && self->powered &&
                        peripheral->state() == ble::PeripheralState::disconnected) {
                        self->central->connect(peripheral);
                    }
                });
        }
        sent();
    }

    void peripheralDidDiscoverServices(const std::shared_ptr<ble::Peripheral>& peripheral,
                                       const ble::OptionalError& error) override {
        const auto device = deviceOf(*peripheral);
        if (!device || !device->connected) {
            return;
        }
        const auto services = peripheral->services();
        if (error || !services || services->empty()) {
            resolveLater(device); // a device without the service: resolved, with none
            return;
        }
        // Only the first service is explored and exported.
        peripheral->discoverCharacteristics(std::nullopt, services->front());
    }

    void peripheralDidDiscoverCharacteristicsFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                                 const std::shared_ptr<ble::Service>& service,
                                                 const ble::OptionalError& error) override {
        const auto device = deviceOf(*peripheral);
        if (!device || !device->connected) {
            return;
        }
        if (!error && service) {
            // On an error nothing is exported, but the device still resolves, and the client then
            // finds no services on it.
            exportGatt(device, service);
        }
        resolveLater(device);
    }

    void resolveLater(const std::shared_ptr<FakeDevice>& device) {
        // An empty delay is a fault setting: the device stays connected and its services never
        // resolve.
        if (!faults.servicesResolvedAfter) {
            return; // never
        }
        MainQueue::asyncAfter(
            *faults.servicesResolvedAfter, [weak = weak_from_this(), device, link = device->link] {
                const auto self = weak.lock();
                // The link number guards against a stale timer. If link 1 drops and link 2 is up
                // when the first timer fires, 1 differs from 2 and nothing is reported, so link 2
                // resolves only after its own full delay.
                if (!self || device->link != link || !device->connected || !device->object) {
                    return;
                }
                device->servicesResolved = true;
                device->object->emitPropertiesChangedSignal(deviceInterface, {"ServicesResolved"});
                self->sent();
            });
        sent();
    }

    void peripheralDidUpdateNotificationStateFor(
        const std::shared_ptr<ble::Peripheral>& peripheral,
        const std::shared_ptr<ble::Characteristic>& characteristic,
        const ble::OptionalError& error) override {
        const auto device = deviceOf(*peripheral);
        if (!device || !device->pendingNotify) {
            return;
        }
        // No error is not enough; the characteristic must also say that it notifies. Otherwise the
        // client would be promised notifications that never come.
        if (error || !characteristic || !characteristic->isNotifying()) {
            device->pendingNotify->returnError(bluezError("Failed", "Operation failed"));
        } else {
            device->notifying = true;
            // Element 0 is the service and element 1 the first characteristic, so there must be at
            // least two objects.
            if (device->gatt.size() > 1) {
                device->gatt[1]->emitPropertiesChangedSignal(characteristicInterface,
                                                             {"Notifying"});
            }
            device->pendingNotify->returnResults();
        }
        device->pendingNotify.reset();
        sent();
    }

    void peripheralDidUpdateValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                     const std::shared_ptr<ble::Characteristic>& characteristic,
                                     const ble::OptionalError& error) override {
        const auto device = deviceOf(*peripheral);
        // Values are passed on only while a client is subscribed.
        if (!device || !device->notifying || error || !characteristic || device->gatt.size() < 2) {
            return;
        }
        // Stored before the signal, which reads the value through the getter. The value is not
        // compared with the last one, so two equal notifications in a row give two signals.
        device->value = characteristic->value().value_or(Data{});
        // The printer's characteristic is the first one exported after the service.
        device->gatt[1]->emitPropertiesChangedSignal(characteristicInterface, {"Value"});
        sent();
    }

    void peripheralDidWriteValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                    const std::shared_ptr<ble::Characteristic>&,
                                    const ble::OptionalError& error) override {
        const auto device = deviceOf(*peripheral);
        if (!device || !device->pendingWrite) {
            return;
        }
        if (!error && faults.writeLatency > Clock::duration::zero()) {
            // The answer comes late; the write stays in flight until then.
            const auto write = ++device->writeNumber;
            MainQueue::asyncAfter(faults.writeLatency, [weak = weak_from_this(), device, write] {
                const auto self = weak.lock();
                // The write may have been failed in the meantime, by a lost link for example. The
                // slot is then empty, or a later write that has already got its own number holds
                // it, and this timer must answer neither.
                if (self && device->pendingWrite && device->writeNumber == write) {
                    device->pendingWrite->returnResults();
                    device->pendingWrite.reset();
                    self->sent();
                }
            });
            return;
        }
        if (!error) {
            device->pendingWrite->returnResults();
        } else if (error->domain == ble::ErrorDomain::att) {
            // An ATT error goes out in BlueZ's wording, which the kit has to translate back; other
            // errors carry their own text under the name Failed.
            device->pendingWrite->returnError(attReply(error->code));
        } else {
            device->pendingWrite->returnError(bluezError("Failed", error->message));
        }
        device->pendingWrite.reset();
        sent();
    }
};

// The order matters. The shared pointer exists before the central is made, since the central gets
// it as its delegate, and the pump exists before start() issues the first signals.
FakeBluez::FakeBluez(const std::string& busAddress, std::shared_ptr<sim::SimBackend> printers,
                     const std::string& printersAdapter)
    : impl_(std::make_shared<Impl>()) {
    impl_->homePath = "/org/bluez/" + printersAdapter;
    if (printersAdapter != "hci0") {
        // The last digit comes from the adapter's number: hci1 gets 00:1A:7D:DA:71:21. Only one
        // digit is taken, so names should have a single one.
        impl_->homeAddress = "00:1A:7D:DA:71:2" + printersAdapter.substr(3, 1);
    }
    impl_->printers = std::move(printers);
    impl_->central = impl_->printers->makeCentral(impl_);
    impl_->connection = sdbus::createSessionBusConnectionWithAddress(busAddress);
    impl_->pump = std::make_unique<ble::bluez::BusPump>(
        *impl_->connection, [](const std::string& why) { ADD_FAILURE() << "fake bus: " << why; });
    impl_->start();
}

// Unlike stop(), this takes the connection down too. The objects go before the connection they are
// registered on, and the pump, which works on that connection, goes before it as well.
FakeBluez::~FakeBluez() {
    for (auto& [key, device] : impl_->devices) {
        impl_->failPending(*device, sdbus::Error("org.freedesktop.DBus.Error.NoReply", "gone"));
        if (device->sim->state() != ble::PeripheralState::disconnected) {
            impl_->central->cancelPeripheralConnection(device->sim);
        }
        device->gatt.clear();
        device->object.reset();
    }
    impl_->devices.clear();
    impl_->adapter.reset();
    for (const auto& other : impl_->idle) {
        other->object.reset();
    }
    impl_->root.reset();
    impl_->pump.reset();
    impl_->connection.reset();
}

bool FakeBluez::serving() const {
    return impl_->serving;
}

std::string FakeBluez::uniqueName() const {
    return impl_->connection->getUniqueName();
}

// The new settings are in place before the held calls run, so those meet the faults of now and not
// those of the time they were made.
void FakeBluez::setFaults(const FakeFaults& faults) {
    impl_->faults = faults;
    if (!faults.hung) {
        impl_->replaying = true;
        // The list is emptied before the calls run, so that a call which is held again joins a
        // fresh list and not the one being walked. They run in the order in which they came.
        for (const auto& call : std::exchange(impl_->held, {})) {
            call();
        }
        impl_->replaying = false;
        impl_->sent();
    }
}

const FakeFaults& FakeBluez::faults() const {
    return impl_->faults;
}

const FakeCounters& FakeBluez::counters() const {
    return impl_->counters;
}

void FakeBluez::addIdleAdapter(const std::string& name, bool powered) {
    auto other = std::make_shared<Impl::IdleAdapter>();
    other->path = "/org/bluez/" + name;
    // Idle adapters count from 30 and the printers' adapter from 20, so hci0 becomes
    // 00:1A:7D:DA:71:30 here and the two kinds cannot share an address.
    other->address = "00:1A:7D:DA:71:3" + name.substr(3, 1);
    other->powered = powered;
    impl_->idle.push_back(other);
    // Before the daemon serves it is enough to list the adapter, since start() exports what is
    // listed.
    if (impl_->serving) {
        impl_->exportIdleAdapter(other);
        impl_->sent();
    }
}

// An empty name means the adapter that sees the printers. Another name is looked up among the idle
// adapters, and one that is not found changes nothing.
void FakeBluez::setPowered(bool powered, const std::string& name) {
    if (!name.empty() && "/org/bluez/" + name != impl_->homePath) {
        for (const auto& other : impl_->idle) {
            if (other->path == "/org/bluez/" + name && other->powered != powered) {
                other->powered = powered;
                // Switching off ends a scan; switching on does not bring it back, so a client has
                // to start discovery again.
                other->discovering = other->discovering && powered;
                other->object->emitPropertiesChangedSignal(adapterInterface,
                                                           {"Powered", "Discovering"});
                impl_->sent();
            }
        }
        return;
    }
    if (impl_->powered == powered || !impl_->serving) {
        return;
    }
    // While the power goes, the links, the waiting Connect calls and the scan are ended first, and
    // the Powered signal comes last. A client thus sees its devices disconnect before the adapter
    // turns off.
    if (!powered) {
        for (auto& [key, device] : impl_->devices) {
            if (device->sim->state() != ble::PeripheralState::disconnected) {
                device->disconnectAsked = true;
                impl_->central->cancelPeripheralConnection(device->sim);
            }
            // Done separately because setConnected() returns early for a device that was not
            // connected yet and would leave this call unanswered.
            if (device->pendingConnect) {
                device->pendingConnect->returnError(bluezError("Failed", "Operation aborted"));
                device->pendingConnect.reset();
            }
            // Does not wait for the central's callback, which later finds the flag already down
            // and emits nothing more.
            impl_->setConnected(*device, false);
        }
        if (impl_->discovering) {
            impl_->central->stopScan();
            impl_->discovering = false;
        }
    }
    // Set before the signal, because the signal carries what the getters return.
    impl_->powered = powered;
    impl_->adapter->emitPropertiesChangedSignal(adapterInterface, {"Powered", "Discovering"});
    impl_->sent();
}

void FakeBluez::removeDevice(const std::shared_ptr<sim::SimPrinter>& printer) {
    for (auto it = impl_->devices.begin(); it != impl_->devices.end(); ++it) {
        // A copy of the pointer, not a reference, so that the device outlives the erase below. The
        // loop is left right after the erase, as the iterator is no longer valid.
        const auto device = it->second;
        if (device->identifier != printer->identifier()) {
            continue;
        }
        impl_->failPending(*device, bluezError("Failed", "Device removed"));
        if (device->sim->state() != ble::PeripheralState::disconnected) {
            device->disconnectAsked = true;
            impl_->central->cancelPeripheralConnection(device->sim);
        }
        // Goes backwards, so that the characteristics are reported gone before the service that
        // holds them, and the device itself last.
        for (auto g = device->gatt.rbegin(); g != device->gatt.rend(); ++g) {
            (*g)->emitInterfacesRemovedSignal();
        }
        device->gatt.clear();
        device->object->emitInterfacesRemovedSignal();
        device->object.reset();
        impl_->devices.erase(it);
        impl_->sent();
        return;
    }
}

// Swaps the GATT objects while the link stays up: unresolved, old objects removed, new ones
// exported under other paths, resolved again. A client that keeps the old paths talks to objects
// that no longer exist.
void FakeBluez::changeServices(const std::shared_ptr<sim::SimPrinter>& printer) {
    for (const auto& [key, device] : impl_->devices) {
        if (device->identifier != printer->identifier() || !device->connected) {
            continue;
        }
        // The write went to an object that is about to go, so it is answered while its caller can
        // still make sense of it.
        if (device->pendingWrite) {
            device->pendingWrite->returnError(bluezError("Failed", "Operation failed"));
            device->pendingWrite.reset();
        }
        device->servicesResolved = false;
        device->object->emitPropertiesChangedSignal(deviceInterface, {"ServicesResolved"});
        for (auto g = device->gatt.rbegin(); g != device->gatt.rend(); ++g) {
            (*g)->emitInterfacesRemovedSignal();
        }
        device->gatt.clear();
        device->simCharacteristic.reset();
        // The subscription belonged to the old object. Notifications stay off until the client
        // calls StartNotify on the new one.
        device->notifying = false;
        const auto services = device->sim->services();
        if (services && !services->empty()) {
            impl_->exportGatt(device, services->front(), 0x20);
        }
        device->servicesResolved = true;
        device->object->emitPropertiesChangedSignal(deviceInterface, {"ServicesResolved"});
        impl_->sent();
    }
}

// Lowers only the flag: the link and the GATT objects stay, and no timer raises it again from
// here.
void FakeBluez::unresolveServices(const std::shared_ptr<sim::SimPrinter>& printer) {
    for (const auto& [key, device] : impl_->devices) {
        if (device->identifier == printer->identifier() && device->servicesResolved) {
            device->servicesResolved = false;
            device->object->emitPropertiesChangedSignal(deviceInterface, {"ServicesResolved"});
            impl_->sent();
        }
    }
}

void FakeBluez::stopDaemon() {
    if (impl_->serving) {
        impl_->stop();
    }
}

void FakeBluez::startDaemon() {
    if (!impl_->serving) {
        impl_->start();
    }
}

std::string FakeBluez::printersAdapterPath() const {
    return impl_->homePath;
}

// Empty until a scan has exported the printer, and again once the device is removed or the daemon
// stopped.
std::string FakeBluez::devicePath(const std::shared_ptr<sim::SimPrinter>& printer) const {
    for (const auto& [key, device] : impl_->devices) {
        if (device->identifier == printer->identifier()) {
            return device->path;
        }
    }
    return {};
}

} // namespace zem::testing

namespace zem::testing {

// --- Watching the bus ---

// dbus-monitor, a client of the bus's own package, prints every WriteValue call with the time
// the bus passed it on; a thread reads its lines as they come.
struct BusWatch::Impl {
    pid_t pid = -1;
    int output = -1;
    std::thread reader;
    // Guards writes and ready, which the reader thread fills and the test thread reads. It is
    // mutable because writes() is const and still has to lock.
    mutable std::mutex mutex;
    std::vector<SeenWrite> writes;
    bool ready = false;
    std::condition_variable readyChanged;

    // Runs on the reader thread until the pipe ends or fails. A read may stop in the middle of a
    // line, so the unfinished tail stays in pending and is completed by the next read; one read
    // may also hold several lines.
    void read() {
        std::string pending;
        char buffer[4096];
        while (true) {
            const auto got = ::read(output, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto end = pending.find('\n'); end != std::string::npos;
                 end = pending.find('\n')) {
                line(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }

    void line(const std::string& text) {
        std::lock_guard lock(mutex);
        // Any line counts as a sign of life, so this is set before the filter below drops lines
        // that are not writes.
        ready = true;
        readyChanged.notify_all();
        const auto time = text.find(" time=");
        if (!text.starts_with("method call") ||
            text.find("member=WriteValue") == std::string::npos || time == std::string::npos) {
            return;
        }
        // Real seconds, as the kit's clock counts them at its scale.
        const double seconds = std::strtod(text.c_str() + time + 6, nullptr);
        // The number starts six characters on, after " time=". At a scale of 4, two writes that
        // are 20 ms apart in real time come out 80 ms apart in kit time.
        const auto real = std::chrono::duration<double>(seconds);
        const auto kit = std::chrono::duration_cast<Clock::duration>(real * Clock::scale());
        writes.push_back({Clock::time_point(kit)});
    }
};

// Starts dbus-monitor with its output on a pipe and returns once it has printed something, so that
// writes made afterwards are not missed. As with the daemon, the strings are built before the
// fork, and failures are recorded and not thrown.
BusWatch::BusWatch(const std::string& busAddress) : impl_(std::make_shared<Impl>()) {
    int pipeFds[2];
    // Close-on-exec keeps both ends out of programs started elsewhere in the process. The child's
    // copy on standard output does not inherit the flag and survives the exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for dbus-monitor";
        return;
    }
    const std::string program = programOnPath("dbus-monitor");
    const std::string address = busAddress;
    const std::string rule = "type='method_call',member='WriteValue'";
    char monitor[] = "--monitor";
    char addressFlag[] = "--address";
    char* const argv[] = {const_cast<char*>(program.c_str()), addressFlag,
                          const_cast<char*>(address.c_str()), monitor,
                          const_cast<char*>(rule.c_str()),    nullptr};
    const pid_t parent = ::getpid();
    impl_->pid = ::fork();
    if (impl_->pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The write end was closed just before. If the parent kept it, the pipe would never end and
    // the reader could not be joined.
    impl_->output = pipeFds[0];
    if (impl_->pid < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    // The plain pointer is enough because the destructor joins this thread before the state is
    // released.
    impl_->reader = std::thread([impl = impl_.get()] { impl->read(); });
    // Its first lines (its name on the bus) say it is watching.
    std::unique_lock lock(impl_->mutex);
    // The condition is tested before waiting as well, so a line that came before this point is not
    // missed.
    if (!impl_->readyChanged.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return impl_->ready; })) {
        ADD_FAILURE() << "dbus-monitor did not start";
    }
}

// The monitor is ended first, which closes the pipe's write end and lets the reader run out of
// input. Only after the join is the read end closed, so the descriptor is not taken from under a
// running read.
BusWatch::~BusWatch() {
    if (impl_->pid > 0) {
        ::kill(impl_->pid, SIGTERM);
        ::waitpid(impl_->pid, nullptr, 0);
    }
    if (impl_->reader.joinable()) {
        impl_->reader.join();
    }
    if (impl_->output >= 0) {
        ::close(impl_->output);
    }
}

std::vector<SeenWrite> BusWatch::writes() const {
    // Returns a copy made under the lock, so a test can walk it while the reader goes on adding.
    std::lock_guard lock(impl_->mutex);
    return impl_->writes;
}

// --- A client that is not BlueZ ---

struct Impostor::Impl {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<ble::bluez::BusPump> pump;

    void emit(const std::string& path, const std::string& interface, const std::string& member,
              const std::string& destination, const std::function<void(sdbus::Signal&)>& fill) {
        // The object lives only for this call and carries no interface; it is there to create the
        // signal with the given path.
        const auto object = sdbus::createObject(*connection, path);
        auto signal = object->createSignal(interface, member);
        // With a destination the bus delivers the signal to that client alone, whether or not the
        // client asked for such signals. Without one it goes to those whose match rules fit.
        if (!destination.empty()) {
            signal.setDestination(destination);
        }
        fill(signal);
        object->emitSignal(signal);
        pump->kick();
    }
};

Impostor::Impostor(const std::string& busAddress) : impl_(std::make_shared<Impl>()) {
    impl_->connection = sdbus::createSessionBusConnectionWithAddress(busAddress);
    impl_->pump =
        std::make_unique<ble::bluez::BusPump>(*impl_->connection, [](const std::string&) {});
}

Impostor::~Impostor() {
    // The pump refers to the connection, so it has to go first.
    impl_->pump.reset();
    impl_->connection.reset();
}

void Impostor::propertiesChanged(const std::string& path, const std::string& interface,
                                 const std::map<std::string, std::vector<std::uint8_t>>& bytes,
                                 const std::map<std::string, bool>& flags,
                                 const std::string& destination) {
    // The signal's body has three parts: the interface, the changed values and the names of
    // invalidated properties, here none. Bytes and flags go into the same map, and a name given in
    // both keeps the flag, which is written last.
    impl_->emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged", destination,
                [&](sdbus::Signal& signal) {
                    std::map<std::string, sdbus::Variant> changed;
                    for (const auto& [name, value] : bytes) {
                        changed[name] = sdbus::Variant(value);
                    }
                    for (const auto& [name, value] : flags) {
                        changed[name] = sdbus::Variant(value);
                    }
                    signal << interface << changed << std::vector<std::string>{};
                });
}

void Impostor::interfacesRemoved(const std::string& path,
                                 const std::vector<std::string>& interfaces,
                                 const std::string& destination) {
    // Sent from the root, where the fake's object manager sits. The removed object is named in the
    // body, not in the signal's path.
    impl_->emit("/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", destination,
                [&](sdbus::Signal& signal) { signal << sdbus::ObjectPath(path) << interfaces; });
}

void Impostor::nameOwnerChanged(const std::string& name, const std::string& previous,
                                const std::string& owner, const std::string& destination) {
    // Path, interface and member are those of the bus daemon itself. Only the sender tells the
    // difference, because the bus fills that in and a client cannot choose it.
    impl_->emit("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", destination,
                [&](sdbus::Signal& signal) { signal << name << previous << owner; });
}

} // namespace zem::testing
