// The simulated printer: a Bluetooth LE backend whose peripherals behave like the printer.
//
// A test (or the demo) makes a `SimBackend`, adds printers to it, chooses it with
// `ble::setBackend`, and then drives the kit as a host would. Each `SimPrinter` advertises,
// accepts connections, serves the printer's service and characteristic, answers the PJL
// commands it receives, reads the raster job stream and sends status, job and page reports as
// notifications. Everything it is sent, and when, can be inspected; faults and notification
// shapes can be scripted.
//
// Threading: every scripting and inspection call may be made from any thread. Writes arrive on
// the writer's thread (main queue or a printer's job queue) and are read there, under the
// printer's lock; every callback to the kit is queued on the main queue.
#pragma once

#include "zemkit/ble.hpp"
#include "zemkit/data.hpp"
#include "zemkit/dispatch.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zem::sim {

// The printer's GATT service and characteristic.
ble::Uuid serviceUuid();
ble::Uuid characteristicUuid();

// Device status codes of the printer's USTATUS DEVICE report, one per priority and the two a
// printer reports most.
inline constexpr const char* statusReady = "10001";
inline constexpr const char* statusPrinting = "10023";
inline constexpr const char* statusWarning = "10072";    // ink nearly out
inline constexpr const char* statusOperator = "40200";   // front cover open
inline constexpr const char* statusServiceman = "40800"; // error 100

// The printer's answers to its inquiries, as the texts it sends. SET BITSW5 and SET BITSW1
// write bitsw5 and bitsw1; any text may be scripted, valid or not.
struct InquiryValues {
    std::string battery = "100";
    std::string chargeState = "0";
    std::string inkRemain = "80";
    std::string firmwareVersion = "1.00";
    std::string bitsw5 = "0";
    std::string bitsw7 = "0";
    std::string bitsw1 = "0";
    std::string serialNumber = "QP0000001";
};

// The device status that a USTATUS DEVICE report carries.
struct DeviceReport {
    std::string code = statusReady;
    std::string display = "READY";
    bool online = true;
};

// How the connection is answered.
enum class ConnectBehaviour {
    succeed,     // centralManagerDidConnect
    fail,        // centralManagerDidFailToConnect with a central error
    neverAnswer, // nothing until the connection is cancelled
};

// How the GATT set-up goes.
enum class GattFault {
    none,
    noService,           // services discovered without error, list empty
    serviceError,        // service discovery answered with an error
    noCharacteristic,    // characteristics discovered without error, list empty
    characteristicError, // characteristic discovery answered with an error
    notifyRefused,       // notification state reported, but not notifying
    notifyError,         // notifying, but reported with an error
};

struct Faults {
    ConnectBehaviour connect = ConnectBehaviour::succeed;
    GattFault gatt = GattFault::none;
    // The service carries a second characteristic after the printer's own.
    bool extraCharacteristic = false;
    // The printer drops the connection once it has taken this many bytes on a connection;
    // bytes after them are not read.
    std::optional<std::size_t> disconnectAfterBytes;
    // The write with this number (1 = the first write of a connection) is answered with this
    // ATT error and its bytes are not taken.
    std::optional<std::size_t> attErrorOnWrite;
    int attErrorCode = ble::attInsufficientEncryption;
    // The printer ends every job on an error once it has printed this many of its pages (at
    // least 1): it reports JOB END right after that PAGE report and nothing more for the job,
    // whose remaining bytes it still reads; a new job may begin before that job's tails.
    std::optional<std::size_t> endJobAfterPages;
    // At the end of a job the printer reports its status (no longer printing) just before its
    // JOB END rather than just after it.
    bool statusBeforeJobEnd = false;
};

// The most a notification carries on a link that keeps the smallest ATT MTU (23 bytes, less
// the 3-byte header): every reply of the printer is longer, so each arrives in pieces.
inline constexpr std::size_t linkNotificationSize = 20;

// How replies are cut into notifications. Replies produced by one write form a burst.
struct Shaping {
    // All replies of a burst share one notification (before the cuts below).
    bool joinBursts = false;
    // Cut every notification into pieces of at most this many bytes (0: no limit), as the link
    // does. Cuts land on any byte, inside a UTF-8 character too.
    std::size_t maxNotificationSize = linkNotificationSize;
    // Cut every notification at random places (reproducible for a seed).
    std::optional<std::uint32_t> randomCutSeed;
};

// What the pacing check expects of the writer.
struct WriteLimits {
    std::size_t maxWrite = 154;
    Clock::duration minGap = std::chrono::milliseconds(60);
};

// One write, as received.
struct WriteRecord {
    Data bytes;
    Clock::time_point at;
    std::thread::id thread;
    bool rejected = false; // answered with the scripted ATT error; its bytes were not taken
};

// One band record of a page, whole, with its fields of interest.
struct BandRecord {
    std::uint32_t number = 0;
    Data bytes; // the whole record, tag to end tag
};

struct ReceivedPage {
    Data header; // the page header, 42 or 52 bytes
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    std::uint32_t printMode = 0;
    std::vector<BandRecord> bands;
};

struct ReceivedJob {
    std::string name;                   // the name of the PJL header's JOB line
    std::vector<std::string> pjlHeader; // the PJL header's lines, without their CR LF
    std::vector<ReceivedPage> pages;    // the pages whose tail has arrived
    bool complete = false;              // job tail and PJL tail received
    // Ended before its tails: by the end-of-job or the job-reset command, a broken stream or
    // the end of the link.
    bool aborted = false;
};

struct PrinterConfig {
    std::optional<std::string> name = std::string("Quelt Printer 01");
    // Nil: a new random identifier.
    ble::Uuid identifier;
    bool advertising = true;
    InquiryValues values;
    DeviceReport status;
    // Time from a page's arrival (or the previous page's end) to its PAGE report.
    Clock::duration pagePrintTime = std::chrono::milliseconds(500);
    // Time from a request to its answer (connect, discoveries, notify state).
    Clock::duration linkLatency = std::chrono::milliseconds(5);
};

class SimBackend;
struct PrinterState;

class SimPrinter : public std::enable_shared_from_this<SimPrinter> {
public:
    ~SimPrinter();
    SimPrinter(const SimPrinter&) = delete;
    SimPrinter& operator=(const SimPrinter&) = delete;

    ble::Uuid identifier() const;
    std::optional<std::string> name() const;

    // Scripting.
    void setName(std::optional<std::string> name);
    // Starts or stops advertising; starting announces the printer to every scanning central.
    void setAdvertising(bool advertising);
    // Announces the printer again to every scanning central.
    void advertise();
    void setFaults(const Faults& faults);
    void setShaping(const Shaping& shaping);
    void setWriteLimits(const WriteLimits& limits);
    void setPagePrintTime(Clock::duration time);
    InquiryValues values() const;
    void setValues(const InquiryValues& values);
    // Recovery firmware answers FWVER with "Recovery".
    void runRecoveryFirmware();
    // The status as scripted. From a job's start (its PJL header) to its JOB END report, or
    // a job reset, the printer reports printing in place of a scripted ready, and sends a DEVICE
    // report when that begins (after JOB START) and ends (after JOB END).
    DeviceReport status() const;
    // Changes the status and sends a DEVICE report when DEVICE reports are on.
    void setStatus(const DeviceReport& status);
    void setStatus(const std::string& code, const std::string& display);
    void setOnline(bool online);
    // The printer ends the connection by itself (out of range, switched off).
    void dropConnection();

    // Raw notifications, sent as they are (once notifying): any bytes, an empty value, or an
    // error without a value.
    void sendNotification(const Data& value);
    void sendEmptyNotification();
    void sendNotificationError(const ble::Error& error);
    // A reply text, shaped like the printer's own replies.
    void sendReply(const std::string& reply);

    // Inspection.
    bool isConnected() const;
    bool isNotifying() const;
    std::size_t connectionCount() const;
    bool deviceReportsOn() const;
    bool jobReportsOn() const;
    bool pageReportsOn() const;
    // A job has begun and its JOB END has not been reported yet.
    bool isPrinting() const;
    std::vector<WriteRecord> writes() const;
    Data received() const;
    // PJL command lines received in frames, in order ("@PJL INQUIRE BATTERY", ...).
    std::vector<std::string> commands() const;
    // The jobs received, with every band record of their pages (page_dots.hpp rebuilds the
    // dots of a page).
    std::vector<ReceivedJob> jobs() const;
    // Bytes that began no frame (firmware data).
    Data firmware() const;
    // Notification values sent, in order (errors excluded).
    std::vector<Data> notifications() const;
    // Everything the printer found wrong with what it received; empty when all was well.
    std::vector<std::string> violations() const;
    // Forgets the writes, received bytes, commands, jobs, firmware, notifications and
    // violations recorded so far.
    void clearRecords();

private:
    friend class SimBackend;
    friend struct PrinterState;
    SimPrinter();
    std::shared_ptr<PrinterState> state_;
};

class SimBackend : public ble::Backend, public std::enable_shared_from_this<SimBackend> {
public:
    static std::shared_ptr<SimBackend> make();
    ~SimBackend() override;

    std::shared_ptr<ble::Central>
    makeCentral(std::weak_ptr<ble::CentralDelegate> delegate) override;

    std::shared_ptr<SimPrinter> addPrinter(const PrinterConfig& config = {});
    void removePrinter(const std::shared_ptr<SimPrinter>& printer);
    std::vector<std::shared_ptr<SimPrinter>> printers() const;

    // The state every central reports; changing it reports it to every live central. Leaving
    // powered on stops every scan and drops every connection without a disconnection report.
    void setState(ble::ManagerState state);
    void setPoweredOn(bool on);
    ble::ManagerState state() const;

    // Whether any central is scanning now.
    bool isScanning() const;

    struct Impl;

private:
    SimBackend();
    static const std::shared_ptr<PrinterState>& stateOf(const SimPrinter& printer) {
        return printer.state_;
    }
    std::shared_ptr<Impl> impl_;
};

} // namespace zem::sim
