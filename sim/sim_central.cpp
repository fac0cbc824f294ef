// The central side of the simulated printer: the backend, its centrals and the peripheral,
// service and characteristic objects that a central hands to the kit.
#include "sim_internal.hpp"

#include <algorithm>

namespace zem::sim {
namespace {

// Every discovery reports this same signal strength, in dBm.
constexpr int advertisedRssi = -52;

const char* stateName(ble::PeripheralState state) {
    switch (state) {
    case ble::PeripheralState::disconnected:
        return "disconnected";
    case ble::PeripheralState::connecting:
        return "connecting";
    case ble::PeripheralState::connected:
        return "connected";
    case ble::PeripheralState::disconnecting:
        return "disconnecting";
    }
    return "unknown";
}

// A missing filter and an empty one both accept everything; otherwise the UUID has to be listed.
bool wants(const std::optional<std::vector<ble::Uuid>>& filter, const ble::Uuid& uuid) {
    return !filter || filter->empty() ||
           std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

ble::Error centralError(ble::CentralErrorCode code, std::string message) {
    return {ble::ErrorDomain::central, static_cast<int>(code), std::move(message)};
}

ble::Error attError(int code, std::string message) {
    return {ble::ErrorDomain::att, code, std::move(message)};
}

// The 16-bit UUID FFF2 written out over the Bluetooth base UUID. It is parsed once, at the first
// call, and the literal must parse because the result is dereferenced unchecked.
const ble::Uuid& extraCharacteristicUuid() {
    static const ble::Uuid uuid = *ble::Uuid::fromString("0000FFF2-0000-1000-8000-00805F9B34FB");
    return uuid;
}

} // namespace

ble::Uuid serviceUuid() {
    static const ble::Uuid uuid = *ble::Uuid::fromString("F6EC37DB-BDA1-46EC-A43A-6D86DE88561D");
    return uuid;
}

ble::Uuid characteristicUuid() {
    static const ble::Uuid uuid = *ble::Uuid::fromString("AF20FBAC-2518-4998-9AF7-AF42540731B3");
    return uuid;
}

// Characteristic and service.

bool SimCharacteristic::isNotifying() const {
    std::lock_guard lock(mutex_);
    return notifying_;
}

std::optional<Data> SimCharacteristic::value() const {
    std::lock_guard lock(mutex_);
    return value_;
}

// Calls isNotifying() rather than reading the flag, as that takes the lock; do not hold mutex_
// around it.
std::string SimCharacteristic::description() const {
    return "<Characteristic " + uuid_.uuidString() + " " + label_ +
           (isNotifying() ? " notifying>" : ">");
}

void SimCharacteristic::setNotifying(bool notifying) {
    std::lock_guard lock(mutex_);
    notifying_ = notifying;
}

void SimCharacteristic::setValue(Data value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
}

std::optional<std::vector<std::shared_ptr<ble::Characteristic>>>
SimService::characteristics() const {
    std::lock_guard lock(mutex_);
    return characteristics_;
}

std::string SimService::description() const {
    return "<Service " + uuid_.uuidString() + ">";
}

void SimService::setCharacteristics(
    std::optional<std::vector<std::shared_ptr<ble::Characteristic>>> list) {
    std::lock_guard lock(mutex_);
    characteristics_ = std::move(list);
}

// Peripheral.

SimPeripheral::SimPeripheral(std::shared_ptr<PrinterState> printer,
                             std::weak_ptr<SimCentral> central)
    : printer_(std::move(printer)), central_(std::move(central)),
      service_(std::make_shared<SimService>(serviceUuid())),
      characteristic_(std::make_shared<SimCharacteristic>(characteristicUuid(), "printer")),
      extra_(std::make_shared<SimCharacteristic>(extraCharacteristicUuid(), "extra")) {}

std::optional<std::string> SimPeripheral::name() const {
    std::lock_guard lock(printer_->mutex);
    return printer_->name;
}

ble::Uuid SimPeripheral::identifier() const {
    return printer_->identifier; // fixed at creation
}

std::string SimPeripheral::description() const {
    const auto shown = name();
    return "<Peripheral " + identifier().uuidString() +
           " name = " + (shown ? "\"" + *shown + "\"" : std::string("(null)")) +
           " state = " + stateName(state()) + ">";
}

// Only a weak reference is kept, so the delegate's owner decides its lifetime, and delegate()
// gives null once it is gone.
void SimPeripheral::setDelegate(std::weak_ptr<ble::PeripheralDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ble::PeripheralDelegate> SimPeripheral::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::optional<std::vector<std::shared_ptr<ble::Service>>> SimPeripheral::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

// Returns the GATT view to that of a fresh connection: services and characteristics go back to
// "not discovered" (no list, as opposed to an empty one) and notifications are off. The service
// and characteristic objects themselves stay, so pointers to them remain the same across
// connections, and so does the last value received.
void SimPeripheral::resetGatt() {
    std::lock_guard lock(mutex_);
    services_.reset();
    service_->setCharacteristics(std::nullopt);
    characteristic_->setNotifying(false);
    extra_->setNotifying(false);
}

// Runs work on the main queue after the printer's link latency, as the reply to a request. The
// delegate is looked up only when the reply is due, so one set during the wait gets it; with no
// delegate, work does not run at all, including any state it would have changed.
void SimPeripheral::answerLater(std::function<void(ble::PeripheralDelegate&)> work) {
    Clock::duration latency;
    {
        std::lock_guard lock(printer_->mutex);
        latency = printer_->linkLatency;
    }
    // Remembered because the state alone is not enough: a link that drops and comes back within
    // the latency is connected again, but under another attempt, and must not get the old one's
    // answers.
    const auto attempt = attempt_.load();
    MainQueue::asyncAfter(latency, [self = shared_from_this(), attempt, work = std::move(work)] {
        if (self->state() != ble::PeripheralState::connected || self->attempt() != attempt) {
            return; // the connection that asked is gone
        }
        if (auto delegate = self->delegate()) {
            work(*delegate);
        }
    });
}

// Ignored without an answer when not connected. The fault is read when the answer is due, not when
// it is asked for, so a fault set during the latency still takes effect.
void SimPeripheral::discoverServices(const std::optional<std::vector<ble::Uuid>>& serviceUuids) {
    if (state() != ble::PeripheralState::connected) {
        return;
    }
    const bool wanted = wants(serviceUuids, serviceUuid());
    answerLater([self = shared_from_this(), wanted](ble::PeripheralDelegate& delegate) {
        GattFault fault;
        {
            std::lock_guard lock(self->printer_->mutex);
            fault = self->printer_->faults.gatt;
        }
        ble::OptionalError error;
        {
            std::lock_guard lock(self->mutex_);
            if (fault == GattFault::serviceError) {
                // An error leaves services_ as it was, whereas a printer without the service, or a
                // filter that leaves it out, gives an empty list and no error.
                error = attError(0x0A, "Attribute not found");
            } else if (fault == GattFault::noService || !wanted) {
                self->services_.emplace();
            } else {
                self->services_ = std::vector<std::shared_ptr<ble::Service>>{self->service_};
            }
        }
        // Called with no lock held, because the delegate may well call back into services() or
        // name(), which take these mutexes.
        delegate.peripheralDidDiscoverServices(self, error);
    });
}

void SimPeripheral::discoverCharacteristics(
    const std::optional<std::vector<ble::Uuid>>& characteristicUuids,
    const std::shared_ptr<ble::Service>& service) {
    // Services are told apart by object, not by UUID, so only the one this peripheral handed out
    // is accepted; any other gets no answer.
    if (state() != ble::PeripheralState::connected || service != service_) {
        return;
    }
    const bool wantPrinter = wants(characteristicUuids, characteristicUuid());
    const bool wantExtra = wants(characteristicUuids, extraCharacteristicUuid());
    answerLater(
        [self = shared_from_this(), wantPrinter, wantExtra](ble::PeripheralDelegate& delegate) {
            Faults faults;
            {
                std::lock_guard lock(self->printer_->mutex);
                faults = self->printer_->faults;
            }
            ble::OptionalError error;
            if (faults.gatt == GattFault::characteristicError) {
                error = attError(0x0A, "Attribute not found");
            } else {
                std::vector<std::shared_ptr<ble::Characteristic>> list;
                // Without the printer's characteristic the list is set but empty, which reads as
                // discovered with nothing found. The extra one is listed only when its fault is on
                // and the filter lets it through.
                if (faults.gatt != GattFault::noCharacteristic) {
                    if (wantPrinter) {
                        list.push_back(self->characteristic_);
                    }
                    if (faults.extraCharacteristic && wantExtra) {
                        list.push_back(self->extra_);
                    }
                }
                self->service_->setCharacteristics(std::move(list));
            }
            delegate.peripheralDidDiscoverCharacteristicsFor(self, self->service_, error);
        });
}

void SimPeripheral::setNotifyValue(bool enabled,
                                   const std::shared_ptr<ble::Characteristic>& characteristic) {
    if (state() != ble::PeripheralState::connected) {
        return;
    }
    // Matched by object and kept as the concrete type, since the reply needs setNotifying. A
    // characteristic that is not this peripheral's gets no answer.
    std::shared_ptr<SimCharacteristic> target;
    if (characteristic == characteristic_) {
        target = characteristic_;
    } else if (characteristic == extra_) {
        target = extra_;
    } else {
        return;
    }
    answerLater([self = shared_from_this(), target, enabled](ble::PeripheralDelegate& delegate) {
        ble::OptionalError error;
        bool on = enabled;
        {
            std::lock_guard lock(self->printer_->mutex);
            const auto fault = self->printer_->faults.gatt;
            if (fault == GattFault::notifyRefused) {
                // A refusal is reported without an error: the delegate learns of it only from
                // isNotifying() being false.
                on = false;
            } else if (fault == GattFault::notifyError) {
                error = attError(0x0E, "Unlikely error");
            }
            target->setNotifying(on);
            // The printer is told only about its own characteristic; for the extra one nothing but
            // the flag changes. Both happen under the printer's mutex, which setNotifyingLocked
            // expects to be held.
            if (target == self->characteristic_) {
                self->printer_->setNotifyingLocked(target, on);
            }
        }
        delegate.peripheralDidUpdateNotificationStateFor(self, target, error);
    });
}

// Bytes reach the printer only over its own characteristic. A write to another one is dropped, and
// is answered with an error only if a response was asked for.
void SimPeripheral::writeValue(const Data& value,
                               const std::shared_ptr<ble::Characteristic>& characteristic,
                               ble::WriteType type) {
    if (state() != ble::PeripheralState::connected) {
        return; // nothing is sent on a link that is down
    }
    const bool withResponse = type == ble::WriteType::withResponse;
    if (characteristic != characteristic_) {
        if (withResponse) {
            postWriteResponse(attError(ble::attWriteNotPermitted, "Writing is not permitted"));
        }
        return;
    }
    printer_->takeWrite(shared_from_this(), value, withResponse);
}

// Goes through the central because its delegate, not the peripheral's, hears of disconnections.
// The central is held weakly, as it owns its peripherals and a strong reference back would keep
// both alive for good; once it is gone there is nobody to tell.
void SimPeripheral::postDisconnected(ble::OptionalError error) {
    auto central = central_.lock();
    if (!central) {
        return;
    }
    central->post(
        [self = shared_from_this(), error](ble::CentralDelegate& delegate, SimCentral& owner) {
            delegate.centralManagerDidDisconnectPeripheral(owner, self, error);
        });
}

void SimPeripheral::postWriteResponse(ble::OptionalError error) {
    MainQueue::async([self = shared_from_this(), error] {
        if (auto delegate = self->delegate()) {
            delegate->peripheralDidWriteValueFor(self, self->characteristic_, error);
        }
    });
}

// Delivers one notification on the main queue, provided the connection it was sent on still stands
// when its turn comes. A missing value leaves the characteristic's previous one in place.
void SimPeripheral::postNotification(std::optional<Data> value, ble::OptionalError error,
                                     std::uint64_t connectionId) {
    MainQueue::async([self = shared_from_this(), value = std::move(value), error, connectionId] {
        {
            std::lock_guard lock(self->printer_->mutex);
            // Both checks are needed: the id tells one connection of the printer from the next,
            // and the link tells whether it is this peripheral or another central's that holds it.
            if (self->printer_->connectionId != connectionId ||
                self->printer_->link.lock() != self) {
                return; // lost with the link it was sent on
            }
        }
        if (value) {
            // Set at delivery and not when sent, so that with two notifications queued the
            // delegate reads the first value in the first call, before the second replaces it.
            self->characteristic_->setValue(*value);
        }
        if (auto delegate = self->delegate()) {
            delegate->peripheralDidUpdateValueFor(self, self->characteristic_, error);
        }
    });
}

// Central.

SimCentral::SimCentral(std::shared_ptr<SimBackend::Impl> backend,
                       std::weak_ptr<ble::CentralDelegate> delegate)
    : backend_(std::move(backend)), delegate_(std::move(delegate)) {}

ble::ManagerState SimCentral::state() const {
    return backend_->currentState();
}

// The queued work holds the central strongly, so it outlives the wait, while the delegate is
// checked when the work runs. As it is always queued, a delegate is never called from inside the
// request that caused it.
void SimCentral::post(std::function<void(ble::CentralDelegate&, SimCentral&)> work) {
    MainQueue::async([self = shared_from_this(), work = std::move(work)] {
        if (auto delegate = self->delegate_.lock()) {
            work(*delegate, *self);
        }
    });
}

// Carries no state of its own: a delegate that asks for state() sees the one at delivery, so two
// quick changes may both show the later one.
void SimCentral::reportState() {
    post([](ble::CentralDelegate& delegate, SimCentral& self) {
        delegate.centralManagerDidUpdateState(self);
    });
}

// Called once the backend's state is no longer powered on. The peripherals are copied out first,
// so that the central's mutex is not held while each printer's is taken.
void SimCentral::leavePoweredOn() {
    std::vector<std::shared_ptr<SimPeripheral>> peripherals;
    {
        std::lock_guard lock(mutex_);
        scanning_ = false;
        // A new scan number makes discoveries that are already queued drop themselves.
        ++scan_;
        for (const auto& [key, peripheral] : peripherals_) {
            peripherals.push_back(peripheral);
        }
    }
    // Every connection ends with the radio, and no disconnection is reported for it.
    for (const auto& peripheral : peripherals) {
        // Starting a new attempt first makes any connect or GATT answer still waiting go stale
        // before the link is taken down.
        peripheral->beginAttempt();
        {
            std::lock_guard lock(peripheral->printer()->mutex);
            // The printer may be linked to another central's peripheral, whose link is not this
            // one's to end.
            if (peripheral->printer()->link.lock() == peripheral) {
                peripheral->printer()->detachLocked();
            }
        }
        peripheral->setState(ble::PeripheralState::disconnected);
        peripheral->resetGatt();
    }
}

// Gives the one peripheral object this central has for a printer, made at first need, so that
// repeated scans and retrievals return the same pointer. The map is keyed by the address of the
// printer's state; the peripheral holds that state strongly, so the address cannot pass to another
// printer while the entry lives.
std::shared_ptr<SimPeripheral>
SimCentral::peripheralFor(const std::shared_ptr<PrinterState>& printer) {
    std::lock_guard lock(mutex_);
    auto& entry = peripherals_[printer.get()];
    if (!entry) {
        entry = std::make_shared<SimPeripheral>(printer, weak_from_this());
    }
    return entry;
}

// Turns an interface pointer back into this central's own object. A peripheral of another central,
// or null, gives null, and the callers then ignore the request.
std::shared_ptr<SimPeripheral>
SimCentral::ours(const std::shared_ptr<ble::Peripheral>& peripheral) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, candidate] : peripherals_) {
        if (candidate == peripheral) {
            return candidate;
        }
    }
    return nullptr;
}

void SimCentral::scanForPeripherals(const std::optional<std::vector<ble::Uuid>>& serviceUuids) {
    if (state() != ble::ManagerState::poweredOn) {
        return;
    }
    const bool everyPrinter = wants(serviceUuids, serviceUuid());
    {
        std::lock_guard lock(mutex_);
        // Has to be set before the printers are gone through, because discovered() returns at once
        // while no scan runs. Scanning again during a scan takes a new number and reports the
        // advertising printers afresh.
        scanning_ = true;
        ++scan_;
    }
    // The scan still counts as running, so isScanning() is true, though no printer is looked at
    // here.
    if (!everyPrinter) {
        return;
    }
    for (const auto& printer : backend_->printerStates()) {
        discovered(printer);
    }
}

void SimCentral::stopScan() {
    std::lock_guard lock(mutex_);
    scanning_ = false;
    ++scan_;
}

bool SimCentral::isScanning() const {
    std::lock_guard lock(mutex_);
    return scanning_;
}

// Reports one printer to the delegate if a scan is running and the printer advertises. It is
// reached both from a starting scan and from the backend's announce().
void SimCentral::discovered(const std::shared_ptr<PrinterState>& printer) {
    std::uint64_t scan;
    {
        std::lock_guard lock(mutex_);
        if (!scanning_) {
            return;
        }
        scan = scan_;
    }
    ble::AdvertisementData advertisement;
    {
        std::lock_guard lock(printer->mutex);
        if (!printer->advertising) {
            return;
        }
        advertisement.localName = printer->name;
        advertisement.serviceUuids = {serviceUuid()};
    }
    auto peripheral = peripheralFor(printer);
    post([peripheral, advertisement, scan](ble::CentralDelegate& delegate, SimCentral& self) {
        {
            std::lock_guard lock(self.mutex_);
            // The flag alone would let an old discovery into a new scan: seen in scan 4, stopped
            // (5) and restarted (6), scanning_ is true again but the number differs.
            if (!self.scanning_ || self.scan_ != scan) {
                return; // the scan that saw it has stopped
            }
        }
        delegate.centralManagerDidDiscover(self, peripheral, advertisement, advertisedRssi);
    });
}

// Only a disconnected peripheral of this central can be connected, and only with the radio on;
// anything else is ignored without an answer. The state turns to connecting at once, so a second
// call before the answer does nothing.
void SimCentral::connect(const std::shared_ptr<ble::Peripheral>& peripheral) {
    auto target = ours(peripheral);
    if (!target || state() != ble::ManagerState::poweredOn ||
        target->state() != ble::PeripheralState::disconnected) {
        return;
    }
    target->setState(ble::PeripheralState::connecting);
    const auto attempt = target->beginAttempt();
    ConnectBehaviour behaviour;
    Clock::duration latency;
    {
        std::lock_guard lock(target->printer()->mutex);
        behaviour = target->printer()->faults.connect;
        latency = target->printer()->linkLatency;
    }
    // The peripheral stays connecting, with no timeout, until it is cancelled or the radio goes
    // off.
    if (behaviour == ConnectBehaviour::neverAnswer) {
        return;
    }
    MainQueue::asyncAfter(latency, [self = shared_from_this(), target, attempt, behaviour] {
        if (target->attempt() != attempt || target->state() != ble::PeripheralState::connecting) {
            return; // cancelled meanwhile
        }
        bool linked = false;
        if (behaviour == ConnectBehaviour::succeed) {
            std::lock_guard lock(target->printer()->mutex);
            // The printer takes one link at a time. Looking and attaching under a single lock
            // keeps two centrals from both finding it free; the later one gets a failed
            // connection.
            if (!target->printer()->link.lock()) {
                target->printer()->attachLocked(target);
                linked = true;
            }
        }
        if (!linked) {
            // Back to disconnected before the failure is posted, so the delegate can call
            // connect() again from its callback.
            target->setState(ble::PeripheralState::disconnected);
            self->post([target](ble::CentralDelegate& delegate, SimCentral& owner) {
                delegate.centralManagerDidFailToConnect(
                    owner, target,
                    centralError(ble::CentralErrorCode::connectionFailed, "Connection failed"));
            });
            return;
        }
        target->setState(ble::PeripheralState::connected);
        // Called directly and not through post(), as this already runs on the main queue; nothing
        // queued there can come between the new state and its report.
        if (auto delegate = self->delegate_.lock()) {
            delegate->centralManagerDidConnect(*self, target);
        }
    });
}

// Ends a connection that stands or is still being made, and reports a disconnection in both cases,
// without an error because it was asked for.
void SimCentral::cancelPeripheralConnection(const std::shared_ptr<ble::Peripheral>& peripheral) {
    auto target = ours(peripheral);
    if (!target || target->state() == ble::PeripheralState::disconnected) {
        return;
    }
    // Makes the waiting connect answer go stale, so it cannot attach the printer after the
    // cancellation.
    target->beginAttempt();
    {
        std::lock_guard lock(target->printer()->mutex);
        if (target->printer()->link.lock() == target) {
            target->printer()->detachLocked();
        }
    }
    target->setState(ble::PeripheralState::disconnected);
    target->resetGatt();
    target->postDisconnected(std::nullopt);
}

// Finds printers by identifier with no scan and whether or not they advertise. Unknown identifiers
// are left out, and the result follows the backend's order of printers, not that of the request.
std::vector<std::shared_ptr<ble::Peripheral>>
SimCentral::retrievePeripherals(const std::vector<ble::Uuid>& identifiers) {
    std::vector<std::shared_ptr<ble::Peripheral>> found;
    for (const auto& printer : backend_->printerStates()) {
        if (std::find(identifiers.begin(), identifiers.end(), printer->identifier) !=
            identifiers.end()) {
            found.push_back(peripheralFor(printer));
        }
    }
    return found;
}

// Backend.

std::vector<std::shared_ptr<SimCentral>> SimBackend::Impl::liveCentrals() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<SimCentral>> live;
    std::erase_if(centrals, [](const auto& central) { return central.expired(); });
    for (const auto& central : centrals) {
        // Checked again, since another thread can let go of the last reference after the expired
        // ones were erased.
        if (auto strong = central.lock()) {
            live.push_back(std::move(strong));
        }
    }
    return live;
}

std::vector<std::shared_ptr<PrinterState>> SimBackend::Impl::printerStates() const {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<PrinterState>> states;
    for (const auto& printer : printers) {
        states.push_back(stateOf(*printer));
    }
    return states;
}

ble::ManagerState SimBackend::Impl::currentState() const {
    std::lock_guard lock(mutex);
    return state;
}

void SimBackend::Impl::announce(const std::shared_ptr<PrinterState>& printer) {
    for (const auto& central : liveCentrals()) {
        central->discovered(printer);
    }
}

SimBackend::SimBackend() : impl_(std::make_shared<Impl>()) {}
SimBackend::~SimBackend() = default;

std::shared_ptr<SimBackend> SimBackend::make() {
    return std::shared_ptr<SimBackend>(new SimBackend());
}

// The backend lists the central only weakly: it lives as long as the caller keeps it. Its first
// state report is queued, so a caller on the main queue has the central in hand before the
// delegate hears from it.
std::shared_ptr<ble::Central>
SimBackend::makeCentral(std::weak_ptr<ble::CentralDelegate> delegate) {
    auto central = std::make_shared<SimCentral>(impl_, std::move(delegate));
    {
        std::lock_guard lock(impl_->mutex);
        impl_->centrals.push_back(central);
    }
    central->reportState();
    return central;
}

std::shared_ptr<SimPrinter> SimBackend::addPrinter(const PrinterConfig& config) {
    auto printer = std::shared_ptr<SimPrinter>(new SimPrinter());
    // Filled in without the printer's lock, because nobody else can reach the printer until it
    // joins the list below.
    auto& state = *stateOf(*printer);
    state.backend = impl_;
    state.identifier = config.identifier;
    if (state.identifier.isNil()) {
        ble::Uuid::Bytes bytes{};
        std::random_device device;
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(device());
        }
        // Sets the fixed bits of a random UUID: a sixth byte of 0xAB becomes 0x4B here, and an
        // eighth of 0xFF becomes 0xBF on the next line.
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // variant 1
        state.identifier = ble::Uuid(bytes);
    }
    state.name = config.name;
    state.advertising = config.advertising;
    state.values = config.values;
    state.status = config.status;
    state.pagePrintTime = config.pagePrintTime;
    state.linkLatency = config.linkLatency;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->printers.push_back(printer);
    }
    // Comes after the lock is released, as announce() takes the same mutex. Centrals that are
    // already scanning see the new printer this way, without starting a new scan.
    impl_->announce(stateOf(*printer));
    return printer;
}

void SimBackend::removePrinter(const std::shared_ptr<SimPrinter>& printer) {
    if (!printer) {
        return;
    }
    // The link is dropped before the backend's mutex is taken. Peripheral objects that centrals
    // made for this printer hold its state themselves and stay valid after the removal.
    printer->dropConnection();
    std::lock_guard lock(impl_->mutex);
    std::erase(impl_->printers, printer);
}

std::vector<std::shared_ptr<SimPrinter>> SimBackend::printers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->printers;
}

// Setting the state it already has does nothing and reports nothing.
void SimBackend::setState(ble::ManagerState state) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state == state) {
            return;
        }
        impl_->state = state;
    }
    for (const auto& central : impl_->liveCentrals()) {
        // The new state is in place before the links are taken down, so a connect() made meanwhile
        // is refused, and each central's links are down before its report is queued.
        if (state != ble::ManagerState::poweredOn) {
            central->leavePoweredOn();
        }
        central->reportState();
    }
}

void SimBackend::setPoweredOn(bool on) {
    setState(on ? ble::ManagerState::poweredOn : ble::ManagerState::poweredOff);
}

ble::ManagerState SimBackend::state() const {
    return impl_->currentState();
}

bool SimBackend::isScanning() const {
    for (const auto& central : impl_->liveCentrals()) {
        if (central->isScanning()) {
            return true;
        }
    }
    return false;
}

} // namespace zem::sim
