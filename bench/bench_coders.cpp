// Our MMR and MH band coders against libtiff's Group 4 and Group 3 encoders on the same bands of
// 320 rows x 14,016 dots (a 14,000-dot pass rounded up to 32): white, text set in real fonts by
// the kit's drawing layer, text-like strokes, line art and dithering; and our K4 coder, which has
// no peer, on the same bands beside our MMR. Only the coding is timed:
// for libtiff TIFFWriteEncodedStrip, with the TIFF opened and tagged before the clock starts; for
// ours the coder call, with the scan context set up before. Both report dots per second and the
// coded bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "../tests/coders/plane_fixture.hpp"
#include "../tests/coders/tiff_memory.hpp"
#include "engine/encode4.hpp"
#include "engine/k4.hpp"
#include "zemkit/graphics.hpp"

namespace {

using zem::test::Fax;
using zem::test::Kind;
using zem::test::Plane;

constexpr std::uint32_t BandWidth = 14016;

// Three lines of Latin and Japanese text at about 10 points on paper (83 dots a line), drawn
// black on white through Pango and thresholded at half grey.
Plane glyphBand() {
    Plane plane = zem::test::blankPlane(BandWidth);
    plane.name = "glyphs";
    const zem::Size size{double(BandWidth), double(zem::test::BandRows)};
    zem::ImageContextScope scope(size, true, 1);
    zem::GraphicsContext* context = scope.context();
    if (context == nullptr) {
        return plane;
    }
    context->setFillColor(zem::Color::white());
    context->fillRect({0, 0, size.width, size.height});
    const zem::Font font = zem::Font::systemFont(83);
    const std::string lines[] = {
        "The quick brown fox jumps over the lazy dog. 0123456789 (ZemKit) ",
        "いろはにほへと ちりぬるを 漢字と仮名の混じった文章、印刷のテスト。",
        "Invoice No. 2026-1231, Qty 14 x 3.50 EUR = 49.00 EUR; ship to: Mühlgasse 7 ",
    };
    for (int i = 0; i < 3; ++i) {
        std::string text;
        while (zem::measureString(text, font).width < size.width) {
            text += lines[i];
        }
        context->drawString(text, {8, 12.0 + 100.0 * i}, font);
    }
    const zem::ImagePtr image = context->makeImage();
    if (!image) {
        return plane;
    }
    for (int y = 0; y < zem::test::BandRows && y < image->pixelHeight(); ++y) {
        for (int x = 0; x < int(BandWidth) && x < image->pixelWidth(); ++x) {
            if (image->pixel(x, y)[0] < 128) {
                plane.set(std::uint32_t(x), y);
            }
        }
    }
    return plane;
}

// The bands by name, each made once.
const Plane& bandOf(const std::string& name) {
    static std::map<std::string, Plane> planes;
    auto found = planes.find(name);
    if (found == planes.end()) {
        const std::pair<const char*, Kind> kinds[] = {{"white", Kind::blank},
                                                      {"text", Kind::text},
                                                      {"lineart", Kind::line},
                                                      {"dither", Kind::dither}};
        Plane plane = glyphBand();
        for (const auto& [kindName, kind] : kinds) {
            if (name == kindName) {
                plane = zem::test::makePlane(kind, BandWidth);
            }
        }
        found = planes.emplace(name, std::move(plane)).first;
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
void Ours(benchmark::State& state, const std::string& band) {
    Plane plane = bandOf(band);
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

void Libtiff(benchmark::State& state, const std::string& band, Fax fax) {
    zem::test::quietTiff();
    const Plane& plane = bandOf(band);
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
    for (const std::string band : {"white", "glyphs", "text", "lineart", "dither"}) {
        benchmark::RegisterBenchmark(("MMR/ours/" + band).c_str(), [band](benchmark::State& s) {
            Ours<zem::VuskIJMmrencode>(s, band);
        })->UseManualTime();
        benchmark::RegisterBenchmark(("MMR/libtiff_g4/" + band).c_str(), [band](
                                                                             benchmark::State& s) {
            Libtiff(s, band, Fax::mmr);
        })->UseManualTime();
        benchmark::RegisterBenchmark(("K4/ours/" + band).c_str(), [band](benchmark::State& s) {
            Ours<zem::VuskIJk4encode>(s, band);
        })->UseManualTime();
        benchmark::RegisterBenchmark(("MH/ours/" + band).c_str(), [band](benchmark::State& s) {
            Ours<zem::VuskIJMhencode>(s, band);
        })->UseManualTime();
        benchmark::RegisterBenchmark(("MH/libtiff_g3/" + band).c_str(), [band](
                                                                            benchmark::State& s) {
            Libtiff(s, band, Fax::mh);
        })->UseManualTime();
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
