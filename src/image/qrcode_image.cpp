/*
 * Draws a text as a QR code into the image. The text becomes Shift-JIS bytes, the filter found by
 * name makes a symbol with one pixel per module, and the ratio then sets its size. A bad level or
 * ratio, or a missing symbol, is reported on the console and leaves the image null.
 */
#include "image/qrcode_generator.hpp"

#include "zemkit/dispatch.hpp"
#include "zemkit/image.hpp"

#include <string>

namespace zem {
namespace {

const char* letterOf(QRcodeLevel level) {
    switch (level) {
    case QRcodeLevel::LEVEL_L:
        return "L";
    case QRcodeLevel::LEVEL_M:
        return "M";
    case QRcodeLevel::LEVEL_Q:
        return "Q";
    case QRcodeLevel::LEVEL_H:
        return "H";
    }
    return nullptr;
}

void report(const std::string& problem) {
    Console::line("generateQrcodeWithText: " + problem);
}

} // namespace

void ZemImage::generateQrcodeWithText(std::string_view text, QRcodeLevel level, QRcodeRatio ratio) {
    type = ImageType::CODE;
    registerQrcodeGenerator();
    const auto filter = ImageFilter::filterWithName(qrcodeGeneratorName);
    if (!filter) {
        return;
    }
    const char* letter = letterOf(level);
    if (letter == nullptr || !fromRawValue<QRcodeRatio>(rawValue(ratio))) {
        report("the level " + std::to_string(rawValue(level)) + " or the ratio " +
               std::to_string(rawValue(ratio)) + " is not one of the QR code's");
        image = nullptr;
        return;
    }
    // Clears any earlier message, so that text that can't be converted ends without a symbol and
    // not with an old one.
    filter->setDefaults();
    const auto message = shiftJisBytes(text);
    if (message) {
        filter->setValue(*message, "inputMessage");
    }
    filter->setValue(std::string(letter), "inputCorrectionLevel");
    const ImagePtr symbol = filter->outputImage();
    if (!symbol) {
        // The conversion result tells the causes apart: none means an unmappable character, and
        // empty bytes mean empty text.
        if (!message) {
            report("the text has a character that Shift-JIS cannot hold");
        } else if (message->empty()) {
            report("the text is empty");
        } else {
            report("the text (" + std::to_string(message->size()) +
                   " bytes) is too long for the largest QR code at level " + letter);
        }
        image = nullptr;
        return;
    }
    // Stored only once there is a symbol, so a failed call keeps the previous ratio.
    this->ratio = rawValue(ratio);
    image = symbol;
    resizeWithRatio(rawValue(ratio) * symbol->scale());
}

} // namespace zem
