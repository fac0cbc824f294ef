// zem-print-label PICTURE.png: prints a picture, a barcode and a text page as one job on the
// simulated printer, and says whether the printer received the whole job.
#include <zemkit/adapter.hpp>
#include <zemkit/ble.hpp>
#include <zemkit/dispatch.hpp>
#include <zemkit/graphics.hpp>
#include <zemkit/image.hpp>
#include <zemkit/printer.hpp>
#include <zemkit/settings.hpp>
#include <zemkit/sim/simulated_printer.hpp>
#include <zemkit/text.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

// Events carry no payload: read the printer (or its job) when one arrives.
struct JobListener : zem::ZemPrinterDelegate {
    void onPrinterEvent(const std::shared_ptr<zem::ZemPrinter>&,
                        zem::ZemPrinterEvent event) override {
        using E = zem::ZemPrinterEvent;
        ended = ended || event == E::jobEnded;
        failed = failed || event == E::jobCanceled || event == E::jobAborted ||
                 event == E::connectionFailed || event == E::connectionDisconnected;
    }
    bool ended = false;
    bool failed = false;
};

int fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    zem::ble::setBackend(nullptr);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        return fail("usage: zem-print-label PICTURE.png");
    }
    zem::Console::setSink([](std::string_view) {}); // the kit's console lines: not wanted here

    // 1. The backend, before any adapter: the simulated printer (libzemkit-sim.so). Leave these
    //    three lines out to print through BlueZ to a real printer.
    auto backend = zem::sim::SimBackend::make();
    auto device = backend->addPrinter();
    zem::ble::setBackend(backend);

    // 2. Find a printer. The adapter scans by itself once Bluetooth is on; all the kit does
    //    happens on the main queue, which this thread runs while it waits.
    auto adapter = zem::ZemAdapter::getDefaultAdapter();
    if (!zem::MainQueue::runUntil([&] { return !adapter->getPrinters().empty(); }, 10s)) {
        return fail("no printer found");
    }
    auto printer = adapter->getPrinters().front();

    // 3. Open it and wait until it can print: connected, online, not printing, no job.
    //    Listeners are held weakly: keep your shared_ptr for as long as you want events.
    auto listener = std::make_shared<JobListener>();
    printer->addDelgete(listener);
    printer->open();
    const auto ready = [&] {
        return printer->connection() == zem::Connection::connected && printer->online() &&
               printer->deviceStatus() != zem::DeviceStatus::printing && !printer->job();
    };
    if (!zem::MainQueue::runUntil([&] { return ready() || listener->failed; }, 70s) || !ready()) {
        return fail("the printer did not become ready");
    }

    // 4. The images, one per pass; a pass is 320 dots high. A picture is read by its name from
    //    the resources folder and scaled to one pass.
    std::vector<std::shared_ptr<zem::ZemImage>> images;
    const std::filesystem::path picture = std::filesystem::absolute(argv[1]);
    zem::Resources::setPath(picture.parent_path());
    auto photo = std::make_shared<zem::ZemImage>();
    photo->loadFileWithFileName(picture.filename().string());
    if (photo->height() == 0) {
        return fail("cannot read the picture");
    }
    photo->resizeWithWidth(photo->width() * 320 / photo->height(), 320);
    images.push_back(photo);

    // A barcode 320 dots high with its text and a frame; bad input throws ZemImageError.
    auto barcode = std::make_shared<zem::ZemImage>();
    try {
        barcode->generateBarcodeWithText("4901234567894", zem::BarcodeFormatEAN13,
                                         zem::BarcodeRatio::RATIO_10, 320, true, true);
    } catch (const zem::ZemImageError& error) {
        std::fprintf(stderr, "the barcode: %s\n", error.what());
        return fail("no barcode");
    }
    images.push_back(barcode);

    // A text page 48 mm wide, cut into passes that arrive later on the main queue.
    zem::TextAttributes attributes;
    attributes.font = zem::Font::systemFont(24);
    bool lastPass = false;
    zem::ZemImage::generateTextImageWithText(
        zem::AttributedString("ZemKit prints labels.", attributes), 48,
        [&](std::shared_ptr<zem::ZemImage> pass, float progress) {
            images.push_back(std::move(pass));
            lastPass = progress >= 1.0f;
        });
    if (!zem::MainQueue::runUntil([&] { return lastPass; }, 30s)) {
        return fail("the text passes did not come");
    }

    // 5. Print them as one job of one copy, and run the main queue until it ends.
    if (!printer->printWithImages(images, zem::ZemSettings(), 1)) {
        return fail("the printer refused the job");
    }
    zem::MainQueue::runUntil([&] { return listener->ended || listener->failed; }, 5min);
    if (!listener->ended || listener->failed) {
        return fail("the job did not end");
    }
    const auto jobs = device->jobs();
    const bool whole = jobs.size() == 1 && jobs[0].complete &&
                       jobs[0].pages.size() == images.size() && device->violations().empty();
    std::printf("%zu passes printed; the simulated printer received %s\n", images.size(),
                whole ? "one whole job" : "something else");

    // 6. Close, and choose no backend, which releases the chosen one.
    printer->close();
    zem::MainQueue::runFor(100ms);
    zem::ble::setBackend(nullptr);
    return whole ? 0 : 1;
}
