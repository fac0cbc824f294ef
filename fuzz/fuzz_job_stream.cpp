// Feeds the simulated printer's job-stream reader, and rebuilds the pages it read. The first byte
// of the input (read from its end) picks one of two runs.
//
// Even, any stream: the rest of the input from its end is a count of write sizes (0 to 16, none
// meaning the kit's 154-byte chunks) and the sizes (1 to 255, used in turn); from the front, the
// stream. Besides crashes and overruns it checks that
// - the reader reads the stream in those writes exactly as in one write: the same events, jobs,
//   pages, band records, commands, firmware bytes and violations;
// - its bookkeeping stays within twice the bytes fed plus one record per write;
// - every page it read either is refused by the page rebuild or rebuilds to its frame's size,
//   one byte of 0x00 or 0xFF per dot.
//
// Odd, a stream the kit would write: a bitmap (width 1 to 512, height 1 to 640, from runs
// described by the rest of the input), a band compression, a data mode and one to three passes,
// converted by the engine into one printer job, with a poll between the passes when asked, fed in
// the writes the input gives. The reader must take it without a violation as one whole job whose
// pages carry the data mode and rebuild dot for dot into the bitmap.
#include "fuzz_support.hpp"
#include "job_stream_reader.hpp"
#include "page_dots.hpp"
#include "zemkit/command.hpp"
#include "zemkit/convert.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

const char* const zem::fuzz::targetName = "fuzz_job_stream";

namespace {

using zem::Data;
using zem::fuzz::check;
using zem::sim::JobStreamReader;
using zem::sim::ReaderEvent;
using zem::sim::ReceivedJob;

// Pages larger than this are only read, not rebuilt, so that each run stays fast.
constexpr std::uint64_t kMaxRebuiltDots = 1u << 22;

void quiet() {
    zem::fuzz::quiet([] {
        TIFFSetErrorHandler(nullptr); // a plane libtiff cannot read fails through the result
        TIFFSetWarningHandler(nullptr);
    });
}

std::vector<std::size_t> writeSizes(FuzzedDataProvider& in) {
    std::vector<std::size_t> sizes(in.ConsumeIntegralInRange<std::size_t>(0, 16));
    for (auto& size : sizes) {
        size = in.ConsumeIntegralInRange<std::size_t>(1, 255);
    }
    if (sizes.empty()) {
        sizes.push_back(154);
    }
    return sizes;
}

struct Fed {
    std::vector<ReaderEvent> events;
    std::size_t writes = 0;
};

Fed feed(JobStreamReader& reader, const Data& stream, const std::vector<std::size_t>& sizes) {
    Fed fed;
    const auto source = std::this_thread::get_id();
    for (std::size_t at = 0; at < stream.size(); ++fed.writes) {
        const std::size_t n = std::min(sizes[fed.writes % sizes.size()], stream.size() - at);
        auto events = reader.feed(stream.data() + at, n, source);
        fed.events.insert(fed.events.end(), events.begin(), events.end());
        at += n;
    }
    return fed;
}

bool sameEvents(const std::vector<ReaderEvent>& a, const std::vector<ReaderEvent>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.kind == y.kind && x.job == y.job && x.page == y.page && x.text == y.text;
    });
}

bool sameJobs(const std::vector<ReceivedJob>& a, const std::vector<ReceivedJob>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && x.pjlHeader == y.pjlHeader && x.complete == y.complete &&
               x.aborted == y.aborted &&
               std::equal(x.pages.begin(), x.pages.end(), y.pages.begin(), y.pages.end(),
                          [](const auto& p, const auto& q) {
                              return p.header == q.header && p.frameWidth == q.frameWidth &&
                                     p.frameHeight == q.frameHeight && p.printMode == q.printMode &&
                                     std::equal(p.bands.begin(), p.bands.end(), q.bands.begin(),
                                                q.bands.end(), [](const auto& s, const auto& t) {
                                                    return s.number == t.number &&
                                                           s.bytes == t.bytes;
                                                });
                          });
    });
}

void anyStream(FuzzedDataProvider& in) {
    const auto sizes = writeSizes(in);
    const Data stream = in.ConsumeRemainingBytes<std::uint8_t>();

    JobStreamReader whole;
    const Fed once = feed(whole, stream, {stream.size() + 1});
    JobStreamReader cut;
    const Fed pieces = feed(cut, stream, sizes);
    check(sameEvents(once.events, pieces.events), "the writes gave other events");
    check(sameJobs(whole.jobs(), cut.jobs()), "the writes gave other jobs");
    check(whole.commands() == cut.commands(), "the writes gave other commands");
    check(whole.firmware() == cut.firmware(), "the writes gave other firmware bytes");
    check(whole.violations() == cut.violations(), "the writes gave other violations");
    check(cut.bookkeeping() <= 2 * stream.size() + pieces.writes,
          "the reader kept the bytes more than once");

    for (const auto& job : cut.jobs()) {
        for (const auto& page : job.pages) {
            if (std::uint64_t{page.frameWidth} * page.frameHeight > kMaxRebuiltDots) {
                continue;
            }
            const auto dots = zem::sim::rebuildPage(page);
            if (!dots) {
                continue;
            }
            check(dots->width == page.frameWidth && dots->height == page.frameHeight,
                  "a rebuilt page of another size than its frame");
            check(dots->dots.size() == std::size_t{dots->width} * dots->height,
                  "a rebuilt page with a dot count not its size");
            check(std::all_of(dots->dots.begin(), dots->dots.end(),
                              [](std::uint8_t d) { return d == 0x00 || d == 0xFF; }),
                  "a rebuilt dot neither ink nor paper");
        }
    }
}

void validStream(FuzzedDataProvider& in) {
    const auto width = in.ConsumeIntegralInRange<std::uint32_t>(1, 512);
    const auto height = in.ConsumeIntegralInRange<std::uint32_t>(1, 640);
    const auto passes = in.ConsumeIntegralInRange<int>(1, 3);
    const int compression = in.ConsumeBool() ? 1 : 6;
    const int dataMode = in.ConsumeIntegral<std::uint8_t>();
    const bool polls = in.ConsumeBool();
    const auto sizes = writeSizes(in);
    const std::size_t dots = std::size_t{width} * height;
    Data bitmap = zem::fuzz::buildRuns(in.ConsumeRemainingBytes<std::uint8_t>(), true, dots,
                                       [](std::size_t n) { return n * n; });
    bitmap.resize(dots, 0x00);

    Data stream;
    for (int pass = 0; pass < passes; ++pass) {
        const bool first = pass == 0;
        const bool last = pass == passes - 1;
        const int mode = first && last ? 1 : first ? 2 : last ? 3 : 0;
        const auto piece = zem::PJLConvertWrapper::sharedManager().convertWithData(
            bitmap, width, height, mode, dataMode, compression);
        check(piece.has_value() && !piece->empty(), "a bitmap that holds its sizes converts");
        stream.insert(stream.end(), piece->begin(), piece->end());
        if (polls && !last) {
            const Data poll = zem::ZemCommand::getConfirmationCommandData();
            stream.insert(stream.end(), poll.begin(), poll.end());
        }
    }

    JobStreamReader reader;
    feed(reader, stream, sizes);
    check(reader.violations().empty(), "a stream the kit writes broke a rule");
    check(reader.firmware().empty(), "bytes of the job were taken for firmware");
    check(reader.jobs().size() == 1, "the passes did not make one job");
    const auto& job = reader.jobs().front();
    check(job.complete && !job.aborted, "the job was not received whole");
    check(job.pages.size() == static_cast<std::size_t>(passes), "a page too many or too few");
    check(reader.commands().size() == (polls ? 8u * static_cast<std::size_t>(passes - 1) : 0u),
          "the polls between the passes were not read as commands");
    for (const auto& page : job.pages) {
        check(page.printMode == static_cast<std::uint32_t>(dataMode), "a page lost its data mode");
        std::string why;
        const auto rebuilt = zem::sim::rebuildPage(page, &why);
        check(rebuilt.has_value(), "a page of the kit's stream could not be rebuilt");
        check(rebuilt->height == height && rebuilt->width == (width + 31) / 32 * 32,
              "a rebuilt page of another size than the bitmap's frame");
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < rebuilt->width; ++x) {
                const bool ink = x < width && (bitmap[std::size_t{y} * width + x] & 3) != 0;
                check(rebuilt->dots[std::size_t{y} * rebuilt->width + x] == (ink ? 0xFF : 0x00),
                      "a rebuilt dot differs from the bitmap");
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quiet();
    FuzzedDataProvider in(data, size);
    if (in.ConsumeIntegral<std::uint8_t>() % 2 == 0) {
        anyStream(in);
    } else {
        validStream(in);
    }
    return 0;
}
