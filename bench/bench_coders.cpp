// Our MMR and MH band coders against libtiff's Group 4 and Group 3 encoders on the same bands of
// 320 rows x 14,016 dots (a 14,000-dot pass rounded up to 32), text-like, line-art-like and
// dithered. Only the coding is timed: for libtiff TIFFWriteEncodedStrip, with the TIFF opened
// and tagged before the clock starts; for ours the coder call, with the scan context set up
// before. Both report dots per second and the coded bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "../tests/coders/plane_fixture.hpp"
#include "../tests/coders/tiff_memory.hpp"
#include "engine/encode4.hpp"

namespace {

using zem::test::Fax;
using zem::test::Kind;
using zem::test::Plane;

constexpr std::uint32_t BandWidth = 14016;

const Plane& bandOf(Kind kind) {
    static std::map<Kind, Plane> planes;
    auto found = planes.find(kind);
    if (found == planes.end()) {
        found = planes.emplace(kind, zem::test::makePlane(kind, BandWidth)).first;
    }
    return found->second;
}

void report(benchmark::State& state, double bytes) {
    const double dots = double(BandWidth) * zem::test::BandRows;
    state.counters["dots_per_s"] =
        benchmark::Counter(dots, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = bytes;
}

template <std::int32_t (*Coder)(zem::IJScanContext*, std::uint8_t*, std::int32_t)>
void Ours(benchmark::State& state, Kind kind) {
    Plane plane = bandOf(kind);
    // Room for any code, so that even dithering is timed whole rather than cut off at raw size.
    const auto limit = static_cast<std::int32_t>(plane.rowBytes()) * zem::test::BandRows * 8;
    std::vector<std::uint8_t> destination(static_cast<std::size_t>(limit));
    std::int32_t bytes = 0;
    for (auto _ : state) {
        zem::test::PlaneScan scan(plane);
        const auto start = std::chrono::steady_clock::now();
        bytes = Coder(&scan.context, destination.data(), limit);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bytes);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    report(state, bytes);
}

void Libtiff(benchmark::State& state, Kind kind, Fax fax) {
    zem::test::quietTiff();
    const Plane& plane = bandOf(kind);
    std::vector<std::uint8_t> rows = plane.bandRows();
    for (auto _ : state) {
        zem::test::TiffMemory memory;
        TIFF* tif = memory.open("w");
        zem::test::setFaxTags(tif, fax, BandWidth, zem::test::BandRows);
        std::vector<std::uint8_t> copy = rows;
        const auto start = std::chrono::steady_clock::now();
        const tmsize_t written =
            TIFFWriteEncodedStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(written);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        TIFFClose(tif);
    }
    // The strip's bytes: the file less its header and directory, read back once.
    report(state,
           double(zem::test::encodeFax(rows.data(), fax, BandWidth, zem::test::BandRows).size()));
}

void Register() {
    const std::pair<const char*, Kind> kinds[] = {
        {"text", Kind::text}, {"lineart", Kind::line}, {"dither", Kind::dither}};
    for (const auto& [name, kind] : kinds) {
        const Kind k = kind;
        benchmark::RegisterBenchmark((std::string("MMR/ours/") + name).c_str(),
                                     [k](benchmark::State& s) { Ours<zem::VuskIJMmrencode>(s, k); })
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("MMR/libtiff_g4/") + name).c_str(),
                                     [k](benchmark::State& s) { Libtiff(s, k, Fax::mmr); })
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("MH/ours/") + name).c_str(),
                                     [k](benchmark::State& s) { Ours<zem::VuskIJMhencode>(s, k); })
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("MH/libtiff_g3/") + name).c_str(),
                                     [k](benchmark::State& s) { Libtiff(s, k, Fax::mh); })
            ->UseManualTime();
    }
}

} // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
