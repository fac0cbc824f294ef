// Peak memory and time of one tall page (14,000 x 61,440 dots of text-like lines, 192 bands)
// through PJLConvertWrapper, with K4 (argument 1) and MMR (6), against its peer in the same run:
// the same conversion of a copy of the bitmap, which is what a wrapper that copies its input costs.
// Each conversion runs in a child process of its own, so that the peak it reports (the child's
// maximum resident set less what it held before converting, the bitmap among it) belongs to that
// conversion alone.
//
// Counters: peak_MB is the rise of the resident set during the conversion, out_MB the piece,
// bound_MB the piece plus the engine's work area (the ring of line groups and two band buffers),
// peak_per_bound their quotient.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

#include "bench_support.hpp"
#include "engine/band_record.hpp"
#include "engine/kvrxconvert.hpp"
#include "engine/kvrxr_render.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/dispatch.hpp"

namespace zem {
namespace {

constexpr int kWidth = 14000;
constexpr int kHeight = 192 * 320;
constexpr int kPassRows = 320;

// Lines of glyph-like cells; every pass of 320 rows alike, its first 40 rows blank, so that the
// page's first ink lies below row 0 and its 61,440 rows make 192 bands.
Data tallPage() {
    const Data pass = bench::textLikePass(kWidth, kPassRows);
    Data page;
    page.reserve(std::size_t(kWidth) * kHeight);
    for (int i = 0; i < kHeight / kPassRows; ++i) {
        page.insert(page.end(), pass.begin(), pass.end());
    }
    return page;
}

// Resident set of this process now, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(sysconf(_SC_PAGESIZE));
}

// Starts the peak of the resident set afresh from what is resident now, so that the peak read
// after the conversion is the conversion's own and not that of making the bitmap.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// The peak of the resident set since it was reset (or since the process began), in bytes.
std::size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::size_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::size_t(usage.ru_maxrss) * 1024;
}

struct Measured {
    double seconds = 0;
    double peak = 0; // bytes the resident set rose by
    double out = 0;  // bytes of the piece
    bool ok = false;
};

enum class Input { caller, copy };

// One conversion in a child process; the child reports through a pipe.
Measured convertInChild(Input input, std::int64_t compression) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        const bench::Quiet quiet; // the child ends with _exit, the sink still in place
        const Data dots = tallPage();
        const bool fresh_peak = resetPeakResident();
        const std::size_t before = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        std::optional<Data> piece;
        if (input == Input::copy) {
            const Data copy(dots);
            piece = PJLConvertWrapper::sharedManager().convertWithData(copy, kWidth, kHeight, 1,
                                                                       0x56, compression);
        } else {
            piece = PJLConvertWrapper::sharedManager().convertWithData(dots, kWidth, kHeight, 1,
                                                                       0x56, compression);
        }
        const auto stop = std::chrono::steady_clock::now();
        Measured m;
        m.seconds = std::chrono::duration<double>(stop - start).count();
        m.peak = double(peakResidentBytes()) - double(before);
        m.out = piece ? double(piece->size()) : 0;
        m.ok = piece.has_value() && fresh_peak;
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == ssize_t(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Measured m;
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != ssize_t(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    return m;
}

void tallPageBench(benchmark::State& state, Input input) {
    Measured m;
    for (auto _ : state) {
        m = convertInChild(input, state.range(0));
        if (!m.ok) {
            state.SkipWithError("conversion failed");
            return;
        }
        state.SetIterationTime(m.seconds);
    }
    const double line_bytes = double((kWidth + 31) / 32 * 4);
    const double band_buffer =
        line_bytes * kPassRows + double(IJBandHeaderSize) + double(IJBandSizeReserve);
    const double bound = m.out + double(QarnBandWorkSize) + 2 * band_buffer;
    constexpr double MB = 1 << 20;
    state.counters["peak_MB"] = m.peak / MB;
    state.counters["out_MB"] = m.out / MB;
    state.counters["bound_MB"] = bound / MB;
    state.counters["peak_per_bound"] = m.peak / bound;
}

void BM_TallPage(benchmark::State& state) {
    tallPageBench(state, Input::caller);
}
void BM_TallPageOfACopy(benchmark::State& state) {
    tallPageBench(state, Input::copy);
}
BENCHMARK(BM_TallPage)
    ->Arg(1)
    ->Arg(6)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallPageOfACopy)
    ->Arg(1)
    ->Arg(6)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zem

BENCHMARK_MAIN();
