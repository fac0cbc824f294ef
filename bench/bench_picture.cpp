// The picture path, a 4000 x 3000 JPEG read from the resources to its print bitmap, through
// ZemImage for each way of reducing it to dots (threshold, error diffusion, line image), against
// plain OpenCV doing the same operations on the same file. Before measuring, each pair is checked
// to give the same bitmap byte for byte. The edge pass alone, from the picture's grey to its line
// image, is measured the same way: the kit's OpenCVWrapper against OpenCV's Otsu level, Canny,
// dilation and inversion. After each pair a line gives ours / plain.
//
// The line image is measured on one and on four of OpenCV's threads (cv::setNumThreads, which
// the kit's edge pass shares with OpenCV's Canny), each with transparent huge pages as the
// system offers them and with them turned off for the process, as on a host whose setting is
// "never": then every fresh page of a picture-sized buffer is a fault of its own.
//
// Every check and every benchmark runs in a child process of its own. A process's heap
// remembers what it was asked for: after a large block is freed glibc raises its thresholds and
// keeps more memory, so a side measured after the other would take its pages warm from the
// other's work, and picture-sized fresh pages cost as much as decoding. Each side is measured in
// the steady state its own calls leave.
#include <benchmark/benchmark.h>

#include "zemkit/image.hpp"
#include "zemkit/opencv_wrapper.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace zem {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr const char* kName = "bench_picture.jpg";

// Where the picture is written, which becomes the resource folder.
const std::filesystem::path& picturePath() {
    static const std::filesystem::path path = [] {
        const auto folder = std::filesystem::temp_directory_path() / "zemkit_bench_picture";
        Resources::setPath(folder);
        return folder / kName;
    }();
    return path;
}

// A photo-like scene: smooth colour gradients, discs with hard edges and sensor-like noise, so
// that the JPEG is of a camera's size and every algorithm has work to do.
void writePicture() {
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
    std::filesystem::create_directories(picturePath().parent_path());
    cv::imwrite(picturePath().string(), scene, {cv::IMWRITE_JPEG_QUALITY, 92});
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

// The line image in plain OpenCV: Otsu's level sets Canny's thresholds, whose edges are dilated
// and inverted.
void plainLines(const cv::Mat& grey, cv::Mat& lines) {
    cv::Mat discarded;
    const double level =
        cv::threshold(grey, discarded, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::Mat edges;
    cv::Canny(grey, edges, 0.5 * level, level, 3, false);
    cv::dilate(edges, edges, cv::Mat());
    cv::bitwise_not(edges, lines);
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
    case DitheringAlgorithmLine:
        plainLines(grey, dots);
        break;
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
    picturePath(); // made the resource folder on first use
    ZemImage image;
    image.loadFileWithFileName(kName);
    image.type = typeFor(algorithm);
    return image.getPrintData().value_or(Data{});
}

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::string labelOf(DitheringAlgorithm algorithm) {
    return algorithm == DitheringAlgorithmThreshold        ? "threshold"
           : algorithm == DitheringAlgorithmErrorDiffusion ? "error diffusion"
                                                           : "line image";
}

template <bool Ours> void measure(benchmark::State& state) {
    const auto algorithm = static_cast<DitheringAlgorithm>(state.range(0));
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
        Data bitmap = Ours ? kitPath(algorithm) : plainOpenCV(algorithm);
        benchmark::DoNotOptimize(bitmap.data());
    }
    // Fresh pages the process took from the kernel per picture.
    state.counters["faults"] =
        benchmark::Counter(double(pageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
    state.SetLabel(labelOf(algorithm));
}

void BM_PicturePathZemImage(benchmark::State& state) {
    measure<true>(state);
}
void BM_PicturePathPlainOpenCV(benchmark::State& state) {
    measure<false>(state);
}
BENCHMARK(BM_PicturePathZemImage)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PicturePathPlainOpenCV)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The edge pass alone, from the picture's grey to its line image: the kit's wrapper against
// OpenCV's Otsu level, Canny, dilation and inversion. Each call makes its result anew, as the
// picture path does.
const cv::Mat& benchGrey() {
    static const cv::Mat grey = [] {
        cv::Mat out;
        cv::cvtColor(cv::imread(picturePath().string(), cv::IMREAD_COLOR), out, cv::COLOR_RGB2GRAY);
        return out;
    }();
    return grey;
}

cv::Mat kitLines(const cv::Mat& grey) {
    cv::Mat lines;
    OpenCVWrapper::sharedManager()->getLineImageWithImage(grey, lines);
    return lines;
}

cv::Mat plainLines(const cv::Mat& grey) {
    cv::Mat lines;
    plainLines(grey, lines);
    return lines;
}

template <bool Ours> void measureEdges(benchmark::State& state) {
    const cv::Mat& grey = benchGrey();
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
        const cv::Mat lines = Ours ? kitLines(grey) : plainLines(grey);
        benchmark::DoNotOptimize(lines.data);
    }
    state.counters["faults"] =
        benchmark::Counter(double(pageFaults() - faultsBefore), benchmark::Counter::kAvgIterations);
}

void BM_EdgePassOpenCVWrapper(benchmark::State& state) {
    measureEdges<true>(state);
}
void BM_EdgePassPlainOpenCV(benchmark::State& state) {
    measureEdges<false>(state);
}
BENCHMARK(BM_EdgePassOpenCVWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgePassPlainOpenCV)->Unit(benchmark::kMillisecond);

// Runs `work` in a child process and returns what it wrote to the descriptor it is given, or
// nothing when the child failed.
template <typename Work> std::optional<std::string> inChild(Work work) {
    std::fflush(nullptr);
    int channel[2];
    if (pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const bool done = work(channel[1]);
        std::fflush(nullptr);
        _exit(done ? 0 : 1);
    }
    close(channel[1]);
    std::string output;
    char chunk[4096];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) {
        output.append(chunk, std::size_t(n));
    }
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

void send(int to, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = write(to, text.data() + sent, text.size() - sent);
        if (n <= 0) {
            return;
        }
        sent += std::size_t(n);
    }
}

// Keeps one line per benchmark, of the median when the runs are repeated, and sends them as
// "name <tab> time <tab> faults <tab> iterations".
class ChildReporter : public benchmark::BenchmarkReporter {
public:
    explicit ChildReporter(int to) : to_(to) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (run.error_occurred || (aggregate && run.aggregate_name != "median")) {
                continue;
            }
            const auto faults = run.counters.find("faults");
            char line[256];
            std::snprintf(line, sizeof line, "%s\t%.3f\t%.0f\t%lld\n",
                          run.run_name.function_name.c_str(), run.GetAdjustedRealTime(),
                          faults == run.counters.end() ? 0.0 : double(faults->second),
                          static_cast<long long>(run.iterations));
            lines_ += line;
        }
    }
    void Finalize() override { send(to_, lines_); }

private:
    int to_;
    std::string lines_;
};

// How a side is run: on how many of OpenCV's threads (0: as OpenCV chooses), and whether the
// process may have transparent huge pages.
struct Setting {
    int threads;
    bool hugePages;

    std::string label() const {
        if (threads == 0) {
            return "";
        }
        return ", " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
               (hugePages ? "" : ", huge pages off");
    }

    // In the child, before anything is allocated for the picture.
    bool apply() const {
        if (threads > 0) {
            cv::setNumThreads(threads);
        }
        return hugePages || prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
    }
};

const std::vector<Setting> kAsOpenCVChooses = {{0, true}};
const std::vector<Setting> kThreadsAndPages = {{1, true}, {4, true}, {1, false}, {4, false}};

// Two benchmarks measured side by side, the kit's first, after a check that they agree.
struct Pair {
    std::string label;
    std::string ours;
    std::string plain;
    bool (*same)(int);
    const std::vector<Setting>* settings;
};

template <DitheringAlgorithm Algorithm> bool samePath(int) {
    const Data bitmap = kitPath(Algorithm);
    return !bitmap.empty() && bitmap == plainOpenCV(Algorithm);
}

bool sameEdges(int) {
    const cv::Mat lines = kitLines(benchGrey());
    return !lines.empty() && cv::countNonZero(lines != plainLines(benchGrey())) == 0;
}

template <DitheringAlgorithm Algorithm> Pair pathPair(const std::vector<Setting>& settings) {
    const std::string index = std::to_string(int(Algorithm));
    return {labelOf(Algorithm), "BM_PicturePathZemImage/" + index,
            "BM_PicturePathPlainOpenCV/" + index, samePath<Algorithm>, &settings};
}

} // namespace
} // namespace zem

int main(int argc, char** argv) {
    using namespace zem;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::string filter = benchmark::GetBenchmarkFilter();
    const auto wanted = [&](const std::string& name) {
        return filter.empty() || filter == "all" || std::regex_search(name, std::regex(filter));
    };
    if (!inChild([](int) {
            writePicture();
            return true;
        })) {
        std::fprintf(stderr, "could not write the picture\n");
        return 1;
    }
    std::printf("%-28s %-16s %10s %12s %11s\n", "Benchmark", "", "Time (ms)", "Faults/call",
                "Iterations");
    bool failed = false;
    const Pair pairs[] = {
        pathPair<DitheringAlgorithmThreshold>(kAsOpenCVChooses),
        pathPair<DitheringAlgorithmErrorDiffusion>(kAsOpenCVChooses),
        pathPair<DitheringAlgorithmLine>(kThreadsAndPages),
        {"edge pass", "BM_EdgePassOpenCVWrapper", "BM_EdgePassPlainOpenCV", sameEdges,
         &kThreadsAndPages},
    };
    for (const Pair& pair : pairs) {
        const std::string& ours = pair.ours;
        const std::string& plain = pair.plain;
        if (!wanted(ours) && !wanted(plain)) {
            continue;
        }
        // Each pair must agree before either is measured.
        if (!inChild(pair.same)) {
            std::printf("%s: the kit and plain OpenCV give different results\n",
                        pair.label.c_str());
            failed = true;
            continue;
        }
        for (const Setting& setting : *pair.settings) {
            const std::string label = pair.label + setting.label();
            double times[2] = {0, 0};
            for (int side = 0; side < 2; ++side) {
                const std::string& name = side == 0 ? ours : plain;
                if (!wanted(name)) {
                    continue;
                }
                const auto report = inChild([&name, &setting](int to) {
                    if (!setting.apply()) {
                        return false;
                    }
                    ChildReporter reporter(to);
                    return benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "$") == 1;
                });
                char function[128];
                double time = 0, faults = 0;
                long long iterations = 0;
                if (!report || std::sscanf(report->c_str(), "%127[^\t]\t%lf\t%lf\t%lld", function,
                                           &time, &faults, &iterations) != 4) {
                    std::printf("%s%s: no result\n", name.c_str(), setting.label().c_str());
                    failed = true;
                    continue;
                }
                times[side] = time;
                std::printf("%-28s %-16s %10.1f %12.0f %11lld%s\n", name.c_str(),
                            pair.label.c_str(), time, faults, iterations, setting.label().c_str());
            }
            if (times[0] > 0 && times[1] > 0) {
                std::printf("kit / plain OpenCV, %s: %.3f\n", label.c_str(), times[0] / times[1]);
            }
        }
    }
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
