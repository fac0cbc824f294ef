// The printer's side: what it does with the bytes it is written, the replies and reports it
// sends, and the scripting and inspection of a simulated printer.
#include "sim_internal.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

namespace zem::sim {
namespace {

// Answers of the inquiries the printer knows, by the inquiry's name.
const std::string* inquiryValue(const InquiryValues& values, std::string_view name) {
    // Names are matched exactly, case included. The pointer leads into the caller's `values`, so
    // it must be read before the printer's lock is released.
    if (name == "BATTERY") {
        return &values.battery;
    }
    if (name == "CHARGESTATE") {
        return &values.chargeState;
    }
    if (name == "INKREMAIN") {
        return &values.inkRemain;
    }
    if (name == "FWVER") {
        return &values.firmwareVersion;
    }
    if (name == "BITSW5") {
        return &values.bitsw5;
    }
    if (name == "BITSW7") {
        return &values.bitsw7;
    }
    if (name == "BITSW1") {
        return &values.bitsw1;
    }
    if (name == "FUNITNUMBER") {
        return &values.serialNumber;
    }
    // Null makes handleCommandLocked leave the inquiry unanswered; a known name with an empty
    // value still gets a reply.
    return nullptr;
}

std::string_view trim(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which a signed
    // char gives for bytes from 0x80 up.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr cuts the length to what is there, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// "NAME = VALUE" after a command word: the name and the value, blanks around "=" taken away.
std::pair<std::string, std::string> assignment(std::string_view rest) {
    const auto equals = rest.find('=');
    // Without "=" the whole rest is the name and the value is empty, which a USTATUS command takes
    // as off.
    if (equals == std::string_view::npos) {
        return {std::string(trim(rest)), {}};
    }
    // Only the first "=" splits, so a value may hold others: "DEVICE = ON" gives "DEVICE" and
    // "ON", and "A=B=C" gives "A" and "B=C".
    return {std::string(trim(rest.substr(0, equals))), std::string(trim(rest.substr(equals + 1)))};
}

std::string unquoted(std::string_view value) {
    const auto first = value.find('"');
    const auto last = value.rfind('"');
    // With no quote, or a single one (first and last are then the same place), the value is
    // returned as it is. Otherwise quotes between the outer two are kept.
    if (first == std::string_view::npos || last <= first) {
        return std::string(value);
    }
    return std::string(value.substr(first + 1, last - first - 1));
}

Data bytesOf(const std::string& text) {
    return Data(text.begin(), text.end());
}

std::string millis(Clock::duration d) {
    // Rounds down to whole tenths in integers: 12345 microseconds make 123 tenths, shown as "12.3
    // ms".
    const auto tenths = std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " ms";
}

} // namespace

// Writes.

void PrinterState::takeWrite(const std::shared_ptr<SimPeripheral>& peripheral, const Data& bytes,
                             bool withResponse) {
    std::lock_guard lock(mutex);
    // A write from an earlier link leaves no trace: it is not counted, recorded or answered.
    if (link.lock() != peripheral) {
        return; // the link went down before this chunk
    }
    const auto now = Clock::now();
    // Counts from 1 on each connection, since attachLocked sets it to 0. Faults::attErrorOnWrite
    // and the write numbers in the violations both follow this count.
    ++writeCount;
    WriteRecord record{bytes, now, std::this_thread::get_id(), false};

    if (!withResponse) {
        violations.push_back("write " + std::to_string(writeCount) + " was sent without response");
    }
    if (bytes.size() > limits.maxWrite) {
        violations.push_back("write " + std::to_string(writeCount) + " holds " +
                             std::to_string(bytes.size()) + " bytes, more than " +
                             std::to_string(limits.maxWrite));
    }
    // A pause is never shorter than asked, but the clock's scaling may round it down by a
    // hair, so a gap short by less than a hundredth of the minimum still passes.
    if (lastWrite && now - *lastWrite < limits.minGap - limits.minGap / 100) {
        violations.push_back("write " + std::to_string(writeCount) + " came " +
                             millis(now - *lastWrite) + " after the one before, under " +
                             millis(limits.minGap));
    }
    // Set before the refusal below, so the gap of the next write is measured from a refused write
    // too.
    lastWrite = now;

    // A refused write is kept in `writes` marked as rejected, but its bytes go neither to
    // `received` nor to the reader and do not count towards disconnectAfterBytes. A write without
    // response is refused silently.
    if (faults.attErrorOnWrite && *faults.attErrorOnWrite == writeCount) {
        record.rejected = true;
        writes.push_back(std::move(record));
        if (withResponse) {
            peripheral->postWriteResponse(
                ble::Error{ble::ErrorDomain::att, faults.attErrorCode, "Write refused"});
        }
        return;
    }
    writes.push_back(std::move(record));

    std::size_t take = bytes.size();
    bool drop = false;
    if (faults.disconnectAfterBytes) {
        // The comparison keeps the unsigned subtraction from wrapping when the limit was set below
        // what this connection has already taken.
        const std::size_t room = *faults.disconnectAfterBytes > bytesTaken
                                     ? *faults.disconnectAfterBytes - bytesTaken
                                     : 0;
        // With a limit of 100 and 90 bytes taken, room is 10: a write of 20 is cut to 10 and the
        // link drops. A write of exactly 10 drops it as well, as the limit is then reached.
        if (take >= room) {
            take = room;
            drop = true;
        }
    }
    bytesTaken += take;
    received.insert(received.end(), bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(take));
    // Only the bytes taken are parsed, so a command cut off by the limit stays unfinished in the
    // reader until the drop below discards it.
    const auto events = reader.feed(bytes.data(), take, std::this_thread::get_id());

    // Queued ahead of the replies and of the disconnection that the same bytes may cause.
    if (withResponse) {
        peripheral->postWriteResponse(std::nullopt);
    }
    std::vector<std::string> replies;
    handleEventsLocked(events, replies);
    sendRepliesLocked(replies);
    // Comes last because detachLocked clears the link and the notifying characteristic, and
    // sendRawLocked would then discard the replies.
    if (drop) {
        dropLocked(ble::Error{ble::ErrorDomain::central,
                              static_cast<int>(ble::CentralErrorCode::peripheralDisconnected),
                              "The peripheral disconnected"});
    }
}

void PrinterState::attachLocked(const std::shared_ptr<SimPeripheral>& peripheral) {
    link = peripheral;
    notifyCharacteristic.reset();
    ++connectionId;
    // A running total over all connections; the counters below start again with each one.
    ++connections;
    bytesTaken = 0;
    writeCount = 0;
    lastWrite.reset();
    // A new connection starts with the printer's reports off, as after power-up.
    deviceReports = false;
    reportedCode.clear();
    jobReports = false;
    pageReports = false;
}

void PrinterState::detachLocked() {
    link.reset();
    notifyCharacteristic.reset();
    // Raised on unlinking as well as on linking, so a notification posted with the old number does
    // not match the state after the link has ended.
    ++connectionId;
    // What was half received, and the job it belonged to, is lost with the link.
    reader.linkLost();
    openJobEndedEarly = false;
    // Also sets jobsInPrint to 0, so the next connection does not start out reporting printing for
    // a job that was lost.
    dropPendingReportsLocked();
}

void PrinterState::dropLocked(const ble::Error& error) {
    // The shared pointer is taken first because detachLocked resets `link`, and the peripheral is
    // still needed for the steps after it. With no peripheral linked there is nothing to end, and
    // no callback is queued.
    auto peripheral = link.lock();
    if (!peripheral) {
        return;
    }
    detachLocked();
    peripheral->beginAttempt();
    peripheral->setState(ble::PeripheralState::disconnected);
    peripheral->resetGatt();
    // Queued once the state is already disconnected, so the delegate does not find the peripheral
    // still connected when it is called.
    peripheral->postDisconnected(error);
}

void PrinterState::setNotifyingLocked(const std::shared_ptr<SimCharacteristic>& characteristic,
                                      bool on) {
    // A request that arrives after the link has ended is ignored; otherwise isNotifying would be
    // true with nobody connected.
    if (!link.lock()) {
        return;
    }
    notifyCharacteristic = on ? characteristic : nullptr;
}

// Commands and reports.

void PrinterState::handleEventsLocked(const std::vector<ReaderEvent>& events,
                                      std::vector<std::string>& replies) {
    // One time serves the whole batch, so the delays of pages received in one write add up
    // exactly.
    const auto now = Clock::now();
    for (const auto& event : events) {
        switch (event.kind) {
        case ReaderEvent::Kind::command:
            handleCommandLocked(event.text, replies);
            break;
        case ReaderEvent::Kind::jobStarted:
            openJobEndedEarly = false;
            // Counted whether or not JOB reports are on, because the DEVICE status depends on it.
            // sendReportsUpToLocked takes the job off again when its END falls due.
            ++jobsInPrint;
            if (jobReports) {
                replies.push_back("@PJL USTATUS JOB\r\nSTART\r\nNAME=\"" + event.text + "\"\r\n\f");
            }
            break;
        case ReaderEvent::Kind::pageReceived: {
            // Pages that still arrive for a job the printer has ended take no print time and make
            // no report.
            if (openJobEndedEarly) {
                break;
            }
            // Pages print one after the other, each taking the print time.
            busyUntil = std::max(busyUntil, now) + pagePrintTime;
            // Queued even while PAGE reports are off, as the switch is looked at when the report
            // falls due. With 2 s a page and an idle printer, two pages in one write are due after
            // 2 s and 4 s. event.page counts from 0, so the first is reported as 1.
            scheduleReportLocked(
                busyUntil - now,
                "@PJL USTATUS PAGE\r\n" + std::to_string(event.page + 1) + "\r\n\f", true);
            // With endJobAfterPages at 2, the page with index 1 gives 2 >= 2 and ends the job. The
            // END is queued after that page's own report and is due at the same time, so it goes
            // out second.
            if (faults.endJobAfterPages && event.page + 1 >= *faults.endJobAfterPages) {
                openJobEndedEarly = true;
                reader.openJobEndedByPrinter();
                scheduleReportLocked(busyUntil - now,
                                     "@PJL USTATUS JOB\r\nEND\r\nNAME=\"" +
                                         reader.jobs()[event.job].name +
                                         "\"\r\nPAGES=" + std::to_string(event.page + 1) + "\r\n\f",
                                     false);
            }
            break;
        }
        case ReaderEvent::Kind::jobReceived: {
            // Reads the flag and clears it in one step. A second END here would also take
            // jobsInPrint down twice for one job.
            if (std::exchange(openJobEndedEarly, false)) {
                break; // reported when the printer ended it
            }
            const auto& job = reader.jobs()[event.job];
            // The END waits for the last page to print. If the printer is already idle, as after a
            // job without pages, the delay is zero. event.page is used here as the number of
            // pages, without the one added above.
            const auto due = std::max(busyUntil, now);
            scheduleReportLocked(due - now,
                                 "@PJL USTATUS JOB\r\nEND\r\nNAME=\"" + job.name +
                                     "\"\r\nPAGES=" + std::to_string(event.page) + "\r\n\f",
                                 false);
            break;
        }
        case ReaderEvent::Kind::jobAborted:
            openJobEndedEarly = false;
            // What was still to print is dropped, with the reports it would have made.
            dropPendingReportsLocked();
            break;
        }
    }
    // Done once after the whole batch, so a write that starts a job answers with the JOB START
    // first and the DEVICE report of printing after it.
    reportPrintingLocked(replies);
}

void PrinterState::handleCommandLocked(const std::string& line, std::vector<std::string>& replies) {
    const std::string_view text = line;
    if (startsWith(text, "@PJL INQUIRE ")) {
        // 13 is the length of the prefix with its blank, as for USTATUS below; for SET it is 9.
        const auto name = std::string(trim(text.substr(13)));
        if (const auto* value = inquiryValue(values, name)) {
            replies.push_back("@PJL INQUIRE " + name + "\r\n" + *value + "\r\n\f");
        }
        return;
    }
    if (startsWith(text, "@PJL USTATUS ")) {
        const auto [key, value] = assignment(text.substr(13));
        // Only exactly "ON" turns a report on; any other value, or none, turns it off.
        const bool on = value == "ON";
        if (key == "DEVICE") {
            const bool wasOn = deviceReports;
            deviceReports = on;
            // Repeating ON while reports are already on sends nothing.
            if (on && !wasOn) {
                replies.push_back(deviceReportLocked()); // the status as it stands
            }
            if (!on) {
                reportedCode.clear();
            }
        } else if (key == "JOB") {
            jobReports = on;
        } else if (key == "PAGE") {
            pageReports = on;
        }
        return;
    }
    if (startsWith(text, "@PJL SET ")) {
        const auto [key, value] = assignment(text.substr(9));
        if (key == "BITSW5") {
            // A later inquiry of the same name answers with the value set here, kept as the text
            // that was sent.
            values.bitsw5 = value;
        } else if (key == "BITSW1") {
            values.bitsw1 = value;
        } else if (key == "BTDEVNAME") {
            name = unquoted(value);
        }
        return;
    }
    if (startsWith(text, "@PJL JOBRESET")) {
        auto events = reader.resetJob();
        handleEventsLocked(events, replies);
        // Needed besides the reader's events: jobs received in full may still be printing, and
        // their reports must go too. This leaves jobsInPrint at 0, and the handleEventsLocked call
        // that brought this command then reports the change back to ready.
        dropPendingReportsLocked();
    }
}

DeviceReport PrinterState::reportedStatusLocked() const {
    DeviceReport shown = status;
    // Only ready is replaced, so a scripted error or any other code shows through while jobs
    // print. The scripted status itself is not changed, and ready returns once jobsInPrint is 0.
    if (jobsInPrint > 0 && shown.code == statusReady) {
        shown.code = statusPrinting;
        shown.display = "PRINTING";
    }
    return shown;
}

std::string PrinterState::deviceReportLocked() {
    const DeviceReport shown = reportedStatusLocked();
    // Whoever calls this must send the text, since reportPrintingLocked takes this code as known
    // to the host and stays quiet until it changes.
    reportedCode = shown.code;
    return "@PJL USTATUS DEVICE\r\nCODE=" + shown.code + "\r\nDISPLAY=\"" + shown.display +
           "\"\r\nONLINE=" + (shown.online ? "TRUE" : "FALSE") + "\r\n\f";
}

void PrinterState::reportPrintingLocked(std::vector<std::string>& replies) {
    // Compares the code alone. A change of only the display text or the online flag is not noticed
    // here; setStatus sends a report for those itself.
    if (deviceReports && reportedStatusLocked().code != reportedCode) {
        replies.push_back(deviceReportLocked());
    }
}

void PrinterState::scheduleReportLocked(Clock::duration delay, std::string report, bool page) {
    // Numbers are not reused, even after pending reports are dropped. If reports up to 3 are
    // dropped and the next is 4, a leftover timer for 3 finds 4 at the front and sends nothing.
    const auto sequence = nextReport++;
    pendingReports.push_back({sequence, std::move(report), page});
    // The timer owns a reference to the state, so the state outlives the SimPrinter until the
    // timer has run. The lock is taken afresh because the work runs later on the main queue.
    MainQueue::asyncAfter(delay, [self = shared_from_this(), sequence] {
        std::lock_guard lock(self->mutex);
        self->sendReportsUpToLocked(sequence);
    });
}

// Timers of equal due times may fire in any order, so a timer sends every report queued up to
// its own, in queue order.
void PrinterState::sendReportsUpToLocked(std::uint64_t sequence) {
    std::vector<std::string> burst;
    // If the timers for 5 and 6 are due together and 6 fires first, it sends both, and the timer
    // for 5 then finds nothing left to do.
    while (!pendingReports.empty() && pendingReports.front().sequence <= sequence) {
        auto report = std::move(pendingReports.front());
        pendingReports.pop_front();
        // A JOB END: the printer reports the end of the job while its status still says
        // printing, and its status after that (unless scripted otherwise). A host that takes a
        // JOB report while offline only from a printer that reports printing counts on this order.
        const bool statusFirst = !report.page && faults.statusBeforeJobEnd;
        if (!report.page) {
            // With one job printing the count goes from 1 to 0, and the status report that follows
            // says ready. With two it goes from 2 to 1, the code stays printing and no DEVICE
            // report is made. It stops at 0, as the count is unsigned.
            jobsInPrint -= jobsInPrint > 0 ? 1 : 0;
        }
        if (statusFirst) {
            reportPrintingLocked(burst);
        }
        // The switch counts as it stands now, not when the report was queued. A report that is
        // switched off is discarded, but its effect on jobsInPrint stays.
        if (report.page ? pageReports : jobReports) {
            burst.push_back(std::move(report.text));
        }
        if (!report.page && !statusFirst) {
            reportPrintingLocked(burst);
        }
    }
    // Sent one at a time, so Shaping::joinBursts does not join them; it joins only replies passed
    // in a single call, such as those to one write.
    for (const auto& report : burst) {
        sendRepliesLocked({report});
    }
}

void PrinterState::dropPendingReportsLocked() {
    // The timers themselves are not cancelled; they fire later and find their reports gone.
    pendingReports.clear();
    // Frees the printer at once, so the next page does not wait for pages that were dropped.
    busyUntil = Clock::now();
    // The dropped END reports would have lowered this count, so without the reset the printer
    // would go on reporting printing.
    jobsInPrint = 0;
}

// Notifications.

std::vector<Data> PrinterState::shapeLocked(const std::vector<std::string>& replies) {
    std::vector<Data> pieces;
    if (shaping.joinBursts) {
        Data joined;
        for (const auto& reply : replies) {
            joined.insert(joined.end(), reply.begin(), reply.end());
        }
        pieces.push_back(std::move(joined));
    } else {
        for (const auto& reply : replies) {
            pieces.push_back(bytesOf(reply));
        }
    }

    std::vector<Data> shaped;
    for (auto& piece : pieces) {
        std::vector<std::size_t> cuts;
        // A piece of one byte has no inner place to cut, and the range from 1 to size - 1 would be
        // invalid. Cuts in that range leave no empty slice at either end.
        if (shaping.randomCutSeed && piece.size() > 1) {
            std::uniform_int_distribution<std::size_t> count(
                0, std::min<std::size_t>(4, piece.size() - 1));
            std::uniform_int_distribution<std::size_t> place(1, piece.size() - 1);
            for (std::size_t n = count(random); n > 0; --n) {
                cuts.push_back(place(random));
            }
        }
        if (shaping.maxNotificationSize > 0) {
            // With a maximum of 20, a piece of 50 bytes is cut at 20 and 40 into 20, 20 and 10. A
            // piece of 40 is cut only at 20, as a cut at its end would add an empty slice. Zero
            // means no maximum.
            for (std::size_t at = shaping.maxNotificationSize; at < piece.size();
                 at += shaping.maxNotificationSize) {
                cuts.push_back(at);
            }
        }
        // Random and regular cuts are merged in order, and a place drawn twice would make an empty
        // notification. Random cuts only split further, so the maximum still holds: a cut at 7
        // added to 20 and 40 gives 7, 13, 20 and 10 bytes.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        std::size_t from = 0;
        for (const auto at : cuts) {
            shaped.emplace_back(piece.begin() + static_cast<std::ptrdiff_t>(from),
                                piece.begin() + static_cast<std::ptrdiff_t>(at));
            from = at;
        }
        // The rest after the last cut, or the whole piece when there are no cuts.
        shaped.emplace_back(piece.begin() + static_cast<std::ptrdiff_t>(from), piece.end());
    }
    return shaped;
}

void PrinterState::sendRepliesLocked(const std::vector<std::string>& replies) {
    if (replies.empty()) {
        return;
    }
    for (auto& value : shapeLocked(replies)) {
        sendRawLocked(std::move(value), std::nullopt);
    }
}

void PrinterState::sendRawLocked(Data value, ble::OptionalError error) {
    auto peripheral = link.lock();
    if (!peripheral || !notifyCharacteristic) {
        return; // nobody listens
    }
    // Only values sent to a listening central are recorded, not errors. The copy is made here
    // because the value is moved away below.
    if (!error) {
        notifications.push_back(value);
    }
    peripheral->postNotification(error ? std::nullopt : std::optional<Data>(std::move(value)),
                                 error, connectionId);
}

// The scripting and inspection interface.

SimPrinter::SimPrinter() : state_(std::make_shared<PrinterState>()) {}
SimPrinter::~SimPrinter() = default;

ble::Uuid SimPrinter::identifier() const {
    return state_->identifier;
}

std::optional<std::string> SimPrinter::name() const {
    std::lock_guard lock(state_->mutex);
    return state_->name;
}

void SimPrinter::setName(std::optional<std::string> name) {
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
}

// The lock is released before advertise(), because the backend has a lock of its own and a
// printer's lock must be taken last.
void SimPrinter::setAdvertising(bool advertising) {
    {
        std::lock_guard lock(state_->mutex);
        state_->advertising = advertising;
    }
    if (advertising) {
        advertise();
    }
}

void SimPrinter::advertise() {
    if (auto backend = state_->backend.lock()) {
        backend->announce(state_);
    }
}

void SimPrinter::setFaults(const Faults& faults) {
    std::lock_guard lock(state_->mutex);
    state_->faults = faults;
}

void SimPrinter::setShaping(const Shaping& shaping) {
    std::lock_guard lock(state_->mutex);
    state_->shaping = shaping;
    // Seeding again on each call makes the same seed give the same cuts for the same replies.
    // Without a seed the generator is not drawn from.
    state_->random.seed(shaping.randomCutSeed.value_or(0));
}

void SimPrinter::setWriteLimits(const WriteLimits& limits) {
    std::lock_guard lock(state_->mutex);
    state_->limits = limits;
}

void SimPrinter::setPagePrintTime(Clock::duration time) {
    std::lock_guard lock(state_->mutex);
    state_->pagePrintTime = time;
}

InquiryValues SimPrinter::values() const {
    std::lock_guard lock(state_->mutex);
    return state_->values;
}

void SimPrinter::setValues(const InquiryValues& values) {
    std::lock_guard lock(state_->mutex);
    state_->values = values;
}

void SimPrinter::runRecoveryFirmware() {
    std::lock_guard lock(state_->mutex);
    state_->values.firmwareVersion = "Recovery";
}

DeviceReport SimPrinter::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

void SimPrinter::setStatus(const DeviceReport& status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
    // Sent even when the code has not changed. If the new status is ready while jobs print, the
    // report still says printing.
    if (state_->deviceReports) {
        state_->sendRepliesLocked({state_->deviceReportLocked()});
    }
}

void SimPrinter::setStatus(const std::string& code, const std::string& display) {
    // status() and setStatus() each take the lock, which is not recursive, so it must not be held
    // here. The online flag is carried over from the current status.
    auto report = status();
    report.code = code;
    report.display = display;
    setStatus(report);
}

void SimPrinter::setOnline(bool online) {
    auto report = status();
    report.online = online;
    setStatus(report);
}

void SimPrinter::dropConnection() {
    std::lock_guard lock(state_->mutex);
    state_->dropLocked(ble::Error{ble::ErrorDomain::central,
                                  static_cast<int>(ble::CentralErrorCode::peripheralDisconnected),
                                  "The peripheral disconnected"});
}

void SimPrinter::sendNotification(const Data& value) {
    std::lock_guard lock(state_->mutex);
    // Goes out whole, past the shaping; sendReply is the way to send text that is cut or joined
    // like the printer's own replies.
    state_->sendRawLocked(value, std::nullopt);
}

void SimPrinter::sendEmptyNotification() {
    sendNotification({});
}

void SimPrinter::sendNotificationError(const ble::Error& error) {
    std::lock_guard lock(state_->mutex);
    // The empty data is not passed on: with an error the notification carries no value at all,
    // unlike sendEmptyNotification, which carries an empty one.
    state_->sendRawLocked({}, error);
}

void SimPrinter::sendReply(const std::string& reply) {
    std::lock_guard lock(state_->mutex);
    state_->sendRepliesLocked({reply});
}

bool SimPrinter::isConnected() const {
    std::lock_guard lock(state_->mutex);
    return state_->link.lock() != nullptr;
}

bool SimPrinter::isNotifying() const {
    std::lock_guard lock(state_->mutex);
    return state_->notifyCharacteristic != nullptr;
}

std::size_t SimPrinter::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

bool SimPrinter::deviceReportsOn() const {
    std::lock_guard lock(state_->mutex);
    return state_->deviceReports;
}

bool SimPrinter::jobReportsOn() const {
    std::lock_guard lock(state_->mutex);
    return state_->jobReports;
}

bool SimPrinter::pageReportsOn() const {
    std::lock_guard lock(state_->mutex);
    return state_->pageReports;
}

bool SimPrinter::isPrinting() const {
    std::lock_guard lock(state_->mutex);
    // Stays true after the last byte of a job has arrived, until its END report falls due or is
    // dropped.
    return state_->jobsInPrint > 0;
}

std::vector<WriteRecord> SimPrinter::writes() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

Data SimPrinter::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::vector<std::string> SimPrinter::commands() const {
    std::lock_guard lock(state_->mutex);
    return state_->reader.commands();
}

std::vector<ReceivedJob> SimPrinter::jobs() const {
    std::lock_guard lock(state_->mutex);
    return state_->reader.jobs();
}

Data SimPrinter::firmware() const {
    std::lock_guard lock(state_->mutex);
    return state_->reader.firmware();
}

std::vector<Data> SimPrinter::notifications() const {
    std::lock_guard lock(state_->mutex);
    return state_->notifications;
}

std::vector<std::string> SimPrinter::violations() const {
    std::lock_guard lock(state_->mutex);
    auto all = state_->violations;
    // The reader's findings are added after those of takeWrite, so the joined list is not in order
    // of time.
    const auto& reader = state_->reader.violations();
    all.insert(all.end(), reader.begin(), reader.end());
    return all;
}

void SimPrinter::clearRecords() {
    std::lock_guard lock(state_->mutex);
    // Only records are cleared. The link, its write count, the settings and the pending reports
    // stay, so write numbers in later violations go on from where they were.
    state_->writes.clear();
    state_->received.clear();
    state_->notifications.clear();
    state_->violations.clear();
    state_->reader.clearRecords();
}

} // namespace zem::sim
