/*
 * These tests feed striped pictures to ZemCommand::getPrintCommandData and look at the pieces that
 * come back. ZemCommand holds one shared converter, so the fixture stores the installed one before
 * a test and puts it back afterwards. Most tests install a recorder in its place, which notes the
 * arguments and answers with a one-byte marker, so both sides of a conversion can be checked. The
 * last test leaves the installed converter alone and checks that three pieces fit together as one
 * printer job.
 */
#include "zemkit/command.hpp"
#include "zemkit/convert.hpp"
#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"

#include "engine/pjl_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace zem {
namespace {

// A grey picture of `width` x `height` points with a dark stripe, so that it has ink in every
// kind.
std::shared_ptr<ZemImage> stripedImage(int width, int height, ImageType type) {
    // The cast makes the product a size_t and not an int. One byte stands for one point, and 0xFF
    // is the light background.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 0xFF);
    for (int y = 0; y < height; ++y) {
        // Integer division gives the stripe its edges, with the right one excluded: width 40
        // darkens columns 10 to 19. A width of 1 would give no stripe at all.
        for (int x = width / 4; x < width / 2; ++x) {
            pixels[static_cast<std::size_t>(y) * width + x] = 0x00;
        }
    }
    auto image = std::make_shared<ZemImage>();
    // TEXT has its own loader. The other kinds share the graphic loader, where the flag is true
    // for GRAPHIC_LINE alone, so CODE and GRAPHIC load alike.
    if (type == ImageType::TEXT) {
        image->loadTextImage(Image::make(width, height, PixelFormat::grey, pixels));
    } else {
        image->loadGraphicImage(Image::make(width, height, PixelFormat::grey, pixels),
                                type == ImageType::GRAPHIC_LINE);
    }
    // Set after loading, so the requested type stands whatever the loader stored. CODE needs this,
    // as it shares its loader call with GRAPHIC.
    image->type = type;
    return image;
}

struct Call {
    std::size_t bytes;
    std::int64_t width, height, pjlMode, dataMode, compMode;
};

// Records what the pass assembly hands the converter and answers with a marker piece, or with
// none to act as a failing conversion.
class RecordingConverter : public PJLConvertWrapper {
public:
    explicit RecordingConverter(bool fails = false) : fails_(fails) {}
    // The override is const, which is why the call list and the mutex are mutable.
    std::optional<Data> convertWithData(const Data& data, std::int64_t width, std::int64_t height,
                                        std::int64_t pjlMode, std::int64_t dataMode,
                                        std::int64_t compMode) const override {
        std::lock_guard lock(mutex_);
        // The call is noted before the failure check, so a failing conversion is counted too. The
        // lock covers this write but not the tests' direct reads of the list, which must wait
        // until the conversion has returned.
        calls.push_back({data.size(), width, height, pjlMode, dataMode, compMode});
        if (fails_) {
            return std::nullopt;
        }
        // The piece is one byte holding the PJL mode, so a test can tell from the output alone
        // which mode was chosen.
        return Data{static_cast<std::uint8_t>(pjlMode)};
    }
    mutable std::vector<Call> calls;

private:
    bool fails_;
    mutable std::mutex mutex_;
};

class PassAssembly : public ::testing::Test {
protected:
    void SetUp() override { previous_ = ZemCommand::pjlConvertWrapper(); }
    // TearDown also runs after a failed ASSERT, so a recorder does not stay installed for the next
    // test.
    void TearDown() override { ZemCommand::setPjlConvertWrapper(previous_); }
    // The test shares ownership of the recorder and can read its calls after the print. A second
    // call installs a new recorder and leaves the earlier one's list as it was.
    std::shared_ptr<RecordingConverter> record(bool fails = false) {
        auto converter = std::make_shared<RecordingConverter>(fails);
        ZemCommand::setPjlConvertWrapper(converter);
        return converter;
    }

private:
    std::shared_ptr<const PJLConvertWrapper> previous_;
};

TEST_F(PassAssembly, ChoosesThePjlModeFromThePassesPlaceInItsCopy) {
    struct Case {
        bool hasPrevious, hasNext;
        PJLMode mode;
    };
    // The four rows are all the combinations of the two flags. A pass with no neighbour must both
    // open and close the job, and one with neighbours on both sides does neither.
    const Case cases[] = {{false, false, PJLMode::both},
                          {false, true, PJLMode::before},
                          {true, true, PJLMode::none},
                          {true, false, PJLMode::after}};
    auto converter = record();
    const auto image = stripedImage(40, 10, ImageType::GRAPHIC);
    for (const auto& c : cases) {
        const auto piece =
            ZemCommand::getPrintCommandData(*image, ZemSettings(), c.hasPrevious, c.hasNext);
        EXPECT_EQ(piece, Data{static_cast<std::uint8_t>(rawValue(c.mode))})
            << c.hasPrevious << c.hasNext;
    }
}

TEST_F(PassAssembly, HandsTheConverterTheBitmapSizeDataModeAndCompressionOfEachKind) {
    struct Case {
        ImageType type;
        std::int64_t compression;
    };
    // Compression 6 is Compression::mmr and 1 is Compression::k4. Text and line graphics take the
    // first, codes and other graphics the second.
    const Case cases[] = {{ImageType::TEXT, 6},
                          {ImageType::CODE, 1},
                          {ImageType::GRAPHIC, 1},
                          {ImageType::GRAPHIC_LINE, 6}};
    auto converter = record();
    const ZemSettings settings;
    for (const auto& c : cases) {
        // Emptying the list keeps the count of one, and the look at calls[0], tied to the current
        // case.
        converter->calls.clear();
        ZemCommand::getPrintCommandData(*stripedImage(48, 20, c.type), settings, false, false);
        ASSERT_EQ(converter->calls.size(), 1u);
        const auto& call = converter->calls[0];
        // 960 bytes for 48 x 20 points: the converter gets one byte per point, not packed bits.
        EXPECT_EQ(call.bytes, 48u * 20u);
        EXPECT_EQ(call.width, 48);
        EXPECT_EQ(call.height, 20);
        EXPECT_EQ(call.dataMode, 0x56) << "the data mode of the default settings";
        EXPECT_EQ(call.compMode, c.compression);
    }
}

TEST_F(PassAssembly, GivesAnEmptyPieceWhenThereIsNothingToConvertOrTheConverterFails) {
    auto converter = record();
    ZemImage empty; // the empty 0 x 0 picture
    EXPECT_TRUE(ZemCommand::getPrintCommandData(empty, ZemSettings(), false, false).empty());
    ZemImage none;
    none.image = nullptr;
    EXPECT_TRUE(ZemCommand::getPrintCommandData(none, ZemSettings(), false, false).empty());
    // The recorder answers with one byte when called, so the empty list shows that both pictures,
    // the 0 x 0 one and the null one, were turned away before conversion.
    EXPECT_TRUE(converter->calls.empty());

    // This replaces the installed recorder, while `converter` still points to the first one. From
    // here the empty result comes from the converter's nullopt.
    record(/*fails=*/true);
    const auto image = stripedImage(40, 10, ImageType::GRAPHIC);
    EXPECT_TRUE(ZemCommand::getPrintCommandData(*image, ZemSettings(), false, false).empty());
}

// A print image is one pass; one taller than the head is still converted as asked, and the
// console says so once per pass, so that a picture left unscaled does not go by unnoticed.
TEST_F(PassAssembly, SaysOnTheConsoleWhenAnImageIsTallerThanOnePass) {
    struct Case {
        int width, height;
        std::vector<std::string> lines;
    };
    // The limit is inclusive: 320 dots pass silently and 321 give a line. At 900 dots, nearly
    // three heads high, there is still one line and one conversion.
    const Case cases[] = {
        {600, 320, {}},
        {40, 10, {}},
        {600,
         321,
         {"getPrintCommandData: the image is 600 x 321 dots, taller than one pass (320 dots); "
          "it is printed as one pass"}},
        {600,
         900,
         {"getPrintCommandData: the image is 600 x 900 dots, taller than one pass (320 dots); "
          "it is printed as one pass"}},
    };
    auto converter = record();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        converter->calls.clear();
        std::vector<std::string> lines;
        // The sink refers to the local `lines`, so it must be taken out before that goes out of
        // scope. It is put back ahead of the checks because a failing ASSERT leaves the function
        // at once.
        const auto previous =
            Console::setSink([&lines](std::string_view line) { lines.emplace_back(line); });
        const auto piece = ZemCommand::getPrintCommandData(
            *stripedImage(c.width, c.height, ImageType::GRAPHIC), ZemSettings(), false, false);
        Console::setSink(previous);
        EXPECT_EQ(lines, c.lines);
        ASSERT_EQ(converter->calls.size(), 1u);
        EXPECT_EQ(converter->calls[0].height, c.height);
        EXPECT_FALSE(piece.empty());
    }
}

TEST_F(PassAssembly, ListGivesOnePiecePerImageInOrderWithEmptyPlacesForFailures) {
    auto converter = record();
    const std::vector<std::shared_ptr<ZemImage>> images{stripedImage(40, 10, ImageType::GRAPHIC),
                                                        std::make_shared<ZemImage>(),
                                                        stripedImage(40, 10, ImageType::GRAPHIC)};
    const auto pieces = ZemCommand::getPrintCommandData(images, ZemSettings());
    // The first picture has only a next one, giving mode 2 (before), and the last only a previous
    // one, giving 3 (after). The empty middle picture still counts as a neighbour; otherwise both
    // outer pieces would carry the mode for a lone pass.
    EXPECT_EQ(pieces, (std::vector<Data>{{2}, {}, {3}}));
    EXPECT_TRUE(ZemCommand::getPrintCommandData({}, ZemSettings()).empty());
}

TEST_F(PassAssembly, ThreePassesOfTheRealConverterMakeOnePrinterJob) {
    const std::vector<std::shared_ptr<ZemImage>> images{stripedImage(64, 320, ImageType::GRAPHIC),
                                                        stripedImage(64, 320, ImageType::GRAPHIC),
                                                        stripedImage(64, 320, ImageType::GRAPHIC)};
    const auto pieces = ZemCommand::getPrintCommandData(images, ZemSettings());
    ASSERT_EQ(pieces.size(), 3u);
    // The length is passed explicitly, so the tail is taken by count and would not stop at a zero
    // byte.
    const std::string tail(pjl_tail, kPjlTailSize);
    const std::string uel = "\x1B%-12345X";
    auto text = [](const Data& d) { return std::string(d.begin(), d.end()); };
    // The opening (UEL and PJL lines) only in the first piece, the closing only in the last.
    EXPECT_EQ(text(pieces[0]).rfind(uel, 0), 0u);
    EXPECT_EQ(text(pieces[1]).find(uel), std::string::npos);
    // find gives the first UEL, so this also proves that none stands before the closing. With a
    // 500-byte piece, a 20-byte tail and the UEL at the tail's start, the expected position would
    // be 480.
    EXPECT_EQ(text(pieces[2]).find(uel), text(pieces[2]).size() - tail.size() + tail.find(uel));
    EXPECT_TRUE(text(pieces[2]).ends_with(tail));
    EXPECT_FALSE(text(pieces[0]).ends_with(tail));
    EXPECT_FALSE(text(pieces[1]).ends_with(tail));
}

} // namespace
} // namespace zem
