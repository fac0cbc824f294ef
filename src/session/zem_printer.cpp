#include "zemkit/printer.hpp"

#include "session/reply_assembler.hpp"
#include "session/text_values.hpp"

#include "zemkit/config.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace zem {
namespace {

constexpr auto connectTimeoutInterval = std::chrono::seconds(60);
constexpr auto chunkPause = std::chrono::microseconds(60000);

Clock::duration pollingInterval() {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(confirmationInterval));
}

std::string describe(const std::shared_ptr<ble::Peripheral>& peripheral) {
    return peripheral ? peripheral->description() : std::string("nil");
}

std::string describe(const std::shared_ptr<ble::Characteristic>& characteristic) {
    return characteristic ? characteristic->description() : std::string("nil");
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

ZemPrinter::~ZemPrinter() = default;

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
    onConnectionChange(Connection::connecting);
    centralManager_->connect(peripheral_);
    if (connectionTimer_) {
        connectionTimer_->invalidate();
        connectionTimer_.reset();
    }
    connectionTimer_ =
        Timer::scheduled(connectTimeoutInterval, false,
                         [self = shared_from_this()](Timer&) { self->connectTimeout(); });
}

void ZemPrinter::connectTimeout() {
    if (connectionTimer_) {
        connectionTimer_->invalidate();
        connectionTimer_.reset();
    }
    post(ZemPrinterEvent::connectionFailed);
    close();
}

void ZemPrinter::closeDevice() {
    if (centralManager_ && centralManager_->state() == ble::ManagerState::poweredOn) {
        onConnectionChange(Connection::disconnecting);
        onJobAbort();
        if (confirmationTimer_) {
            confirmationTimer_->invalidate();
        }
        confirmationTimer_.reset();
        setCharacteristic(nullptr);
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
    if (connectionTimer_) {
        connectionTimer_->invalidate();
        connectionTimer_.reset();
    }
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
    close();
}

// --- Receiving ---

void ZemPrinter::peripheralDidUpdateValueFor(
    const std::shared_ptr<ble::Peripheral>& peripheral,
    const std::shared_ptr<ble::Characteristic>& characteristic, const ble::OptionalError& error) {
    Console::line("didUpdateValueFor\uFF1A" + describe(peripheral) + describe(characteristic) +
                  "[" + ble::describe(error) + "]");
    const std::optional<Data> bytes = characteristic ? characteristic->value() : std::nullopt;
    if (!bytes || error) {
        Console::line("DidUpdateValueForCharacteristic: error=" + ble::describe(error));
        return;
    }
    const ReassembledValues values = assembler_->append(*bytes);
    Console::line("Watching values.map: \n value: " + bytesDescription(values.bufferSize) +
                  " \n values: " + piecesDescription(values.pieceSizes));
    if (values.dropped > 0) {
        Console::line("dropped " + std::to_string(values.dropped) +
                      " bytes of a reply longer than " +
                      std::to_string(ReplyAssembler::maxReplySize) + " bytes");
    }
    for (const Data& reply : values.replies) {
        parseReply(reply);
    }
    if (connection_ == Connection::connecting) {
        onConnectionChange(Connection::connected);
        post(ZemPrinterEvent::connectionConnected);
    }
}

void ZemPrinter::parseReply(const Data& reply) {
    // A reply that is not UTF-8 did not come intact from the printer: parsing it with
    // replacement characters could take a damaged value for a real one.
    if (!isValidUtf8(reply)) {
        Console::line("dropped a reply that is not valid UTF-8 (" + bytesDescription(reply.size()) +
                      ")");
        return;
    }
    std::string text(reply.begin(), reply.end());
    text.push_back('\f');
    ZemCommand::reciveWithCommand(text, *this);
}

// --- Writing ---

void ZemPrinter::writeWithData(const Data& data, const Progress& progress) {
    const auto target = characteristic();
    if (!target) {
        Console::line("characteristic is not ready!");
        return;
    }
    if (MainQueue::isCurrent()) {
        std::unique_lock lock(writeMutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            writeChunks(target, data, progress);
            return;
        }
        // The job queue is writing (a pass, firmware). Waiting here would freeze the host's
        // main thread for as long as that write takes; the job queue writes this one next.
        onJobQueue(
            [data, progress](ZemPrinter& printer) { printer.writeWithData(data, progress); });
        return;
    }
    std::lock_guard lock(writeMutex_);
    writeChunks(target, data, progress);
}

void ZemPrinter::writeChunks(const std::shared_ptr<ble::Characteristic>& characteristic,
                             const Data& data, const Progress& progress) {
    const std::size_t window = static_cast<std::size_t>(windowSize);
    std::size_t offset = 0;
    Data chunk;
    chunk.reserve(std::min(window, data.size()));
    while (offset < data.size()) {
        const std::size_t end = std::min(offset + window, data.size());
        if (peripheral_->state() != ble::PeripheralState::connected) {
            Console::line("peripheral is not connected!");
            return;
        }
        chunk.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
        peripheral_->writeValue(chunk, characteristic, ble::WriteType::withResponse);
        Clock::sleepFor(chunkPause);
        if (progress) {
            progress(static_cast<std::int64_t>(data.size()), static_cast<std::int64_t>(end));
        }
        offset = end;
    }
}

void ZemPrinter::onJobQueue(std::function<void(ZemPrinter&)> work) {
    jobQueue_->async([self = shared_from_this(), work = std::move(work)]() mutable {
        work(*self);
        // This may be the last hold on the printer. Release it on the main queue, where its
        // timers live, rather than on this queue's own thread.
        MainQueue::async([printer = std::move(self)] {});
    });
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

// --- Polling ---

void ZemPrinter::pausePolling() {
    if (confirmationTimer_) {
        confirmationTimer_->setFireDate(Timer::distantFuture());
    }
}

void ZemPrinter::resumePolling() {
    if (!confirmationTimer_) {
        createPolling();
        return;
    }
    confirmationTimer_->setFireDate(Timer::distantPast());
}

void ZemPrinter::createPolling() {
    confirmationTimer_ = Timer::scheduled(
        pollingInterval(), true, [self = shared_from_this()](Timer&) { self->confirmation(); });
    // Keep our own hold: the poll it fires may replace confirmationTimer_ (a close).
    const auto timer = confirmationTimer_;
    timer->fire();
}

void ZemPrinter::confirmation() {
    if (deviceStatus() == DeviceStatus::printing) {
        return;
    }
    Console::line("confirmation");
    writeWithData(ZemCommand::getConfirmationCommandData());
}

// --- Status reports ---

void ZemPrinter::onReceivePrintState(DeviceStatus status, const std::string& display,
                                     const std::string& online) {
    Console::line("onReceivePrintState:" + std::string(caseName(status)) + " " + display + " " +
                  online);
    bool errorFlag = false;
    bool onlineFlag = false;
    bool statusFlag = false;

    const auto priority = status.priority();
    if (firmwareVersion_ != recoveryVersion) {
        enable_ = priority == DeviceStatus::Priority::NORMAL ||
                  priority == DeviceStatus::Priority::WARNING;
    }
    const bool isOnline = platformBoolValue(online);
    if (!isOnline) {
        enable_ = false;
    }
    if (deviceStatus() != status) {
        deviceStatus_ = status;
        priority_ = static_cast<std::int64_t>(rawValue(priority));
        if (priority_ > 0) {
            errorFlag = true;
        } else {
            statusFlag = true;
        }
    }
    if (online_ != isOnline) {
        online_ = isOnline;
        onlineFlag = true;
        if (isOnline) {
            resumePolling();
        } else {
            pausePolling();
        }
    }
    if (online_ && !job() && !confirmationTimer_) {
        createPolling();
    }
    if (errorFlag) {
        post(ZemPrinterEvent::errorOccurred);
    } else if (onlineFlag) {
        post(ZemPrinterEvent::onlineChanged);
    } else if (statusFlag) {
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateInkAmount(const std::string& amount) {
    Console::line("setInkAmount:" + amount);
    if (inkAmount_ != amount) {
        inkAmount_ = amount;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateChargeState(ChargeState state) {
    Console::line("setChargeState:" + std::string(caseName(state)));
    if (chargeState_ != state) {
        chargeState_ = state;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateBatteryLevel(const std::string& level) {
    Console::line("setBtteryLevel:" + level);
    if (batteryLevel_ != level) {
        batteryLevel_ = level;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateFirmwareVersion(const std::string& version) {
    Console::line("setFirmwareVersion:" + version);
    if (firmwareVersion_ == version) {
        return;
    }
    if (version == recoveryVersion) {
        enable_ = false;
    }
    firmwareVersion_ = version;
    post(ZemPrinterEvent::informationChanged);
}

void ZemPrinter::updateAutoOff(std::int64_t value) {
    Console::line("setAutoOff:" + std::to_string(value));
    if (!online_ || value == rawValue(autoOff_)) {
        return;
    }
    if (value < INT32_MIN || value > INT32_MAX) {
        return;
    }
    const auto time = fromRawValue<AutoOffTime>(static_cast<int>(value));
    if (!time) {
        return;
    }
    autoOff_ = *time;
    post(ZemPrinterEvent::statusChanged);
}

void ZemPrinter::updateBuzzer(bool on) {
    Console::line(std::string("setBuzzer:") + (on ? "true" : "false"));
    if (buzzer_ != on) {
        buzzer_ = on;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateDecap(std::int64_t value) {
    Console::line("setDecap:" + std::to_string(value));
    if (online_ && decap_ != value) {
        decap_ = value;
        post(ZemPrinterEvent::statusChanged);
    }
}

void ZemPrinter::updateSerialNumber(const std::string& serialNumber) {
    Console::line("setSerialNumber:" + serialNumber);
    if (online_ && serialNumber_ != serialNumber) {
        serialNumber_ = serialNumber;
        post(ZemPrinterEvent::statusChanged);
    }
}

// --- Setting requests and firmware ---

void ZemPrinter::changeAutoOffTime(AutoOffTime time) {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return;
    }
    onJobQueue([time](ZemPrinter& printer) {
        printer.writeWithData(ZemCommand::getAutoOffCommand(time));
        printer.getAutoOff();
    });
}

void ZemPrinter::getAutoOff() {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return;
    }
    onJobQueue(
        [](ZemPrinter& printer) { printer.writeWithData(ZemCommand::inquireBitSw5Command()); });
}

void ZemPrinter::changeBuzzer(bool on) {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return;
    }
    onJobQueue([on](ZemPrinter& printer) {
        // The printer's switch is inverted: BITSW1 = 0 is buzzer on.
        printer.writeWithData(ZemCommand::getBuzzerCommand(!on));
        printer.getBuzzer();
    });
}

void ZemPrinter::getBuzzer() {
    if (!online_) {
        return;
    }
    onJobQueue(
        [](ZemPrinter& printer) { printer.writeWithData(ZemCommand::inquireBitSw1Command()); });
}

void ZemPrinter::changeName(const std::string& name) {
    if (!online_) {
        return;
    }
    onJobQueue([name](ZemPrinter& printer) {
        printer.writeWithData(ZemCommand::getDeviceNameCommand(name));
    });
}

bool ZemPrinter::updateFirmware(Data data, Progress progress) {
    // Without a connection nothing can be written; accepting would tell the host the update
    // went out and stop polling for nothing.
    if (!online_ || connection_ != Connection::connected) {
        return false;
    }
    pausePolling();
    onJobQueue([data = std::move(data), progress = std::move(progress)](ZemPrinter& printer) {
        printer.writeWithData(data, progress);
    });
    return true;
}

// --- Print jobs ---

Job::Job(std::shared_ptr<ZemPrinter> printer, std::vector<std::shared_ptr<ZemImage>> images,
         ZemSettings settings, std::int64_t copies)
    : printer_(std::move(printer)), images_(std::move(images)), settings_(std::move(settings)),
      copies_(copies) {}

void Job::finish() {
    ++number_;
    passNumber_ = 0;
}

void Job::resetImageIterator() {
    imageIterator_ = 0;
}

std::shared_ptr<ZemImage> Job::nextImage() {
    std::ptrdiff_t index = imageIterator_.load();
    while (index >= 0 && static_cast<std::size_t>(index) < images_.size()) {
        if (imageIterator_.compare_exchange_weak(index, index + 1)) {
            return images_[static_cast<std::size_t>(index)];
        }
    }
    return nullptr;
}

bool ZemPrinter::executeJob(const std::shared_ptr<Job>&) {
    // Passes cannot be assembled and written yet; refusing keeps the host from waiting for a
    // job that would never print.
    return false;
}

void ZemPrinter::cancel() {
    connection::cancel(connection_, *this);
}

void ZemPrinter::cancelJob() {
    Console::line("cancelJob");
    post(ZemPrinterEvent::jobCanceled);
    onJobQueue([](ZemPrinter& printer) {
        if (const auto current = printer.job(); current && current->nextImage()) {
            // A pass of the copy was never written: end the printer job it opened.
            printer.writeWithData(ZemCommand::getEndOfJobCommandData());
        }
        printer.setJob(nullptr);
        printer.writeWithData(ZemCommand::getCancelCommandData());
        // The polling timer lives on the main queue.
        MainQueue::async([self = printer.shared_from_this()] {
            if (self->online()) {
                self->resumePolling();
            }
        });
    });
}

void ZemPrinter::onJobAbort() {
    if (!job()) {
        return;
    }
    Console::line("onJobAbort");
    setJob(nullptr);
    post(ZemPrinterEvent::jobAborted);
    if (online_) {
        resumePolling();
    }
}

void ZemPrinter::onReceivePageEvent(std::int64_t page) {
    Console::line("onReceivePageEvent:" + std::to_string(page));
    if (online_ || (deviceStatus() == DeviceStatus::printing && job())) {
        onJobNext();
    }
}

void ZemPrinter::onReceiveJobEvent(JobState state, const std::string& name,
                                   std::optional<std::int64_t> pages) {
    Console::line("onReceiveJobEvent:" + std::string(caseName(state)) + " " + name + " " +
                  std::to_string(pages.value_or(0)));
    const bool online = online_;
    if (!online && !(deviceStatus() == DeviceStatus::printing && job())) {
        return;
    }
    if (state == JobState::end) {
        onJobEnd();
    } else {
        onJobStart();
    }
    if (online) {
        Console::line("online");
    }
}

void ZemPrinter::onJobStart() {
    if (!job()) {
        return;
    }
    Console::line("onJobStart");
    post(ZemPrinterEvent::jobStarted);
}

void ZemPrinter::onJobNext() {
    if (!job()) {
        return;
    }
    Console::line("onJobNext");
    post(ZemPrinterEvent::printedPass);
    // The next pass of the job is queued here once passes can be written.
}

void ZemPrinter::onJobEnd() {
    const auto current = job();
    if (!current) {
        post(ZemPrinterEvent::jobEnded);
        return;
    }
    Console::line("onJobEnd");
    current->finish();
    post(ZemPrinterEvent::printedPage);
    if (current->isRepeat()) {
        return; // the next copy is queued here once passes can be written
    }
    setJob(nullptr);
    post(ZemPrinterEvent::jobEnded);
    if (online_) {
        resumePolling();
    }
}

} // namespace zem
