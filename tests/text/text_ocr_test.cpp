// Text passes read back by a reader written elsewhere: tesseract OCR (run as a program on PNG
// files of the strips) must read a large-font text back close to what was laid out.
//
// The measure is the similarity 1 - d / n of the text read to the text laid out, where d is the
// Levenshtein distance in code points, case folded and with all white space removed, and n the
// length of the text laid out, which must be 0.9 or more: the reader slips on a letter or two of a
// line, while a lost or doubled pass of one of these texts costs more than a tenth.
#include "passes.hpp"

#include "zemkit/image.hpp"
#include "zemkit/text.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace zem {
namespace {

namespace fs = std::filesystem;

std::u32string codePoints(const std::string& utf8) {
    const auto text = icu::UnicodeString::fromUTF8(utf8);
    std::u32string result;
    for (std::int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (!u_isUWhiteSpace(c)) {
            result.push_back(static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
        }
    }
    return result;
}

double similarity(const std::string& expected, const std::string& read) {
    const auto a = codePoints(expected);
    const auto b = codePoints(read);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return 1.0 - static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
}

// How the reader is shown a strip: as it is (horizontal text), turned back upright (the columns
// of vertical text), or turned half round, so that the Latin letters and digits that stand turned
// a quarter in the columns read across.
enum class Reading { across, columns, turnedLatin };

// The strip as the reader is shown it, with a white margin. Glyphs 200 dots high are reduced to a
// quarter, the size the reader's models know best.
cv::Mat page(const Image& strip, Reading reading) {
    cv::Mat rgba(strip.pixelHeight(), strip.pixelWidth(), CV_8UC4,
                 const_cast<std::uint8_t*>(strip.pixels().data()));
    cv::Mat grey;
    cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
    if (reading == Reading::columns) {
        cv::rotate(grey, grey, cv::ROTATE_90_COUNTERCLOCKWISE);
    } else if (reading == Reading::turnedLatin) {
        cv::rotate(grey, grey, cv::ROTATE_180);
    }
    cv::resize(grey, grey, cv::Size(), 0.25, 0.25, cv::INTER_AREA);
    cv::Mat framed;
    cv::copyMakeBorder(grey, framed, 20, 20, 20, 20, cv::BORDER_CONSTANT, cv::Scalar(255));
    return framed;
}

struct OcrCase {
    const char* name;
    std::string text;
    Reading reading;
    const char* language;
    const char* layout; // tesseract's page segmentation mode
    double threshold;
};

void PrintTo(const OcrCase& c, std::ostream* out) {
    *out << c.name;
}

class OcrTest : public ::testing::TestWithParam<OcrCase> {
protected:
    void SetUp() override {
        Clock::setScale(20);
        folder = fs::temp_directory_path() /
                 ("zem-text-ocr-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        Clock::setScale(1);
        if (!HasFailure()) {
            fs::remove_all(folder);
        }
    }
    fs::path folder;
};

TEST_P(OcrTest, TheReaderReadsThePassesBack) {
    const auto& c = GetParam();
    ASSERT_EQ(std::system("tesseract --version >/dev/null 2>&1"), 0)
        << "tesseract is not installed (scripts/install-deps installs it)";
    TextAttributes attributes;
    attributes.font = Font{"Hiragino Sans", 24};
    const AttributedString text(c.text, attributes);
    const bool vertical = c.reading != Reading::across;
    const auto cut = test::cutText(text, vertical, vertical ? 60 : 48, 1);
    ASSERT_FALSE(cut.passes.empty());
    std::string read;
    for (std::size_t i = 0; i < cut.passes.size(); ++i) {
        const auto file = folder / ("pass-" + std::to_string(i) + ".png");
        ASSERT_TRUE(cv::imwrite(file.string(), page(*cut.passes[i].image->image, c.reading)));
        read += run("tesseract '" + file.string() + "' stdout -l " + c.language + " --psm " +
                    c.layout + " 2>/dev/null");
    }
    const double score = similarity(c.text, read);
    EXPECT_GE(score, c.threshold) << "read: " << read << "\nstrips kept in " << folder;
}

INSTANTIATE_TEST_SUITE_P(
    LargeFont, OcrTest,
    ::testing::Values(OcrCase{"LatinAcross", "ZemKit prints labels on a small ink-jet printer.",
                              Reading::across, "eng", "7", 0.9},
                      OcrCase{"JapaneseAcross", "ゼムキットでラベルを印刷します。", Reading::across,
                              "jpn", "7", 0.9},
                      OcrCase{"JapaneseDown", "縦書きの見出しを印刷します。", Reading::columns,
                              "jpn_vert", "5", 0.9},
                      // Dates and names are what vertical labels carry in Latin letters and digits.
                      OcrCase{"LatinAndDigitsDown", "Label ABC 2026-01-02", Reading::turnedLatin,
                              "eng", "7", 0.9}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zem
