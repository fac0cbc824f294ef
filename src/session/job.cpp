// Print jobs: the job record and its passes, the printer's job reports, copies, cancel and
// abort.
#include "zemkit/printer.hpp"

#include "zemkit/config.hpp"
#include "zemkit/image.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace zem {

// --- The job ---

Job::Job(std::shared_ptr<ZemPrinter> printer, std::vector<std::shared_ptr<ZemImage>> images,
         ZemSettings settings, std::int64_t copies)
    : printer_(std::move(printer)), images_(std::move(images)), settings_(std::move(settings)),
      copies_(copies) {}

bool Job::isCurrent() const {
    const auto printer = printer_.lock();
    return printer && printer->job().get() == this;
}

void Job::start(const Progress& progress) {
    if (!isCurrent()) {
        return;
    }
    const std::size_t passes = std::min(static_cast<std::size_t>(maxPass), images_.size());
    resetImageIterator();
    // Already 0 after a finished copy; set here too so that every copy opens with its first
    // pass whatever a misbehaving printer reported.
    passNumber_ = 0;
    for (std::size_t i = 0; i < passes; ++i) {
        next(i == 0 ? progress : Progress{});
    }
}

void Job::next(const Progress& progress) {
    const auto printer = printer_.lock();
    if (!printer || printer->job().get() != this) {
        return; // dropped by a cancel, an abort or a failed pass
    }
    const std::ptrdiff_t index = takeImage();
    if (index < 0) {
        return;
    }
    // The pass's place in its copy decides its opening and closing. The pass counter would not
    // do: a JOB END that ends the copy early resets it on the main queue while this copy's
    // passes are still being written.
    const auto place = static_cast<std::size_t>(index);
    const bool hasPrevious = place > 0;
    const bool hasNext = place + 1 < images_.size();
    const Data data =
        ZemCommand::getPrintCommandData(*images_[place], settings_, hasPrevious, hasNext);
    if (data.empty()) {
        printer->failJob(*this);
        return;
    }
    printer->writeWithData(data, progress);
    ++passNumber_;
}

void Job::finish() {
    ++number_;
    passNumber_ = 0;
}

void Job::resetImageIterator() {
    imageIterator_ = 0;
}

std::shared_ptr<ZemImage> Job::nextImage() {
    const std::ptrdiff_t index = takeImage();
    return index < 0 ? nullptr : images_[static_cast<std::size_t>(index)];
}

bool Job::skipRest() {
    const auto end = static_cast<std::ptrdiff_t>(images_.size());
    const std::ptrdiff_t index = imageIterator_.exchange(end);
    return index >= 0 && index < end;
}

std::ptrdiff_t Job::takeImage() {
    std::ptrdiff_t index = imageIterator_.load();
    while (index >= 0 && static_cast<std::size_t>(index) < images_.size()) {
        if (imageIterator_.compare_exchange_weak(index, index + 1)) {
            return index;
        }
    }
    return -1;
}

// --- Starting a job ---

bool ZemPrinter::printWithImages(std::vector<std::shared_ptr<ZemImage>> images,
                                 ZemSettings settings, std::int64_t copies) {
    if (!online_ || deviceStatus() == DeviceStatus::printing) {
        return false;
    }
    const auto job =
        std::make_shared<Job>(shared_from_this(), std::move(images), std::move(settings), copies);
    return connection::execute(connection_, *this, job);
}

bool ZemPrinter::executeJob(const std::shared_ptr<Job>& job) {
    if (!enable_ || this->job()) {
        return false;
    }
    // A job without images would write nothing and never hear a JOB END, holding the printer
    // for good; a null image has no pass; another printer's job would never be written here.
    if (!job || job->printer().get() != this || job->images().empty() ||
        std::ranges::any_of(job->images(), [](const auto& image) { return !image; })) {
        return false;
    }
    Console::line("executeJob");
    if (!online_) {
        return false;
    }
    pausePolling();
    setJob(job);
    onJobQueue([job, progress = jobProgress()](ZemPrinter&) { job->start(progress); });
    return true;
}

Progress ZemPrinter::jobProgress() {
    return [weak = weak_from_this()](std::int64_t total, std::int64_t sent) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (const auto current = self->job()) {
            current->setTotalData(total);
        }
        if (const auto current = self->job()) {
            current->setSendedData(sent);
        }
        self->post(ZemPrinterEvent::sendingProgressChanged);
    };
}

bool ZemPrinter::dropJob(const Job& job) {
    std::shared_ptr<Job> previous;
    {
        std::lock_guard lock(stateMutex_);
        if (job_.get() != &job) {
            return false;
        }
        previous = std::move(job_);
    }
    // Let `previous` go on the main queue: it may be the last hold on this printer, whose job
    // queue cannot end from its own thread.
    MainQueue::async([previous = std::move(previous)] {});
    return true;
}

void ZemPrinter::failJob(const Job& job) {
    Console::line("pass " + std::to_string(job.passNumber() + 1) + " of copy " +
                  std::to_string(job.number() + 1) + " cannot be assembled");
    if (!dropJob(job)) {
        return; // dropped meanwhile by a close, which told the host
    }
    // The printer may hold the opening of this copy: end it and reset, as a cancel does.
    writeWithData(ZemCommand::getEndOfJobCommandData());
    writeWithData(ZemCommand::getCancelCommandData());
    post(ZemPrinterEvent::jobAborted);
    resumePollingAfterJobWork();
}

void ZemPrinter::resumePollingAfterJobWork() {
    // The timer lives on the main queue. A close that came first stopped polling for good: a
    // resume after it would poll a printer that is gone.
    // Nor is it this work's to resume polling during a job accepted after it was queued.
    MainQueue::async([self = shared_from_this()] {
        if (self->connection_ == Connection::connected && self->online() && !self->job()) {
            self->resumePolling();
        }
    });
}

// --- Cancel and abort ---

void ZemPrinter::cancel() {
    connection::cancel(connection_, *this);
}

void ZemPrinter::cancelJob() {
    Console::line("cancelJob");
    post(ZemPrinterEvent::jobCanceled);
    // The cancel is for the job current now. By the time its work runs that job may have ended
    // and the host may have started another, which is none of this cancel's business.
    onJobQueue([cancelled = job()](ZemPrinter& printer) {
        if (cancelled && printer.job() == cancelled) {
            if (cancelled->nextImage()) {
                // A pass of the copy was never written: end the printer job it opened.
                printer.writeWithData(ZemCommand::getEndOfJobCommandData());
            }
            printer.dropJob(*cancelled);
        }
        printer.writeWithData(ZemCommand::getCancelCommandData());
        printer.resumePollingAfterJobWork();
    });
}

void ZemPrinter::onJobAbort() {
    // A job whose last copy has ended is the printer's no more: it ends with its jobEnded.
    if (!runningJob()) {
        return;
    }
    Console::line("onJobAbort");
    setJob(nullptr);
    post(ZemPrinterEvent::jobAborted);
    if (online_) {
        resumePolling();
    }
}

// --- The printer's job reports ---

std::shared_ptr<Job> ZemPrinter::runningJob() const {
    auto current = job();
    // A job whose last copy has ended stays current until its jobEnded is delivered; the
    // printer's reports from then on are no longer its.
    if (current && current->number() >= std::max<std::int64_t>(current->copies(), 1)) {
        return nullptr;
    }
    return current;
}

void ZemPrinter::onReceivePageEvent(std::int64_t page) {
    Console::line("onReceivePageEvent:" + std::to_string(page));
    if (online_ || (deviceStatus() == DeviceStatus::printing && runningJob())) {
        onJobNext();
    }
}

void ZemPrinter::onReceiveJobEvent(JobState state, const std::string& name,
                                   std::optional<std::int64_t> pages) {
    Console::line("onReceiveJobEvent:" + std::string(caseName(state)) + " " + name + " " +
                  std::to_string(pages.value_or(0)));
    const bool online = online_;
    // Offline, a JOB report counts while the printer reports printing. A JOB END of the current
    // job counts all the same: a printer whose status report came just ahead of it would
    // otherwise leave the job current for good, refusing every later one.
    const bool printing = deviceStatus() == DeviceStatus::printing;
    if (!online && !((printing || state == JobState::end) && runningJob())) {
        return;
    }
    if (state == JobState::end) {
        // The events stay as they are; the console says when the printer printed less.
        if (const auto current = job();
            current && pages && *pages < static_cast<std::int64_t>(current->images().size())) {
            Console::line("onReceiveJobEvent: the printer printed " + std::to_string(*pages) +
                          " of the " + std::to_string(current->images().size()) +
                          " pages the job sent");
        }
        onJobEnd();
    } else {
        onJobStart();
    }
    if (online) {
        Console::line("online");
    }
}

void ZemPrinter::onJobStart() {
    if (!runningJob()) {
        return;
    }
    Console::line("onJobStart");
    post(ZemPrinterEvent::jobStarted);
}

void ZemPrinter::onJobNext() {
    const auto current = runningJob();
    if (!current) {
        return;
    }
    Console::line("onJobNext");
    post(ZemPrinterEvent::printedPass);
    onJobQueue([current](ZemPrinter&) { current->next(); });
}

void ZemPrinter::onJobEnd() {
    const auto current = runningJob();
    if (!current) {
        post(ZemPrinterEvent::jobEnded);
        return;
    }
    Console::line("onJobEnd");
    current->finish();
    post(ZemPrinterEvent::printedPage);
    if (current->isRepeat()) {
        // The next copy is a printer job of its own, from the first image.
        onJobQueue([current, progress = jobProgress()](ZemPrinter&) { current->start(progress); });
        return;
    }
    // A printer that ended the copy early (on an error) holds the opening of a printer job
    // whose closing pass was never written: once the passes queued before have gone out, write
    // no more of them and end that printer job.
    onJobQueue([current](ZemPrinter& printer) {
        if (current->skipRest()) {
            printer.writeWithData(ZemCommand::getEndOfJobCommandData());
        }
    });
    // The job stays current until its jobEnded is delivered, right after its printedPage: a
    // host reacting to printedPage still finds the job, and no next job can start before the
    // events of this one are all out.
    MainQueue::async([self = shared_from_this(), current] { self->endJob(current); });
}

void ZemPrinter::endJob(const std::shared_ptr<Job>& ended) {
    if (job() != ended) {
        return; // dropped meanwhile by a cancel, which told the host
    }
    setJob(nullptr);
    // Before the host hears of it: a job it starts on jobEnded pauses polling for itself.
    if (online_ && connection_ == Connection::connected) {
        resumePolling();
    }
    deliver(ZemPrinterEvent::jobEnded);
}

} // namespace zem
