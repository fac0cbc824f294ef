// The BlueZ backend: a Bluetooth LE central over BlueZ's D-Bus API (org.bluez Adapter1, Device1,
// GattService1, GattCharacteristic1, the object manager and property changes).
//
// Each central has its own bus connection, pumped from the main queue (bus_pump.hpp): every
// D-Bus call is sent there and every reply and signal is handled there. The central keeps a
// copy of BlueZ's object tree, fed by GetManagedObjects and the signals; peripherals, services
// and characteristics are read from it. Delegate callbacks are always posted, never made from
// inside a reply handler or a request.
//
// Threads: everything runs on the main queue except Peripheral::state() (atomic),
// Peripheral::writeValue(), which queues the bytes under the write lock (and, off the main
// queue, waits while the link has enough queued), and the writer thread, which sends them on a
// bus connection of its own, one write in flight per characteristic (BlueZ refuses a second
// one), paced as the kit paces its chunks; it posts every outcome to the main queue.
#include "platform/ble/bluez/bluez_mapping.hpp"
#include "platform/ble/bluez/bus_pump.hpp"

#include "platform/dispatch/main_context.hpp"

#include "zemkit/ble.hpp"
#include "zemkit/dispatch.hpp"

#include <asio/steady_timer.hpp>

#include <sdbus-c++/sdbus-c++.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zem::ble::bluez {

// --- Mapping ---

namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

Error attError(int code, std::string_view message) {
    return Error{ErrorDomain::att, code, std::string(message)};
}

Error centralError(CentralErrorCode code, std::string_view message) {
    return Error{ErrorDomain::central, static_cast<int>(code), std::string(message)};
}

// "Operation failed with ATT error: 0x0e": the code, or -1.
int attCodeIn(std::string_view message) {
    constexpr std::string_view marker = "ATT error: 0x";
    const auto at = message.find(marker);
    if (at == std::string_view::npos) {
        return -1;
    }
    int code = 0;
    int digits = 0;
    for (auto i = at + marker.size(); i < message.size() && digits < 2; ++i, ++digits) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(message[i])));
        if (c >= '0' && c <= '9') {
            code = code * 16 + (c - '0');
        } else if (c >= 'a' && c <= 'f') {
            code = code * 16 + (c - 'a' + 10);
        } else {
            break;
        }
    }
    return digits == 2 ? code : -1;
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
    for (const char c : text) {
        hash = (hash ^ static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c)))) *
               1099511628211ull;
    }
    return hash;
}

} // namespace

Error errorFromReply(std::string_view name, std::string_view message) {
    // BlueZ turns the ATT errors of a GATT request into these replies.
    if (name == "org.bluez.Error.NotPermitted") {
        if (contains(message, "Not paired")) {
            return attError(attInsufficientEncryption, message);
        }
        if (contains(message, "Read not permitted")) {
            return attError(2, message);
        }
        return attError(attWriteNotPermitted, message);
    }
    if (name == "org.bluez.Error.NotAuthorized") {
        return attError(8, message);
    }
    if (name == "org.bluez.Error.NotSupported") {
        return attError(6, message);
    }
    if (name == "org.bluez.Error.InvalidArguments") {
        if (contains(message, "Invalid Length")) {
            return attError(13, message);
        }
        if (contains(message, "Invalid offset")) {
            return attError(7, message);
        }
    }
    if (const int code = attCodeIn(message); code > 0) {
        return attError(code, message);
    }
    if (name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Timeout" ||
        name == "org.freedesktop.DBus.Error.TimedOut") {
        return centralError(CentralErrorCode::connectionTimeout, message);
    }
    if (contains(message, "Not connected") || name == "org.freedesktop.DBus.Error.UnknownObject" ||
        name == "org.freedesktop.DBus.Error.UnknownMethod" ||
        name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
        return centralError(CentralErrorCode::peripheralDisconnected,
                            std::string(name) + ": " + std::string(message));
    }
    if (name == "org.bluez.Error.Failed" || name == "org.bluez.Error.AlreadyConnected" ||
        name == "org.bluez.Error.InProgress" || name == "org.bluez.Error.NotReady" ||
        name == "org.bluez.Error.DoesNotExist") {
        return centralError(CentralErrorCode::connectionFailed,
                            std::string(name) + ": " + std::string(message));
    }
    return centralError(CentralErrorCode::unknown, std::string(name) + ": " + std::string(message));
}

ManagerState stateForBusError(std::string_view name) {
    if (contains(name, "AccessDenied") || contains(name, "AuthFailed") ||
        contains(name, "InteractiveAuthorizationRequired")) {
        return ManagerState::unauthorized;
    }
    return ManagerState::unsupported;
}

Uuid identifierFor(std::string_view adapterAddress, std::string_view deviceAddress) {
    // Two FNV-1a hashes over "adapter/device" with different offsets fill the 128 bits; the
    // version and variant bits mark it as a name-based UUID of our own (version 8).
    std::uint64_t high = fnv1a(adapterAddress, 14695981039346656037ull);
    high = fnv1a("/", high);
    high = fnv1a(deviceAddress, high);
    std::uint64_t low = fnv1a(deviceAddress, 0x84222325cbf29ce4ull);
    low = fnv1a("/", low);
    low = fnv1a(adapterAddress, low);
    Uuid::Bytes bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

// --- The central ---

namespace {

constexpr const char* bluezService = "org.bluez";
constexpr const char* adapterInterface = "org.bluez.Adapter1";
constexpr const char* deviceInterface = "org.bluez.Device1";
constexpr const char* serviceInterface = "org.bluez.GattService1";
constexpr const char* characteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* objectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

// A StartNotify, Disconnect or adapter request that BlueZ does not answer in this time has
// failed (writes have their own timeout, in the options).
constexpr auto requestTimeout = std::chrono::seconds(20);
// The printer's only flow control is the pause after each chunk the kit writes: the link keeps
// the writes of the kit at least this far apart (in the kit's time), however they were queued.
constexpr Clock::duration linkSpacing = std::chrono::milliseconds(60);
// The smallest ATT payload: what a write may carry on a link whose MTU BlueZ does not tell.
constexpr std::size_t smallestAttPayload = 20;
// Writes of the kit that may wait ahead of the link, per characteristic, besides the one the
// link is taking.
constexpr std::size_t maxWaitingWrites = 2;
// A write refused as in progress (another client's write in flight) is sent again after this
// wait, at most this many times (2 s of the kit's time), before it counts as failed.
constexpr Clock::duration inProgressRetryWait = std::chrono::milliseconds(100);
constexpr unsigned maxInProgressRetries = 20;
// A link on which the printer refuses this many writes in a row, taking none, ends: at the
// kit's pace that is at most 2 s of writing (more chunks than any command or batch has).
constexpr unsigned maxRefusedInARow = 32;
constexpr int rssiUnavailable = 127;

using Properties = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, Properties>;
using ObjectMap = std::map<sdbus::ObjectPath, InterfaceMap>;

template <class T> std::optional<T> property(const Properties& properties, const char* key) {
    const auto found = properties.find(key);
    if (found == properties.end()) {
        return std::nullopt;
    }
    try {
        if (!found->second.containsValueOfType<T>()) {
            return std::nullopt;
        }
        return found->second.get<T>();
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

std::string lineOf(const sdbus::Error& error) {
    return error.getName() + (error.getMessage().empty() ? "" : ": " + error.getMessage());
}

bool wanted(const std::optional<std::vector<Uuid>>& filter, const Uuid& uuid) {
    return !filter || filter->empty() ||
           std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

class BluezPeripheral;

class BluezCharacteristic : public Characteristic {
public:
    BluezCharacteristic(std::string path, Uuid uuid, unsigned mtu,
                        std::weak_ptr<BluezPeripheral> peripheral, std::uint64_t link)
        : path(std::move(path)), peripheral(std::move(peripheral)), link(link), mtu(mtu),
          uuid_(uuid) {}

    Uuid uuid() const override { return uuid_; }
    bool isNotifying() const override { return notifying.load(); }
    std::optional<Data> value() const override {
        std::lock_guard lock(valueMutex_);
        return value_;
    }
    std::string description() const override {
        return "<BluezCharacteristic: " + path + ", UUID = " + uuid_.uuidString() +
               ", notifying = " + (notifying.load() ? "YES" : "NO") + ">";
    }
    void setValue(Data bytes) {
        std::lock_guard lock(valueMutex_);
        value_ = std::move(bytes);
    }

    const std::string path;
    // The peripheral and the link this characteristic was discovered on.
    const std::weak_ptr<BluezPeripheral> peripheral;
    const std::uint64_t link;
    std::atomic<bool> notifying{false};
    bool notifyPending = false; // main queue
    // 0 while BlueZ has not said.
    std::atomic<unsigned> mtu{0};

    // One write of the kit, sent as one or more WriteValue calls; answered once, after the last,
    // with the first error among them.
    struct Group {
        std::size_t remaining = 0;
        OptionalError error;
    };
    // Under the central's write lock.
    struct Write {
        Data bytes;
        WriteType type;
        std::shared_ptr<Group> group;
        bool first = false; // the first piece of a write of the kit
    };
    std::deque<Write> queue; // the front is in flight while `inFlight`
    bool inFlight = false;
    // The link is gone or has failed: nothing more is queued or sent.
    bool closed = false;
    std::size_t waiting = 0;       // writes of the kit queued whose first piece is not sent yet
    unsigned retries = 0;          // of the front piece, refused as in progress
    Clock::time_point retryAt{};   // the front piece is not sent again before this
    Clock::time_point nextWrite{}; // the next write of the kit is not sent before this
    // Writes the printer has refused (with an ATT error) since it last took one.
    unsigned refusedInARow = 0;
    bool cutSaid = false; // the console has been told that writes are cut

private:
    const Uuid uuid_;
    mutable std::mutex valueMutex_;
    std::optional<Data> value_;
};

class BluezService : public Service {
public:
    BluezService(std::string path, Uuid uuid) : path(std::move(path)), uuid_(uuid) {}
    Uuid uuid() const override { return uuid_; }
    std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics() const override {
        std::lock_guard lock(mutex_);
        return characteristics_;
    }
    std::string description() const override {
        return "<BluezService: " + path + ", UUID = " + uuid_.uuidString() + ">";
    }
    void setCharacteristics(std::vector<std::shared_ptr<Characteristic>> list) {
        std::lock_guard lock(mutex_);
        characteristics_ = std::move(list);
    }

    const std::string path;

private:
    const Uuid uuid_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::shared_ptr<Characteristic>>> characteristics_;
};

class BluezCentral;

class BluezPeripheral : public Peripheral, public std::enable_shared_from_this<BluezPeripheral> {
public:
    BluezPeripheral(std::weak_ptr<BluezCentral> central, std::string path, std::string address,
                    Uuid identifier)
        : path(std::move(path)), address(std::move(address)), central_(std::move(central)),
          identifier_(identifier) {}

    std::optional<std::string> name() const override {
        std::lock_guard lock(mutex_);
        return name_;
    }
    Uuid identifier() const override { return identifier_; }
    PeripheralState state() const override { return state_.load(); }
    std::string description() const override;
    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) override {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<PeripheralDelegate> delegate() const override {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    void discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) override;
    std::optional<std::vector<std::shared_ptr<Service>>> services() const override {
        std::lock_guard lock(mutex_);
        return services_;
    }
    void discoverCharacteristics(const std::optional<std::vector<Uuid>>& characteristicUuids,
                                 const std::shared_ptr<Service>& service) override;
    void setNotifyValue(bool enabled,
                        const std::shared_ptr<Characteristic>& characteristic) override;
    void writeValue(const Data& value, const std::shared_ptr<Characteristic>& characteristic,
                    WriteType type) override;

    void setName(std::optional<std::string> name) {
        std::lock_guard lock(mutex_);
        name_ = std::move(name);
    }
    void setServices(std::optional<std::vector<std::shared_ptr<Service>>> services) {
        std::lock_guard lock(mutex_);
        services_ = std::move(services);
    }
    void setState(PeripheralState state) { state_.store(state); }

    const std::string path;
    const std::string address;

    // Main queue only.
    std::uint64_t attempt = 0; // bumped by every connect and cancel
    // Bumped by every connection made and ended; read by the writer thread too.
    std::atomic<std::uint64_t> link{0};
    bool awaitingServices = false; // discoverServices waits for ServicesResolved
    // The link ended without our asking; BlueZ may link the device again by itself.
    bool lostLink = false;
    std::optional<std::vector<Uuid>> serviceFilter;
    std::shared_ptr<asio::steady_timer> servicesTimer;
    std::vector<std::shared_ptr<BluezCharacteristic>> characteristics; // of this connection

private:
    const std::weak_ptr<BluezCentral> central_;
    const Uuid identifier_;
    std::atomic<PeripheralState> state_{PeripheralState::disconnected};
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    std::weak_ptr<PeripheralDelegate> delegate_;
    std::optional<std::vector<std::shared_ptr<Service>>> services_;
};

std::string_view stateText(PeripheralState state) {
    switch (state) {
    case PeripheralState::disconnected:
        return "disconnected";
    case PeripheralState::connecting:
        return "connecting";
    case PeripheralState::connected:
        return "connected";
    case PeripheralState::disconnecting:
        break;
    }
    return "disconnecting";
}

std::string BluezPeripheral::description() const {
    return "<BluezPeripheral: " + path + ", identifier = " + identifier_.uuidString() +
           ", name = " + name().value_or("(null)") +
           ", state = " + std::string(stateText(state())) + ">";
}

class BluezCentral : public Central, public std::enable_shared_from_this<BluezCentral> {
public:
    BluezCentral(std::weak_ptr<CentralDelegate> delegate, Options options)
        : options_(std::move(options)), delegate_(std::move(delegate)) {}
    ~BluezCentral() override;

    // Opens the bus and asks BlueZ for its objects; the first state report follows.
    void start();
    void startWriter();

    ManagerState state() const override { return state_.load(); }
    void scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids) override;
    void stopScan() override;
    bool isScanning() const override { return scanning_.load(); }
    void connect(const std::shared_ptr<Peripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) override;
    std::vector<std::shared_ptr<Peripheral>>
    retrievePeripherals(const std::vector<Uuid>& identifiers) override;

    // Through the peripherals.
    void discoverServices(const std::shared_ptr<BluezPeripheral>& peripheral,
                          const std::optional<std::vector<Uuid>>& filter);
    void discoverCharacteristics(const std::shared_ptr<BluezPeripheral>& peripheral,
                                 const std::optional<std::vector<Uuid>>& filter,
                                 const std::shared_ptr<Service>& service);
    void setNotifyValue(const std::shared_ptr<BluezPeripheral>& peripheral, bool enabled,
                        const std::shared_ptr<Characteristic>& characteristic);
    void writeValue(const std::shared_ptr<BluezPeripheral>& peripheral, const Data& value,
                    const std::shared_ptr<Characteristic>& characteristic, WriteType type);

private:
    sdbus::IProxy& proxy(const std::string& path);
    sdbus::IProxy& proxy(const std::string& destination, const std::string& path);
    // Sends what `send` sends; false when the bus is gone (the loss is then reported, later).
    template <class F> bool send(F&& send) {
        if (!connection_ || busLost_) {
            return false;
        }
        try {
            send();
        } catch (const sdbus::Error& error) {
            busLost_ = true;
            MainQueue::async([weak = weak_from_this(), why = lineOf(error)] {
                if (const auto self = weak.lock()) {
                    self->onBusLost(why);
                }
            });
            return false;
        }
        if (pump_) {
            pump_->kick();
        }
        return true;
    }
    void unavailable(ManagerState state, const std::string& line);
    void reportState(ManagerState state);
    void postCentral(std::function<void(CentralDelegate&, BluezCentral&)> work);
    static void postPeripheral(const std::shared_ptr<BluezPeripheral>& peripheral,
                               std::function<void(PeripheralDelegate&, Peripheral&)> work);

    // The object tree.
    void loadObjects(bool forScan);
    void takeObjects(const ObjectMap& objects, bool replace);
    void chooseAdapter();
    std::string pickAdapter() const;
    bool isNamed(const std::string& path, const Properties& adapter) const;
    void startDiscoveryOnAdapter();
    const Properties* interfaceOf(const std::string& path, const char* interface) const;
    void onInterfacesAdded(sdbus::Message& message);
    void onInterfacesRemoved(sdbus::Message& message);
    void onPropertiesChanged(sdbus::Message& message);
    void onBluezSignal(sdbus::Message& message);
    void onNameOwnerChanged(sdbus::Message& message);
    void lookUpOwner();
    void noOwner(const std::string& why);
    void onAdapterChanged(const Properties& changed);
    void onDeviceChanged(const std::string& path, const Properties& changed);
    void onCharacteristicChanged(const std::string& path, const Properties& changed);
    void onBusLost(const std::string& why);

    // Peripherals.
    std::shared_ptr<BluezPeripheral> peripheralAt(const std::string& path);
    std::shared_ptr<BluezPeripheral> ours(const std::shared_ptr<Peripheral>& peripheral) const;
    void seen(const std::string& path);
    void endLink(BluezPeripheral& peripheral);
    void linkLost(const std::shared_ptr<BluezPeripheral>& peripheral, const Error& error);
    void endAllLinks(const Error& error);
    void disconnect(const std::string& path);
    void resolveServices(const std::shared_ptr<BluezPeripheral>& peripheral);
    void servicesChanged(const std::shared_ptr<BluezPeripheral>& peripheral);
    void dropLink(const std::shared_ptr<BluezPeripheral>& peripheral, const std::string& reason,
                  const std::string& line);

    // Writing (writer thread, but for wakeWriter and closeWrites).
    void wakeWriter();
    void closeWrites(BluezCharacteristic& characteristic); // under the write lock
    void stopWriting();                                    // under the write lock
    void writeLoop();
    bool waitForWriterWork(std::optional<Clock::time_point> due);
    void sendWrite(const std::shared_ptr<BluezCharacteristic>& characteristic,
                   const BluezCharacteristic::Write& write);
    void onWriteAnswered(const std::shared_ptr<BluezCharacteristic>& characteristic,
                         const std::string& name, const std::string& message);

    const Options options_;
    const std::weak_ptr<CentralDelegate> delegate_;
    std::atomic<ManagerState> state_{ManagerState::unknown};
    std::atomic<bool> scanning_{false};
    bool reported_ = false;
    ManagerState reportedState_ = ManagerState::unknown; // the last state posted
    bool owned_ = false; // org.bluez has an owner, as far as we know
    std::string owner_;  // the unique name that owns org.bluez; empty: none known
    bool busLost_ = false;

    // Declared in this order so that the proxies (and their pending calls) and the matches go
    // before the pump, and the pump before the connection.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<BusPump> pump_;
    std::vector<sdbus::Slot> matches_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;

    std::map<std::string, InterfaceMap> objects_;
    std::uint64_t objectsRequest_ = 0;
    std::string adapterPath_;
    std::string adapterAddress_;
    std::map<std::string, std::shared_ptr<BluezPeripheral>> peripherals_;
    // The scan now running, and the devices it has reported (with their name or without).
    std::uint64_t scan_ = 0;
    std::optional<std::vector<Uuid>> scanFilter_;
    std::map<std::string, bool> reportedInScan_;

    // Guards the write queues of every characteristic, the list of them and the stop flag.
    std::mutex writeMutex_;
    std::condition_variable writeSpace_; // a queue has room, or writing ends
    std::vector<std::weak_ptr<BluezCharacteristic>> writers_;
    bool writerStop_ = false;
    // The writer thread's own connection and proxies, and how it is woken.
    std::unique_ptr<sdbus::IConnection> writeConnection_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> writeProxies_;
    int wakeFd_ = -1;
    std::thread writer_;
};

BluezCentral::~BluezCentral() {
    {
        std::lock_guard lock(writeMutex_);
        writerStop_ = true;
        writeSpace_.notify_all();
    }
    wakeWriter();
    if (writer_.joinable()) {
        writer_.join();
    }
    writeProxies_.clear();
    writeConnection_.reset();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
    proxies_.clear();
    matches_.clear();
    pump_.reset();
    connection_.reset();
}

void BluezCentral::postCentral(std::function<void(CentralDelegate&, BluezCentral&)> work) {
    MainQueue::async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            if (const auto delegate = self->delegate_.lock()) {
                work(*delegate, *self);
            }
        }
    });
}

void BluezCentral::postPeripheral(const std::shared_ptr<BluezPeripheral>& peripheral,
                                  std::function<void(PeripheralDelegate&, Peripheral&)> work) {
    MainQueue::async([peripheral, work = std::move(work)] {
        if (const auto delegate = peripheral->delegate()) {
            work(*delegate, *peripheral);
        }
    });
}

void BluezCentral::reportState(ManagerState state) {
    if (reported_ && reportedState_ == state) {
        return;
    }
    reported_ = true;
    reportedState_ = state;
    if (state != ManagerState::poweredOn) {
        scanning_.store(false);
    }
    // The state changes when it is reported, after the disconnections posted before it: the
    // session ends those links (and their jobs) while Bluetooth still reads as it was.
    MainQueue::async([weak = weak_from_this(), state] {
        if (const auto self = weak.lock()) {
            self->state_.store(state);
            if (const auto delegate = self->delegate_.lock()) {
                delegate->centralManagerDidUpdateState(*self);
            }
        }
    });
}

void BluezCentral::unavailable(ManagerState state, const std::string& line) {
    if (!reported_ || reportedState_ != state) {
        Console::line(line);
    }
    endAllLinks(
        centralError(CentralErrorCode::peripheralDisconnected, "Bluetooth is not available"));
    reportState(state);
}

sdbus::IProxy& BluezCentral::proxy(const std::string& path) {
    return proxy(bluezService, path);
}

sdbus::IProxy& BluezCentral::proxy(const std::string& destination, const std::string& path) {
    auto& entry = proxies_[destination + path];
    if (!entry) {
        entry = sdbus::createProxy(*connection_, destination, path);
    }
    return *entry;
}

void BluezCentral::start() {
    try {
        connection_ = options_.busAddress.empty()
                          ? sdbus::createSystemBusConnection()
                          : sdbus::createSessionBusConnectionWithAddress(options_.busAddress);
    } catch (const sdbus::Error& error) {
        unavailable(stateForBusError(error.getName()),
                    "BlueZ: cannot open the system bus (" + lineOf(error) + "); Bluetooth LE is " +
                        (stateForBusError(error.getName()) == ManagerState::unauthorized
                             ? "unauthorized"
                             : "unsupported"));
        return;
    }
    const std::weak_ptr<BluezCentral> weak = weak_from_this();
    auto guarded = [weak](void (BluezCentral::*handler)(sdbus::Message&)) {
        return [weak, handler](sdbus::Message& message) {
            if (const auto self = weak.lock()) {
                try {
                    ((*self).*handler)(message);
                } catch (const sdbus::Error& error) {
                    Console::line("BlueZ: unreadable signal (" + lineOf(error) + ")");
                }
            }
        };
    };
    try {
        // Subscribe first, so that nothing BlueZ says after GetManagedObjects is missed. One
        // rule takes every signal of BlueZ's (each subscription is a round trip that sdbus-c++
        // makes blocking); the bus sends what org.bluez's owner sends, and each handler still
        // checks the sender, since a signal addressed to us passes every rule.
        matches_.push_back(connection_->addMatch("type='signal',sender='org.bluez'",
                                                 guarded(&BluezCentral::onBluezSignal)));
        matches_.push_back(connection_->addMatch(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',arg0='org.bluez'",
            guarded(&BluezCentral::onNameOwnerChanged)));
    } catch (const sdbus::Error& error) {
        unavailable(stateForBusError(error.getName()), "BlueZ: the bus refused to watch BlueZ (" +
                                                           lineOf(error) +
                                                           "); Bluetooth LE is unsupported");
        return;
    }
    pump_ = std::make_unique<BusPump>(*connection_, [weak](const std::string& why) {
        if (const auto self = weak.lock()) {
            self->onBusLost(why);
        }
    });
    startWriter();
    lookUpOwner();
}

// Who owns org.bluez now: only that unique name speaks for BlueZ.
void BluezCentral::lookUpOwner() {
    const auto request = ++objectsRequest_;
    send([&] {
        proxy(busService, busPath)
            .callMethodAsync("GetNameOwner")
            .onInterface(busService)
            .withTimeout(requestTimeout)
            .withArguments(std::string(bluezService))
            .uponReplyInvoke([weak = weak_from_this(), request](const sdbus::Error* error,
                                                                const std::string& owner) {
                const auto self = weak.lock();
                if (!self || request != self->objectsRequest_) {
                    return;
                }
                if (error || owner.empty()) {
                    self->noOwner(error ? " (" + lineOf(*error) + ")" : std::string());
                    return;
                }
                self->owner_ = owner;
                self->loadObjects(false);
            });
    });
}

// The bus is there but BlueZ is not (yet): a state to wait in, not a final one, since
// bluetoothd may still start; its name appearing on the bus brings Bluetooth back.
void BluezCentral::noOwner(const std::string& why) {
    owned_ = false;
    owner_.clear();
    objects_.clear();
    adapterPath_.clear();
    unavailable(ManagerState::resetting,
                "BlueZ: org.bluez is not on the system bus; Bluetooth LE is resetting until "
                "bluetoothd appears" +
                    why);
}

void BluezCentral::onBluezSignal(sdbus::Message& message) {
    if (owner_.empty() || message.getSender() != owner_) {
        return; // not BlueZ's
    }
    const auto interface = message.getInterfaceName();
    const auto member = message.getMemberName();
    if (interface == objectManagerInterface && member == "InterfacesAdded") {
        onInterfacesAdded(message);
    } else if (interface == objectManagerInterface && member == "InterfacesRemoved") {
        onInterfacesRemoved(message);
    } else if (interface == propertiesInterface && member == "PropertiesChanged" &&
               message.getPath().starts_with("/org/bluez")) {
        onPropertiesChanged(message);
    }
}

void BluezCentral::startWriter() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        writerStop_ = true; // nothing can be written: every write is dropped
        return;
    }
    // The writer opens its own connection, so that the host's thread does not wait for it.
    writer_ = std::thread([this] {
        try {
            writeConnection_ =
                options_.busAddress.empty()
                    ? sdbus::createSystemBusConnection()
                    : sdbus::createSessionBusConnectionWithAddress(options_.busAddress);
        } catch (const sdbus::Error& error) {
            Console::line("BlueZ: cannot open a second bus connection for writes (" +
                          lineOf(error) + ")");
            std::lock_guard lock(writeMutex_);
            stopWriting();
            return;
        }
        writeLoop();
    });
}

void BluezCentral::onBusLost(const std::string& why) {
    busLost_ = true;
    ++objectsRequest_;
    owned_ = false;
    owner_.clear();
    objects_.clear();
    adapterPath_.clear();
    unavailable(ManagerState::unsupported,
                "BlueZ: lost the system bus (" + why + "); Bluetooth LE is unsupported");
}

// --- The object tree ---

void BluezCentral::loadObjects(bool forScan) {
    const auto request = ++objectsRequest_;
    send([&] {
        proxy("/")
            .callMethodAsync("GetManagedObjects")
            .onInterface(objectManagerInterface)
            .withTimeout(requestTimeout)
            .uponReplyInvoke([weak = weak_from_this(), request, forScan](const sdbus::Error* error,
                                                                         const ObjectMap& objects) {
                const auto self = weak.lock();
                if (!self || request != self->objectsRequest_) {
                    return;
                }
                if (error) {
                    if (stateForBusError(error->getName()) != ManagerState::unauthorized) {
                        self->noOwner(" (" + lineOf(*error) + ")");
                        return;
                    }
                    self->owned_ = false;
                    self->objects_.clear();
                    self->adapterPath_.clear();
                    self->unavailable(ManagerState::unauthorized,
                                      "BlueZ: the bus refused access to org.bluez (" +
                                          lineOf(*error) + "); Bluetooth LE is unauthorized");
                    return;
                }
                self->owned_ = true;
                self->takeObjects(objects, !forScan);
                if (!forScan) {
                    self->chooseAdapter();
                    return;
                }
                // A scan reports the devices BlueZ has seen lately (they carry a signal strength).
                for (const auto& [path, interfaces] : self->objects_) {
                    const auto device = interfaces.find(deviceInterface);
                    if (device != interfaces.end() && device->second.count("RSSI") != 0) {
                        self->seen(path);
                    }
                }
            });
    });
}

void BluezCentral::takeObjects(const ObjectMap& objects, bool replace) {
    if (replace) {
        objects_.clear();
    }
    for (const auto& [path, interfaces] : objects) {
        auto& entry = objects_[path];
        for (const auto& [name, properties] : interfaces) {
            entry[name] = properties;
        }
    }
}

const Properties* BluezCentral::interfaceOf(const std::string& path, const char* interface) const {
    const auto object = objects_.find(path);
    if (object == objects_.end()) {
        return nullptr;
    }
    const auto found = object->second.find(interface);
    return found == object->second.end() ? nullptr : &found->second;
}

bool BluezCentral::isNamed(const std::string& path, const Properties& adapter) const {
    const auto& name = options_.adapter;
    if (path == name || path.ends_with("/" + name)) {
        return true;
    }
    const auto address = property<std::string>(adapter, "Address").value_or("");
    return address.size() == name.size() &&
           std::equal(address.begin(), address.end(), name.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// The adapter to use: the one the options name; else the one in use while it stays powered,
// else the first powered one in path order (hci0 before hci1), else the one in use or the
// first there is, which reports powered off.
std::string BluezCentral::pickAdapter() const {
    std::string firstPowered;
    std::string first;
    for (const auto& [path, interfaces] : objects_) {
        const auto adapter = interfaces.find(adapterInterface);
        if (adapter == interfaces.end()) {
            continue;
        }
        if (!options_.adapter.empty()) {
            if (isNamed(path, adapter->second)) {
                return path;
            }
            continue;
        }
        const bool powered = property<bool>(adapter->second, "Powered").value_or(false);
        if (path == adapterPath_ && powered) {
            return path;
        }
        if (powered && firstPowered.empty()) {
            firstPowered = path;
        }
        if (first.empty()) {
            first = path;
        }
    }
    if (!firstPowered.empty()) {
        return firstPowered;
    }
    return interfaceOf(adapterPath_, adapterInterface) ? adapterPath_ : first;
}

void BluezCentral::chooseAdapter() {
    const std::string previous = adapterPath_;
    const std::string chosen = pickAdapter();
    if (chosen.empty()) {
        adapterPath_.clear();
        unavailable(ManagerState::unsupported,
                    options_.adapter.empty()
                        ? "BlueZ: no Bluetooth adapter; Bluetooth LE is unsupported"
                        : "BlueZ: no Bluetooth adapter " + options_.adapter +
                              "; Bluetooth LE is unsupported");
        return;
    }
    const Properties* adapter = interfaceOf(chosen, adapterInterface);
    const bool powered = property<bool>(*adapter, "Powered").value_or(false);
    if (chosen != previous) {
        if (!previous.empty()) {
            Console::line("BlueZ: using the adapter " + chosen + " in place of " + previous);
            // The links of the other adapter are no longer the central's to follow.
            endAllLinks(
                centralError(CentralErrorCode::peripheralDisconnected, "The adapter changed"));
        }
        adapterPath_ = chosen;
        adapterAddress_ = property<std::string>(*adapter, "Address").value_or(adapterPath_);
        // A scan in progress goes on, on the adapter now in use.
        if (powered && scanning_.load() && reportedState_ == ManagerState::poweredOn) {
            startDiscoveryOnAdapter();
        }
    }
    if (powered) {
        reportState(ManagerState::poweredOn);
    } else {
        endAllLinks(centralError(CentralErrorCode::peripheralDisconnected, "Bluetooth is off"));
        reportState(ManagerState::poweredOff);
    }
}

void BluezCentral::onInterfacesAdded(sdbus::Message& message) {
    sdbus::ObjectPath path;
    InterfaceMap interfaces;
    message >> path >> interfaces;
    if (!path.starts_with("/org/bluez")) {
        return;
    }
    auto& entry = objects_[path];
    for (auto& [name, properties] : interfaces) {
        entry[name] = std::move(properties);
    }
    if (interfaces.count(adapterInterface) != 0 && owned_) {
        chooseAdapter();
    }
    if (interfaces.count(deviceInterface) != 0) {
        if (const auto peripheral = peripheralAt(path)) {
            peripheral->setName(property<std::string>(entry[deviceInterface], "Name"));
        }
        seen(path);
    }
}

void BluezCentral::onInterfacesRemoved(sdbus::Message& message) {
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    message >> path >> interfaces;
    const auto object = objects_.find(path);
    if (object == objects_.end()) {
        return;
    }
    for (const auto& name : interfaces) {
        object->second.erase(name);
    }
    if (object->second.empty()) {
        objects_.erase(object);
    }
    const auto has = [&](const char* name) {
        return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
    };
    if (has(serviceInterface) || has(characteristicInterface)) {
        for (const auto& [devicePath, peripheral] : peripherals_) {
            if (path.starts_with(devicePath + "/")) {
                servicesChanged(peripheral);
            }
        }
    }
    if (has(deviceInterface)) {
        const auto found = peripherals_.find(path);
        if (found != peripherals_.end() &&
            found->second->state() != PeripheralState::disconnected) {
            const auto peripheral = found->second;
            if (peripheral->state() == PeripheralState::connecting) {
                ++peripheral->attempt;
                peripheral->setState(PeripheralState::disconnected);
                endLink(*peripheral);
                postCentral([peripheral](CentralDelegate& delegate, BluezCentral& self) {
                    delegate.centralManagerDidFailToConnect(
                        self, peripheral,
                        centralError(CentralErrorCode::connectionFailed, "The device was removed"));
                });
            } else {
                linkLost(peripheral, centralError(CentralErrorCode::peripheralDisconnected,
                                                  "The device was removed"));
            }
        }
    }
    if (has(adapterInterface) && path == adapterPath_) {
        adapterPath_.clear();
        chooseAdapter();
    }
}

void BluezCentral::onPropertiesChanged(sdbus::Message& message) {
    const std::string path = message.getPath();
    std::string interface;
    Properties changed;
    std::vector<std::string> invalidated;
    message >> interface >> changed >> invalidated;
    const auto object = objects_.find(path);
    if (object == objects_.end()) {
        return; // not (yet) known: InterfacesAdded brings it whole
    }
    auto& properties = object->second[interface];
    for (const auto& [name, value] : changed) {
        properties[name] = value;
    }
    for (const auto& name : invalidated) {
        properties.erase(name);
    }
    if (interface == adapterInterface && path == adapterPath_) {
        onAdapterChanged(changed);
    } else if (interface == adapterInterface) {
        if (changed.count("Powered") != 0) {
            chooseAdapter(); // another adapter switched on or off
        }
    } else if (interface == deviceInterface) {
        onDeviceChanged(path, changed);
    } else if (interface == characteristicInterface) {
        onCharacteristicChanged(path, changed);
    }
}

void BluezCentral::onNameOwnerChanged(sdbus::Message& message) {
    std::string name;
    std::string previous;
    std::string owner;
    if (message.getSender() != busService) {
        return; // only the bus itself tells who owns a name
    }
    message >> name >> previous >> owner;
    if (name != bluezService) {
        return;
    }
    owner_ = owner;
    if (owner.empty()) {
        if (!owned_ && reported_) {
            return;
        }
        owned_ = false;
        objects_.clear();
        adapterPath_.clear();
        ++objectsRequest_;
        Console::line("BlueZ: org.bluez left the bus; Bluetooth LE is resetting");
        endAllLinks(centralError(CentralErrorCode::peripheralDisconnected, "BlueZ went away"));
        reportState(ManagerState::resetting);
        return;
    }
    // BlueZ (re)started: read its objects again.
    loadObjects(false);
}

void BluezCentral::onAdapterChanged(const Properties& changed) {
    const auto powered = property<bool>(changed, "Powered");
    if (!powered) {
        return;
    }
    if (*powered) {
        chooseAdapter();
        return;
    }
    endAllLinks(centralError(CentralErrorCode::peripheralDisconnected, "Bluetooth is off"));
    chooseAdapter(); // another powered adapter, or powered off
}

void BluezCentral::onDeviceChanged(const std::string& path, const Properties& changed) {
    const Properties* device = interfaceOf(path, deviceInterface);
    if (!device) {
        return;
    }
    const auto found = peripherals_.find(path);
    if (found != peripherals_.end()) {
        found->second->setName(property<std::string>(*device, "Name"));
    }
    if (changed.count("RSSI") != 0 || changed.count("Name") != 0 ||
        changed.count("ManufacturerData") != 0 || changed.count("ServiceData") != 0) {
        seen(path);
    }
    if (found == peripherals_.end()) {
        return;
    }
    const auto peripheral = found->second;
    if (const auto connected = property<bool>(changed, "Connected")) {
        if (!*connected && peripheral->state() == PeripheralState::connected) {
            linkLost(peripheral, centralError(CentralErrorCode::peripheralDisconnected,
                                              "The connection has ended"));
            return;
        }
        if (*connected && peripheral->state() == PeripheralState::disconnected &&
            peripheral->lostLink) {
            // BlueZ linked our device again by itself after the link was lost. Nobody here
            // asked for this link and the session would not know it: end it. (A link that
            // another program asked for is not ours to end.)
            peripheral->lostLink = false;
            Console::line("BlueZ: " + path + " connected without a request; disconnecting it");
            disconnect(path);
            return;
        }
    }
    const auto resolved = property<bool>(changed, "ServicesResolved");
    if (resolved && *resolved && peripheral->state() == PeripheralState::connected &&
        peripheral->awaitingServices) {
        resolveServices(peripheral);
    } else if (resolved && !*resolved) {
        servicesChanged(peripheral);
    }
}

// The printer's services are being discovered again on a link in use: the characteristic the
// session writes to is no longer the printer's, and the new one is not subscribed. The session
// starts afresh only from a new link.
void BluezCentral::servicesChanged(const std::shared_ptr<BluezPeripheral>& peripheral) {
    if (peripheral->state() != PeripheralState::connected || peripheral->characteristics.empty()) {
        return;
    }
    dropLink(peripheral, "The services changed",
             "BlueZ: the GATT services of " + peripheral->path +
                 " changed during the connection; ending the link");
}

void BluezCentral::onCharacteristicChanged(const std::string& path, const Properties& changed) {
    const auto slash = path.rfind('/');
    const auto serviceSlash = slash == std::string::npos ? slash : path.rfind('/', slash - 1);
    if (serviceSlash == std::string::npos) {
        return;
    }
    const auto found = peripherals_.find(path.substr(0, serviceSlash));
    if (found == peripherals_.end()) {
        return;
    }
    const auto peripheral = found->second;
    std::shared_ptr<BluezCharacteristic> characteristic;
    for (const auto& candidate : peripheral->characteristics) {
        if (candidate->path == path) {
            characteristic = candidate;
        }
    }
    if (!characteristic) {
        return;
    }
    if (const auto mtu = property<std::uint16_t>(changed, "MTU")) {
        characteristic->mtu.store(*mtu);
    }
    auto value = property<std::vector<std::uint8_t>>(changed, "Value");
    if (!value || peripheral->state() != PeripheralState::connected ||
        !(characteristic->notifying.load() || characteristic->notifyPending)) {
        return;
    }
    // One callback per notification, with that notification's bytes as the value.
    const std::uint64_t link = peripheral->link;
    postPeripheral(peripheral, [characteristic, peripheral, link, bytes = std::move(*value)](
                                   PeripheralDelegate& delegate, Peripheral&) {
        if (peripheral->link != link) {
            return;
        }
        characteristic->setValue(bytes);
        delegate.peripheralDidUpdateValueFor(peripheral, characteristic, std::nullopt);
    });
}

// --- Peripherals ---

std::shared_ptr<BluezPeripheral> BluezCentral::peripheralAt(const std::string& path) {
    const auto found = peripherals_.find(path);
    if (found != peripherals_.end()) {
        return found->second;
    }
    const Properties* device = interfaceOf(path, deviceInterface);
    if (!device) {
        return nullptr;
    }
    const auto address = property<std::string>(*device, "Address").value_or(path);
    auto peripheral = std::make_shared<BluezPeripheral>(weak_from_this(), path, address,
                                                        identifierFor(adapterAddress_, address));
    peripheral->setName(property<std::string>(*device, "Name"));
    peripherals_[path] = peripheral;
    return peripheral;
}

std::shared_ptr<BluezPeripheral>
BluezCentral::ours(const std::shared_ptr<Peripheral>& peripheral) const {
    auto bluez = std::dynamic_pointer_cast<BluezPeripheral>(peripheral);
    if (!bluez) {
        return nullptr;
    }
    const auto found = peripherals_.find(bluez->path);
    return found != peripherals_.end() && found->second == bluez ? bluez : nullptr;
}

void BluezCentral::seen(const std::string& path) {
    if (!scanning_.load() || reportedState_ != ManagerState::poweredOn) {
        return;
    }
    const Properties* device = interfaceOf(path, deviceInterface);
    if (!device || property<sdbus::ObjectPath>(*device, "Adapter").value_or(sdbus::ObjectPath{}) !=
                       adapterPath_) {
        return;
    }
    const auto peripheral = peripheralAt(path);
    if (!peripheral) {
        return;
    }
    AdvertisementData advertisement;
    advertisement.localName = property<std::string>(*device, "Name");
    // As the platform does without duplicates: a peripheral once per scan, and once more when
    // its name arrives after it was first seen without one.
    const auto reported = reportedInScan_.find(path);
    if (reported != reportedInScan_.end() && (reported->second || !advertisement.localName)) {
        return;
    }
    reportedInScan_[path] = advertisement.localName.has_value();
    if (const auto uuids = property<std::vector<std::string>>(*device, "UUIDs")) {
        for (const auto& text : *uuids) {
            if (const auto uuid = Uuid::fromString(text)) {
                advertisement.serviceUuids.push_back(*uuid);
            }
        }
    }
    const int rssi = property<std::int16_t>(*device, "RSSI").value_or(rssiUnavailable);
    postCentral([peripheral, advertisement, rssi, scan = scan_](CentralDelegate& delegate,
                                                                BluezCentral& self) {
        if (!self.scanning_.load() || self.scan_ != scan) {
            return; // the scan that saw it has stopped
        }
        delegate.centralManagerDidDiscover(self, peripheral, advertisement, rssi);
    });
}

void BluezCentral::endLink(BluezPeripheral& peripheral) {
    ++peripheral.link;
    peripheral.awaitingServices = false;
    if (peripheral.servicesTimer) {
        peripheral.servicesTimer->cancel();
        peripheral.servicesTimer.reset();
    }
    {
        std::lock_guard lock(writeMutex_);
        for (const auto& characteristic : peripheral.characteristics) {
            closeWrites(*characteristic);
        }
    }
    peripheral.characteristics.clear();
    peripheral.setServices(std::nullopt);
}

void BluezCentral::linkLost(const std::shared_ptr<BluezPeripheral>& peripheral,
                            const Error& error) {
    peripheral->setState(PeripheralState::disconnected);
    peripheral->lostLink = true;
    endLink(*peripheral);
    postCentral([peripheral, error](CentralDelegate& delegate, BluezCentral& self) {
        delegate.centralManagerDidDisconnectPeripheral(self, peripheral, error);
    });
}

void BluezCentral::endAllLinks(const Error& error) {
    for (const auto& [path, peripheral] : peripherals_) {
        switch (peripheral->state()) {
        case PeripheralState::disconnected:
            break;
        case PeripheralState::connecting: {
            ++peripheral->attempt;
            peripheral->setState(PeripheralState::disconnected);
            endLink(*peripheral);
            postCentral(
                [peripheral = peripheral, error](CentralDelegate& delegate, BluezCentral& self) {
                    delegate.centralManagerDidFailToConnect(self, peripheral, error);
                });
            break;
        }
        case PeripheralState::connected:
        case PeripheralState::disconnecting:
            linkLost(peripheral, error);
            break;
        }
    }
}

// --- Scanning ---

void BluezCentral::scanForPeripherals(const std::optional<std::vector<Uuid>>& serviceUuids) {
    if (state_.load() != ManagerState::poweredOn || adapterPath_.empty()) {
        return;
    }
    scanning_.store(true);
    ++scan_;
    reportedInScan_.clear();
    scanFilter_ = serviceUuids;
    startDiscoveryOnAdapter();
}

void BluezCentral::startDiscoveryOnAdapter() {
    const auto& serviceUuids = scanFilter_;
    std::map<std::string, sdbus::Variant> filter;
    filter["Transport"] = sdbus::Variant(std::string("le"));
    // A peripheral is reported once per scan anyway; BlueZ need not signal every advertisement.
    filter["DuplicateData"] = sdbus::Variant(false);
    if (serviceUuids && !serviceUuids->empty()) {
        std::vector<std::string> uuids;
        for (const auto& uuid : *serviceUuids) {
            uuids.push_back(uuid.uuidString());
        }
        filter["UUIDs"] = sdbus::Variant(uuids);
    }
    const bool sentAll = send([&] {
        auto& adapter = proxy(adapterPath_);
        adapter.callMethodAsync("SetDiscoveryFilter")
            .onInterface(adapterInterface)
            .withTimeout(requestTimeout)
            .withArguments(filter)
            .uponReplyInvoke([](const sdbus::Error* error) {
                if (error) {
                    Console::line("BlueZ: SetDiscoveryFilter failed (" + lineOf(*error) + ")");
                }
            });
        adapter.callMethodAsync("StartDiscovery")
            .onInterface(adapterInterface)
            .withTimeout(requestTimeout)
            .uponReplyInvoke([](const sdbus::Error* error) {
                // Already discovering (for this client) is no failure.
                if (error && error->getName() != "org.bluez.Error.InProgress") {
                    Console::line("BlueZ: StartDiscovery failed (" + lineOf(*error) + ")");
                }
            });
    });
    if (sentAll) {
        loadObjects(true);
    }
}

void BluezCentral::stopScan() {
    ++scan_;
    if (!scanning_.exchange(false) || adapterPath_.empty() || !connection_) {
        return;
    }
    send([&] {
        proxy(adapterPath_)
            .callMethodAsync("StopDiscovery")
            .onInterface(adapterInterface)
            .withTimeout(requestTimeout)
            .uponReplyInvoke([](const sdbus::Error*) {});
    });
}

std::vector<std::shared_ptr<Peripheral>>
BluezCentral::retrievePeripherals(const std::vector<Uuid>& identifiers) {
    std::vector<std::shared_ptr<Peripheral>> found;
    if (adapterPath_.empty()) {
        return found;
    }
    for (const auto& [path, interfaces] : objects_) {
        const auto device = interfaces.find(deviceInterface);
        if (device == interfaces.end() ||
            property<sdbus::ObjectPath>(device->second, "Adapter").value_or(sdbus::ObjectPath{}) !=
                adapterPath_) {
            continue;
        }
        const auto address = property<std::string>(device->second, "Address").value_or(path);
        const auto id = identifierFor(adapterAddress_, address);
        if (std::find(identifiers.begin(), identifiers.end(), id) != identifiers.end()) {
            if (auto peripheral = peripheralAt(path)) {
                found.push_back(std::move(peripheral));
            }
        }
    }
    return found;
}

// --- Connecting ---

void BluezCentral::connect(const std::shared_ptr<Peripheral>& peripheral) {
    const auto target = ours(peripheral);
    if (!target || state_.load() != ManagerState::poweredOn ||
        target->state() != PeripheralState::disconnected) {
        return;
    }
    target->setState(PeripheralState::connecting);
    target->lostLink = false;
    const auto attempt = ++target->attempt;
    if (!interfaceOf(target->path, deviceInterface)) {
        target->setState(PeripheralState::disconnected);
        postCentral([target](CentralDelegate& delegate, BluezCentral& self) {
            delegate.centralManagerDidFailToConnect(
                self, target,
                centralError(CentralErrorCode::connectionFailed, "BlueZ does not know the device"));
        });
        return;
    }
    send([&] {
        proxy(target->path)
            .callMethodAsync("Connect")
            .onInterface(deviceInterface)
            .withTimeout(options_.connectTimeout)
            .uponReplyInvoke([weak = weak_from_this(), target, attempt](const sdbus::Error* error) {
                const auto self = weak.lock();
                // A cancel or the end of Bluetooth has answered this attempt already.
                if (!self || target->attempt != attempt ||
                    target->state() != PeripheralState::connecting) {
                    return;
                }
                if (error) {
                    target->setState(PeripheralState::disconnected);
                    Error failure = errorFromReply(error->getName(), error->getMessage());
                    if (failure.domain == ErrorDomain::central &&
                        failure.code == static_cast<int>(CentralErrorCode::connectionTimeout)) {
                        // BlueZ goes on trying after our wait ended; stop it, or the next Connect
                        // is refused as in progress (and a late link would be nobody's).
                        self->disconnect(target->path);
                    }
                    if (failure.domain == ErrorDomain::central &&
                        failure.code != static_cast<int>(CentralErrorCode::connectionTimeout)) {
                        failure.code = static_cast<int>(CentralErrorCode::connectionFailed);
                    }
                    self->postCentral(
                        [target, failure](CentralDelegate& delegate, BluezCentral& c) {
                            delegate.centralManagerDidFailToConnect(c, target, failure);
                        });
                    return;
                }
                target->setState(PeripheralState::connected);
                ++target->link;
                self->postCentral([target](CentralDelegate& delegate, BluezCentral& c) {
                    delegate.centralManagerDidConnect(c, target);
                });
            });
    });
}

void BluezCentral::disconnect(const std::string& path) {
    send([&] {
        proxy(path)
            .callMethodAsync("Disconnect")
            .onInterface(deviceInterface)
            .withTimeout(requestTimeout)
            .uponReplyInvoke([path](const sdbus::Error* error) {
                if (error) {
                    Console::line("BlueZ: Disconnect of " + path + " failed (" + lineOf(*error) +
                                  ")");
                }
            });
    });
}

void BluezCentral::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    const auto target = ours(peripheral);
    if (!target || target->state() == PeripheralState::disconnected) {
        return;
    }
    ++target->attempt;
    target->setState(PeripheralState::disconnected);
    target->lostLink = false;
    endLink(*target);
    if (connection_ && owned_) {
        disconnect(target->path);
    }
    // Reported once, here: the reply of a pending Connect is dropped by the attempt number.
    postCentral([target](CentralDelegate& delegate, BluezCentral& self) {
        delegate.centralManagerDidDisconnectPeripheral(self, target, std::nullopt);
    });
}

// --- GATT ---

void BluezCentral::discoverServices(const std::shared_ptr<BluezPeripheral>& peripheral,
                                    const std::optional<std::vector<Uuid>>& filter) {
    if (!ours(peripheral) || peripheral->state() != PeripheralState::connected) {
        return;
    }
    peripheral->serviceFilter = filter;
    peripheral->awaitingServices = true;
    const Properties* device = interfaceOf(peripheral->path, deviceInterface);
    if (device && property<bool>(*device, "ServicesResolved").value_or(false)) {
        resolveServices(peripheral);
        return;
    }
    // BlueZ resolves the services by itself after connecting; wait for it, but not forever.
    auto timer =
        std::make_shared<asio::steady_timer>(dispatch::mainContext(), options_.servicesTimeout);
    peripheral->servicesTimer = timer;
    const std::uint64_t link = peripheral->link;
    timer->async_wait([weak = weak_from_this(), peripheral, link](const std::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || peripheral->link != link || !peripheral->awaitingServices) {
            return;
        }
        peripheral->awaitingServices = false;
        peripheral->servicesTimer.reset();
        Console::line("BlueZ: the services of " + peripheral->path + " were not resolved in time");
        postPeripheral(peripheral, [peripheral, link](PeripheralDelegate& delegate, Peripheral&) {
            if (peripheral->link == link) {
                delegate.peripheralDidDiscoverServices(
                    peripheral, centralError(CentralErrorCode::connectionTimeout,
                                             "The services were not resolved in time"));
            }
        });
    });
}

void BluezCentral::resolveServices(const std::shared_ptr<BluezPeripheral>& peripheral) {
    peripheral->awaitingServices = false;
    if (peripheral->servicesTimer) {
        peripheral->servicesTimer->cancel();
        peripheral->servicesTimer.reset();
    }
    std::vector<std::shared_ptr<Service>> services;
    for (const auto& [path, interfaces] : objects_) {
        const auto service = interfaces.find(serviceInterface);
        if (service == interfaces.end() ||
            property<sdbus::ObjectPath>(service->second, "Device").value_or(sdbus::ObjectPath{}) !=
                peripheral->path) {
            continue;
        }
        const auto uuid =
            Uuid::fromString(property<std::string>(service->second, "UUID").value_or(""));
        if (uuid && wanted(peripheral->serviceFilter, *uuid)) {
            services.push_back(std::make_shared<BluezService>(path, *uuid));
        }
    }
    peripheral->setServices(services);
    const std::uint64_t link = peripheral->link;
    postPeripheral(peripheral, [peripheral, link](PeripheralDelegate& delegate, Peripheral&) {
        if (peripheral->link == link) {
            delegate.peripheralDidDiscoverServices(peripheral, std::nullopt);
        }
    });
}

void BluezCentral::discoverCharacteristics(const std::shared_ptr<BluezPeripheral>& peripheral,
                                           const std::optional<std::vector<Uuid>>& filter,
                                           const std::shared_ptr<Service>& service) {
    const auto target = std::dynamic_pointer_cast<BluezService>(service);
    if (!ours(peripheral) || !target || peripheral->state() != PeripheralState::connected) {
        return;
    }
    std::vector<std::shared_ptr<Characteristic>> list;
    for (const auto& [path, interfaces] : objects_) {
        const auto found = interfaces.find(characteristicInterface);
        if (found == interfaces.end() ||
            property<sdbus::ObjectPath>(found->second, "Service").value_or(sdbus::ObjectPath{}) !=
                target->path) {
            continue;
        }
        const auto uuid =
            Uuid::fromString(property<std::string>(found->second, "UUID").value_or(""));
        if (!uuid || !wanted(filter, *uuid)) {
            continue;
        }
        auto characteristic = std::make_shared<BluezCharacteristic>(
            path, *uuid, property<std::uint16_t>(found->second, "MTU").value_or(0), peripheral,
            peripheral->link);
        peripheral->characteristics.push_back(characteristic);
        list.push_back(std::move(characteristic));
    }
    target->setCharacteristics(std::move(list));
    const std::uint64_t link = peripheral->link;
    postPeripheral(
        peripheral, [peripheral, target, link](PeripheralDelegate& delegate, Peripheral&) {
            if (peripheral->link == link) {
                delegate.peripheralDidDiscoverCharacteristicsFor(peripheral, target, std::nullopt);
            }
        });
}

void BluezCentral::setNotifyValue(const std::shared_ptr<BluezPeripheral>& peripheral, bool enabled,
                                  const std::shared_ptr<Characteristic>& characteristic) {
    const auto target = std::dynamic_pointer_cast<BluezCharacteristic>(characteristic);
    if (!ours(peripheral) || !target || peripheral->state() != PeripheralState::connected) {
        return;
    }
    target->notifyPending = enabled;
    const std::uint64_t link = peripheral->link;
    send([&] {
        proxy(target->path)
            .callMethodAsync(enabled ? "StartNotify" : "StopNotify")
            .onInterface(characteristicInterface)
            .withTimeout(requestTimeout)
            .uponReplyInvoke([peripheral, target, link, enabled](const sdbus::Error* error) {
                if (peripheral->link != link) {
                    return;
                }
                target->notifyPending = false;
                OptionalError failure;
                // A notification session of ours that BlueZ kept from before is no failure.
                if (error && !(enabled && (error->getName() == "org.bluez.Error.InProgress" ||
                                           error->getMessage().find("Already notifying") !=
                                               std::string::npos))) {
                    failure = errorFromReply(error->getName(), error->getMessage());
                }
                if (!failure) {
                    target->notifying.store(enabled);
                }
                postPeripheral(peripheral, [peripheral, target, link,
                                            failure](PeripheralDelegate& delegate, Peripheral&) {
                    if (peripheral->link == link) {
                        delegate.peripheralDidUpdateNotificationStateFor(peripheral, target,
                                                                         failure);
                    }
                });
            });
    });
}

void BluezCentral::writeValue(const std::shared_ptr<BluezPeripheral>& peripheral, const Data& value,
                              const std::shared_ptr<Characteristic>& characteristic,
                              WriteType type) {
    const auto target = std::dynamic_pointer_cast<BluezCharacteristic>(characteristic);
    if (!target || peripheral->state() != PeripheralState::connected) {
        return;
    }
    // BlueZ would turn a write longer than the link takes into a prepared (long) write, which
    // the peer may not take. Cut it into pieces the link takes, in order, and say so. Without an
    // MTU from BlueZ (before 5.62) the link may be the smallest there is.
    const unsigned mtu = target->mtu.load();
    const std::size_t piece = mtu >= 23 ? mtu - 3 : smallestAttPayload;
    const std::size_t pieces = value.empty() ? 1 : (value.size() + piece - 1) / piece;
    auto group = std::make_shared<BluezCharacteristic::Group>();
    group->remaining = pieces;
    bool sayCut = false;
    {
        std::unique_lock lock(writeMutex_);
        // What waits ahead of the link stays small, so that a writer's progress is what the
        // link took. The main queue never waits here: it runs the kit's callbacks.
        if (!MainQueue::isCurrent()) {
            writeSpace_.wait(lock, [&] {
                return writerStop_ || target->closed || target->waiting < maxWaitingWrites;
            });
        }
        if (writerStop_ || target->closed) {
            return;
        }
        for (std::size_t at = 0; at < value.size() || at == 0; at += piece) {
            const auto end = std::min(value.size(), at + piece);
            target->queue.push_back({Data(value.begin() + static_cast<std::ptrdiff_t>(at),
                                          value.begin() + static_cast<std::ptrdiff_t>(end)),
                                     type, group, at == 0});
            if (end >= value.size()) {
                break;
            }
        }
        ++target->waiting;
        if (pieces > 1) {
            sayCut = !std::exchange(target->cutSaid, true);
        }
        std::erase_if(writers_, [](const auto& weak) { return weak.expired(); });
        if (std::none_of(writers_.begin(), writers_.end(),
                         [&](const auto& weak) { return weak.lock() == target; })) {
            writers_.push_back(target);
        }
    }
    if (sayCut) {
        Console::line("BlueZ: the link's MTU (" + (mtu >= 23 ? std::to_string(mtu) : "unknown") +
                      ") takes writes of at most " + std::to_string(piece) + " bytes; a write of " +
                      std::to_string(value.size()) + " bytes is cut into " +
                      std::to_string(pieces) + " pieces, in order");
    }
    wakeWriter();
}

void BluezCentral::wakeWriter() {
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof(one));
    }
}

void BluezCentral::closeWrites(BluezCharacteristic& characteristic) {
    characteristic.closed = true;
    characteristic.queue.clear();
    characteristic.waiting = 0;
    writeSpace_.notify_all();
}

// The writer thread: sends every queued piece on its own bus connection, one in flight per
// characteristic, the first piece of each write of the kit at least `linkSpacing` after the
// previous one, and handles the answers there.
void BluezCentral::writeLoop() {
    std::unique_lock lock(writeMutex_);
    while (!writerStop_) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> due;
        std::vector<std::pair<std::shared_ptr<BluezCharacteristic>, BluezCharacteristic::Write>>
            next;
        std::erase_if(writers_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : writers_) {
            const auto characteristic = weak.lock();
            if (!characteristic || characteristic->closed || characteristic->inFlight ||
                characteristic->queue.empty()) {
                continue;
            }
            const auto& write = characteristic->queue.front();
            const bool fresh = write.first && characteristic->retries == 0;
            const auto at = fresh ? characteristic->nextWrite : characteristic->retryAt;
            if (at > now) {
                due = due ? std::min(*due, at) : at;
                continue;
            }
            if (fresh) {
                characteristic->nextWrite = now + linkSpacing;
                --characteristic->waiting;
                writeSpace_.notify_all();
            }
            characteristic->inFlight = true;
            next.emplace_back(characteristic, write);
        }
        lock.unlock();
        for (auto& [characteristic, write] : next) {
            sendWrite(characteristic, write);
        }
        if (!waitForWriterWork(due)) {
            lock.lock();
            break;
        }
        lock.lock();
    }
    stopWriting();
}

// The bus is gone or the central is going: nothing more is queued or goes out.
void BluezCentral::stopWriting() {
    for (const auto& weak : writers_) {
        if (const auto characteristic = weak.lock()) {
            closeWrites(*characteristic);
        }
    }
    writerStop_ = true;
    writeSpace_.notify_all();
}

// Waits for the bus, a wake-up or `due`, and handles what the bus brought; false when the bus
// is gone.
bool BluezCentral::waitForWriterWork(std::optional<Clock::time_point> due) {
    sdbus::IConnection::PollData poll{};
    try {
        poll = writeConnection_->getEventLoopPollData();
    } catch (const sdbus::Error&) {
        return false;
    }
    int timeout = poll.getPollTimeout();
    if (due) {
        const auto real = Clock::toReal(*due - Clock::now());
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(real).count();
        const int wait = static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60000));
        timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    pollfd fds[2] = {{poll.fd, poll.events, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
        return false;
    }
    if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof(count));
    }
    try {
        while (writeConnection_->processPendingRequest()) {
        }
    } catch (const sdbus::Error&) {
        return false;
    }
    return true;
}

void BluezCentral::sendWrite(const std::shared_ptr<BluezCharacteristic>& characteristic,
                             const BluezCharacteristic::Write& write) {
    auto& proxy = writeProxies_[characteristic->path];
    std::map<std::string, sdbus::Variant> options;
    options["type"] =
        sdbus::Variant(std::string(write.type == WriteType::withResponse ? "request" : "command"));
    try {
        if (!proxy) {
            proxy = sdbus::createProxy(*writeConnection_, bluezService, characteristic->path);
        }
        auto call = proxy->createMethodCall(characteristicInterface, "WriteValue");
        call << write.bytes << options;
        const auto timeout =
            std::chrono::duration_cast<std::chrono::microseconds>(options_.writeTimeout);
        proxy->callMethod(
            call,
            [this, characteristic](sdbus::MethodReply&, const sdbus::Error* error) {
                if (error) {
                    onWriteAnswered(characteristic, error->getName(), error->getMessage());
                } else {
                    onWriteAnswered(characteristic, {}, {});
                }
            },
            static_cast<std::uint64_t>(timeout.count()));
    } catch (const sdbus::Error& error) {
        onWriteAnswered(characteristic, error.getName(), error.getMessage());
    }
}

// On the writer thread. `name` is empty for a write BlueZ took.
void BluezCentral::onWriteAnswered(const std::shared_ptr<BluezCharacteristic>& characteristic,
                                   const std::string& name, const std::string& message) {
    OptionalError linkFailure;
    std::string failureLine;
    OptionalError refused;
    std::shared_ptr<BluezCharacteristic::Group> answered;
    std::size_t bytes = 0;
    {
        std::lock_guard lock(writeMutex_);
        characteristic->inFlight = false;
        if (characteristic->closed || characteristic->queue.empty()) {
            return; // the link ended meanwhile
        }
        // Another client's write is in flight on the characteristic: BlueZ takes ours later.
        if (name == "org.bluez.Error.InProgress" &&
            characteristic->retries < maxInProgressRetries) {
            ++characteristic->retries;
            characteristic->retryAt = Clock::now() + inProgressRetryWait;
            return;
        }
        const auto write = std::move(characteristic->queue.front());
        characteristic->queue.pop_front();
        characteristic->retries = 0;
        bytes = write.bytes.size();
        if (name.empty()) {
            characteristic->refusedInARow = 0;
        } else {
            const Error error = errorFromReply(name, message);
            if (error.domain != ErrorDomain::att) {
                // BlueZ could not write it: the bytes after it must not reach the printer
                // without it, so the link ends here.
                linkFailure = error;
                failureLine = "BlueZ: a write of " + std::to_string(bytes) + " bytes to " +
                              characteristic->path + " failed (" + error.message + ")";
                closeWrites(*characteristic);
            } else if (++characteristic->refusedInARow >= maxRefusedInARow) {
                // A link on which the printer takes nothing makes no progress.
                linkFailure = centralError(CentralErrorCode::peripheralDisconnected,
                                           "The printer refused every write");
                failureLine = "BlueZ: the printer refused " + std::to_string(maxRefusedInARow) +
                              " writes to " + characteristic->path + " in a row (" + error.message +
                              ")";
                closeWrites(*characteristic);
            } else {
                // The printer's own answer to the write: the session decides what it means.
                refused = error;
                if (!write.group->error) {
                    write.group->error = error;
                }
            }
        }
        if (!linkFailure && write.type == WriteType::withResponse &&
            --write.group->remaining == 0) {
            answered = write.group;
        }
    }
    const auto peripheral = characteristic->peripheral.lock();
    if (!peripheral) {
        return;
    }
    const std::uint64_t link = characteristic->link;
    if (refused) {
        Console::line("BlueZ: the printer refused a write of " + std::to_string(bytes) +
                      " bytes to " + characteristic->path + " (" + refused->message + ")");
    }
    if (linkFailure) {
        MainQueue::async([weak = weak_from_this(), peripheral, link, error = *linkFailure,
                          line = std::move(failureLine)] {
            const auto self = weak.lock();
            if (!self || peripheral->link != link || !self->ours(peripheral) ||
                peripheral->state() != PeripheralState::connected) {
                return; // already ended, and reported
            }
            self->dropLink(peripheral, error.message,
                           line + "; ending the link to " + peripheral->path);
        });
        return;
    }
    if (answered) {
        const OptionalError failure = answered->error;
        postPeripheral(peripheral, [peripheral, characteristic, link,
                                    failure](PeripheralDelegate& delegate, Peripheral&) {
            if (peripheral->link == link) {
                delegate.peripheralDidWriteValueFor(peripheral, characteristic, failure);
            }
        });
    }
}

// Ends a link that cannot go on: BlueZ is told to disconnect, and the peripheral is reported
// disconnected with the reason, as for a link the peer ended.
void BluezCentral::dropLink(const std::shared_ptr<BluezPeripheral>& peripheral,
                            const std::string& reason, const std::string& line) {
    Console::line(line);
    ++peripheral->attempt;
    peripheral->setState(PeripheralState::disconnected);
    peripheral->lostLink = false;
    endLink(*peripheral);
    disconnect(peripheral->path);
    postCentral([peripheral, reason](CentralDelegate& delegate, BluezCentral& self) {
        delegate.centralManagerDidDisconnectPeripheral(
            self, peripheral, centralError(CentralErrorCode::peripheralDisconnected, reason));
    });
}

// --- Peripheral requests, passed to the central ---

void BluezPeripheral::discoverServices(const std::optional<std::vector<Uuid>>& serviceUuids) {
    if (const auto central = central_.lock()) {
        central->discoverServices(shared_from_this(), serviceUuids);
    }
}

void BluezPeripheral::discoverCharacteristics(
    const std::optional<std::vector<Uuid>>& characteristicUuids,
    const std::shared_ptr<Service>& service) {
    if (const auto central = central_.lock()) {
        central->discoverCharacteristics(shared_from_this(), characteristicUuids, service);
    }
}

void BluezPeripheral::setNotifyValue(bool enabled,
                                     const std::shared_ptr<Characteristic>& characteristic) {
    if (const auto central = central_.lock()) {
        central->setNotifyValue(shared_from_this(), enabled, characteristic);
    }
}

void BluezPeripheral::writeValue(const Data& value,
                                 const std::shared_ptr<Characteristic>& characteristic,
                                 WriteType type) {
    if (const auto central = central_.lock()) {
        central->writeValue(shared_from_this(), value, characteristic, type);
    }
}

class BluezBackend : public Backend {
public:
    explicit BluezBackend(Options options) : options_(std::move(options)) {}
    std::shared_ptr<Central> makeCentral(std::weak_ptr<CentralDelegate> delegate) override {
        auto central = std::make_shared<BluezCentral>(std::move(delegate), options_);
        central->start();
        return central;
    }

private:
    const Options options_;
};

} // namespace

std::shared_ptr<Backend> makeBackend(Options options) {
    return std::make_shared<BluezBackend>(std::move(options));
}

} // namespace zem::ble::bluez
