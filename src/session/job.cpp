// Print jobs: the job record, the printer's job reports, cancel and abort. Writing the passes
// themselves comes with the pass assembly.
#include "zemkit/printer.hpp"

#include <string>
#include <utility>

namespace zem {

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
