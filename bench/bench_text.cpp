// Text passes: a text cut into passes and drawn through ZemImage, across a 48 mm page and down a
// 60 mm page, against plain Pango and Cairo laying the same text out once and drawing it into one
// surface (the same wrap width, font and direction). The kit's clock is sped up so that the
// passes' 0.05 s spacing is not measured: what is measured is the host's main-thread work from the
// call to the last pass delivered. A run over Latin texts of growing length shows whether the cost
// grows with the text or with its square. At the end a line per pair gives ours / plain and ours
// / plain+picture.
#include <benchmark/benchmark.h>

#include "platform/graphics/cairo_context.hpp"
#include "platform/text/font_families.hpp"
#include "platform/text/text_layout.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"
#include "zemkit/text.hpp"

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace zem {
namespace {

constexpr double kPageWidth = 48;  // millimetres, across
constexpr double kPageHeight = 60; // millimetres, down

// The first `count` characters of a Japanese text that runs on without line breaks.
std::string japanese(int count) {
    const std::u16string sentence =
        u"ゼムキットでラベルを印刷します。縦書きと横書きの見出しを一行ずつ"
        u"小さなプリンターに送り、日付と名前も添えます。";
    std::u16string text;
    while (static_cast<int>(text.size()) < count) {
        text += sentence;
    }
    text.resize(static_cast<std::size_t>(count));
    return AttributedString::fromUtf16(text).string();
}

// Latin words up to `units` UTF-16 units.
std::string latin(int units) {
    const std::string words = "ZemKit prints labels on a small ink-jet printer, pass by pass. ";
    std::string text;
    while (static_cast<int>(text.size()) < units) {
        text += words;
    }
    text.resize(static_cast<std::size_t>(units));
    return text;
}

TextAttributes fontOf(double points) {
    TextAttributes attributes;
    attributes.font = Font::systemFont(points);
    return attributes;
}

// Cuts the text through ZemImage and runs the main queue until the last pass has come.
std::size_t ours(const AttributedString& text, bool vertical) {
    std::size_t passes = 0;
    bool last = false;
    const ZemImage::TextCompletion completion = [&](std::shared_ptr<ZemImage>, float progress) {
        ++passes;
        last = last || progress >= 1.0f;
    };
    if (vertical) {
        ZemImage::generateVerticalTextImageWithText(text, kPageHeight, TextAlignment::LEFT,
                                                    completion);
    } else {
        ZemImage::generateTextImageWithText(text, kPageWidth, completion);
    }
    // The kit's clock runs a million times faster: a century of it is under an hour.
    MainQueue::runUntil([&] { return last; }, std::chrono::hours(24 * 365 * 100));
    return passes;
}

// Pango and Cairo alone: the text laid out once at the width the kit wraps it at and drawn into
// one white surface, turned a quarter for columns. With `picture`, the surface is an image
// context of the kit's and its picture is taken, as the kit takes one of every strip.
void plain(const std::string& text, double points, bool vertical, bool picture) {
    PangoContextPtr context = makePangoContext();
    if (vertical) {
        pango_context_set_base_gravity(context.get(), PANGO_GRAVITY_EAST);
        pango_context_set_gravity_hint(context.get(), PANGO_GRAVITY_HINT_NATURAL);
        PangoMatrix turn = PANGO_MATRIX_INIT;
        pango_matrix_rotate(&turn, -90);
        pango_context_set_matrix(context.get(), &turn);
    }
    PangoLayoutPtr layout(pango_layout_new(context.get()));
    pango_layout_set_font_description(
        layout.get(), installedFontDescription(Font::systemFont(fontPointsToDots(points))).get());
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    const double inset = 8.0 / 72 * 600;
    const double wrap =
        vertical ? millimetresToDots(kPageHeight) - inset : millimetresToDots(kPageWidth) - inset;
    pango_layout_set_width(layout.get(), static_cast<int>(wrap * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    const int across = vertical ? height : width;
    const int down = vertical ? width : height;
    const auto draw = [&](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        if (vertical) {
            cairo_translate(cr, across, 0);
            cairo_rotate(cr, M_PI / 2);
        }
        pango_cairo_show_layout(cr, layout.get());
    };
    if (picture) {
        const ImageContextScope scope({double(across + 1), double(down + 1)}, true, 1);
        draw(cairoOf(*scope.context()));
        benchmark::DoNotOptimize(imageFromCurrentImageContext());
        return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, across + 1, down + 1);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void BM_Ours(benchmark::State& state, bool vertical, double points, int count, bool kana) {
    Clock::setScale(1e6);
    const AttributedString text(kana ? japanese(count) : latin(count), fontOf(points));
    std::size_t passes = 0;
    for (auto _ : state) {
        passes = ours(text, vertical);
    }
    state.counters["passes"] = static_cast<double>(passes);
    Clock::setScale(1);
}

void BM_Plain(benchmark::State& state, bool vertical, double points, int count, bool picture) {
    const std::string text = japanese(count);
    for (auto _ : state) {
        plain(text, points, vertical, picture);
    }
}

// Keeps each run's time per iteration, so that the pairs can be compared at the end: with
// repetitions, the median of each.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians[run.run_name.str()] = run.GetAdjustedRealTime();
                }
            } else {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median where there were repetitions, else the one run.
    std::map<std::string, double> result() const {
        std::map<std::string, double> all = times;
        for (const auto& [name, time] : medians) {
            all[name] = time;
        }
        return all;
    }
    std::map<std::string, double> times;
    std::map<std::string, double> medians;
};

// Ours and both peers for Japanese text.
void registerPair(const std::string& name, bool vertical, double points, int count) {
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), BM_Ours, vertical, points, count, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("plain/" + name).c_str(), BM_Plain, vertical, points, count,
                                 false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("plain+picture/" + name).c_str(), BM_Plain, vertical, points,
                                 count, true)
        ->Unit(benchmark::kMillisecond);
}

} // namespace
} // namespace zem

int main(int argc, char** argv) {
    using namespace zem;
    const Console::Sink previous = Console::setSink([](std::string_view) {});
    const char* pairs[] = {"across/japanese-200/12pt", "across/japanese-200/24pt",
                           "down/japanese-200/12pt", "down/japanese-200/24pt"};
    registerPair(pairs[0], false, 12, 200);
    registerPair(pairs[1], false, 24, 200);
    registerPair(pairs[2], true, 12, 200);
    registerPair(pairs[3], true, 24, 200);
    for (const int units : {2000, 8000, 32000}) {
        const std::string name = "across/latin-" + std::to_string(units) + "/12pt";
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), BM_Ours, false, 12.0, units, false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(units > 8000 ? 1 : 3);
    }
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::map<std::string, double> times = reporter.result();
    for (const char* pair : pairs) {
        const auto ours = times.find(std::string("ours/") + pair);
        for (const char* peer : {"plain", "plain+picture"}) {
            const auto other = times.find(std::string(peer) + "/" + pair);
            if (ours != times.end() && other != times.end() && other->second > 0) {
                std::printf("%-28s ours / %-13s = %.2f\n", pair, peer,
                            ours->second / other->second);
            }
        }
    }
    Console::setSink(previous);
    return 0;
}
