// QR codes: the Shift-JIS bytes read back at every level and ratio, whole modules, and the
// texts that give no symbol.
#include "codes/readers.hpp"
#include "image/pictures.hpp"
#include "image/qrcode_generator.hpp"

#include "zemkit/barcode.hpp"
#include "zemkit/image.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zem {
namespace {

using test::ConsoleCapture;
using test::paperOf;
using test::readWithZbar;
using test::readWithZxing;

// The values come as ints because a braced list of char would reject constants such as 0x83 as
// narrowing where char is signed. The range constructor converts each one to a char with the same
// eight bits, and takes the length from the range, so a zero byte would not end the string.
std::string bytesOf(const std::vector<int>& values) {
    return std::string(values.begin(), values.end());
}

// UTF-8, 38 bytes: five characters of three bytes, eight ASCII characters with the spaces, and
// five more of three bytes. The space after \x88 also ends that hex escape.
const char* const labelText =
    "\xE3\x82\xBC\xE3\x83\xA0\xE3\x82\xAD\xE3\x83\x83\xE3\x83\x88 ZemKit "
    "\xE5\x8D\xB0\xE5\x88\xB7\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88"; // ゼムキット ZemKit 印刷テスト
// The same text in Shift-JIS: two bytes for each Japanese character and one for each ASCII one, 28
// in all. It must change together with labelText, since the tests compare the two.
const std::string labelBytes =
    bytesOf({0x83, 0x5B, 0x83, 0x80, 0x83, 0x4C, 0x83, 0x62, 0x83, 0x67, ' ',  'Z',  'e',  'm',
             'K',  'i',  't',  ' ',  0x88, 0xF3, 0x8D, 0xFC, 0x83, 0x65, 0x83, 0x58, 0x83, 0x67});

// The module count of the symbol in a picture of width dots at ratio r; 0 when the width is
// not whole modules of a QR-code version.
int modulesOf(int width, int r) {
    // The remainder is checked first because the division below would hide it: 170 dots at ratio 8
    // would pass for 21 modules. r must not be 0.
    if (width % r != 0) {
        return 0;
    }
    const int modules = width / r;
    // A QR code of version v has 17 + 4v modules a side, 21 for version 1 to 177 for version 40.
    // So 200 dots at ratio 8 give 25, while 184 give 23, which is no version, and the result is 0.
    // The picture must have no quiet zone, as its modules would be counted too.
    return modules >= 21 && modules <= 177 && (modules - 17) % 4 == 0 ? modules : 0;
}

// Each module a uniform block of r x r dots.
bool wholeModules(const Data& dots, int width, int r) {
    // width serves as the height as well, so the picture must be square and dots must hold width *
    // width entries; the callers check the sides before they call.
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Dividing and multiplying by r rounds down to the top left dot of the block: with r =
            // 8, x = 13 is compared with x = 8.
            const auto corner = dots[static_cast<std::size_t>(y / r * r) * width + x / r * r];
            if (dots[static_cast<std::size_t>(y) * width + x] != corner) {
                return false;
            }
        }
    }
    // A picture of one colour passes as well, so this shows only the block grid; the readers show
    // that the modules are the right ones.
    return true;
}

TEST(QrcodeTest, ReadsBackAsTheShiftJisBytesAtEveryLevelAndRatio) {
    const struct {
        const char* name;
        const char* text;
        std::string bytes;
    } texts[] = {
        {"label", labelText, labelBytes},
        // The Windows characters of Shift-JIS: a full-width tilde and a circled one.
        {"tilde and circled one", "\xEF\xBD\x9E\xE2\x91\xA0", bytesOf({0x81, 0x60, 0x87, 0x40})},
        // The JIS X 0208 wave dash takes the full-width tilde's bytes.
        {"x wave dash", "x\xE3\x80\x9C", bytesOf({'x', 0x81, 0x60})},
        {"ASCII", "ZemKit 2026-12-31", "ZemKit 2026-12-31"},
    };
    // Indexed by the raw value of the level, so the order here must follow the values of
    // QRcodeLevel.
    const char* letters[] = {"L", "M", "Q", "H"};
    for (const auto& t : texts) {
        for (const QRcodeLevel level : allCases<QRcodeLevel>()) {
            for (const QRcodeRatio ratio : allCases<QRcodeRatio>()) {
                const int r = rawValue(ratio);
                SCOPED_TRACE(std::string(t.name) + " level " + letters[rawValue(level)] +
                             " ratio " + std::to_string(r));
                // A new image each round, so that no picture or ratio of the round before can
                // satisfy the checks.
                ZemImage image;
                image.generateQrcodeWithText(t.text, level, ratio);
                ASSERT_NE(image.image, nullptr);
                EXPECT_EQ(image.type, ImageType::CODE);
                EXPECT_EQ(image.getCompression(), 1);
                EXPECT_EQ(image.ratio, r);
                ASSERT_EQ(image.width(), image.height());
                ASSERT_NE(modulesOf(image.width(), r), 0) << image.width();
                const auto dots = image.getPrintData();
                ASSERT_TRUE(dots.has_value());
                EXPECT_TRUE(wholeModules(*dots, image.width(), r));

                const auto paper = paperOf(image);
                const auto zbar = readWithZbar(paper);
                // Stops the test when nothing is read, because the next lines index the first
                // result.
                ASSERT_EQ(zbar.size(), 1u);
                EXPECT_EQ(zbar[0].symbology, "QR-Code");
                EXPECT_EQ(zbar[0].bytes, t.bytes);
                const auto zxing = readWithZxing(paper);
                ASSERT_EQ(zxing.size(), 1u);
                EXPECT_EQ(zxing[0].bytes, t.bytes);
                // The level is checked through ZXing's result; the bytes alone would be the same
                // at every level.
                EXPECT_EQ(zxing[0].ecLevel, letters[rawValue(level)]);
            }
        }
    }
}

TEST(QrcodeTest, TheSymbolIsTheSmallestThatHoldsTheBytes) {
    // 8-bit capacities: version 1 holds 17 bytes at L, version 40 holds 2953 at L and 1273 at H.
    const struct {
        // Each pair stands on both sides of a limit: 17 bytes fill version 1 at L, and one more
        // needs version 2 with 25 modules; 2953 fill version 40, and one more fits nowhere.
        std::size_t bytes;
        QRcodeLevel level;
        int modules; // 0: no symbol
    } cases[] = {
        {17, QRcodeLevel::LEVEL_L, 21},    {18, QRcodeLevel::LEVEL_L, 25},
        {2953, QRcodeLevel::LEVEL_L, 177}, {2954, QRcodeLevel::LEVEL_L, 0},
        {1273, QRcodeLevel::LEVEL_H, 177}, {1274, QRcodeLevel::LEVEL_H, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        ZemImage image;
        // Differs from the 8 asked for below, so it shows whether the call wrote the ratio.
        image.ratio = 5;
        ConsoleCapture console;
        // A small z is outside the alphanumeric set of QR codes, so the text has to go in 8-bit
        // mode and the byte capacities apply. Capitals or digits would pack tighter and move the
        // limits.
        image.generateQrcodeWithText(std::string(c.bytes, 'z'), c.level, QRcodeRatio::RATIO_8);
        if (c.modules == 0) {
            EXPECT_EQ(image.image, nullptr);
            EXPECT_EQ(image.ratio, 5) << "no QR code was made";
            ASSERT_EQ(console.lines.size(), 1u);
            EXPECT_NE(console.lines[0].find("too long"), std::string::npos) << console.lines[0];
        } else {
            ASSERT_NE(image.image, nullptr);
            EXPECT_EQ(image.width(), c.modules * 8);
            EXPECT_TRUE(console.lines.empty());
        }
        // Holds for both outcomes: the type becomes CODE even when no symbol is made.
        EXPECT_EQ(image.type, ImageType::CODE);
    }
}

TEST(QrcodeTest, TextsWithoutASymbolLeaveNoPictureAndOneLine) {
    const struct {
        const char* name;
        std::string text;
        QRcodeLevel level;
        QRcodeRatio ratio;
        // A piece of the expected console line, which ties each failure to its own cause instead
        // of to just any message.
        const char* says;
    } cases[] = {
        {"e acute, outside Shift-JIS", "caf\xC3\xA9", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_8,
         "Shift-JIS"},
        {"emoji", "ZemKit \xF0\x9F\x98\x80", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_8,
         "Shift-JIS"},
        {"invalid UTF-8", "Zem\xFF\xFEKit", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_8,
         "Shift-JIS"},
        {"empty", "", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_8, "empty"},
        {"level 4", "ZemKit", static_cast<QRcodeLevel>(4), QRcodeRatio::RATIO_8, "level"},
        {"ratio 9", "ZemKit", QRcodeLevel::LEVEL_M, static_cast<QRcodeRatio>(9), "ratio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZemImage image;
        image.ratio = 5;
        ConsoleCapture console;
        image.generateQrcodeWithText(c.text, c.level, c.ratio);
        EXPECT_EQ(image.type, ImageType::CODE);
        EXPECT_EQ(image.image, nullptr);
        EXPECT_EQ(image.ratio, 5);
        // Exactly one line: a refused text must not be reported a second time by a later step.
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_NE(console.lines[0].find(c.says), std::string::npos) << console.lines[0];
    }
}

TEST(QrcodeTest, ShiftJisBytesAreExactOrNone) {
    EXPECT_EQ(shiftJisBytes(labelText), Data(labelBytes.begin(), labelBytes.end()));
    EXPECT_EQ(shiftJisBytes("\xEF\xBD\x9E"), (Data{0x81, 0x60}));
    EXPECT_EQ(shiftJisBytes("\xE2\x91\xA0"), (Data{0x87, 0x40}));
    // Strict Shift-JIS has a yen sign at 5C and an overline at 7E; here both bytes stand for the
    // ASCII characters.
    EXPECT_EQ(shiftJisBytes("\\~"), (Data{0x5C, 0x7E}));
    // Empty input is a success with no bytes, distinct from the missing value that marks a failed
    // conversion.
    EXPECT_EQ(shiftJisBytes(""), Data{});
    // The yen sign only has a one-way mapping to 5C: taking it would read back as a backslash.
    EXPECT_FALSE(shiftJisBytes("\xC2\xA5").has_value());
    EXPECT_FALSE(shiftJisBytes("caf\xC3\xA9").has_value());

    // Characters strict Shift-JIS holds in their JIS X 0208 forms: the bytes Windows-31J gives
    // its own forms of them.
    const struct {
        const char* name;
        const char* jis;
        const char* windows;
        Data bytes;
    } forms[] = {
        {"wave dash", "\xE3\x80\x9C", "\xEF\xBD\x9E", {0x81, 0x60}},
        {"double vertical line", "\xE2\x80\x96", "\xE2\x88\xA5", {0x81, 0x61}},
        {"minus sign", "\xE2\x88\x92", "\xEF\xBC\x8D", {0x81, 0x7C}},
        {"cent sign", "\xC2\xA2", "\xEF\xBF\xA0", {0x81, 0x91}},
        {"pound sign", "\xC2\xA3", "\xEF\xBF\xA1", {0x81, 0x92}},
        {"not sign", "\xC2\xAC", "\xEF\xBF\xA2", {0x81, 0xCA}},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(shiftJisBytes(f.jis), f.bytes);
        EXPECT_EQ(shiftJisBytes(f.windows), f.bytes);
        // The character is also tried between two others, so that its special treatment neither
        // drops nor reorders its neighbours: for the wave dash the result is 61 81 60 62.
        Data between{'a'};
        between.insert(between.end(), f.bytes.begin(), f.bytes.end());
        between.push_back('b');
        EXPECT_EQ(shiftJisBytes(std::string("a") + f.jis + "b"), between);
    }
}

TEST(QrcodeTest, WithoutAGeneratorThePictureStaysButTheKindIsCode) {
    const ImagePtr before = test::solidPicture(4, 4, 200, 200, 200);
    ZemImage image;
    // Made while the generator is still registered, so whatever a first generation sets up is done
    // before the registration is replaced.
    image.generateQrcodeWithText("warm up", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_8);
    image.loadGraphicImage(before, false);
    image.ratio = 5;
    // The registry is shared by the whole process. The generator is put back right after the one
    // call and before the checks, so a failing assertion cannot leave later tests without it.
    ImageFilter::registerFilter(std::string(qrcodeGeneratorName), nullptr);
    ConsoleCapture console;
    image.generateQrcodeWithText("ZemKit", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_12);
    ImageFilter::registerFilter(std::string(qrcodeGeneratorName), makeQrcodeGenerator);
    EXPECT_EQ(image.type, ImageType::CODE);
    // Compares pointers: the very picture that was loaded must still be there, not an equal copy.
    EXPECT_EQ(image.image, before);
    EXPECT_EQ(image.ratio, 5);
    // Unlike a text that cannot be encoded, a missing generator is passed over silently.
    EXPECT_TRUE(console.lines.empty());

    image.generateQrcodeWithText("ZemKit", QRcodeLevel::LEVEL_M, QRcodeRatio::RATIO_12);
    ASSERT_NE(image.image, nullptr);
    EXPECT_EQ(image.width(), 21 * 12);
    EXPECT_EQ(image.ratio, 12);
}

TEST(QrcodeTest, TheGeneratorTakesItsInputsByKey) {
    const auto generator = makeQrcodeGenerator();
    // No correction level is set before the first symbol is made, so that symbol depends on these
    // defaults.
    generator->setDefaults();
    EXPECT_EQ(generator->outputImage(), nullptr) << "no message";
    generator->setValue(Data{'Z', 'e', 'm'}, "inputMessage");
    const ImagePtr symbol = generator->outputImage();
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->pixelWidth(), 21);
    EXPECT_EQ(symbol->scale(), 1);
    // The bad level shows only when the output is asked for, and it does not spoil the generator:
    // a valid level set afterwards gives a symbol again with the same message.
    generator->setValue(std::string("X"), "inputCorrectionLevel");
    EXPECT_EQ(generator->outputImage(), nullptr) << "no such level";
    generator->setValue(std::string("H"), "inputCorrectionLevel");
    ASSERT_NE(generator->outputImage(), nullptr);
    const auto read = readWithZxing(test::onPaper(
        [&] {
            Data dots;
            // The named pointer keeps the picture alive while the loop runs over its pixels.
            const ImagePtr s = generator->outputImage();
            for (std::uint8_t p : s->pixels()) {
                // Turns pixel values into print dots, where nonzero means ink: black, 0, becomes
                // 0xFF and everything else stays blank.
                dots.push_back(p == 0 ? 0xFF : 0x00);
            }
            return dots;
        }(),
        21, 21, 8));
    ASSERT_EQ(read.size(), 1u) << "a symbol of one dot per module reads too";
    EXPECT_EQ(read[0].ecLevel, "H");
    // A message of the wrong type, a string instead of Data, gives no symbol; the valid message
    // set earlier is not used in its place.
    generator->setValue(std::string("not bytes"), "inputMessage");
    EXPECT_EQ(generator->outputImage(), nullptr);
}

// The wrapper's own QR code: UTF-8, enlarged with area interpolation.
TEST(QrcodeTest, TheWrappersUtf8CodeHasWholeModulesAndItsLevel) {
    const auto wrapper = BarcodeWrapper::sharedManager();
    // Five entries for the five levels the wrapper takes: both 3 and 4 must read back as H.
    const char* letters[] = {"L", "M", "Q", "H", "H"};
    for (int level = 0; level < 5; ++level) {
        for (const int r : {1, 8, 10, 12}) {
            SCOPED_TRACE("level " + std::to_string(level) + " ratio " + std::to_string(r));
            const ImagePtr picture = wrapper->generateQrcodeWithText(labelText, level, r);
            ASSERT_NE(picture, nullptr);
            ASSERT_EQ(picture->pixelWidth(), picture->pixelHeight());
            ASSERT_NE(modulesOf(picture->pixelWidth(), r), 0) << picture->pixelWidth();
            ZemImage image;
            image.loadGraphicImage(picture, false);
            // Set after the load, so that the load cannot replace it before the print data is
            // taken.
            image.type = ImageType::CODE;
            const auto dots = image.getPrintData();
            ASSERT_TRUE(dots.has_value());
            EXPECT_TRUE(wholeModules(*dots, image.width(), r));
            // Looks at the picture's own pixels because print dots are only ink or no ink and
            // could hide a grey edge left by the enlargement.
            for (const std::uint8_t grey : picture->pixels()) {
                ASSERT_TRUE(grey == 0 || grey == 255) << "no smoothing: " << int(grey);
            }
            const auto read = readWithZxing(paperOf(image));
            ASSERT_EQ(read.size(), 1u);
            EXPECT_EQ(read[0].ecLevel, letters[level]);
            // The bytes are the UTF-8 text itself, not the Shift-JIS form that ZemImage encodes.
            EXPECT_EQ(read[0].bytes, labelText);
        }
    }
    // The wrapper fails in two ways: a ratio of 0 returns null, while a text it cannot encode,
    // empty or invalid UTF-8, throws.
    EXPECT_EQ(wrapper->generateQrcodeWithText("ZemKit", 1, 0), nullptr);
    EXPECT_THROW(wrapper->generateQrcodeWithText("", 1, 8), BarcodeException);
    EXPECT_THROW(wrapper->generateQrcodeWithText("Zem\xFF\xFE", 1, 8), BarcodeException)
        << "no code of the text before the bad bytes";
}

} // namespace
} // namespace zem
