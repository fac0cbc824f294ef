// Bad barcode input ends in the documented error or in no picture, and the wrapper's own rules.
#include "image/barcode_error.hpp"
#include "image/pictures.hpp"

#include "zemkit/barcode.hpp"
#include "zemkit/graphics.hpp"
#include "zemkit/image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace zem {
namespace {

using test::ConsoleCapture;

// The ways a call can end: thrown raises ZemImageError and keeps the earlier picture, none returns
// normally but leaves the picture null, and picture draws one.
enum class Outcome { thrown, none, picture };

// One call of generateBarcodeWithText with its expected end. The text is a std::string so that
// rows can hold built strings, such as 3000 tildes, and bytes that aren't valid UTF-8.
struct BadInput {
    const char* name;
    std::string text;
    BarcodeFormat format;
    BarcodeRatio ratio;
    double height;
    bool hasString;
    bool hasFrame;
    Outcome outcome;
    // Null skips the check for a console line; the one row that uses it expects a picture and a
    // silent console.
    const char* says; // what the one console line names
};

// The height of the text line, not rounded up, so that a row can ask for exactly the height the
// text takes and leave nothing for the bars.
double textHeight() {
    return measureString("4901234567894", Font::systemFont(62.5)).height;
}

// Each row starts from an image that already holds a picture. That is what tells a call that left
// the picture alone from one that cleared it.
TEST(BarcodeInputTest, BadInputThrowsTheImageErrorOrLeavesNoPicture) {
    const auto r10 = BarcodeRatio::RATIO_10;
    // Refused texts throw, while a bad format, ratio or height ends with no picture. For
    // 490123456789 the check sum is 24 + 3 x 34 = 126, so the check digit is 4 and the row ending
    // in 3 is refused. The frame lines take 20 dots: height 20 leaves nothing for the bars, and 21
    // leaves one dot, the smallest height here that draws.
    const BadInput cases[] = {
        {"empty text", "", BarcodeFormatCode128, r10, 200, false, false, Outcome::thrown,
         "refuses the text"},
        {"empty QR text", "", BarcodeFormatQRCode, r10, 200, false, false, Outcome::thrown,
         "refuses the text"},
        {"letters for EAN-13", "49012345678A", BarcodeFormatEAN13, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        {"wrong check digit", "4901234567893", BarcodeFormatEAN13, r10, 200, true, true,
         Outcome::thrown, "refuses the text"},
        {"too many digits for EAN-8", "963850741", BarcodeFormatEAN8, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        {"odd digit count for ITF", "12345", BarcodeFormatITF, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        {"Japanese in Code 128", "\xE3\x82\xBC\xE3\x83\xA0", BarcodeFormatCode128, r10, 200, false,
         false, Outcome::thrown, "refuses the text"},
        {"overlong Code 128", std::string(81, 'A'), BarcodeFormatCode128, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        {"overlong QR code", std::string(3000, '~'), BarcodeFormatQRCode, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        // The writer would stop at the first bad byte and encode only what came before it.
        {"Latin-1 e acute in Code 128", "caf\xE9 au lait", BarcodeFormatCode128, r10, 320, true,
         false, Outcome::thrown, "refuses the text"},
        {"byte FF in Code 128",
         "AB\xFF"
         "CD",
         BarcodeFormatCode128, r10, 200, false, false, Outcome::thrown, "refuses the text"},
        {"bytes FF FE in a QR code", "Zem\xFF\xFE", BarcodeFormatQRCode, r10, 200, false, true,
         Outcome::thrown, "refuses the text"},
        {"byte FF in Data Matrix", "Zem\xFF", BarcodeFormatDataMatrix, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        {"a cut-short sequence at the end", "Zem\xE3\x82", BarcodeFormatAztec, r10, 200, false,
         false, Outcome::thrown, "refuses the text"},
        {"an encoded surrogate", "Zem\xED\xA0\x80", BarcodeFormatPDF417, r10, 200, false, false,
         Outcome::thrown, "refuses the text"},
        {"overlong MaxiCode", std::string(94, 'Z'), BarcodeFormatMaxiCode, r10, 200, false, false,
         Outcome::thrown, "MaxiCode refuses the text"},
        {"byte FF in MaxiCode", "Zem\xFF", BarcodeFormatMaxiCode, r10, 200, false, false,
         Outcome::thrown, "MaxiCode refuses the text"},
        {"letters for RSS-14", "01234ABC", BarcodeFormatRSS14, r10, 200, false, false,
         Outcome::thrown, "RSS-14 refuses the text"},
        {"15 digits for RSS-14", "012345678901234", BarcodeFormatRSS14, r10, 200, false, false,
         Outcome::thrown, "RSS-14 refuses the text"},
        {"wrong check digit for RSS-14", "01234567890123", BarcodeFormatRSS14, r10, 200, true, true,
         Outcome::thrown, "RSS-14 refuses the text"},
        {"RSS Expanded without element strings", "90012345678908", BarcodeFormatRSSExpanded, r10,
         200, false, false, Outcome::thrown, "RSS Expanded refuses the text"},
        {"RSS Expanded with a short GTIN", "(01)9001234", BarcodeFormatRSSExpanded, r10, 200, false,
         false, Outcome::thrown, "RSS Expanded refuses the text"},
        {"empty RSS Expanded", "", BarcodeFormatRSSExpanded, r10, 200, false, false,
         Outcome::thrown, "RSS Expanded refuses the text"},
        // libzint would pad one digit to two and three or four to five, and make an EAN-8 or
        // EAN-13 symbol of more.
        {"one digit for an add-on", "7", BarcodeFormatUPCEANExtension, r10, 200, false, false,
         Outcome::thrown, "UPC/EAN extension refuses the text"},
        {"three digits for an add-on", "123", BarcodeFormatUPCEANExtension, r10, 200, false, false,
         Outcome::thrown, "UPC/EAN extension refuses the text"},
        {"eight digits for an add-on", "96385074", BarcodeFormatUPCEANExtension, r10, 200, false,
         false, Outcome::thrown, "UPC/EAN extension refuses the text"},
        {"a letter in an add-on", "1A", BarcodeFormatUPCEANExtension, r10, 200, false, false,
         Outcome::thrown, "UPC/EAN extension refuses the text"},
        {"an add-on after a plus", "+12", BarcodeFormatUPCEANExtension, r10, 200, false, false,
         Outcome::thrown, "UPC/EAN extension refuses the text"},
        {"format 17", "4901234567894", static_cast<BarcodeFormat>(17), r10, 200, false, false,
         Outcome::none, "no symbol for format 17"},
        {"format 1000", "4901234567894", static_cast<BarcodeFormat>(1000), r10, 200, true, true,
         Outcome::none, "no symbol for format 1000"},
        {"ratio 9", "4901234567894", BarcodeFormatEAN13, static_cast<BarcodeRatio>(9), 200, false,
         false, Outcome::none, "ratio 9"},
        {"ratio 0", "4901234567894", BarcodeFormatEAN13, static_cast<BarcodeRatio>(0), 200, true,
         false, Outcome::none, "ratio 0"},
        {"height 0", "4901234567894", BarcodeFormatEAN13, r10, 0, false, false, Outcome::none,
         "no room"},
        {"negative height", "4901234567894", BarcodeFormatEAN13, r10, -50, false, true,
         Outcome::none, "no room"},
        {"height not a number", "4901234567894", BarcodeFormatEAN13, r10,
         std::numeric_limits<double>::quiet_NaN(), false, false, Outcome::none, "no room"},
        {"height of the frame lines", "4901234567894", BarcodeFormatEAN13, r10, 20, false, true,
         Outcome::none, "no room"},
        {"a dot above the frame lines", "4901234567894", BarcodeFormatEAN13, r10, 21, false, true,
         Outcome::picture, nullptr},
        {"height of the text", "4901234567894", BarcodeFormatEAN13, r10, textHeight(), true, false,
         Outcome::none, "no room"},
        {"height of text and frame", "4901234567894", BarcodeFormatEAN13, r10, textHeight() + 20,
         true, true, Outcome::none, "no room"},
        {"a picture too high to draw", "4901234567894", BarcodeFormatEAN13, r10, 1e7, false, false,
         Outcome::none, "could not be drawn"},
    };
    // All rows share this picture, and the thrown case compares the pointer with it, so even an
    // identical redrawn picture would fail.
    const ImagePtr before = test::solidPicture(3, 2, 9, 9, 9);
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        ZemImage image;
        image.image = before;
        // A fresh capture for each row, begun before the call, so lines from one row can't count
        // towards the next.
        ConsoleCapture console;
        bool thrown = false;
        try {
            image.generateBarcodeWithText(c.text, c.format, c.ratio, c.height, c.hasString,
                                          c.hasFrame);
        } catch (const ZemImageError& error) {
            thrown = true;
            // Two checks on one value: this one fixes the number callers see, the next ties the
            // enum case to it.
            EXPECT_EQ(error.code(), 0);
            EXPECT_EQ(error.code(),
                      static_cast<int>(ZemImageError::ImageErrorCode::zemBarcodeInvalidParm));
            EXPECT_FALSE(error.userInfo().has_value());
        }
        // The type is set to CODE whatever the outcome, even when the call throws and the old
        // picture stays.
        EXPECT_EQ(image.type, ImageType::CODE);
        // A drawing context left open by an early exit would still be current here and would catch
        // the drawing of later code.
        EXPECT_EQ(currentContext(), nullptr) << "every context begun was ended";
        if (c.says != nullptr) {
            ASSERT_EQ(console.lines.size(), 1u) << "one line says why";
            EXPECT_NE(console.lines[0].find(c.says), std::string::npos) << console.lines[0];
        }
        switch (c.outcome) {
        case Outcome::thrown:
            EXPECT_TRUE(thrown);
            EXPECT_EQ(image.image, before) << "the picture stays as it was";
            break;
        case Outcome::none:
            EXPECT_FALSE(thrown);
            // The earlier picture must be gone, so that a caller can't take it for the new
            // barcode.
            EXPECT_EQ(image.image, nullptr);
            break;
        case Outcome::picture:
            EXPECT_FALSE(thrown);
            EXPECT_TRUE(console.lines.empty());
            ASSERT_NE(image.image, nullptr);
            // EAN-13 has 95 modules, which at ratio 10 make 950 dots; the frame adds 125 on either
            // side, giving 1200.
            EXPECT_EQ(image.width(), 1200);
            EXPECT_EQ(image.height(), static_cast<int>(c.height));
            break;
        }
    }
}

// The accessor must hand out the same wrapper on every call, and a new ZemImage must hold that one
// too instead of making its own.
TEST(BarcodeInputTest, TheWrapperIsOneInstance) {
    const auto wrapper = BarcodeWrapper::sharedManager();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper, BarcodeWrapper::sharedManager());
    EXPECT_EQ(ZemImage().barcodeWrapper, wrapper);
}

// 1-D symbols come without a quiet zone; matrix symbols with the white their finder patterns
// need, so that the frame's lines keep clear of them.
TEST(BarcodeInputTest, SymbolsComeOnePixelPerModuleWithTheQuietZoneOfMatrixSymbols) {
    const auto wrapper = BarcodeWrapper::sharedManager();
    const ImagePtr symbol =
        wrapper->generateBarcodeWithText("4901234567894", BarcodeFormatEAN13, 0, 0);
    ASSERT_NE(symbol, nullptr);
    // An EAN-13 symbol is 3 guard modules, 6 x 7 for the left digits, 5 in the middle, 6 x 7 for
    // the right digits and 3 guard modules: 95 pixels at one pixel per module.
    EXPECT_EQ(symbol->pixelWidth(), 95);
    EXPECT_EQ(symbol->pixelHeight(), 1);
    EXPECT_EQ(symbol->scale(), 1);
    // The start guard 101 and the end guard 101, black on white.
    const int guards[] = {0, 1, 2, 92, 93, 94};
    // The end guard starts at column 95 - 3 = 92. The first channel of a pixel is enough here, 0
    // for black and 255 for white.
    const bool black[] = {true, false, true, true, false, true};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(symbol->pixel(guards[i], 0)[0], black[i] ? 0 : 255) << guards[i];
    }
    // The expected side is the symbol plus its quiet zone on both sides: 21 + 2 x 4 = 29 for the
    // QR code, 14 + 2 x 3 = 20 for Data Matrix and 15 + 2 x 3 = 21 for Aztec. A longer text can
    // need a larger symbol, so the text and the module count change together.
    const struct {
        BarcodeFormat format;
        const char* text;
        int modules; // of the symbol itself, without the quiet zone
        int quiet;
    } matrices[] = {
        {BarcodeFormatQRCode, "ZemKit", 21, 4},
        {BarcodeFormatDataMatrix, "ZemKit", 14, 3},
        {BarcodeFormatAztec, "ZemKit", 15, 3},
    };
    for (const auto& m : matrices) {
        SCOPED_TRACE(m.text + std::string(" format ") + std::to_string(m.format));
        const ImagePtr matrix = wrapper->generateBarcodeWithText(m.text, m.format, 0, 0);
        ASSERT_NE(matrix, nullptr);
        const int side = m.modules + 2 * m.quiet;
        // The size is asserted, not just expected, because the loops below read pixels up to this
        // side.
        ASSERT_EQ(matrix->pixelWidth(), side);
        ASSERT_EQ(matrix->pixelHeight(), side);
        int inkInside = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const bool inside =
                    x >= m.quiet && y >= m.quiet && x < side - m.quiet && y < side - m.quiet;
                const bool ink = matrix->pixel(x, y)[0] == 0;
                if (!inside) {
                    ASSERT_FALSE(ink) << "quiet zone at " << x << "," << y;
                }
                inkInside += ink;
            }
        }
        // A rough floor that a blank or nearly blank symbol can't pass: the QR code needs more
        // than 42 black modules of its 441.
        EXPECT_GT(inkInside, m.modules * 2);
    }
    // The QR code's finder patterns sit at three corners of the symbol, inside the quiet zone.
    const ImagePtr qr = wrapper->generateBarcodeWithText("ZemKit", BarcodeFormatQRCode, 0, 0);
    ASSERT_NE(qr, nullptr);
    // With a quiet zone of 4 and 21 modules, the symbol's corners lie at 4 and 4 + 20 = 24.
    EXPECT_EQ(qr->pixel(4, 4)[0], 0);
    EXPECT_EQ(qr->pixel(24, 4)[0], 0);
    EXPECT_EQ(qr->pixel(4, 24)[0], 0);
    // This corner is a data module, so its colour depends on the text and the mask; another text
    // may well make it black.
    EXPECT_EQ(qr->pixel(24, 24)[0], 255) << "no finder at the bottom right";
    // An unknown format gives null from the wrapper itself, without an exception.
    EXPECT_EQ(
        wrapper->generateBarcodeWithText("4901234567894", static_cast<BarcodeFormat>(17), 0, 0),
        nullptr);
}

// The add-on symbols alone, bar for bar: the start pattern 1011, each digit's seven modules in
// the parity (A or B) that the value modulo 4 (EAN-2) or the check digit (EAN-5) sets, 01
// between digits; as the standard's tables give them.
TEST(BarcodeInputTest, AddOnSymbolsFollowTheStandardsModulePatterns) {
    // The spaces only set the parts off for reading. Two digits make 4 + 7 + 2 + 7 = 20 modules,
    // five make 4 + 5 x 7 + 4 x 2 = 47.
    const struct {
        const char* text;
        const char* modules;
    } addOns[] = {
        {"12", "1011 0011001 01 0010011"}, // 12 mod 4 = 0: parities AA
        {"05", "1011 0001101 01 0111001"}, // 5 mod 4 = 1: AB
        {"99", "1011 0010111 01 0010111"}, // 99 mod 4 = 3: BB
        // Check (1 + 3 + 5) x 3 + (2 + 4) x 9 = 81, digit 1: parities BABAA.
        {"12345", "1011 0110011 01 0010011 01 0100001 01 0100011 01 0110001"},
        // Check digit 0: BBAAA.
        {"00000", "1011 0100111 01 0100111 01 0001101 01 0001101 01 0001101"},
    };
    for (const auto& a : addOns) {
        std::string modules = a.modules;
        // The spaces must go before the string's length is used as the module count and its
        // characters are compared with the dots.
        std::erase(modules, ' ');
        for (const BarcodeRatio ratio : allCases<BarcodeRatio>()) {
            const int r = rawValue(ratio);
            SCOPED_TRACE(std::string(a.text) + " ratio " + std::to_string(r));
            ZemImage image;
            image.generateBarcodeWithText(a.text, BarcodeFormatUPCEANExtension, ratio, 100, false,
                                          false);
            ASSERT_NE(image.image, nullptr);
            // Without text and frame the picture is just the bars, with no margin: "12" at ratio
            // 10 is 20 x 10 = 200 dots wide.
            ASSERT_EQ(image.width(), static_cast<int>(modules.size()) * r);
            ASSERT_EQ(image.height(), 100);
            const Data dots = image.getPrintData().value_or(Data{});
            // There is one byte for each dot. Missing print data becomes an empty Data above and
            // stops the test here, before the loops index into it.
            ASSERT_EQ(dots.size(), modules.size() * r * 100);
            std::string columns;
            // The first dot of each module in the top row stands for the whole module. The loops
            // below then hold the other dots of its block, r wide and 100 high, to the same value.
            for (std::size_t x = 0; x < modules.size() * r; x += r) {
                columns += dots[x] != 0 ? '1' : '0';
                for (int y = 0; y < 100; ++y) {
                    for (int dx = 0; dx < r; ++dx) {
                        ASSERT_EQ(dots[y * image.width() + x + dx], dots[x])
                            << "bars are whole columns of ratio dots";
                    }
                }
            }
            EXPECT_EQ(columns, modules);
        }
    }
}

// Covers what the wrapper does with an encoder exception, with and without a handler, with a
// foreign exception, and with none. The checks run in order, because several of them rely on what
// caught still holds from the step before.
TEST(BarcodeInputTest, CatchExceptionsHandsOnlyEncoderExceptionsToTheHandler) {
    const auto wrapper = BarcodeWrapper::sharedManager();
    int done = 0;
    std::string caught;
    wrapper->catchExceptions(
        [&] {
            ++done;
            throw BarcodeException("Bad", "no such digit");
        },
        [&](const BarcodeException& exception) { caught = exception.reason(); });
    EXPECT_EQ(done, 1) << "what ran before the raise stays done";
    EXPECT_EQ(caught, "no such digit");

    // Without a handler an encoder exception is swallowed, so the caller gets no sign that the
    // work was cut short.
    EXPECT_NO_THROW(wrapper->catchExceptions([] { throw BarcodeException("Bad", "x"); }, nullptr));
    // Any other exception type must come out unchanged, so that real failures aren't mistaken for
    // refused input.
    EXPECT_THROW(wrapper->catchExceptions([] { throw std::runtime_error("other"); },
                                          [&](const BarcodeException&) { caught = "wrong"; }),
                 std::runtime_error);
    // The text from the first call is still there, which shows that the handler wasn't run for the
    // foreign exception.
    EXPECT_EQ(caught, "no such digit");

    // Emptied first, so that a handler called without need would show up as text.
    caught.clear();
    wrapper->catchExceptions([] {}, [&](const BarcodeException&) { caught = "called"; });
    EXPECT_TRUE(caught.empty());

    // The encoder's refusals arrive as encoder exceptions.
    wrapper->catchExceptions(
        [&] { wrapper->generateBarcodeWithText("12", BarcodeFormatEAN13, 0, 0); },
        [&](const BarcodeException& exception) { caught = exception.name(); });
    // Two digits are too few for EAN-13. The string was empty before this call, so text in it
    // means that the handler ran and the exception had a name; the name itself isn't fixed.
    EXPECT_FALSE(caught.empty());
}

// User info is carried over whole or not at all: a single key that isn't a std::string drops every
// entry, including those with good keys.
TEST(BarcodeInputTest, ImageErrorKeepsUserInfoOnlyWhenEveryKeyIsAString) {
    using Info = BarcodeException::UserInfo;
    // Absent and empty info are different cases: nullopt stays absent, while an empty map is kept
    // as an empty map. A bare literal as key is held as a const char* and not as a std::string, so
    // it counts as a wrong key.
    const struct {
        const char* name;
        std::optional<Info> info;
        bool kept;
    } cases[] = {
        {"no user info", std::nullopt, false},
        {"empty", Info{}, true},
        {"string keys", Info{{std::string("digit"), 7}, {std::string("where"), std::string("x")}},
         true},
        {"a number key", Info{{std::string("digit"), 7}, {42, std::string("x")}}, false},
        {"a C string key", Info{{"digit", 7}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZemImageError error = imageErrorOf(BarcodeException("Name", "Reason", c.info));
        EXPECT_EQ(error.code(), 0);
        // An assert, because the lines below look inside the optional and must not run when it is
        // empty.
        ASSERT_EQ(error.userInfo().has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(error.userInfo()->size(), c.info->size());
            for (const auto& [key, value] : *c.info) {
                // at() throws if a key was lost on the way, so a missing entry fails the test too.
                // For the values only the held type is compared, not the content.
                const auto& kept = error.userInfo()->at(std::any_cast<std::string>(key));
                EXPECT_EQ(kept.type(), value.type());
            }
        }
        EXPECT_EQ(std::string(error.what()).find("Reason"), std::string::npos)
            << "the reason stays behind";
    }
}

// Raw numbers turn into a case only on an exact match, and otherwise into an empty optional. The
// ratios have gaps, so 9 fails although 8 and 10 exist; a simple range check wouldn't do.
TEST(BarcodeInputTest, RatiosAndLevelsFromRawValues) {
    EXPECT_EQ(fromRawValue<BarcodeRatio>(8), BarcodeRatio::RATIO_8);
    EXPECT_EQ(fromRawValue<BarcodeRatio>(12), BarcodeRatio::RATIO_12);
    EXPECT_FALSE(fromRawValue<BarcodeRatio>(9).has_value());
    EXPECT_FALSE(fromRawValue<BarcodeRatio>(0).has_value());
    EXPECT_EQ(fromRawValue<QRcodeRatio>(10), QRcodeRatio::RATIO_10);
    EXPECT_FALSE(fromRawValue<QRcodeRatio>(11).has_value());
    EXPECT_EQ(fromRawValue<QRcodeLevel>(3), QRcodeLevel::LEVEL_H);
    // 4 and -1 lie just outside the levels, one past LEVEL_H at 3 and one below zero.
    EXPECT_FALSE(fromRawValue<QRcodeLevel>(4).has_value());
    EXPECT_FALSE(fromRawValue<QRcodeLevel>(-1).has_value());
}

} // namespace
} // namespace zem
