/*
 * Holds one picture with its type and turns them into a preview or print data. The load methods
 * set both, and the edits then replace the picture in place, through the shared OpenCVWrapper or
 * by drawing into an image context. Previews and print data are computed from the current picture
 * on each call and not stored. The picture may be null: edits then do nothing, sizes are 0 and the
 * outputs are empty.
 */
#include "zemkit/image.hpp"

#include <cmath>
#include <numbers>

namespace zem {
namespace {

int wholePoints(double points) {
    // The small addition absorbs rounding error: 383.9999999999 counts as 384, while 383.99 still
    // gives 383.
    const double whole = std::floor(points + 1e-9);
    // NaN, negative and too large values all give 0, so the cast never overflows an int.
    return whole > 0 && whole < 2147483647.0 ? static_cast<int>(whole) : 0;
}

} // namespace

ZemImage::ZemImage()
    : image(std::make_shared<const Image>()), openCVWrapper(OpenCVWrapper::sharedManager()) {}

int ZemImage::height() const {
    return image ? wholePoints(image->size().height) : 0;
}

int ZemImage::width() const {
    return image ? wholePoints(image->size().width) : 0;
}

ImagePtr ZemImage::getImage() const {
    return image;
}

ImagePtr ZemImage::getPreviewImage() const {
    if (!image) {
        return nullptr;
    }
    return openCVWrapper->getPreviewImageWithImage(*image, algorithm(type));
}

std::optional<Data> ZemImage::getPrintData() const {
    if (!image) {
        return std::nullopt;
    }
    // The dithered dots stay local, so later edits still work on the undithered picture.
    const ImagePtr dots = openCVWrapper->ditheringWithImage(*image, algorithm(type));
    if (!dots) {
        return std::nullopt;
    }
    return openCVWrapper->getPrintDataWithImage(*dots);
}

int ZemImage::getCompression() const {
    return rawValue(compression(type));
}

void ZemImage::resizeWithWidth(int width, int height) {
    if (!image) {
        return;
    }
    // A null result keeps the current picture.
    if (auto resized = openCVWrapper->resizeWithWithImage(*image, width, height)) {
        image = std::move(resized);
    }
}

void ZemImage::resizeWithRatio(double ratio) {
    if (!image) {
        return;
    }
    const Size size = image->size();
    const Size enlarged{size.width * ratio, size.height * ratio};
    ImageContextScope scope(enlarged, false, 0);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        Console::line("resizeWithRatio: no image context for the ratio " + std::to_string(ratio));
        return;
    }
    // Without interpolation, enlarging repeats pixels instead of blending them, which keeps edges
    // hard.
    context->setInterpolationQuality(InterpolationQuality::none);
    context->drawImage(*image, {0, 0, enlarged.width, enlarged.height});
    // Reads the current context, so `scope` must still be alive here.
    image = imageFromCurrentImageContext();
}

void ZemImage::rotationWithFlip(RotationFlip flip) {
    if (!image) {
        return;
    }
    // A half turn keeps width and height, so it is drawn below in a context of the picture's own
    // size.
    if (flip != RotationFlipTurn180) {
        if (auto turned = openCVWrapper->rotationWithImage(*image, flip)) {
            image = std::move(turned);
        }
        return;
    }
    const Size size = image->size();
    ImageContextScope scope(size, false, 0);
    GraphicsContext* context = scope.context();
    if (context == nullptr) {
        Console::line("rotationWithFlip: no image context for the half turn");
        return;
    }
    // The translation acts first: (x, y) goes to (x - w, y - h), then the half turn to
    // (w - x, h - y).
    context->rotate(std::numbers::pi * -180 / 180);
    // The turn is about the origin, so without this shift the picture would land outside the
    // context. At 100 by 50, corner (0, 0) goes to (-100, -50), then to (100, 50).
    context->translate(-size.width, -size.height);
    context->drawImage(*image, {0, 0, size.width, size.height});
    image = imageFromCurrentImageContext();
}

void ZemImage::trimmingWithX(int left, int top, int width, int height) {
    if (!image) {
        return;
    }
    if (auto trimmed = openCVWrapper->trimmingWithImage(*image, left, top, width, height)) {
        image = std::move(trimmed);
    }
}

void ZemImage::loadFileWithFileName(std::string_view filename) {
    type = ImageType::GRAPHIC;
    // A file that cannot be read leaves no picture rather than the previous one, which would
    // print in its place.
    image = openCVWrapper->loadFileWithFileName(filename);
}

void ZemImage::loadTextImage(ImagePtr picture) {
    type = ImageType::TEXT;
    image = std::move(picture);
}

void ZemImage::loadGraphicImage(ImagePtr picture, bool isLineImage) {
    // The type chosen here later selects the algorithm and the compression.
    type = isLineImage ? ImageType::GRAPHIC_LINE : ImageType::GRAPHIC;
    image = std::move(picture);
}

std::optional<ZemImageError::ImageErrorCode> ZemImageError::imageErrorCode(int rawValue) {
    if (rawValue == 0) {
        return ImageErrorCode::zemBarcodeInvalidParm;
    }
    return std::nullopt;
}

ZemImageError::ZemImageError(ImageErrorCode code, std::optional<UserInfo> userInfo)
    : std::runtime_error(domain() + " error " + std::to_string(static_cast<int>(code))),
      code_(code), userInfo_(std::move(userInfo)) {}

const std::string& ZemImageError::domain() {
    static const std::string zemDomain = "org.zemkit.image";
    return zemDomain;
}

} // namespace zem
