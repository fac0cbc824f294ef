/*
 * Finds Bluetooth LE printers, carries a new link through its GATT set-up and passes the
 * peripheral's reports on to the printer object that owns it. A discovered or retrieved peripheral
 * with a matching name is entered in peripherals_, the registry that the forwarding handlers look
 * up. After a connection the handlers run in a chain: service, characteristic, notification state,
 * and then the printer's peripheralDidConnect(). A step that fails goes to failSetUp(), which
 * tells the printer and cuts the link. When the central leaves poweredOn, the registry is emptied
 * and its printers are retired. Listeners hear of events through the main queue, after the posting
 * method has gone on.
 */
#include "zemkit/adapter.hpp"

#include "zemkit/config.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace zem {
namespace {

// The last enumerator leaves the switch for the final return, so each path returns a value and the
// switch needs no default label.
std::string_view stateName(ble::ManagerState state) {
    switch (state) {
    case ble::ManagerState::unknown:
        return "unknown";
    case ble::ManagerState::resetting:
        return "resetting";
    case ble::ManagerState::unsupported:
        return "unsupported";
    case ble::ManagerState::unauthorized:
        return "unauthorized";
    case ble::ManagerState::poweredOff:
        return "poweredOff";
    case ble::ManagerState::poweredOn:
        break;
    }
    return "poweredOn";
}

// Null gives "nil", which lets the handlers log their argument before they check it.
std::string describe(const std::shared_ptr<ble::Peripheral>& peripheral) {
    return peripheral ? peripheral->description() : std::string("nil");
}

// The match is a substring search, so text before or after printerName does not matter; a
// peripheral without a name does not match.
bool isPrinterName(const std::optional<std::string>& name) {
    return name && name->find(printerName) != std::string::npos;
}

// Text that is no UUID gives an empty list instead of an error, and the discovery call is still
// made with it.
std::vector<ble::Uuid> uuidList(std::string_view text) {
    const auto uuid = ble::Uuid::fromString(text);
    return uuid ? std::vector<ble::Uuid>{*uuid} : std::vector<ble::Uuid>{};
}

} // namespace

// Numbers other than 0 and 1 give nullopt, so no enum value without an enumerator can come from
// outside.
std::optional<ZemAdapterType> adapterTypeFromRawValue(unsigned raw) {
    switch (raw) {
    case 0:
        return ZemAdapterType::unknown;
    case 1:
        return ZemAdapterType::ble;
    default:
        return std::nullopt;
    }
}

std::string_view caseName(ZemAdapterEvent event) {
    switch (event) {
    case ZemAdapterEvent::found:
        return "found";
    case ZemAdapterEvent::finish:
        return "finish";
    case ZemAdapterEvent::poweredOff:
        break;
    }
    return "poweredOff";
}

// --- Construction ---

std::shared_ptr<ZemAdapter> ZemAdapter::getAdapterWithType(ZemAdapterType) {
    // The type argument is not read. The shared_ptr has to exist before the central is made,
    // because the central is given the adapter and post() relies on shared_from_this().
    auto adapter = std::make_shared<ZemAdapter>(Token{});
    // Last: the central's first state report decides whether scanning starts.
    adapter->centralManager_ = ble::makeCentral(adapter);
    return adapter;
}

std::shared_ptr<ZemAdapter> ZemAdapter::getDefaultAdapter() {
    return getAdapterWithType(ZemAdapterType::ble);
}

ZemAdapter::ZemAdapter(Token) {}

ZemAdapter::~ZemAdapter() = default;

// --- Listeners and events ---

void ZemAdapter::addDelgete(const std::shared_ptr<ZemAdapterDelegate>& delegate) {
    if (delegate) {
        delegates_.add(delegate);
    }
}

void ZemAdapter::removeDelegate(const std::shared_ptr<ZemAdapterDelegate>& delegate) {
    if (delegate) {
        delegates_.remove(delegate);
    }
}

void ZemAdapter::post(ZemAdapterEvent event) {
    // The closure holds the adapter until the event is delivered. Listeners are looked up at
    // delivery, so one added after the post but before its turn is called as well.
    MainQueue::async([self = shared_from_this(), event] {
        for (const auto& listener : self->delegates_.allObjects()) {
            listener->onAdapterEvent(self, event);
        }
    });
}

// --- Discovery ---

void ZemAdapter::startDiscovery() {
    Console::line("startDiscovery");
    // Without power the call has no effect and is not remembered; the poweredOn report calls this
    // method itself. The scan names no services, so printers are picked out by name in
    // centralManagerDidDiscover().
    if (centralManager_ && centralManager_->state() == ble::ManagerState::poweredOn) {
        centralManager_->scanForPeripherals(std::nullopt);
    }
}

void ZemAdapter::startDiscoveryWithTimeout(double seconds) {
    Console::line("startDiscoveryWithTimeout:" + std::to_string(seconds));
    if (centralManager_ && centralManager_->state() == ble::ManagerState::poweredOn) {
        centralManager_->scanForPeripherals(std::nullopt);
    }
    // An earlier timer has to go first, or its deadline would end the scan of this call. The new
    // timer is set even if no scan could start, and it then also ends one that a later poweredOn
    // report begins.
    if (discoveryTimer_) {
        discoveryTimer_->invalidate();
    }
    // A negative or non-finite span fires at the next pass rather than never.
    const double span = seconds > 0 ? std::min(seconds, 1e9) : 0.0;
    discoveryTimer_ = Timer::scheduled(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span)), false,
        [self = shared_from_this()](Timer& timer) { self->discoveryTimeout(timer); });
}

void ZemAdapter::cancelDiscovery() {
    Console::line("cancelDiscovery");
    if (discoveryTimer_) {
        discoveryTimer_->invalidate();
        discoveryTimer_.reset();
    }
    // The finish event depends on a running scan, so a second cancel posts nothing.
    if (centralManager_ && centralManager_->isScanning()) {
        centralManager_->stopScan();
        post(ZemAdapterEvent::finish);
    }
}

void ZemAdapter::discoveryTimeout(Timer&) {
    Console::line("discoveryTimeout");
    // A timeout takes the same path as a cancel by the host, so listeners see the same finish
    // event for both.
    cancelDiscovery();
}

void ZemAdapter::centralManagerDidUpdateState(ble::Central& central) {
    Console::line("DidUpdateState:" + std::string(stateName(central.state())));
    // While centralManager_ is still unset, the central in the argument supplies the state.
    const auto state = centralManager_ ? centralManager_->state() : central.state();
    if (state == ble::ManagerState::poweredOn) {
        startDiscovery();
        return;
    }
    // Other states, such as resetting or unauthorized, post no adapter event but retire the
    // printers just the same. This event is queued ahead of those the retired printers post below.
    if (state == ble::ManagerState::poweredOff) {
        post(ZemAdapterEvent::poweredOff);
    }
    // A printer that leaves the registry hears nothing of its peripheral any more; the host may
    // still hold it, so it ends its connection as a lost link, rather than keep polling and
    // writing into whatever the peripheral does next.
    const auto dropped = std::exchange(peripherals_, {});
    // The registry is already empty here, so nothing that peripheralForgotten() sets off can
    // change the map under this loop, and `dropped` keeps the printers alive until it ends.
    for (const auto& [key, entry] : dropped) {
        entry.printer->peripheralForgotten();
    }
    cancelDiscovery();
}

void ZemAdapter::centralManagerDidDiscover(ble::Central&,
                                           const std::shared_ptr<ble::Peripheral>& peripheral,
                                           const ble::AdvertisementData&, int) {
    if (!peripheral) {
        return;
    }
    const auto name = peripheral->name();
    if (!name) {
        return;
    }
    Console::line("didDiscover\uFF1A" + peripheral->description());
    if (!isPrinterName(name)) {
        return;
    }
    // A repeated report of the same peripheral makes a new printer and retires the earlier one.
    // Registration comes before the event, so a listener that calls getPrinters() on found sees
    // the new entry.
    registerPrinter(peripheral);
    post(ZemAdapterEvent::found);
}

// Returns null for text that is no UUID, before the central exists, or if no retrieved peripheral
// has a matching name. A successful call registers a new printer, which retires one obtained
// earlier for the same peripheral.
std::shared_ptr<ZemPrinter> ZemAdapter::getPrinter(std::string_view identifiers) {
    const auto uuid = ble::Uuid::fromString(identifiers);
    if (!uuid || !centralManager_) {
        return nullptr;
    }
    for (const auto& peripheral : centralManager_->retrievePeripherals({*uuid})) {
        if (peripheral && isPrinterName(peripheral->name())) {
            return registerPrinter(peripheral);
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<ZemPrinter>> ZemAdapter::getPrinters() const {
    std::vector<std::shared_ptr<ZemPrinter>> printers;
    printers.reserve(peripherals_.size());
    // The order is the map's own and says nothing about the order of discovery.
    for (const auto& [key, entry] : peripherals_) {
        printers.push_back(entry.printer);
    }
    return printers;
}

std::shared_ptr<ZemPrinter>
ZemAdapter::registerPrinter(const std::shared_ptr<ble::Peripheral>& peripheral) {
    // The weak reference avoids a cycle: the adapter's registry holds the printer, and the printer
    // holds the peripheral.
    peripheral->setDelegate(weak_from_this());
    auto printer = ZemPrinter::create(centralManager_, peripheral);
    // A raw pointer can serve as the key because the printer in the entry holds the peripheral, so
    // its address is not reused while the entry exists.
    auto& entry = peripherals_[peripheral.get()];
    // The new printer is entered before the old one is retired. If retirement cuts a link, the
    // report of its end reaches the new printer, whose close() does nothing while it is
    // disconnected.
    const auto replaced = std::exchange(entry, Entry{peripheral, printer}).printer;
    if (replaced) {
        replaced->peripheralForgotten(); // the peripheral's reports go to the new one now
    }
    return printer;
}

std::shared_ptr<ZemPrinter>
ZemAdapter::printerFor(const std::shared_ptr<ble::Peripheral>& peripheral) const {
    // A null peripheral finds nothing, since both callers of registerPrinter() check for null
    // first; the forwarding handlers may therefore pass theirs unchecked.
    const auto found = peripherals_.find(peripheral.get());
    return found == peripherals_.end() ? nullptr : found->second.printer;
}

// --- GATT set-up and forwarding ---

void ZemAdapter::centralManagerDidConnect(ble::Central&,
                                          const std::shared_ptr<ble::Peripheral>& peripheral) {
    Console::line("didConnect\uFF1A" + describe(peripheral));
    if (!peripheral) {
        return;
    }
    // The printer is not told yet: it stays in connecting, with its connect timer running, until
    // notifications are on.
    peripheral->discoverServices(uuidList(serviceUUID[0]));
    // Stopping the central directly posts no finish event, unlike cancelDiscovery().
    if (centralManager_) {
        centralManager_->stopScan();
    }
}

void ZemAdapter::centralManagerDidFailToConnect(ble::Central&,
                                                const std::shared_ptr<ble::Peripheral>& peripheral,
                                                const ble::OptionalError& error) {
    Console::line("didFailToConnect\uFF1A" + describe(peripheral) + "[" + ble::describe(error) +
                  "]");
    if (const auto printer = printerFor(peripheral)) {
        printer->peripheralDidFailToConnect(peripheral, error);
    }
}

void ZemAdapter::centralManagerDidDisconnectPeripheral(
    ble::Central&, const std::shared_ptr<ble::Peripheral>& peripheral,
    const ble::OptionalError& error) {
    Console::line("didDisconnectPeripheral\uFF1A" + describe(peripheral) + "[" +
                  ble::describe(error) + "]");
    if (const auto printer = printerFor(peripheral)) {
        printer->peripheralDidDisconnectPeripheral(peripheral, error);
    }
}

void ZemAdapter::peripheralDidDiscoverServices(const std::shared_ptr<ble::Peripheral>& peripheral,
                                               const ble::OptionalError& error) {
    Console::line("didDiscoverServices:" + describe(peripheral));
    if (!peripheral) {
        return;
    }
    const auto services = peripheral->services();
    // The order of the tests matters: front() may be called only once the list is known to exist
    // and to hold something. An empty result without an error also counts as a failure.
    if (error || !services || services->empty() || !services->front()) {
        failSetUp(peripheral, error);
        return;
    }
    peripheral->discoverCharacteristics(uuidList(characterristicUUID[0]), services->front());
}

void ZemAdapter::peripheralDidDiscoverCharacteristicsFor(
    const std::shared_ptr<ble::Peripheral>& peripheral,
    const std::shared_ptr<ble::Service>& service, const ble::OptionalError& error) {
    Console::line("didDiscoverCharacteristicsFor:" + describe(peripheral));
    if (!peripheral) {
        return;
    }
    // A missing service is treated like one without characteristics and so ends in the same
    // failure branch.
    const auto characteristics =
        service ? service->characteristics()
                : std::optional<std::vector<std::shared_ptr<ble::Characteristic>>>{};
    if (error || !characteristics || characteristics->empty() || !characteristics->front()) {
        failSetUp(peripheral, error);
        return;
    }
    peripheral->setNotifyValue(true, characteristics->front());
}

void ZemAdapter::peripheralDidUpdateNotificationStateFor(
    const std::shared_ptr<ble::Peripheral>& peripheral,
    const std::shared_ptr<ble::Characteristic>& characteristic, const ble::OptionalError& error) {
    Console::line("didUpdateNotificationStateFor:" + describe(peripheral));
    if (!peripheral) {
        return;
    }
    // A link whose peripheral has no registered printer has no owner to close it, so it is cut
    // here.
    const auto printer = printerFor(peripheral);
    if (!printer) {
        if (centralManager_) {
            centralManager_->cancelPeripheralConnection(peripheral);
        }
        return;
    }
    // The printer writes its first commands as soon as it is told, so notifications have to be on
    // by then. A report without an error but with notifications off counts as a failure.
    if (!error && characteristic && characteristic->isNotifying()) {
        printer->peripheralDidConnect(peripheral, characteristic);
        return;
    }
    failSetUp(peripheral, error);
}

void ZemAdapter::failSetUp(const std::shared_ptr<ble::Peripheral>& peripheral,
                           const ble::OptionalError& error) {
    if (const auto printer = printerFor(peripheral)) {
        printer->peripheralDidFailToConnect(peripheral, error);
    }
    // This cancel also covers a peripheral without a printer and a printer whose state makes
    // close() do nothing.
    if (centralManager_) {
        centralManager_->cancelPeripheralConnection(peripheral);
    }
}

void ZemAdapter::peripheralDidUpdateValueFor(
    const std::shared_ptr<ble::Peripheral>& peripheral,
    const std::shared_ptr<ble::Characteristic>& characteristic, const ble::OptionalError& error) {
    Console::line("didUpdateValueFor:" + describe(peripheral));
    if (const auto printer = printerFor(peripheral)) {
        printer->peripheralDidUpdateValueFor(peripheral, characteristic, error);
    }
}

void ZemAdapter::peripheralDidWriteValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                            const std::shared_ptr<ble::Characteristic>&,
                                            const ble::OptionalError& error) {
    Console::line("didWriteValueFor:" + describe(peripheral));
    // Of the write errors, just the ATT code for insufficient encryption ends the connection; a
    // success or another error stops here.
    if (!error || !error->isAtt(ble::attInsufficientEncryption)) {
        return;
    }
    if (const auto printer = printerFor(peripheral)) {
        // Posted before close(), so that connectionFailed is queued ahead of
        // connectionDisconnected.
        printer->post(ZemPrinterEvent::connectionFailed);
        printer->close();
    }
}

} // namespace zem
