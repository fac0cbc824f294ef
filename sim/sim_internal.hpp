// The simulated printer's inner objects: the printer's state, and the central, peripheral,
// service and characteristic objects through which a central reaches it.
//
// Locks: the backend, a central, a peripheral and a printer each have their own. A printer's
// lock is taken last and no other lock is taken while it is held; a peripheral's connection
// state is atomic, so the printer may end a connection under its own lock.
#pragma once

#include "job_stream_reader.hpp"
#include "simulated_printer.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace zem::sim {

class SimCentral;
class SimPeripheral;

class SimCharacteristic : public ble::Characteristic {
public:
    SimCharacteristic(ble::Uuid uuid, std::string label) : uuid_(uuid), label_(std::move(label)) {}
    ble::Uuid uuid() const override { return uuid_; }
    bool isNotifying() const override;
    std::optional<Data> value() const override;
    std::string description() const override;
    void setNotifying(bool notifying);
    void setValue(Data value);

private:
    const ble::Uuid uuid_;
    const std::string label_;
    mutable std::mutex mutex_;
    bool notifying_ = false;
    std::optional<Data> value_;
};

class SimService : public ble::Service {
public:
    explicit SimService(ble::Uuid uuid) : uuid_(uuid) {}
    ble::Uuid uuid() const override { return uuid_; }
    std::optional<std::vector<std::shared_ptr<ble::Characteristic>>>
    characteristics() const override;
    std::string description() const override;
    void setCharacteristics(std::optional<std::vector<std::shared_ptr<ble::Characteristic>>> list);

private:
    const ble::Uuid uuid_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::shared_ptr<ble::Characteristic>>> characteristics_;
};

struct PrinterState : std::enable_shared_from_this<PrinterState> {
    mutable std::mutex mutex;
    std::weak_ptr<SimBackend::Impl> backend;

    ble::Uuid identifier;
    std::optional<std::string> name;
    bool advertising = true;
    InquiryValues values;
    DeviceReport status;
    Faults faults;
    Shaping shaping;
    WriteLimits limits;
    Clock::duration pagePrintTime{};
    Clock::duration linkLatency{};
    bool deviceReports = false;
    bool jobReports = false;
    bool pageReports = false;

    // The connection: the peripheral linked now, and its characteristic while notifying.
    std::weak_ptr<SimPeripheral> link;
    std::shared_ptr<SimCharacteristic> notifyCharacteristic;
    std::uint64_t connectionId = 0;
    std::size_t connections = 0;
    std::size_t bytesTaken = 0;
    std::size_t writeCount = 0;
    std::optional<Clock::time_point> lastWrite;

    // Printing: the time the printer is busy until.
    Clock::time_point busyUntil{};
    // The open job was ended by the printer (Faults::endJobAfterPages): nothing more is
    // reported for it.
    bool openJobEndedEarly = false;
    // Jobs begun and not yet ended by their JOB END report (or a reset): while there are any,
    // the printer reports printing in place of ready.
    std::size_t jobsInPrint = 0;
    // The status code of the last DEVICE report sent on this connection.
    std::string reportedCode;
    // Reports waiting for their time, in the order they fall due.
    struct PendingReport {
        std::uint64_t sequence;
        std::string text;
        bool page;
    };
    std::deque<PendingReport> pendingReports;
    std::uint64_t nextReport = 0;

    // Records.
    std::vector<WriteRecord> writes;
    Data received;
    std::vector<Data> notifications;
    std::vector<std::string> violations;
    JobStreamReader reader;
    std::mt19937 random;

    // The write of one chunk; called by the linked peripheral on the writer's thread.
    void takeWrite(const std::shared_ptr<SimPeripheral>& peripheral, const Data& bytes,
                   bool withResponse);
    // Links and unlinks a peripheral (under the lock).
    void attachLocked(const std::shared_ptr<SimPeripheral>& peripheral);
    void detachLocked();
    // The printer ends the connection: the peripheral is told it is disconnected with `error`.
    void dropLocked(const ble::Error& error);
    void setNotifyingLocked(const std::shared_ptr<SimCharacteristic>& characteristic, bool on);

    // Replies.
    void handleEventsLocked(const std::vector<ReaderEvent>& events,
                            std::vector<std::string>& replies);
    void handleCommandLocked(const std::string& line, std::vector<std::string>& replies);
    // The status as the printer reports it: the scripted one, printing in place of ready.
    DeviceReport reportedStatusLocked() const;
    // Notes the code it carries as reported.
    std::string deviceReportLocked();
    // A DEVICE report when printing began or ended since the last one (reports on).
    void reportPrintingLocked(std::vector<std::string>& replies);
    void sendRepliesLocked(const std::vector<std::string>& replies);
    void sendRawLocked(Data value, ble::OptionalError error);
    std::vector<Data> shapeLocked(const std::vector<std::string>& replies);
    // Queues a report on the main queue after `delay`; a printer reset or the end of the
    // connection drops it. Reports go out in the order they were queued.
    void scheduleReportLocked(Clock::duration delay, std::string report, bool page);
    void sendReportsUpToLocked(std::uint64_t sequence);
    void dropPendingReportsLocked();
};

struct SimBackend::Impl : std::enable_shared_from_this<SimBackend::Impl> {
    mutable std::mutex mutex;
    ble::ManagerState state = ble::ManagerState::poweredOn;
    std::vector<std::shared_ptr<SimPrinter>> printers;
    std::vector<std::weak_ptr<SimCentral>> centrals;

    std::vector<std::shared_ptr<SimCentral>> liveCentrals();
    std::vector<std::shared_ptr<PrinterState>> printerStates() const;
    ble::ManagerState currentState() const;
    // Tells every scanning central that the printer advertises.
    void announce(const std::shared_ptr<PrinterState>& printer);
};

class SimPeripheral : public ble::Peripheral, public std::enable_shared_from_this<SimPeripheral> {
public:
    SimPeripheral(std::shared_ptr<PrinterState> printer, std::weak_ptr<SimCentral> central);

    std::optional<std::string> name() const override;
    ble::Uuid identifier() const override;
    ble::PeripheralState state() const override { return state_.load(); }
    std::string description() const override;
    void setDelegate(std::weak_ptr<ble::PeripheralDelegate> delegate) override;
    std::shared_ptr<ble::PeripheralDelegate> delegate() const override;
    void discoverServices(const std::optional<std::vector<ble::Uuid>>& serviceUuids) override;
    std::optional<std::vector<std::shared_ptr<ble::Service>>> services() const override;
    void discoverCharacteristics(const std::optional<std::vector<ble::Uuid>>& characteristicUuids,
                                 const std::shared_ptr<ble::Service>& service) override;
    void setNotifyValue(bool enabled,
                        const std::shared_ptr<ble::Characteristic>& characteristic) override;
    void writeValue(const Data& value, const std::shared_ptr<ble::Characteristic>& characteristic,
                    ble::WriteType type) override;

    const std::shared_ptr<PrinterState>& printer() const { return printer_; }
    std::shared_ptr<SimCentral> central() const { return central_.lock(); }
    const std::shared_ptr<SimCharacteristic>& printerCharacteristic() const {
        return characteristic_;
    }

    // Connection steps, taken by the central and the printer.
    void setState(ble::PeripheralState state) { state_.store(state); }
    std::uint64_t beginAttempt() { return ++attempt_; }
    std::uint64_t attempt() const { return attempt_.load(); }
    // Forgets the GATT database of the ended connection, as the platform does.
    void resetGatt();

    // Callbacks, queued on the main queue.
    void postDisconnected(ble::OptionalError error);
    void postWriteResponse(ble::OptionalError error);
    void postNotification(std::optional<Data> value, ble::OptionalError error,
                          std::uint64_t connectionId);

private:
    // Runs `work` with the delegate on the main queue after the link latency, while the
    // connection that asked for it is still up.
    void answerLater(std::function<void(ble::PeripheralDelegate&)> work);

    const std::shared_ptr<PrinterState> printer_;
    const std::weak_ptr<SimCentral> central_;
    std::atomic<ble::PeripheralState> state_{ble::PeripheralState::disconnected};
    std::atomic<std::uint64_t> attempt_{0};

    mutable std::mutex mutex_;
    std::weak_ptr<ble::PeripheralDelegate> delegate_;
    std::optional<std::vector<std::shared_ptr<ble::Service>>> services_;
    const std::shared_ptr<SimService> service_;
    const std::shared_ptr<SimCharacteristic> characteristic_;
    const std::shared_ptr<SimCharacteristic> extra_;
};

class SimCentral : public ble::Central, public std::enable_shared_from_this<SimCentral> {
public:
    SimCentral(std::shared_ptr<SimBackend::Impl> backend,
               std::weak_ptr<ble::CentralDelegate> delegate);

    ble::ManagerState state() const override;
    void scanForPeripherals(const std::optional<std::vector<ble::Uuid>>& serviceUuids) override;
    void stopScan() override;
    bool isScanning() const override;
    void connect(const std::shared_ptr<ble::Peripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<ble::Peripheral>& peripheral) override;
    std::vector<std::shared_ptr<ble::Peripheral>>
    retrievePeripherals(const std::vector<ble::Uuid>& identifiers) override;

    // From the backend and the printers.
    void reportState();
    void leavePoweredOn();
    void discovered(const std::shared_ptr<PrinterState>& printer);
    // Runs `work` with the delegate on the main queue.
    void post(std::function<void(ble::CentralDelegate&, SimCentral&)> work);

private:
    std::shared_ptr<SimPeripheral> peripheralFor(const std::shared_ptr<PrinterState>& printer);
    std::shared_ptr<SimPeripheral> ours(const std::shared_ptr<ble::Peripheral>& peripheral);

    const std::shared_ptr<SimBackend::Impl> backend_;
    const std::weak_ptr<ble::CentralDelegate> delegate_;
    mutable std::mutex mutex_;
    bool scanning_ = false;
    std::uint64_t scan_ = 0;
    std::map<const PrinterState*, std::shared_ptr<SimPeripheral>> peripherals_;
};

} // namespace zem::sim
