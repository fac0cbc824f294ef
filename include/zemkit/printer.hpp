// One printer: its connection, its status properties, polling, events to listeners, setting
// requests and firmware data. The adapter (zemkit/adapter.hpp) creates a printer for every
// peripheral it registers; the host keeps it, opens and closes it and reads its properties after
// its events.
//
// Threads: the host calls a printer on the main queue, where every Bluetooth callback, status
// update, event delivery and timer runs too. Each printer has one serial job queue on which its
// print jobs' passes, setting commands, firmware data and cancel work are written.
#pragma once

#include "zemkit/ble.hpp"
#include "zemkit/command.hpp"
#include "zemkit/data.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/settings.hpp"
#include "zemkit/values.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zemkit/export_begin.hpp"
namespace zem {

class ZemImage;
class ZemPrinter;
class ReplyAssembler;

// A printer's connection state. The kit never enters `error`; a close treats it like
// `connecting` and `connected`. `disconnecting` lasts only while a close runs.
enum class Connection { disconnected, connecting, connected, disconnecting, error };

// The case name, as console lines write it ("connecting").
std::string_view caseName(Connection connection);

// What a printer tells its listeners. Events carry no payload: after one, read the printer's
// properties or the counters of its current job.
enum class ZemPrinterEvent {
    connectionConnected,
    connectionDisconnected,
    connectionFailed,
    sendingProgressChanged,
    printedPage,
    printedPass,
    jobStarted,
    jobEnded,
    jobCanceled,
    jobAborted,
    informationChanged,
    statusChanged,
    errorOccurred,
    onlineChanged,
};

std::string_view caseName(ZemPrinterEvent event);

// A printer's listener. Printers hold their listeners weakly; events are delivered on the main
// queue, never inside the call that caused them.
class ZemPrinterDelegate {
public:
    virtual ~ZemPrinterDelegate() = default;
    virtual void onPrinterEvent(const std::shared_ptr<ZemPrinter>& printer,
                                ZemPrinterEvent event) = 0;
};

// Called after every written chunk with (total bytes, bytes written so far); empty for none.
using Progress = std::function<void(std::int64_t total, std::int64_t sent)>;

// One print request: the images (one per pass), their settings and the number of copies, with
// the counters the host reads after job events. The printer keeps its current job until it
// drops it (end of the last copy, cancel, abort); the job refers to its printer without keeping
// it alive, so that a printer nobody holds goes away with its job (see ~ZemPrinter).
//
// Threads: start() and next() run on the printer's job queue, finish() and the report handlers
// on the main queue. Every counter and the cursor are atomic, so the host may read them on the
// main queue while a pass is written.
class Job {
public:
    Job(std::shared_ptr<ZemPrinter> printer, std::vector<std::shared_ptr<ZemImage>> images,
        ZemSettings settings, std::int64_t copies);

    // Null once the printer has gone away.
    std::shared_ptr<ZemPrinter> printer() const { return printer_.lock(); }
    // The images are shared with the host, who must not change them while the job prints.
    const std::vector<std::shared_ptr<ZemImage>>& images() const { return images_; }
    // The job's own copy of the settings it was given; every pass of every copy uses it.
    const ZemSettings& settings() const { return settings_; }
    std::int64_t copies() const { return copies_; }

    // Copies finished.
    std::int64_t number() const { return number_; }
    // Bytes of the first pass of the current copy written so far, and its size.
    std::int64_t sendedData() const { return sendedData_; }
    std::int64_t totalData() const { return totalData_; }
    // Passes written in the current copy.
    std::int64_t passNumber() const { return passNumber_; }
    void setNumber(std::int64_t value) { number_ = value; }
    void setSendedData(std::int64_t value) { sendedData_ = value; }
    void setTotalData(std::int64_t value) { totalData_ = value; }
    void setPassNumber(std::int64_t value) { passNumber_ = value; }

    // Whether another copy is due (copies of 0 or less print once).
    bool isRepeat() const { return number_ < copies_; }

    // Job queue: writes the first maxPass passes of a copy back to back, from the first image;
    // `progress` is reported for the first pass only.
    void start(const Progress& progress = {});
    // Job queue: writes the pass of the next image, if one is left, opening the printer job
    // when it is the copy's first image and closing it when it is the last. Nothing is written once
    // the printer has dropped this job, so a step queued before a cancel or an abort never
    // reaches the printer after it. A pass that cannot be assembled ends the job (see
    // ZemPrinter::executeJob).
    void next(const Progress& progress = {});
    // Main queue: counts a finished copy.
    void finish();

    // The cursor over `images`, set afresh at the first image at the start of every copy.
    void resetImageIterator();
    // Takes the image under the cursor; null when none is left or no copy has started.
    std::shared_ptr<ZemImage> nextImage();
    // Moves the cursor past the last image, so that no further pass of the copy is written;
    // whether an image was left.
    bool skipRest();

private:
    bool isCurrent() const;
    // The index of the image under the cursor, which moves on; -1 when none is left.
    std::ptrdiff_t takeImage();

    const std::weak_ptr<ZemPrinter> printer_;
    const std::vector<std::shared_ptr<ZemImage>> images_;
    const ZemSettings settings_;
    const std::int64_t copies_;
    std::atomic<std::int64_t> number_{0};
    std::atomic<std::int64_t> sendedData_{0};
    std::atomic<std::int64_t> totalData_{0};
    std::atomic<std::int64_t> passNumber_{0};
    std::atomic<std::ptrdiff_t> imageIterator_{-1}; // -1: no cursor
};

// How the adapter hands a printer the results of its connection; all four on the main queue.
class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;
    // The GATT set-up is done and notifications are on for the characteristic.
    virtual void
    peripheralDidConnect(const std::shared_ptr<ble::Peripheral>& peripheral,
                         const std::shared_ptr<ble::Characteristic>& characteristic) = 0;
    // The connection or its set-up failed.
    virtual void peripheralDidFailToConnect(const std::shared_ptr<ble::Peripheral>& peripheral,
                                            const ble::OptionalError& error) = 0;
    // The central reports that the connection ended.
    virtual void
    peripheralDidDisconnectPeripheral(const std::shared_ptr<ble::Peripheral>& peripheral,
                                      const ble::OptionalError& error) = 0;
    // One notification of the characteristic.
    virtual void
    peripheralDidUpdateValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                const std::shared_ptr<ble::Characteristic>& characteristic,
                                const ble::OptionalError& error) = 0;
};

// The connection state's dispatchers: each acts on the state it is given (the printer's current
// one) and calls the printer's work for it, or does nothing.
namespace connection {
// disconnected: opens the device.
void open(Connection state, ZemPrinter& printer);
// connecting, connected, error: closes the device.
void close(Connection state, ZemPrinter& printer);
// connected: the printer's executeJob; otherwise false.
bool execute(Connection state, ZemPrinter& printer, const std::shared_ptr<Job>& job);
// connected: the printer's cancelJob.
void cancel(Connection state, ZemPrinter& printer);
} // namespace connection

class ZemPrinter : public std::enable_shared_from_this<ZemPrinter>,
                   public PeripheralDelegate,
                   public CommandDelegate {
    struct Token {};

public:
    // Made by the adapter for a registered peripheral: connects nothing, posts nothing.
    static std::shared_ptr<ZemPrinter> create(std::shared_ptr<ble::Central> centralManager,
                                              std::shared_ptr<ble::Peripheral> peripheral);
    ZemPrinter(Token, std::shared_ptr<ble::Central> centralManager,
               std::shared_ptr<ble::Peripheral> peripheral);
    // A printer that nobody holds any more (neither the host, nor the adapter's registry, nor
    // work queued for it; its timers and job do not keep it) closes its link rather than keep
    // it up: its timers stop and its connection is cancelled. No event is posted: nobody can
    // be told of a printer that is gone. Runs on the main queue, like every last release.
    ~ZemPrinter() override;
    ZemPrinter(const ZemPrinter&) = delete;
    ZemPrinter& operator=(const ZemPrinter&) = delete;

    // --- Properties (read on the main queue, after events) ---
    // Printing permitted.
    bool enable() const { return enable_; }
    // The ONLINE flag of the last device status report.
    bool online() const { return online_; }
    // The peripheral's name when the printer was created; never updated.
    const std::string& name() const { return name_; }
    // The peripheral's identifier in canonical upper-case UUID form.
    const std::string& identifier() const { return identifier_; }
    const std::string& firmwareVersion() const { return firmwareVersion_; }
    const std::string& batteryLevel() const { return batteryLevel_; }
    ChargeState chargeState() const { return chargeState_; }
    DeviceStatus deviceStatus() const { return deviceStatus_.load(); }
    const std::string& inkAmount() const { return inkAmount_; }
    AutoOffTime autoOff() const { return autoOff_; }
    std::shared_ptr<Job> job() const;
    bool buzzer() const { return buzzer_; }
    std::int64_t decap() const { return decap_; }
    const std::string& serialNumber() const { return serialNumber_; }
    Connection connection() const { return connection_; }
    // Raw priority (0 to 3) of the last device status that differed from its predecessor.
    std::int64_t priority() const { return priority_; }
    const std::shared_ptr<ble::Central>& centralManager() const { return centralManager_; }
    const std::shared_ptr<ble::Peripheral>& peripheral() const { return peripheral_; }
    // The notifying characteristic, from the end of the GATT set-up until a close.
    std::shared_ptr<ble::Characteristic> characteristic() const;
    // The polling timer, and the connect timeout while it is armed.
    const std::shared_ptr<Timer>& confirmationTimer() const { return confirmationTimer_; }
    const std::shared_ptr<Timer>& connectionTimer() const { return connectionTimer_; }
    // Bytes received after the last complete reply.
    const Data& value() const;

    void setEnable(bool value) { enable_ = value; }
    void setOnline(bool value) { online_ = value; }
    void setName(std::string value) { name_ = std::move(value); }
    void setIdentifier(std::string value) { identifier_ = std::move(value); }
    void setFirmwareVersion(std::string value) { firmwareVersion_ = std::move(value); }
    void setBatteryLevel(std::string value) { batteryLevel_ = std::move(value); }
    void setChargeState(ChargeState value) { chargeState_ = value; }
    void setDeviceStatus(DeviceStatus value) { deviceStatus_ = value; }
    void setInkAmount(std::string value) { inkAmount_ = std::move(value); }
    void setAutoOff(AutoOffTime value) { autoOff_ = value; }
    void setBuzzer(bool value) { buzzer_ = value; }
    void setDecap(std::int64_t value) { decap_ = value; }
    void setSerialNumber(std::string value) { serialNumber_ = std::move(value); }
    void setPriority(std::int64_t value) { priority_ = value; }

    // --- Connection ---
    // Connects when disconnected and Bluetooth is powered on; arms a 60 s connect timeout.
    void open();
    // Disconnects when connecting, connected or in error; posts connectionDisconnected.
    void close();
    // The adapter has let the printer go (Bluetooth left powered on, or the peripheral was
    // registered again as a new printer): nothing of its peripheral reaches it any more. Ends
    // its connection as a lost link does (jobAborted with a job, connectionDisconnected when it
    // was connecting or connected), stops its timers and writes nothing more, so that it never
    // writes to a peripheral that another printer object serves.
    void peripheralForgotten();

    // --- Settings and firmware (gates tested here, writes on the job queue) ---
    void changeAutoOffTime(AutoOffTime time);
    void getAutoOff();
    // true: buzzer on.
    void changeBuzzer(bool on);
    void getBuzzer();
    void changeName(const std::string& name);
    // Writes the data unchanged on the job queue; `progress` runs there after every chunk.
    // False, with nothing else done, while offline, not connected or with a print job current.
    bool updateFirmware(Data data, Progress progress = {});

    // --- Print jobs ---
    // Prints the images, one pass each, `copies` times (each copy a printer job of its own).
    // False, with nothing done, while offline, printing, not connected, not enabled, with a job
    // already current, or without images (or with a null image).
    bool printWithImages(std::vector<std::shared_ptr<ZemImage>> images, ZemSettings settings,
                         std::int64_t copies);
    // Makes the job current, pauses polling and queues its start. A pass that cannot be
    // assembled later ends the job as a cancel does (end of job and job reset written) and
    // posts jobAborted, rather than leave the printer with a job it was never given whole.
    bool executeJob(const std::shared_ptr<Job>& job);
    // When connected: posts jobCanceled and, on the job queue after the work queued before it,
    // resets the printer's job. The job current at this call, if it is still current then, has
    // its printer job ended if passes were left unwritten and is dropped; a job accepted after
    // this call is left alone.
    void cancel();
    // Drops the current job (jobAborted), resuming polling when online; a close calls it, and
    // so does an open that finds a job left from a connection closed while Bluetooth was off.
    void onJobAbort();
    void onJobStart();
    void onJobNext();
    void onJobEnd();

    // --- Events ---
    void addDelgete(const std::shared_ptr<ZemPrinterDelegate>& delegate);
    void removeDelegate(const std::shared_ptr<ZemPrinterDelegate>& delegate);
    // Queues the event's delivery on the main queue and returns at once. Any thread.
    void post(ZemPrinterEvent event);

    // --- Writing and polling ---
    // Writes the data to the characteristic in chunks of windowSize bytes with a 60 ms pause
    // after each, on the calling thread. The chunks of two writes never interleave; a write
    // asked for on the main queue while the job queue is writing is queued on the job queue
    // instead of blocking the main queue. A write stops ("peripheral is not connected!") when
    // the link it began on ends, also when a new link has come up by its next chunk.
    void writeWithData(const Data& data, const Progress& progress = {});
    // One polling round: the inquiry batch, unless the printer reports printing.
    void confirmation();
    // The one writer of `connection`.
    void onConnectionChange(Connection connection);

    // --- PeripheralDelegate ---
    void peripheralDidConnect(const std::shared_ptr<ble::Peripheral>& peripheral,
                              const std::shared_ptr<ble::Characteristic>& characteristic) override;
    void peripheralDidFailToConnect(const std::shared_ptr<ble::Peripheral>& peripheral,
                                    const ble::OptionalError& error) override;
    void peripheralDidDisconnectPeripheral(const std::shared_ptr<ble::Peripheral>& peripheral,
                                           const ble::OptionalError& error) override;
    void peripheralDidUpdateValueFor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                     const std::shared_ptr<ble::Characteristic>& characteristic,
                                     const ble::OptionalError& error) override;

    // --- CommandDelegate ---
    void onReceivePrintState(DeviceStatus status, const std::string& display,
                             const std::string& online) override;
    void onReceivePageEvent(std::int64_t page) override;
    void onReceiveJobEvent(JobState state, const std::string& name,
                           std::optional<std::int64_t> pages) override;
    void updateInkAmount(const std::string& amount) override;
    void updateChargeState(ChargeState state) override;
    void updateBatteryLevel(const std::string& level) override;
    void updateFirmwareVersion(const std::string& version) override;
    void updateAutoOff(std::int64_t value) override;
    void updateBuzzer(bool on) override;
    void updateDecap(std::int64_t value) override;
    void updateSerialNumber(const std::string& serialNumber) override;

private:
    friend void connection::open(Connection, ZemPrinter&);
    friend void connection::close(Connection, ZemPrinter&);
    friend bool connection::execute(Connection, ZemPrinter&, const std::shared_ptr<Job>&);
    friend void connection::cancel(Connection, ZemPrinter&);

    void openDevice();
    void connectTimeout();
    void closeDevice();
    void stopConnectTimer();
    void stopPolling();
    void cancelJob();

    void pausePolling();
    void resumePolling();
    void createPolling();

    void deliver(ZemPrinterEvent event);
    // The progress callback of a job's first pass: the current job's byte counters, then
    // sendingProgressChanged.
    Progress jobProgress();
    // Job queue: a pass of `job` could not be assembled; ends the printer job.
    void failJob(const Job& job);
    // Drops the current job if it is `job`; whether it was.
    bool dropJob(const Job& job);
    // The current job unless its last copy has ended (it then waits for its jobEnded).
    std::shared_ptr<Job> runningJob() const;
    // Main queue, in turn after the last copy's printedPage: drops the job, resumes polling and
    // delivers jobEnded.
    void endJob(const std::shared_ptr<Job>& ended);
    // Job queue: the resume of polling that ends a cancel or a failed job, on the main queue,
    // while the printer is still connected and online.
    void resumePollingAfterJobWork();
    friend class Job;
    // Queues work on the job queue that holds the printer until it has run.
    void onJobQueue(std::function<void(ZemPrinter&)> work);
    // The characteristic and the link it belongs to; a new link begins at every change of
    // the characteristic.
    std::pair<std::shared_ptr<ble::Characteristic>, std::uint64_t> writeTarget() const;
    bool sameLink(std::uint64_t link) const;
    void writeChunks(const std::shared_ptr<ble::Characteristic>& characteristic, std::uint64_t link,
                     const Data& data, const Progress& progress);
    void setCharacteristic(std::shared_ptr<ble::Characteristic> characteristic);
    void setJob(std::shared_ptr<Job> job);
    void parseReply(const Data& reply);

    bool enable_ = true;
    std::atomic<bool> online_{true}; // read by the job queue's gates
    std::string name_;
    std::string identifier_;
    std::string firmwareVersion_;
    std::string batteryLevel_ = "?";
    ChargeState chargeState_ = ChargeState::unknown;
    std::atomic<DeviceStatus::Value> deviceStatus_{DeviceStatus::disconnected};
    std::string inkAmount_ = "?";
    AutoOffTime autoOff_ = AutoOffTime::never;
    bool buzzer_ = false;
    std::int64_t decap_ = 0;
    std::string serialNumber_ = "?";
    Connection connection_ = Connection::disconnected;
    std::int64_t priority_ = 0;
    const std::shared_ptr<ble::Central> centralManager_;
    const std::shared_ptr<ble::Peripheral> peripheral_;
    std::shared_ptr<Timer> confirmationTimer_;
    std::shared_ptr<Timer> connectionTimer_;
    // Disconnection reports still to come for links this printer cancelled itself.
    std::size_t ownDisconnections_ = 0;
    WeakSet<ZemPrinterDelegate> delegates_;
    std::unique_ptr<ReplyAssembler> assembler_; // the receive buffer

    // Shared with the job queue.
    mutable std::mutex stateMutex_; // guards characteristic_, link_ and job_
    std::shared_ptr<ble::Characteristic> characteristic_;
    std::uint64_t link_ = 0;
    std::shared_ptr<Job> job_;
    std::mutex writeMutex_; // held by a write for all its chunks

    // Last, so that it is the first to go: its thread finishes before the rest is released.
    std::unique_ptr<SerialQueue> jobQueue_;
};

// Writes "yyyy/MM/dd HH:mm:ss.SSS>>message" (local time) as one console line. Offered to the
// host; the kit does not call it.
void logPrint(std::string_view message);

} // namespace zem

#include "zemkit/export_end.hpp"
