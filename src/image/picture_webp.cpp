// WebP through libwebp, whose decoder reports by status code and writes nothing anywhere.
#include "image/picture_decode.hpp"

#include <webp/decode.h>

namespace zem::picture_decode {
namespace {

const char* statusText(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "there is not enough memory to decode it";
    case VP8_STATUS_INVALID_PARAM:
        return "libwebp refused the decode";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "its data is damaged";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "it uses a feature libwebp does not read";
    // Both codes mean the decoder waits for more input. The whole file is handed over at once, so
    // more can't come.
    case VP8_STATUS_SUSPENDED:
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "it is cut short";
    default:
        return "libwebp could not decode it";
    }
}

} // namespace

Decoding decodeWebp(Bytes file, const Limits& limits) {
    Decoding decoding;
    WebPDecoderConfig config;
    // Fills the config with defaults, so only the fields set below differ from them. It returns 0
    // when the libwebp headers and library don't match.
    if (WebPInitDecoderConfig(&config) == 0) {
        decoding.problem = "libwebp could not start";
        return decoding;
    }
    // Reads the size and flags from the headers without decoding pixels, so that animations and
    // sizes over the limits are turned away before the decode.
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &config.input);
    if (status != VP8_STATUS_OK) {
        decoding.problem = statusText(status);
        return decoding;
    }
    if (config.input.has_animation != 0) {
        decoding.problem = "it is an animation, and the kit reads still pictures only";
        return decoding;
    }
    decoding.problem = allocate(decoding.canvas, static_cast<std::uint64_t>(config.input.width),
                                static_cast<std::uint64_t>(config.input.height), limits);
    if (!decoding.ok()) {
        return decoding;
    }
    Canvas& canvas = decoding.canvas;
    canvas.alpha = config.input.has_alpha != 0;
    // Four bytes a pixel, blue first, with colours not multiplied by alpha. A row of 100 pixels
    // therefore takes a stride of 400 bytes.
    config.output.colorspace = MODE_BGRA;
    // libwebp writes straight into the canvas's bytes. The canvas keeps owning them, and
    // WebPFreeDecBuffer leaves such memory alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = canvas.bytes.data();
    config.output.u.RGBA.stride = canvas.width * 4;
    config.output.u.RGBA.size = canvas.bytes.size();
    status = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    // A decode that fails midway may have written some rows already, so the problem text, not the
    // canvas, tells the outcome.
    if (status != VP8_STATUS_OK) {
        decoding.problem = statusText(status);
    }
    return decoding;
}

} // namespace zem::picture_decode
