// The printer object: its construction, connection states, the results of the GATT set-up,
// its events and its job queue.
#include "zemkit/printer.hpp"

#include "session/reply_assembler.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace zem {
namespace {

constexpr auto connectTimeoutInterval = std::chrono::seconds(60);
std::string describe(const std::shared_ptr<ble::Peripheral>& peripheral) {
    return peripheral ? peripheral->description() : std::string("nil");
}

} // namespace

std::string_view caseName(Connection connection) {
    switch (connection) {
    case Connection::disconnected:
        return "disconnected";
    case Connection::connecting:
        return "connecting";
    case Connection::connected:
        return "connected";
    case Connection::disconnecting:
        return "disconnecting";
    case Connection::error:
        break;
    }
    return "error";
}

std::string_view caseName(ZemPrinterEvent event) {
    switch (event) {
    case ZemPrinterEvent::connectionConnected:
        return "connectionConnected";
    case ZemPrinterEvent::connectionDisconnected:
        return "connectionDisconnected";
    case ZemPrinterEvent::connectionFailed:
        return "connectionFailed";
    case ZemPrinterEvent::sendingProgressChanged:
        return "sendingProgressChanged";
    case ZemPrinterEvent::printedPage:
        return "printedPage";
    case ZemPrinterEvent::printedPass:
        return "printedPass";
    case ZemPrinterEvent::jobStarted:
        return "jobStarted";
    case ZemPrinterEvent::jobEnded:
        return "jobEnded";
    case ZemPrinterEvent::jobCanceled:
        return "jobCanceled";
    case ZemPrinterEvent::jobAborted:
        return "jobAborted";
    case ZemPrinterEvent::informationChanged:
        return "informationChanged";
    case ZemPrinterEvent::statusChanged:
        return "statusChanged";
    case ZemPrinterEvent::errorOccurred:
        return "errorOccurred";
    case ZemPrinterEvent::onlineChanged:
        break;
    }
    return "onlineChanged";
}

// --- Connection dispatchers ---

namespace connection {

void open(Connection state, ZemPrinter& printer) {
    if (state == Connection::disconnected) {
        printer.openDevice();
    }
}

void close(Connection state, ZemPrinter& printer) {
    if (state == Connection::connecting || state == Connection::connected ||
        state == Connection::error) {
        printer.closeDevice();
    }
}

bool execute(Connection state, ZemPrinter& printer, const std::shared_ptr<Job>& job) {
    return state == Connection::connected && printer.executeJob(job);
}

void cancel(Connection state, ZemPrinter& printer) {
    if (state == Connection::connected) {
        printer.cancelJob();
    }
}

} // namespace connection

// --- Construction ---

std::shared_ptr<ZemPrinter> ZemPrinter::create(std::shared_ptr<ble::Central> centralManager,
                                               std::shared_ptr<ble::Peripheral> peripheral) {
    return std::make_shared<ZemPrinter>(Token{}, std::move(centralManager), std::move(peripheral));
}

ZemPrinter::ZemPrinter(Token, std::shared_ptr<ble::Central> centralManager,
                       std::shared_ptr<ble::Peripheral> peripheral)
    : centralManager_(std::move(centralManager)), peripheral_(std::move(peripheral)),
      assembler_(std::make_unique<ReplyAssembler>()),
      jobQueue_(std::make_unique<SerialQueue>("com.zemkit.printer")) {
    // The adapter registers named peripherals only; one without a name gets an empty one.
    if (peripheral_) {
        name_ = peripheral_->name().value_or("");
        identifier_ = peripheral_->identifier().uuidString();
    }
}

ZemPrinter::~ZemPrinter() {
    // The close path without its events: a link nobody can use any more is not kept up.
    stopConnectTimer();
    stopPolling();
    if (centralManager_ && centralManager_->state() == ble::ManagerState::poweredOn &&
        (connection_ == Connection::connecting || connection_ == Connection::connected ||
         connection_ == Connection::error)) {
        onConnectionChange(Connection::disconnecting);
        setCharacteristic(nullptr);
        centralManager_->cancelPeripheralConnection(peripheral_);
        onConnectionChange(Connection::disconnected);
    }
}

std::shared_ptr<Job> ZemPrinter::job() const {
    std::lock_guard lock(stateMutex_);
    return job_;
}

void ZemPrinter::setJob(std::shared_ptr<Job> job) {
    std::shared_ptr<Job> previous;
    {
        std::lock_guard lock(stateMutex_);
        previous = std::exchange(job_, std::move(job));
    }
    // `previous` holds this printer: let it go outside the lock.
}

std::shared_ptr<ble::Characteristic> ZemPrinter::characteristic() const {
    std::lock_guard lock(stateMutex_);
    return characteristic_;
}

void ZemPrinter::setCharacteristic(std::shared_ptr<ble::Characteristic> characteristic) {
    std::lock_guard lock(stateMutex_);
    characteristic_ = std::move(characteristic);
    ++link_;
}

std::pair<std::shared_ptr<ble::Characteristic>, std::uint64_t> ZemPrinter::writeTarget() const {
    std::lock_guard lock(stateMutex_);
    return {characteristic_, link_};
}

bool ZemPrinter::sameLink(std::uint64_t link) const {
    std::lock_guard lock(stateMutex_);
    return link_ == link;
}

const Data& ZemPrinter::value() const {
    return assembler_->pending();
}

// --- Opening and closing ---

void ZemPrinter::open() {
    connection::open(connection_, *this);
}

void ZemPrinter::close() {
    connection::close(connection_, *this);
}

void ZemPrinter::openDevice() {
    if (!centralManager_ || centralManager_->state() != ble::ManagerState::poweredOn) {
        return;
    }
    // A close while Bluetooth was off kept the job of that connection; the printer lost it
    // with the link, and it would refuse every later job.
    onJobAbort();
    onConnectionChange(Connection::connecting);
    centralManager_->connect(peripheral_);
    stopConnectTimer();
    // The timer does not keep the printer: one that nobody holds closes its link instead.
    connectionTimer_ =
        Timer::scheduled(connectTimeoutInterval, false, [weak = weak_from_this()](Timer&) {
            if (const auto self = weak.lock()) {
                self->connectTimeout();
            }
        });
}

void ZemPrinter::connectTimeout() {
    stopConnectTimer();
    post(ZemPrinterEvent::connectionFailed);
    close();
}

void ZemPrinter::stopConnectTimer() {
    if (connectionTimer_) {
        connectionTimer_->invalidate();
        connectionTimer_.reset();
    }
}

void ZemPrinter::stopPolling() {
    if (confirmationTimer_) {
        confirmationTimer_->invalidate();
    }
    confirmationTimer_.reset();
}

void ZemPrinter::closeDevice() {
    if (centralManager_ && centralManager_->state() == ble::ManagerState::poweredOn) {
        onConnectionChange(Connection::disconnecting);
        onJobAbort();
        stopPolling();
        setCharacteristic(nullptr);
        if (peripheral_->state() != ble::PeripheralState::disconnected) {
            ++ownDisconnections_; // the central reports the end of this link later
        }
        centralManager_->cancelPeripheralConnection(peripheral_);
    }
    onConnectionChange(Connection::disconnected);
    post(ZemPrinterEvent::connectionDisconnected);
}

void ZemPrinter::peripheralForgotten() {
    // Its writes end first: the peripheral may already serve the printer that replaced this one,
    // and a write of this one would break into that one's frames.
    setCharacteristic(nullptr);
    stopConnectTimer();
    const bool linked = connection_ == Connection::connecting ||
                        connection_ == Connection::connected || connection_ == Connection::error;
    if (linked) {
        onConnectionChange(Connection::disconnecting);
    }
    // Also a job and polling that a close while Bluetooth was off kept: nothing can end them
    // once the adapter no longer passes this printer its peripheral's reports.
    onJobAbort();
    stopPolling();
    if (!linked) {
        return;
    }
    if (centralManager_ && centralManager_->state() == ble::ManagerState::poweredOn) {
        centralManager_->cancelPeripheralConnection(peripheral_);
    }
    onConnectionChange(Connection::disconnected);
    post(ZemPrinterEvent::connectionDisconnected);
}

void ZemPrinter::onConnectionChange(Connection connection) {
    if (connection_ == connection) {
        return;
    }
    Console::line("onConnectionChange() - info : on connection change. [" +
                  std::string(caseName(connection_)) + "->" + std::string(caseName(connection)) +
                  "]");
    connection_ = connection;
}

// --- Results of the GATT set-up ---

void ZemPrinter::peripheralDidConnect(const std::shared_ptr<ble::Peripheral>& peripheral,
                                      const std::shared_ptr<ble::Characteristic>& characteristic) {
    Console::line("DidConnect:\n" + describe(peripheral));
    stopConnectTimer();
    ownDisconnections_ = 0; // from here on a disconnection report is this link's end
    setCharacteristic(characteristic);
    writeWithData(ZemCommand::getInitializationCommandData());
    writeWithData(ZemCommand::getConfirmationCommandData());
}

void ZemPrinter::peripheralDidFailToConnect(const std::shared_ptr<ble::Peripheral>& peripheral,
                                            const ble::OptionalError& error) {
    Console::line("DidFailToConnectPeripheral\uFF1A\n" + describe(peripheral) + "[" +
                  ble::describe(error) + "]");
    post(ZemPrinterEvent::connectionFailed);
    close();
}

void ZemPrinter::peripheralDidDisconnectPeripheral(
    const std::shared_ptr<ble::Peripheral>& peripheral, const ble::OptionalError& error) {
    Console::line("DidDisconnectPeripheral\uFF1A" + describe(peripheral) + "[" +
                  ble::describe(error) + "]");
    if (ownDisconnections_ > 0) {
        --ownDisconnections_;
        // The end of a link this printer closed itself, reported after it was opened again
        // (close() and open() in one turn): the new attempt, under way as the peripheral's
        // state shows, is not this report's to end.
        if (peripheral_ && peripheral_->state() != ble::PeripheralState::disconnected) {
            return;
        }
    }
    close();
}

// --- Events ---

void ZemPrinter::addDelgete(const std::shared_ptr<ZemPrinterDelegate>& delegate) {
    if (delegate) {
        delegates_.add(delegate);
    }
}

void ZemPrinter::removeDelegate(const std::shared_ptr<ZemPrinterDelegate>& delegate) {
    if (delegate) {
        delegates_.remove(delegate);
    }
}

void ZemPrinter::post(ZemPrinterEvent event) {
    MainQueue::async([self = shared_from_this(), event] { self->deliver(event); });
}

void ZemPrinter::deliver(ZemPrinterEvent event) {
    const auto self = shared_from_this();
    for (const auto& listener : delegates_.allObjects()) {
        listener->onPrinterEvent(self, event);
    }
}

} // namespace zem
