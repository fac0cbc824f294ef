// The picture path, a 4000 x 3000 JPEG read from the resources to its print bitmap, through
// ZemImage for each way of reducing it to dots (threshold, error diffusion, line image), against
// plain OpenCV doing the same operations on the same file. Before measuring, each pair is checked
// to give the same bitmap byte for byte. At the end a line per pair gives ours / plain.
#include <benchmark/benchmark.h>

#include "zemkit/image.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zem {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr const char* kName = "bench_picture.jpg";

// A photo-like scene: smooth colour gradients, discs with hard edges and sensor-like noise, so
// that the JPEG is of a camera's size and every algorithm has work to do.
std::filesystem::path writePicture() {
    cv::Mat scene(kHeight, kWidth, CV_8UC3);
    std::mt19937 random(3);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = scene.ptr<cv::Vec3b>(y);
        for (int x = 0; x < kWidth; ++x) {
            const int noise = int(random() % 21) - 10;
            row[x] = cv::Vec3b(cv::saturate_cast<std::uint8_t>(x * 255 / kWidth + noise),
                               cv::saturate_cast<std::uint8_t>(y * 255 / kHeight + noise),
                               cv::saturate_cast<std::uint8_t>((x + y) % 256 + noise));
        }
    }
    for (int i = 0; i < 60; ++i) {
        const cv::Point centre(int(random() % kWidth), int(random() % kHeight));
        const int radius = 40 + int(random() % 400);
        const cv::Scalar colour(random() % 256, random() % 256, random() % 256);
        cv::circle(scene, centre, radius, colour, i % 3 == 0 ? 12 : cv::FILLED, cv::LINE_AA);
    }
    const auto folder = std::filesystem::temp_directory_path() / "zemkit_bench_picture";
    std::filesystem::create_directories(folder);
    const auto path = folder / kName;
    cv::imwrite(path.string(), scene, {cv::IMWRITE_JPEG_QUALITY, 92});
    return path;
}

const std::filesystem::path& picturePath() {
    static const std::filesystem::path path = [] {
        auto written = writePicture();
        Resources::setPath(written.parent_path());
        return written;
    }();
    return path;
}

// Floyd-Steinberg as the kit defines it, over two rows of working values.
void diffuse(const cv::Mat& grey, cv::Mat& dots) {
    std::vector<double> current(std::size_t(grey.cols) + 2), next(current.size());
    const auto load = [&](std::vector<double>& row, int j) {
        const auto* in = grey.ptr<std::uint8_t>(j);
        for (int k = 0; k < grey.cols; ++k) {
            row[std::size_t(k) + 1] = in[k];
        }
    };
    load(current, 0);
    for (int j = 0; j < grey.rows; ++j) {
        const bool last = j + 1 == grey.rows;
        if (!last) {
            load(next, j + 1);
        }
        auto* out = dots.ptr<std::uint8_t>(j);
        for (int k = 0; k < grey.cols; ++k) {
            const double value = current[std::size_t(k) + 1];
            const double dot = value > 127.0 ? 255.0 : 0.0;
            out[k] = static_cast<std::uint8_t>(dot);
            const double error = value - dot;
            if (k + 1 < grey.cols) {
                current[std::size_t(k) + 2] += error * 7 / 16;
            }
            if (last) {
                continue;
            }
            if (k > 0) {
                next[std::size_t(k)] += error * 3 / 16;
            }
            next[std::size_t(k) + 1] += error * 5 / 16;
            if (k + 1 < grey.cols) {
                next[std::size_t(k) + 2] += error * 1 / 16;
            }
        }
        std::swap(current, next);
    }
}

// The same operations in plain OpenCV: read the file as colour, take its three channels as red,
// green, blue (as the kit does), grey, reduce, and invert into the bitmap.
Data plainOpenCV(DitheringAlgorithm algorithm) {
    const cv::Mat colour = cv::imread(picturePath().string(), cv::IMREAD_COLOR);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_RGB2GRAY);
    cv::Mat dots(grey.size(), CV_8UC1);
    switch (algorithm) {
    case DitheringAlgorithmThreshold:
        cv::threshold(grey, dots, 127, 255, cv::THRESH_BINARY);
        break;
    case DitheringAlgorithmErrorDiffusion:
        diffuse(grey, dots);
        break;
    case DitheringAlgorithmLine: {
        cv::Mat discarded;
        const double level =
            cv::threshold(grey, discarded, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        cv::Mat edges;
        cv::Canny(grey, edges, 0.5 * level, level, 3, false);
        cv::dilate(edges, edges, cv::Mat());
        cv::bitwise_not(edges, dots);
        break;
    }
    }
    Data bitmap(dots.total());
    cv::Mat out(dots.size(), CV_8UC1, bitmap.data());
    cv::bitwise_not(dots, out);
    return bitmap;
}

ImageType typeFor(DitheringAlgorithm algorithm) {
    switch (algorithm) {
    case DitheringAlgorithmThreshold:
        return ImageType::TEXT;
    case DitheringAlgorithmErrorDiffusion:
        return ImageType::GRAPHIC;
    case DitheringAlgorithmLine:
        return ImageType::GRAPHIC_LINE;
    }
    return ImageType::GRAPHIC;
}

Data kitPath(DitheringAlgorithm algorithm) {
    picturePath(); // written and made the resource folder on first use
    ZemImage image;
    image.loadFileWithFileName(kName);
    image.type = typeFor(algorithm);
    return image.getPrintData().value_or(Data{});
}

// Each pair must agree before either is measured.
bool sameOutput(DitheringAlgorithm algorithm) {
    static std::map<DitheringAlgorithm, bool> checked;
    const auto found = checked.find(algorithm);
    if (found != checked.end()) {
        return found->second;
    }
    const Data ours = kitPath(algorithm);
    const bool same = !ours.empty() && ours == plainOpenCV(algorithm);
    checked[algorithm] = same;
    return same;
}

template <bool Ours> void measure(benchmark::State& state) {
    const auto algorithm = static_cast<DitheringAlgorithm>(state.range(0));
    if (!sameOutput(algorithm)) {
        state.SkipWithError("the kit and plain OpenCV give different bitmaps");
        return;
    }
    for (auto _ : state) {
        Data bitmap = Ours ? kitPath(algorithm) : plainOpenCV(algorithm);
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.SetLabel(algorithm == DitheringAlgorithmThreshold        ? "threshold"
                   : algorithm == DitheringAlgorithmErrorDiffusion ? "error diffusion"
                                                                   : "line image");
}

void BM_PicturePathZemImage(benchmark::State& state) {
    measure<true>(state);
}
void BM_PicturePathPlainOpenCV(benchmark::State& state) {
    measure<false>(state);
}
BENCHMARK(BM_PicturePathZemImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturePathPlainOpenCV)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Prints the runs as the console does, then ours / plain for every pair (of the medians when
// the runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (run.error_occurred || (aggregate && run.aggregate_name != "median")) {
                continue;
            }
            times_[run.report_label][run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [label, times] : times_) {
            const auto ours = times.find("BM_PicturePathZemImage");
            const auto plain = times.find("BM_PicturePathPlainOpenCV");
            if (ours != times.end() && plain != times.end()) {
                std::printf("ZemImage / plain OpenCV, %s: %.3f\n", label.c_str(),
                            ours->second / plain->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace
} // namespace zem

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    zem::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
