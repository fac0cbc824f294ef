// Print-job stories against the simulated printer: pictures made for the print head, a listener
// that notes what the host and the printer had done at each event, and the check that the pages
// the printer rebuilt are the print bitmaps the host sent.
#pragma once

#include "page_dots.hpp"
#include "session/session_fixture.hpp"

#include "zemkit/command.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/image.hpp"
#include "zemkit/settings.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::testing {

using E = ZemPrinterEvent;
using Images = std::vector<std::shared_ptr<ZemImage>>;

// A picture with something in it for every reduction: a gradient, a disc and bars, moved by
// `seed` so that no two passes of a job are alike.
inline ImagePtr scenePicture(int width, int height, int seed) {
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    const double cx = width * (0.3 + 0.05 * (seed % 7));
    const double cy = height * 0.5;
    const double radius = height * 0.3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int grey =
                (x * 255 / std::max(1, width - 1) + y * 97 / std::max(1, height) + seed * 13) % 256;
            if (std::hypot(x - cx, y - cy) < radius) {
                grey = 30;
            }
            if ((x + seed * 5) % 41 < 4) {
                grey = 255 - grey;
            }
            const auto v = static_cast<std::uint8_t>(grey);
            pixels.insert(pixels.end(), {v, static_cast<std::uint8_t>(255 - v / 2), v, 0xFF});
        }
    }
    return Image::make(width, height, PixelFormat::rgb, std::move(pixels));
}

inline std::shared_ptr<ZemImage> pictureImage(int width, int height, int seed,
                                              ImageType type = ImageType::GRAPHIC) {
    auto image = std::make_shared<ZemImage>();
    image->loadGraphicImage(scenePicture(width, height, seed), type == ImageType::GRAPHIC_LINE);
    return image;
}

// `count` pictures of varied widths, at most a pass (320 dots) high.
inline Images pictureImages(std::size_t count, ImageType type = ImageType::GRAPHIC) {
    Images images;
    for (std::size_t i = 0; i < count; ++i) {
        const int n = static_cast<int>(i);
        images.push_back(pictureImage(48 + 9 * (n % 5), 120 + 40 * (n % 3), n + 1, type));
    }
    return images;
}

// What the host and the printer had done when an event was delivered.
struct Snapshot {
    E event;
    std::int64_t number = -1; // the current job's counters; -1 without a job
    std::int64_t passNumber = -1;
    std::int64_t sendedData = -1;
    std::int64_t totalData = -1;
    std::size_t pagesReceived = 0; // pages whose tail the printer had
    std::size_t pagesReported = 0; // PAGE reports the printer had sent
    std::size_t inquiries = 0;     // inquiry batches the printer had been sent
};

inline std::size_t pagesReceived(const sim::SimPrinter& device) {
    std::size_t pages = 0;
    for (const auto& job : device.jobs()) {
        pages += job.pages.size();
    }
    return pages;
}

inline std::size_t pagesReported(const sim::SimPrinter& device) {
    static const std::string page = "@PJL USTATUS PAGE\r\n";
    std::size_t reports = 0;
    for (const auto& value : device.notifications()) {
        const std::string text(value.begin(), value.end());
        for (auto at = text.find(page); at != std::string::npos; at = text.find(page, at + 1)) {
            ++reports;
        }
    }
    return reports;
}

class JobRecorder : public ZemPrinterDelegate {
public:
    explicit JobRecorder(std::shared_ptr<sim::SimPrinter> device) : device_(std::move(device)) {}

    void onPrinterEvent(const std::shared_ptr<ZemPrinter>& printer,
                        ZemPrinterEvent event) override {
        Snapshot s{event};
        if (const auto job = printer->job()) {
            s.number = job->number();
            s.passNumber = job->passNumber();
            s.sendedData = job->sendedData();
            s.totalData = job->totalData();
        }
        s.pagesReceived = pagesReceived(*device_);
        s.pagesReported = pagesReported(*device_);
        s.inquiries = countLine(device_->commands(), "@PJL INQUIRE BATTERY");
        snapshots.push_back(s);
    }

    // The events of a job, in order: progress and status events left out.
    std::vector<E> jobEvents() const {
        std::vector<E> events;
        for (const auto& s : snapshots) {
            if (s.event == E::jobStarted || s.event == E::printedPass ||
                s.event == E::printedPage || s.event == E::jobEnded || s.event == E::jobCanceled ||
                s.event == E::jobAborted) {
                events.push_back(s.event);
            }
        }
        return events;
    }
    std::size_t count(E event) const {
        return static_cast<std::size_t>(
            std::count_if(snapshots.begin(), snapshots.end(),
                          [&](const Snapshot& s) { return s.event == event; }));
    }

    std::vector<Snapshot> snapshots;

private:
    std::shared_ptr<sim::SimPrinter> device_;
};

// The job events the host sees for a whole job of `passes` passes printed `copies` times.
inline std::vector<E> wholeJobEvents(std::size_t passes, std::size_t copies) {
    std::vector<E> events;
    for (std::size_t c = 0; c < copies; ++c) {
        events.push_back(E::jobStarted);
        events.insert(events.end(), passes, E::printedPass);
        events.push_back(E::printedPage);
    }
    events.push_back(E::jobEnded);
    return events;
}

// The print bitmap the host sent for an image, as the printer must have put it down.
struct SentPass {
    Data dots;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

inline std::vector<SentPass> sentPasses(const Images& images) {
    std::vector<SentPass> passes;
    for (const auto& image : images) {
        passes.push_back({image->getPrintData().value_or(Data{}),
                          static_cast<std::uint32_t>(image->width()),
                          static_cast<std::uint32_t>(image->height())});
    }
    return passes;
}

// Dots that differ between a rebuilt page and the bitmap sent for it (the frame's padding to
// whole 32-dot units must be white); a page that cannot be rebuilt counts every dot.
inline std::size_t wrongDots(const sim::ReceivedPage& page, const SentPass& sent) {
    const std::size_t all = std::size_t{sent.width} * sent.height;
    std::string error;
    const auto dots = sim::rebuildPage(page, &error);
    if (!dots || dots->height != sent.height || dots->width != (sent.width + 31) / 32 * 32) {
        ADD_FAILURE() << "page not rebuilt as sent: " << error;
        return all;
    }
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < sent.height; ++y) {
        for (std::uint32_t x = 0; x < dots->width; ++x) {
            const std::uint8_t want =
                x < sent.width ? sent.dots[std::size_t{y} * sent.width + x] : 0x00;
            wrong += dots->dots[std::size_t{y} * dots->width + x] != want;
        }
    }
    return wrong;
}

// Every job received whole (job tail and PJL tail), each page equal to its pass, dot for dot.
inline void expectJobsAsSent(const std::vector<sim::ReceivedJob>& jobs,
                             const std::vector<SentPass>& passes) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const auto& job = jobs[j];
        EXPECT_TRUE(job.complete) << "job " << j;
        EXPECT_FALSE(job.aborted) << "job " << j;
        ASSERT_EQ(job.pages.size(), passes.size()) << "job " << j;
        for (std::size_t p = 0; p < passes.size(); ++p) {
            EXPECT_EQ(wrongDots(job.pages[p], passes[p]), 0u) << "job " << j << " page " << p;
        }
    }
}

// Replaces the pass assembly's converter for one test: a call whose number is in `failing`
// (1 = the first conversion) fails, every other one goes to the real converter.
class FailingConverter : public PJLConvertWrapper {
public:
    explicit FailingConverter(std::vector<int> failing) : failing_(std::move(failing)) {}
    std::optional<Data> convertWithData(const Data& data, std::int64_t width, std::int64_t height,
                                        std::int64_t pjlMode, std::int64_t dataMode,
                                        std::int64_t compMode) const override {
        const int call = ++calls_;
        if (std::find(failing_.begin(), failing_.end(), call) != failing_.end()) {
            return std::nullopt;
        }
        return PJLConvertWrapper::sharedManager().convertWithData(data, width, height, pjlMode,
                                                                  dataMode, compMode);
    }
    int calls() const { return calls_; }

private:
    std::vector<int> failing_;
    mutable std::atomic<int> calls_{0};
};

class ConverterScope {
public:
    explicit ConverterScope(std::shared_ptr<const PJLConvertWrapper> wrapper)
        : previous_(ZemCommand::pjlConvertWrapper()) {
        ZemCommand::setPjlConvertWrapper(std::move(wrapper));
    }
    ~ConverterScope() { ZemCommand::setPjlConvertWrapper(previous_); }
    ConverterScope(const ConverterScope&) = delete;
    ConverterScope& operator=(const ConverterScope&) = delete;

private:
    std::shared_ptr<const PJLConvertWrapper> previous_;
};

class JobTest : public SessionTest {
protected:
    // Connects to one simulated printer and registers a job recorder with it.
    std::shared_ptr<ZemPrinter> connectPrinter(sim::PrinterConfig config = {}) {
        device = addPrinter(std::move(config));
        auto printer = connect();
        if (printer) {
            jobs = std::make_shared<JobRecorder>(device);
            printer->addDelgete(jobs);
        }
        return printer;
    }

    // Runs until the job is no longer current (ended, cancelled, aborted), then lets the
    // events that its end posted arrive.
    bool runUntilJobGone(const std::shared_ptr<ZemPrinter>& printer,
                         Clock::duration limit = std::chrono::seconds(900)) {
        const bool gone = runUntil([&] { return printer->job() == nullptr; }, limit);
        settle();
        return gone;
    }

    // The bytes the printer received after the last job-reset command, and whether it had one
    // with the end-of-job command right before it.
    struct ResetTail {
        bool found = false;
        bool endOfJobBefore = false;
        Data after;
    };
    ResetTail resetTail() const {
        const Data received = device->received();
        const Data reset = ZemCommand::getCancelCommandData();
        const Data endOfJob = ZemCommand::getEndOfJobCommandData();
        ResetTail tail;
        const auto at = std::find_end(received.begin(), received.end(), reset.begin(), reset.end());
        if (at == received.end()) {
            return tail;
        }
        tail.found = true;
        const auto before = static_cast<std::size_t>(at - received.begin());
        tail.endOfJobBefore = before >= endOfJob.size() &&
                              std::equal(endOfJob.begin(), endOfJob.end(),
                                         at - static_cast<std::ptrdiff_t>(endOfJob.size()));
        tail.after.assign(at + static_cast<std::ptrdiff_t>(reset.size()), received.end());
        return tail;
    }

    // Whether the bytes are nothing but whole inquiry batches (polling), at least one.
    static bool onlyInquiryBatches(const Data& bytes) {
        const Data batch = ZemCommand::getConfirmationCommandData();
        if (bytes.empty() || bytes.size() % batch.size() != 0) {
            return false;
        }
        for (std::size_t at = 0; at < bytes.size(); at += batch.size()) {
            if (!std::equal(batch.begin(), batch.end(),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at))) {
                return false;
            }
        }
        return true;
    }

    std::shared_ptr<sim::SimPrinter> device;
    std::shared_ptr<JobRecorder> jobs;
};

} // namespace zem::testing
