// zem-print-png: prints a PNG on the first printer found, with progress.
//
//   zem-print-png [--sim] PICTURE.png
//
// With --sim the printer is the simulated one of libzemkit-sim.so, so that the program runs
// without hardware; without it, the kit's Bluetooth LE backend is used. The picture is scaled
// to one pass high (the head's 320 nozzle rows) and printed once. Exit status 0 when the job
// ended, 1 otherwise; why it failed is said on standard error, with the kit's reason when
// Bluetooth LE cannot be used.
#include "../common/bluetooth_wait.hpp"

#include <zemkit/adapter.hpp>
#include <zemkit/ble.hpp>
#include <zemkit/dispatch.hpp>
#include <zemkit/graphics.hpp>
#include <zemkit/image.hpp>
#include <zemkit/printer.hpp>
#include <zemkit/settings.hpp>
#include <zemkit/sim/simulated_printer.hpp>
#include <zemkit/version.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;

// The kit tells its listeners what happened; events carry no payload, so the listener reads the
// printer (or its current job) when one arrives. Events are delivered on the main queue.
class Listener : public zem::ZemAdapterDelegate, public zem::ZemPrinterDelegate {
public:
    void onAdapterEvent(const std::shared_ptr<zem::ZemAdapter>& adapter,
                        zem::ZemAdapterEvent event) override {
        if (event == zem::ZemAdapterEvent::found && !printer && !adapter->getPrinters().empty()) {
            printer = adapter->getPrinters().front();
        }
    }

    void onPrinterEvent(const std::shared_ptr<zem::ZemPrinter>& sender,
                        zem::ZemPrinterEvent event) override {
        using Event = zem::ZemPrinterEvent;
        switch (event) {
        case Event::connectionConnected:
            connected = true;
            break;
        case Event::sendingProgressChanged:
            // After every chunk of the first pass; shown at each quarter.
            if (const auto job = sender->job(); job && job->totalData() > 0) {
                const auto quarter = job->sendedData() * 4 / job->totalData();
                if (quarter != shownQuarter) {
                    shownQuarter = quarter;
                    std::printf("sent %lld / %lld bytes\n",
                                static_cast<long long>(job->sendedData()),
                                static_cast<long long>(job->totalData()));
                }
            }
            break;
        case Event::printedPass:
            std::printf("pass printed\n");
            break;
        case Event::jobEnded:
            std::printf("job ended\n");
            ended = true;
            break;
        case Event::jobCanceled:
        case Event::jobAborted:
        case Event::connectionFailed:
        case Event::connectionDisconnected:
        case Event::errorOccurred:
            std::printf("%s\n", std::string(zem::caseName(event)).c_str());
            failed = true;
            break;
        default:
            break;
        }
    }

    std::shared_ptr<zem::ZemPrinter> printer;
    bool connected = false;
    bool ended = false;
    bool failed = false;
    std::int64_t shownQuarter = 0;
};

int fail(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    return 1;
}

int print(const std::filesystem::path& picture, bool simulated) {
    // The image: read by name from the resources folder, scaled to one pass high.
    zem::Resources::setPath(picture.parent_path());
    const auto image = std::make_shared<zem::ZemImage>();
    image->loadFileWithFileName(picture.filename().string());
    if (image->width() == 0 || image->height() == 0) {
        std::fprintf(stderr, "cannot read the picture %s\n", picture.c_str());
        return 1;
    }
    image->resizeWithWidth(image->width() * 320 / image->height(), 320);

    // The backend: chosen before the adapter is made, since every adapter takes its central
    // from the backend chosen at that moment.
    std::shared_ptr<zem::sim::SimPrinter> device;
    if (simulated) {
        const auto backend = zem::sim::SimBackend::make();
        device = backend->addPrinter();
        zem::ble::setBackend(backend);
    }

    const auto listener = std::make_shared<Listener>();
    const auto adapter = zem::ZemAdapter::getDefaultAdapter();
    adapter->addDelgete(listener);
    std::printf("looking for printers\n");
    // The adapter scans by itself once Bluetooth is on. Everything the kit does happens on the
    // main queue, which this thread runs until what it waits for has happened.
    if (zem_example::waitForPrinter(
            *adapter, [&] { return listener->printer != nullptr; }, 10s, stderr) !=
        zem_example::Search::found) {
        return fail("no printer found");
    }
    const auto printer = listener->printer;
    printer->addDelgete(listener);
    std::printf("opening \"%s\"\n", printer->name().c_str());
    printer->open();
    // Connected once the printer answers; its properties follow from the first inquiries.
    const auto ready = [&] { return listener->connected && printer->serialNumber() != "?"; };
    if (!zem::MainQueue::runUntil([&] { return ready() || listener->failed; }, 70s) || !ready()) {
        return fail("the printer did not connect");
    }
    std::printf("connected: battery %s, ink %s, serial %s\n", printer->batteryLevel().c_str(),
                printer->inkAmount().c_str(), printer->serialNumber().c_str());

    if (!printer->printWithImages({image}, zem::ZemSettings(), 1)) {
        return fail("the printer refused the job");
    }
    zem::MainQueue::runUntil([&] { return listener->ended || listener->failed; }, 5min);
    const bool ended = listener->ended && !listener->failed;
    if (device) {
        // What a test of a host's program can check: the simulated printer read the whole job.
        const auto jobs = device->jobs();
        const bool whole = jobs.size() == 1 && jobs[0].complete && device->violations().empty();
        if (!whole) {
            return fail("the simulated printer received no whole job, or found faults in it");
        }
        std::printf("the simulated printer received one whole job\n");
    }
    printer->removeDelegate(listener);
    printer->close();
    zem::MainQueue::runFor(100ms);
    return ended ? 0 : fail("the job did not end");
}

} // namespace

int main(int argc, char** argv) {
    bool simulated = false;
    std::filesystem::path picture;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sim") {
            simulated = true;
        } else if (picture.empty() && !arg.starts_with("-")) {
            picture = std::filesystem::absolute(arg);
        } else {
            picture.clear();
            break;
        }
    }
    if (picture.empty()) {
        std::fprintf(stderr, "usage: zem-print-png [--sim] PICTURE.png\n");
        return 2;
    }
    // Headers and library should be of one version.
    if (zem::version() != ZEMKIT_VERSION_STR) {
        std::printf("built with ZemKit %s, running with %s\n", ZEMKIT_VERSION_STR,
                    std::string(zem::version()).c_str());
    }
    // The kit's console lines go to standard output; this program shows only its own, and the
    // kit's Bluetooth lines on standard error.
    zem_example::showBluetoothLines(stderr, nullptr);
    const int status = print(picture, simulated);
    zem::ble::setBackend(nullptr);
    return status;
}
