// zem-demo: the kit end to end against the simulated printer, in real time.
//
// It finds the printer, opens it, prints a picture from the resources folder as a picture and
// as a line drawing (one pass each), shows the progress and every page and job event as they
// happen, then writes what the printer received (the job stream, and a PNG of every page it
// rebuilt) into the output folder. Then it prints a label of codes (label_job.cpp), whose
// rebuilt pages zbar must also read back, and a text job (text_job.cpp). It exits 0 only when
// every rebuilt page equals, dot for dot, the print bitmap that was sent.
//
//   zem-demo [--resources DIR] [--out DIR] [--picture NAME] [--bluez [--name TEXT]]
//
// With --bluez it prints to a real printer through BlueZ instead (the first one found, or the
// first whose name contains TEXT) and exits 0 when the job ended; it cannot see the pages. The
// kit's Bluetooth lines are shown on standard error as they come, and it ends at once when
// Bluetooth LE cannot be used. The timeline goes to standard output, every failure to standard
// error.
#include "bluetooth_wait.hpp"
#include "demo_pages.hpp"
#include "label_job.hpp"
#include "simulated_printer.hpp"
#include "text_job.hpp"

#include "zemkit/adapter.hpp"
#include "zemkit/ble.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/image.hpp"
#include "zemkit/printer.hpp"
#include "zemkit/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: zem-demo [--resources DIR] [--out DIR] [--picture NAME] [--bluez [--name TEXT]]\n";

struct Options {
    // The repository's own pictures, wherever the demo is started from.
    fs::path resources = ZEM_DEMO_RESOURCES;
    fs::path out = "demo-output";
    std::string picture = "picture_scene.png";
    bool bluez = false;
    std::string name;
    bool help = false;
};

// A picture given by its path is read by its name from its own folder; a bare name from the
// resources folder.
void placePicture(Options& options) {
    const fs::path picture = options.picture;
    if (picture.is_absolute()) {
        options.resources = picture.parent_path();
        options.picture = picture.filename().string();
    }
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            options.help = true;
            return true;
        }
        if (arg == "--bluez") {
            options.bluez = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        if (arg == "--resources") {
            options.resources = argv[++i];
        } else if (arg == "--out") {
            options.out = argv[++i];
        } else if (arg == "--picture") {
            options.picture = argv[++i];
        } else if (arg == "--name") {
            options.name = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Shows the kit's events as a host would: a progress bar while the first pass goes out, a line
// for every other event.
class Display : public zem::ZemPrinterDelegate, public zem::ZemAdapterDelegate {
public:
    void onAdapterEvent(const std::shared_ptr<zem::ZemAdapter>& adapter,
                        zem::ZemAdapterEvent event) override {
        if (event == zem::ZemAdapterEvent::found && !adapter->getPrinters().empty()) {
            found = true;
        }
    }

    void onPrinterEvent(const std::shared_ptr<zem::ZemPrinter>& printer,
                        zem::ZemPrinterEvent event) override {
        using E = zem::ZemPrinterEvent;
        switch (event) {
        case E::sendingProgressChanged:
            if (const auto job = printer->job()) {
                bar(job->sendedData(), job->totalData());
            }
            return;
        case E::printedPass:
            ++passes;
            say("page " + std::to_string(passes) + " printed");
            return;
        case E::jobStarted:
            say("the printer started the job");
            return;
        case E::printedPage:
            say("copy printed");
            return;
        case E::jobEnded:
            say("job ended");
            return;
        case E::connectionDisconnected:
            if (closing) {
                say("connection closed");
                return;
            }
            [[fallthrough]];
        case E::jobCanceled:
        case E::jobAborted:
        case E::connectionFailed:
            say(std::string(zem::caseName(event)));
            return;
        case E::connectionConnected:
            connected = true;
            return;
        default:
            return;
        }
    }

    void say(const std::string& text) {
        endBar();
        std::printf("[%5.1f s] %s\n", secondsSince(start), text.c_str());
        std::fflush(stdout);
    }

    // A failure: on standard error, the terminal's even while the engine's lines go to a log.
    int fail(const std::string& text) {
        endBar();
        std::fprintf(errors, "[%5.1f s] %s\n", secondsSince(start), text.c_str());
        std::fflush(errors);
        return 1;
    }

    std::FILE* errors = stderr;

    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool found = false;
    bool connected = false;
    bool closing = false;
    int passes = 0;

private:
    // On a terminal the bar is redrawn in place; in a log it is written at every quarter.
    void bar(std::int64_t sent, std::int64_t total) {
        constexpr int width = 40;
        const int filled = total > 0 ? static_cast<int>(sent * width / total) : 0;
        if (filled == filled_ && sent != total) {
            return;
        }
        const bool quarter = filled / (width / 4) != filled_ / (width / 4) || sent == total;
        filled_ = filled;
        if (!terminal_ && !quarter) {
            return;
        }
        std::printf("%s[%5.1f s] first pass [%s%s] %lld / %lld bytes%s", terminal_ ? "\r" : "",
                    secondsSince(start), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                    std::string(static_cast<std::size_t>(width - filled), '.').c_str(),
                    static_cast<long long>(sent), static_cast<long long>(total),
                    terminal_ ? "" : "\n");
        std::fflush(stdout);
        inBar_ = terminal_;
        if (sent == total) {
            filled_ = -1;
        }
    }
    void endBar() {
        if (inBar_) {
            std::printf("\n");
            inBar_ = false;
        }
    }
    bool inBar_ = false;
    int filled_ = -1;
    const bool terminal_ = ::isatty(STDOUT_FILENO) != 0;
};

std::shared_ptr<zem::ZemImage> passImage(const std::string& picture, bool lineImage) {
    auto image = std::make_shared<zem::ZemImage>();
    image->loadFileWithFileName(picture);
    if (!image->image || image->width() == 0 || image->height() == 0) {
        return nullptr;
    }
    // One pass high: the head's 320 nozzle rows, the width keeping the picture's proportions.
    const int height = 320;
    const int width = image->width() * height / image->height();
    image->resizeWithWidth(width, height);
    if (lineImage) {
        image->type = zem::ImageType::GRAPHIC_LINE;
    }
    return image;
}

bool writeFile(const fs::path& path, const zem::Data& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

int run(const Options& options) {
    const auto display = std::make_shared<Display>();
    std::error_code error;
    fs::create_directories(options.out, error);
    if (error) {
        return display->fail("cannot make the folder " + options.out.string() + ": " +
                             error.message());
    }
    const fs::path folder = fs::absolute(options.out);
    // The kit's console lines and the converter's diagnostics go to files, so that the screen
    // shows what a host would show; the demo's own failures and the kit's Bluetooth lines still
    // reach the terminal's standard error.
    const int terminal = ::dup(STDERR_FILENO);
    if (std::FILE* errors = terminal >= 0 ? ::fdopen(terminal, "w") : nullptr) {
        display->errors = errors;
    }
    std::ofstream console(folder / "console.log");
    zem_example::showBluetoothLines(display->errors,
                                    [&console](std::string_view line) { console << line << '\n'; });
    const int engineLog =
        ::open((folder / "engine.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (engineLog >= 0) {
        ::dup2(engineLog, STDERR_FILENO);
        ::close(engineLog);
    }

    zem::Resources::setPath(options.resources);
    const auto picture = passImage(options.picture, false);
    const auto lineImage = passImage(options.picture, true);
    if (!picture || !lineImage) {
        return display->fail("cannot read the picture " +
                             zem::Resources::pathForName(options.picture).string());
    }

    std::shared_ptr<zem::sim::SimPrinter> device;
    if (options.bluez) {
        zem::ble::setBackend(zem::ble::bluez::makeBackend());
    } else {
        auto backend = zem::sim::SimBackend::make();
        zem::ble::setBackend(backend);
        device = backend->addPrinter();
    }
    const auto adapter = zem::ZemAdapter::getDefaultAdapter();
    adapter->addDelgete(display);
    display->say("looking for printers");
    std::shared_ptr<zem::ZemPrinter> printer;
    const auto search = zem_example::waitForPrinter(
        *adapter,
        [&] {
            for (const auto& found : adapter->getPrinters()) {
                if (display->found && found->name().find(options.name) != std::string::npos) {
                    printer = found;
                }
            }
            return printer != nullptr;
        },
        options.bluez ? 30s : 10s, display->errors);
    if (search != zem_example::Search::found) {
        return display->fail("no printer found");
    }
    printer->addDelgete(display);
    display->say("found \"" + printer->name() + "\" (" + printer->identifier() + "), opening");
    printer->open();
    if (!zem::MainQueue::runUntil(
            [&] { return display->connected && printer->serialNumber() != "?"; }, 20s)) {
        return display->fail("the printer did not connect");
    }
    display->say("connected: battery " + printer->batteryLevel() + ", ink " + printer->inkAmount() +
                 ", firmware " + printer->firmwareVersion() + ", serial " +
                 printer->serialNumber());

    if (device) {
        device->clearRecords();
    }
    const std::vector<std::shared_ptr<zem::ZemImage>> images = {picture, lineImage};
    display->say("printing " + options.picture + " (" + std::to_string(picture->width()) + " x " +
                 std::to_string(picture->height()) + " dots) as a picture and as a line image");
    switch (
        zem::demo::printAndWait(printer, images, zem::ZemSettings(), options.bluez ? 300s : 50s)) {
    case zem::demo::JobEnd::refused:
        return display->fail("the printer refused the job");
    case zem::demo::JobEnd::notEnded:
        return display->fail("the job did not end");
    case zem::demo::JobEnd::ended:
        break;
    }
    if (!device) {
        display->say("the job ended on the printer");
        display->closing = true;
        printer->close();
        zem::MainQueue::runFor(200ms);
        return 0;
    }

    // What the printer received since the job was accepted, without the polls that resumed
    // after it.
    const auto jobs = device->jobs();
    zem::Data stream = device->received();
    const zem::Data poll = zem::ZemCommand::getConfirmationCommandData();
    while (stream.size() >= poll.size() &&
           std::equal(poll.begin(), poll.end(),
                      stream.end() - static_cast<std::ptrdiff_t>(poll.size()))) {
        stream.resize(stream.size() - poll.size());
    }
    writeFile(folder / "job.prn", stream);
    const auto say = [&](const std::string& line) { display->say(line); };
    bool same = zem::demo::checkPages(
        jobs, images, folder, say,
        {[](std::size_t i) { return "page-" + std::to_string(i + 1) + ".png"; },
         [](std::size_t i) { return "page " + std::to_string(i + 1); },
         {}});
    display->say("job stream of " + std::to_string(stream.size()) +
                 " bytes, pages and logs written to " + folder.string());
    // The label and the text job follow the picture job, each checked like it.
    same = demo::printLabelJob({printer, device, folder, say}) && same;
    same = zem::demo::printTextPages(printer, device, folder, say) && same;
    if (same) {
        display->say("every page as sent");
    } else {
        display->fail("the pages differ from what was sent");
    }
    display->closing = true;
    printer->close();
    zem::MainQueue::runFor(200ms);
    zem::ble::setBackend(nullptr);
    return same ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    placePicture(options);
    return run(options);
}
