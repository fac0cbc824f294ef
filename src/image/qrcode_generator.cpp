/*
 * Turns bytes into a QR symbol through libqrencode and text into Windows-31J bytes through ICU.
 * The generator is a filter: its inputs are kept as optionals, and a missing or unusable one shows
 * only when the output is asked for, as a null image. Registration puts its factory under the
 * public name, where callers look it up. The text conversion stands apart from the filter, so a
 * caller converts first and passes the bytes in as the message.
 */
#include "image/qrcode_generator.hpp"

#include <qrencode.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>

namespace zem {
namespace {

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct ConverterDeleter {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

std::optional<QRecLevel> levelOf(const std::string& letter) {
    if (letter == "L") {
        return QR_ECLEVEL_L;
    }
    if (letter == "M") {
        return QR_ECLEVEL_M;
    }
    if (letter == "Q") {
        return QR_ECLEVEL_Q;
    }
    if (letter == "H") {
        return QR_ECLEVEL_H;
    }
    return std::nullopt;
}

class QrcodeGenerator : public ImageFilter {
public:
    void setDefaults() override {
        message_.reset();
        level_ = QR_ECLEVEL_M;
    }

    // An input of the wrong type clears what was set before instead of throwing, because the
    // pointer form of any_cast gives null. An unknown level letter clears the level too and
    // doesn't fall back to M. Other keys are ignored.
    void setValue(std::any value, std::string_view key) override {
        if (key == "inputMessage") {
            const auto* bytes = std::any_cast<Data>(&value);
            message_ = bytes ? std::optional<Data>(*bytes) : std::nullopt;
        } else if (key == "inputCorrectionLevel") {
            const auto* letter = std::any_cast<std::string>(&value);
            level_ = letter ? levelOf(*letter) : std::nullopt;
        }
    }

    ImagePtr outputImage() override {
        // The length must fit the int that libqrencode takes, so it is checked before the cast
        // below.
        if (!message_ || message_->empty() || message_->size() > INT_MAX || !level_) {
            return nullptr;
        }
        // Version 0 lets libqrencode choose the smallest symbol that fits. It returns null when
        // none does.
        const std::unique_ptr<QRcode, QRcodeDeleter> code(
            QRcode_encodeData(static_cast<int>(message_->size()), message_->data(), 0, *level_));
        if (!code || code->width <= 0) {
            return nullptr;
        }
        const int width = code->width;
        // One byte per module, row by row: the smallest QR symbol, 21 modules wide, takes 441.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                         static_cast<std::size_t>(width));
        // The lowest bit of each module byte is its colour; the others are libqrencode's notes.
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = (code->data[i] & 1) ? 0 : 255;
        }
        return Image::make(width, width, PixelFormat::grey, std::move(pixels));
    }

private:
    std::optional<Data> message_;
    std::optional<QRecLevel> level_ = QR_ECLEVEL_M;
};

} // namespace

std::shared_ptr<ImageFilter> makeQrcodeGenerator() {
    return std::make_shared<QrcodeGenerator>();
}

void registerQrcodeGenerator() {
    static std::once_flag once;
    // Threads that arrive during the first call wait for it to end, so the name can be looked up
    // as soon as this returns.
    std::call_once(once, [] {
        if (!ImageFilter::filterWithName(qrcodeGeneratorName)) {
            ImageFilter::registerFilter(std::string(qrcodeGeneratorName), makeQrcodeGenerator);
        }
    });
}

namespace {

// Characters that strict Shift-JIS holds under their JIS X 0208 code points and Windows-31J
// under others at the same bytes: each becomes the one Windows-31J holds.
struct SameBytes {
    char16_t jis;
    char16_t windows;
};
constexpr SameBytes jisForms[] = {
    {u'\u301C', u'\uFF5E'}, // wave dash, 81 60
    {u'\u2016', u'\u2225'}, // double vertical line, 81 61
    {u'\u2212', u'\uFF0D'}, // minus sign, 81 7C
    {u'\u00A2', u'\uFFE0'}, // cent sign, 81 91
    {u'\u00A3', u'\uFFE1'}, // pound sign, 81 92
    {u'\u00AC', u'\uFFE2'}, // not sign, 81 CA
};

// Works in place, one UTF-16 unit for one, so the length and index stay valid. None of the table's
// units is a surrogate, so half of a pair can't match.
void toWindowsForms(icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t unit = text.charAt(i);
        for (const SameBytes& form : jisForms) {
            if (unit == form.jis) {
                text.setCharAt(i, form.windows);
                break;
            }
        }
    }
}

} // namespace

std::optional<Data> shiftJisBytes(std::string_view utf8) {
    if (utf8.size() > INT_MAX) {
        return std::nullopt;
    }
    // Invalid UTF-8 turns into U+FFFD, which Windows-31J cannot hold.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int>(utf8.size())));
    toWindowsForms(text);
    // Keeps the buffer size below within int32_t: the longest text let through, 1073741823 units,
    // needs exactly 2147483647 bytes.
    if (text.length() > (INT32_MAX - 1) / 2) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, ConverterDeleter> converter(
        ucnv_open("windows-31j", &status));
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Stop at the first character without a mapping, and take no fallback (one-way) mapping.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    ucnv_setFallback(converter.get(), false);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // At most two bytes for each UTF-16 unit.
    Data bytes(static_cast<std::size_t>(text.length()) * 2 + 1);
    // The spare byte has room for the terminating zero that ICU adds and leaves out of the count.
    // "A～" gets a buffer of 5 and writes 3 bytes, 41 81 60. Empty text gives empty bytes, not
    // none.
    const int32_t written = ucnv_fromUChars(converter.get(), reinterpret_cast<char*>(bytes.data()),
                                            static_cast<int32_t>(bytes.size()), text.getBuffer(),
                                            text.length(), &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}

} // namespace zem
