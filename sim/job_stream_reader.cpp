#include "job_stream_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace zem::sim {
namespace {

constexpr std::array<std::uint8_t, 9> uel = {0x1B, '%', '-', '1', '2', '3', '4', '5', 'X'};
constexpr std::array<std::uint8_t, 14> jobHeader = {0x20, 0x80, 0x01, 0x00, 0x04, 0x02, 0x01,
                                                    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
constexpr std::array<std::uint8_t, 8> pageTail = {0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01};
// The fixed bytes of every page header: its first nine, and the seven from offset 31 that name
// the print mode field ("m", 2, "p", 1, "i", 1, "c").
constexpr std::array<std::uint8_t, 9> pageHeaderStart = {0x22, 0x00, 0x01, 0x00, 0x01,
                                                         0x00, 0x01, 0x00, 0x01};
constexpr std::size_t pageHeaderFieldsAt = 31;
constexpr std::array<std::uint8_t, 7> pageHeaderFields = {0x6D, 0x02, 0x70, 0x01, 0x69, 0x01, 0x63};

constexpr std::uint8_t tagJobTail = 0x04;
constexpr std::uint8_t tagPageHeader = 0x22;
constexpr std::uint8_t tagPageTail = 0x23;
constexpr std::uint8_t tagBand = 0x27;
constexpr std::uint8_t tagBandEnd = 0x28;

// Bytes of a page header before its count of further bytes, and the shortest header that still
// carries the print mode.
constexpr std::size_t pageHeaderFixed = 31;
constexpr std::size_t pageHeaderMinimum = 42;
constexpr std::size_t bandHeader = 364;

// The end of a job as the converter writes it; the end-of-job command of a cancel differs.
constexpr std::string_view normalJobEnd = "@PJL EOJ NAME = \"TEST\"";

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint32_t be24(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The text between the first and the last double quote of a line, or the empty text.
std::string quoted(std::string_view line) {
    const auto first = line.find('"');
    const auto last = line.rfind('"');
    if (first == std::string_view::npos || last <= first) {
        return {};
    }
    return std::string(line.substr(first + 1, last - first - 1));
}

} // namespace

std::vector<ReaderEvent> JobStreamReader::feed(const std::uint8_t* bytes, std::size_t size,
                                               std::thread::id source) {
    if (size == 0) {
        return {};
    }
    if (runs_.empty() || runs_.back().source != source) {
        runs_.push_back({base_ + pending_.size(), source});
        ++bookkeeping_;
    }
    pending_.insert(pending_.end(), bytes, bytes + size);
    bookkeeping_ += size;

    std::size_t p = head_;
    while (p < pending_.size()) {
        std::size_t used = 0;
        const Step step = mode_ == Mode::pjl ? stepPjl(p, used) : stepRaster(p, used);
        if (step == Step::needMore) {
            break;
        }
        if (step == Step::bad) {
            // Drop the byte that broke the stream and read on from a clean state.
            used = 1;
        }
        p += used;
    }
    consume(p);
    return std::exchange(events_, {});
}

// Bytes before `p` are read. What is left, the start of a unit waiting for its end, stays where
// it is until the bytes read before it are at least as many: each move of the buffer is paid for
// by bytes read since the last, so no byte costs more than one move however units break off.
void JobStreamReader::consume(std::size_t p) {
    head_ = p;
    if (head_ == pending_.size()) {
        base_ += head_;
        pending_.clear();
        head_ = 0;
        runs_.clear();
        return;
    }
    if (2 * head_ >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
        bookkeeping_ += pending_.size();
        base_ += head_;
        head_ = 0;
    }
    while (runs_.size() > 1 && runs_[1].start <= base_ + head_) {
        runs_.pop_front();
    }
}

std::vector<ReaderEvent> JobStreamReader::resetJob() {
    if (jobOpen()) {
        endJob(false);
    }
    mode_ = Mode::pjl;
    frame_ = Frame::none;
    afterReset_ = true;
    strayReported_ = false;
    return std::exchange(events_, {});
}

std::vector<ReaderEvent> JobStreamReader::linkLost() {
    base_ += pending_.size();
    pending_.clear();
    head_ = 0;
    runs_.clear();
    if (jobOpen()) {
        endJob(false);
    }
    mode_ = Mode::pjl;
    frame_ = Frame::none;
    frameBroken_ = false;
    frameLines_ = 0;
    pjlContext_ = false;
    awaitingJobHeader_ = false;
    tailReceived_ = false;
    afterReset_ = false;
    page_ = ReceivedPage{};
    return std::exchange(events_, {});
}

void JobStreamReader::clearRecords() {
    // The open job keeps its place, so it moves to the front.
    std::vector<ReceivedJob> kept;
    if (jobOpen()) {
        kept.push_back(std::move(currentJob()));
        current_ = 0;
    }
    jobs_ = std::move(kept);
    commands_.clear();
    firmware_.clear();
    violations_.clear();
}

JobStreamReader::Step JobStreamReader::stepPjl(std::size_t p, std::size_t& used) {
    const std::uint8_t b = pending_[p];
    if (b == uel[0]) {
        return readUel(p, used);
    }
    if (b == '@' && pjlContext_) {
        return readLine(p, used);
    }
    if (b == tagJobTail && frame_ == Frame::none) {
        // An end of job is 0x04 and a UEL; a 0x04 without one is data.
        const std::size_t have = std::min(uel.size(), pending_.size() - p - 1);
        if (std::equal(uel.begin(), uel.begin() + static_cast<std::ptrdiff_t>(have),
                       pending_.begin() + static_cast<std::ptrdiff_t>(p + 1))) {
            if (have < uel.size()) {
                return Step::needMore;
            }
            openFrame(Frame::jobClosing, p);
            checkSource(p, p + 1);
            beginJobTail();
            used = 1;
            return Step::done;
        }
    }
    if (frame_ == Frame::none && jobOpen() && mode_ == Mode::pjl && !awaitingJobHeader_ &&
        !tailReceived_ && (b == tagPageHeader || b == tagBand || b == tagPageTail)) {
        // The next page of a job that a command frame interrupted between two pages.
        mode_ = Mode::raster;
        used = 0;
        return Step::done;
    }
    if (afterReset_ && frame_ == Frame::none) {
        const Step step = readStrayRaster(p, used);
        if (step != Step::bad) {
            return step;
        }
    }
    if (frame_ != Frame::none) {
        violation("an unexpected byte inside a PJL frame");
        return Step::bad;
    }
    takeFirmware(b);
    used = 1;
    return Step::done;
}

void JobStreamReader::takeFirmware(std::uint8_t b) {
    firmware_.push_back(b);
    pjlContext_ = false;
    afterReset_ = false; // data of its own, not what was left of a reset job
}

// After a job reset nothing of the reset job may come: a whole page header, band record or
// page tail there is a pass written after the reset, not firmware. Bad: not such a unit.
JobStreamReader::Step JobStreamReader::readStrayRaster(std::size_t p, std::size_t& used) {
    const std::size_t have = pending_.size() - p;
    const std::uint8_t* unit = pending_.data() + p;
    std::size_t total = 0;
    switch (unit[0]) {
    case tagPageHeader:
        // Firmware data may begin with the tag byte by chance: only a whole page header, fixed
        // bytes and all, is a pass.
        if (have < pageHeaderFixed) {
            return Step::needMore;
        }
        total = pageHeaderFixed + unit[pageHeaderFixed - 1];
        if (total < pageHeaderMinimum ||
            !std::equal(pageHeaderStart.begin(), pageHeaderStart.end(), unit)) {
            return Step::bad;
        }
        break;
    case tagPageTail:
        total = pageTail.size();
        if (!std::equal(pageTail.begin(),
                        pageTail.begin() + static_cast<std::ptrdiff_t>(std::min(have, total)),
                        unit)) {
            return Step::bad;
        }
        break;
    case tagBand:
        if (have < 8) {
            return Step::needMore;
        }
        total = std::size_t{be32(unit + 4)} + 12;
        if (total < bandHeader + 4 || total > maxBandRecord) {
            return Step::bad;
        }
        break;
    default:
        return Step::bad;
    }
    if (have < total) {
        return Step::needMore;
    }
    if (unit[0] == tagBand &&
        be32(unit + total - 4) != ((std::uint32_t{tagBandEnd} << 24) | (be32(unit) & 0x00FFFFFF))) {
        return Step::bad;
    }
    if (unit[0] == tagPageHeader &&
        !std::equal(pageHeaderFields.begin(), pageHeaderFields.end(), unit + pageHeaderFieldsAt)) {
        return Step::bad;
    }
    if (!strayReported_) {
        violations_.push_back("raster data after a job reset");
        strayReported_ = true;
    }
    used = total;
    return Step::done;
}

JobStreamReader::Step JobStreamReader::readUel(std::size_t p, std::size_t& used) {
    const std::size_t have = std::min(uel.size(), pending_.size() - p);
    if (!std::equal(uel.begin(), uel.begin() + static_cast<std::ptrdiff_t>(have),
                    pending_.begin() + static_cast<std::ptrdiff_t>(p))) {
        if (frame_ != Frame::none) {
            violation("a broken UEL inside a PJL frame");
            return Step::bad;
        }
        takeFirmware(pending_[p]);
        used = 1;
        return Step::done;
    }
    if (have < uel.size()) {
        return Step::needMore;
    }
    used = uel.size();
    pjlContext_ = true;
    switch (frame_) {
    case Frame::none:
        openFrame(Frame::command, p);
        checkSource(p, p + used);
        return Step::done;
    case Frame::command:
        checkSource(p, p + used);
        if (frameLines_ > 0) {
            frame_ = Frame::none; // the closing UEL
        }
        return Step::done;
    case Frame::jobClosing:
        checkSource(p, p + used);
        return Step::done;
    case Frame::jobOpening:
    case Frame::page:
        break;
    }
    violation("a UEL inside the PJL header");
    return Step::bad;
}

JobStreamReader::Step JobStreamReader::readLine(std::size_t p, std::size_t& used) {
    const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(p);
    const std::size_t limit = std::min(pending_.size(), p + maxLine + 2);
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(limit);
    // A line that waited for its end is searched on from where the last search stopped, less
    // the one byte that may be its CR.
    std::size_t from = p;
    if (lineAt_ == base_ + p && lineScanned_ > lineAt_ + 1) {
        from = std::min(limit, lineScanned_ - base_ - 1);
    }
    static constexpr std::array<std::uint8_t, 2> crlf = {'\r', '\n'};
    const auto found = std::search(pending_.begin() + static_cast<std::ptrdiff_t>(from), end,
                                   crlf.begin(), crlf.end());
    if (found == end) {
        if (limit - p >= maxLine + 2) {
            violation("a PJL line without an end");
            return Step::bad;
        }
        lineAt_ = base_ + p;
        lineScanned_ = base_ + limit;
        return Step::needMore;
    }
    used = static_cast<std::size_t>(found - begin) + crlf.size();
    checkSource(p, p + used);
    handleLine(std::string(begin, found));
    return Step::done;
}

void JobStreamReader::handleLine(const std::string& line) {
    ++frameLines_;
    if (startsWith(line, "@PJL EOJ")) {
        if (jobOpen()) {
            endJob(frame_ == Frame::jobClosing && tailReceived_ && line == normalJobEnd);
        }
        frame_ = Frame::none;
        return;
    }
    if (frame_ == Frame::jobClosing) {
        violation("a job tail without its PJL tail");
        return;
    }
    if (startsWith(line, "@PJL JOB ")) {
        beginJob(line);
        return;
    }
    if (startsWith(line, "@PJL ENTER LANGUAGE")) {
        if (!jobOpen()) {
            beginJob("");
        }
        if (frame_ == Frame::none) {
            frame_ = Frame::jobOpening;
        }
        currentJob().pjlHeader.push_back(line);
        mode_ = Mode::raster;
        awaitingJobHeader_ = true;
        pjlContext_ = false;
        return;
    }
    if (frame_ == Frame::jobOpening) {
        currentJob().pjlHeader.push_back(line);
        return;
    }
    if (line == "@PJL") {
        return; // the line that opens a command frame
    }
    commands_.push_back(line);
    events_.push_back({ReaderEvent::Kind::command, 0, 0, line});
}

void JobStreamReader::beginJob(const std::string& line) {
    if (jobOpen()) {
        if (!openJobEnded_) {
            violations_.push_back("a job began while another was open");
        }
        endJob(false);
    }
    if (frame_ == Frame::command || frame_ == Frame::none) {
        frame_ = Frame::jobOpening;
    }
    afterReset_ = false;
    jobs_.emplace_back();
    current_ = static_cast<long>(jobs_.size() - 1);
    tailReceived_ = false;
    awaitingJobHeader_ = false;
    if (!line.empty()) {
        currentJob().pjlHeader.push_back(line);
        currentJob().name = quoted(line);
    }
    events_.push_back({ReaderEvent::Kind::jobStarted, jobs_.size() - 1, 0, quoted(line)});
}

void JobStreamReader::beginJobTail() {
    pjlContext_ = false;
    mode_ = Mode::pjl;
    if (jobOpen()) {
        tailReceived_ = true;
    }
}

void JobStreamReader::endJob(bool complete) {
    auto& job = currentJob();
    const std::size_t index = static_cast<std::size_t>(current_);
    job.complete = complete;
    job.aborted = !complete;
    current_ = -1;
    openJobEnded_ = false;
    tailReceived_ = false;
    awaitingJobHeader_ = false;
    events_.push_back({complete ? ReaderEvent::Kind::jobReceived : ReaderEvent::Kind::jobAborted,
                       index,
                       job.pages.size(),
                       {}});
}

JobStreamReader::Step JobStreamReader::stepRaster(std::size_t p, std::size_t& used) {
    if (awaitingJobHeader_) {
        return readJobHeader(p, used);
    }
    switch (pending_[p]) {
    case tagPageHeader:
        return readPageHeader(p, used);
    case tagBand:
        return readBand(p, used);
    case tagPageTail:
        return readPageTail(p, used);
    case tagJobTail:
        if (frame_ != Frame::none) {
            break;
        }
        openFrame(Frame::jobClosing, p);
        checkSource(p, p + 1);
        beginJobTail();
        used = 1;
        return Step::done;
    default:
        if (pending_[p] == uel[0] && frame_ == Frame::none) {
            // A command frame between two pages: read it as PJL, then come back.
            mode_ = Mode::pjl;
            used = 0;
            return Step::done;
        }
        break;
    }
    violation(frame_ == Frame::page ? "an unexpected byte inside a page"
                                    : "an unexpected byte between pages");
    return Step::bad;
}

JobStreamReader::Step JobStreamReader::readJobHeader(std::size_t p, std::size_t& used) {
    if (pending_.size() - p < jobHeader.size()) {
        return Step::needMore;
    }
    if (!std::equal(jobHeader.begin(), jobHeader.end(),
                    pending_.begin() + static_cast<std::ptrdiff_t>(p))) {
        violation("a job header that is not the printer's");
        return Step::bad;
    }
    used = jobHeader.size();
    checkSource(p, p + used);
    awaitingJobHeader_ = false;
    frame_ = Frame::none;
    return Step::done;
}

JobStreamReader::Step JobStreamReader::readPageHeader(std::size_t p, std::size_t& used) {
    if (frame_ != Frame::none) {
        violation("a page header inside a page");
        return Step::bad;
    }
    if (pending_.size() - p < pageHeaderFixed) {
        return Step::needMore;
    }
    const std::size_t total = pageHeaderFixed + pending_[p + pageHeaderFixed - 1];
    if (total < pageHeaderMinimum) {
        violation("a page header without its print mode");
        return Step::bad;
    }
    if (pending_.size() - p < total) {
        return Step::needMore;
    }
    const std::uint8_t* header = pending_.data() + p;
    openFrame(Frame::page, p);
    used = total;
    checkSource(p, p + used);
    page_ = ReceivedPage{};
    page_.header.assign(header, header + total);
    page_.frameWidth = be24(header + 20);
    page_.frameHeight = be24(header + 24);
    page_.printMode = be32(header + 38);
    return Step::done;
}

JobStreamReader::Step JobStreamReader::readBand(std::size_t p, std::size_t& used) {
    if (frame_ != Frame::page) {
        violation("a band record outside a page");
        return Step::bad;
    }
    if (pending_.size() - p < 8) {
        return Step::needMore;
    }
    const std::uint8_t* record = pending_.data() + p;
    const std::size_t total = std::size_t{be32(record + 4)} + 12;
    if (total < bandHeader + 4 || total > maxBandRecord) {
        violation("a band record of impossible length");
        return Step::bad;
    }
    if (pending_.size() - p < total) {
        return Step::needMore;
    }
    // Another writer's bytes inside the record are the cause of whatever looks wrong in it.
    checkSource(p, p + total);
    record = pending_.data() + p;
    const std::uint32_t number = be32(record) & 0x00FFFFFF;
    const std::uint32_t endTag = be32(record + total - 4);
    if (endTag != ((std::uint32_t{tagBandEnd} << 24) | number)) {
        violation("a band record without its end tag");
        return Step::bad;
    }
    used = total;
    page_.bands.push_back({number, Data(record, record + total)});
    return Step::done;
}

JobStreamReader::Step JobStreamReader::readPageTail(std::size_t p, std::size_t& used) {
    if (frame_ != Frame::page) {
        violation("a page tail outside a page");
        return Step::bad;
    }
    if (pending_.size() - p < pageTail.size()) {
        return Step::needMore;
    }
    if (!std::equal(pageTail.begin(), pageTail.end(),
                    pending_.begin() + static_cast<std::ptrdiff_t>(p))) {
        violation("a page tail that is not the printer's");
        return Step::bad;
    }
    used = pageTail.size();
    checkSource(p, p + used);
    frame_ = Frame::none;
    auto& job = currentJob();
    job.pages.push_back(std::move(page_));
    page_ = ReceivedPage{};
    events_.push_back({ReaderEvent::Kind::pageReceived,
                       static_cast<std::size_t>(current_),
                       job.pages.size() - 1,
                       {}});
    return Step::done;
}

void JobStreamReader::openFrame(Frame frame, std::size_t p) {
    frame_ = frame;
    frameSource_ = sourceAt(p);
    frameBroken_ = false;
    frameLines_ = 0;
}

// The write that the byte at `offset` came from: the last one that began at or before it.
std::deque<JobStreamReader::Run>::const_iterator JobStreamReader::runAt(std::size_t offset) const {
    const std::size_t at = base_ + offset;
    auto after =
        std::upper_bound(runs_.begin(), runs_.end(), at,
                         [](std::size_t value, const Run& run) { return value < run.start; });
    return after == runs_.begin() ? after : after - 1;
}

std::thread::id JobStreamReader::sourceAt(std::size_t offset) const {
    const auto run = runAt(offset);
    return run == runs_.end() ? std::thread::id{} : run->source;
}

// Every byte of a frame must come from the writer that began it: bytes of another write in
// the middle of a frame mean two writes interleaved their chunks.
void JobStreamReader::checkSource(std::size_t from, std::size_t to) {
    if (frame_ == Frame::none || frameBroken_) {
        return;
    }
    const std::size_t end = base_ + to;
    for (auto run = runAt(from); run != runs_.end() && run->start < end; ++run) {
        if (run->source != frameSource_) {
            frameBroken_ = true;
            violations_.push_back("a write broke into another write's frame");
            return;
        }
    }
}

void JobStreamReader::violation(std::string message) {
    violations_.push_back(std::move(message));
    if (jobOpen()) {
        endJob(false);
    }
    mode_ = Mode::pjl;
    frame_ = Frame::none;
    pjlContext_ = false;
    awaitingJobHeader_ = false;
}

} // namespace zem::sim
