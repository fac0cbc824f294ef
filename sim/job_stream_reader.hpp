// The printer's reader of what it is sent: PJL command frames, the raster job stream (PJL
// header, job header, pages of band records, job and PJL tails) and bytes outside any frame,
// which it takes as firmware data. Fed chunk by chunk as they arrive; a unit cut across chunks
// is read once it is whole.
#pragma once

#include "simulated_printer.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace zem::sim {

struct ReaderEvent {
    enum class Kind {
        command,      // a PJL command line of a frame (text), to be answered
        jobStarted,   // the PJL header's JOB line arrived (text: the job's name)
        pageReceived, // a page's tail arrived (page: its index in the job)
        jobReceived,  // the job's tail and PJL tail arrived (page: the page count)
        jobAborted,   // the job ended before its tails, or was broken off
    };
    Kind kind;
    std::size_t job = 0; // index into jobs()
    std::size_t page = 0;
    std::string text;
};

class JobStreamReader {
public:
    // Bands above this size are taken for a broken stream.
    static constexpr std::size_t maxBandRecord = 16u << 20;
    // PJL lines longer than this are taken for a broken stream.
    static constexpr std::size_t maxLine = 4096;

    // Reads the bytes of one write, which came from `source` (the writer's thread). Units that
    // are complete are read at once; the rest waits for the next write.
    std::vector<ReaderEvent> feed(const std::uint8_t* bytes, std::size_t size,
                                  std::thread::id source);
    std::vector<ReaderEvent> feed(const Data& bytes, std::thread::id source) {
        return feed(bytes.data(), bytes.size(), source);
    }

    // The job-reset command: the open job, if any, ends as aborted and the reader returns to
    // reading PJL. Raster units that come after it, before a new job or other data, are a
    // violation. Returns the aborted job's event, if there was one.
    std::vector<ReaderEvent> resetJob();

    // The link ended: a unit not yet whole is lost with it, a job still open ends as aborted,
    // and the next connection is read from a clean state. Returns the aborted job's event, if
    // there was one.
    std::vector<ReaderEvent> linkLost();

    // The printer ended the open job by itself: the rest of it is still read, but a job that
    // begins before its tails ends it without a violation.
    void openJobEndedByPrinter() { openJobEnded_ = jobOpen(); }
    bool hasOpenJob() const { return jobOpen(); }

    const std::vector<ReceivedJob>& jobs() const { return jobs_; }
    const std::vector<std::string>& commands() const { return commands_; }
    const Data& firmware() const { return firmware_; }
    const std::vector<std::string>& violations() const { return violations_; }
    void clearRecords();

    // What keeping the fed bytes has cost: bytes copied into or moved within the buffer of bytes
    // not yet read, and records of the writes they came from copied. It grows in proportion to
    // the bytes fed, however small the writes and however long a unit waits for its end.
    std::size_t bookkeeping() const { return bookkeeping_; }

private:
    enum class Mode { pjl, raster };
    enum class Frame { none, command, jobOpening, page, jobClosing };
    enum class Step { done, needMore, bad };

    // Where the bytes of one writer begin: consecutive writes of one writer share a run.
    struct Run {
        std::size_t start; // offset in the whole stream fed, as base_ counts
        std::thread::id source;
    };

    Step stepPjl(std::size_t p, std::size_t& used);
    Step stepRaster(std::size_t p, std::size_t& used);
    Step readUel(std::size_t p, std::size_t& used);
    Step readLine(std::size_t p, std::size_t& used);
    void handleLine(const std::string& line);
    Step readJobHeader(std::size_t p, std::size_t& used);
    Step readPageHeader(std::size_t p, std::size_t& used);
    Step readBand(std::size_t p, std::size_t& used);
    Step readPageTail(std::size_t p, std::size_t& used);
    Step readStrayRaster(std::size_t p, std::size_t& used);
    void takeFirmware(std::uint8_t b);
    void beginJobTail();
    void beginJob(const std::string& line);
    void endJob(bool complete);
    void openFrame(Frame frame, std::size_t p);
    void consume(std::size_t p);
    void checkSource(std::size_t from, std::size_t to);
    std::deque<Run>::const_iterator runAt(std::size_t offset) const;
    std::thread::id sourceAt(std::size_t offset) const;
    void violation(std::string message);
    bool jobOpen() const { return current_ >= 0; }
    ReceivedJob& currentJob() { return jobs_[static_cast<std::size_t>(current_)]; }

    // Bytes fed and not yet thrown away: those from head_ on are not read yet (the start of a
    // unit waiting for its end). base_ counts the bytes fed before pending_[0]; offsets passed
    // between the steps are into pending_.
    Data pending_;
    std::size_t head_ = 0;
    std::size_t base_ = 0;
    std::deque<Run> runs_;
    // The line that waits for its end, and how far it was searched (offsets as base_ counts).
    std::size_t lineAt_ = SIZE_MAX;
    std::size_t lineScanned_ = 0;
    std::vector<ReaderEvent> events_;

    Mode mode_ = Mode::pjl;
    Frame frame_ = Frame::none;
    std::thread::id frameSource_;
    bool frameBroken_ = false;
    std::size_t frameLines_ = 0;
    bool pjlContext_ = false;
    bool awaitingJobHeader_ = false;
    bool tailReceived_ = false;
    bool openJobEnded_ = false; // the open job was ended by the printer
    bool afterReset_ = false;   // a job reset came, and nothing but commands since
    bool strayReported_ = false;
    long current_ = -1; // index of the open job, -1 for none
    ReceivedPage page_;

    std::vector<ReceivedJob> jobs_;
    std::vector<std::string> commands_;
    Data firmware_;
    std::vector<std::string> violations_;
    std::size_t bookkeeping_ = 0;
};

} // namespace zem::sim
