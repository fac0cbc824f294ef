// The Cairo side of a drawing context, for the parts of the platform layer (text) that draw into
// it directly.
#pragma once

#include "zemkit/graphics.hpp"

#include <cairo.h>

#include <memory>

namespace zem {

struct CairoDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

struct GraphicsContext::Impl {
    CairoSurfacePtr surface;
    CairoPtr cr;
    Size size;
    double scale = 1;
    bool opaque = false;
    int pixelWidth = 0;
    int pixelHeight = 0;
    InterpolationQuality quality = InterpolationQuality::normal;
    Color fill = Color::black();
    Color stroke = Color::black();
};

inline cairo_t* cairoOf(GraphicsContext& context) {
    return context.impl().cr.get();
}

// A Cairo surface (ARGB32, premultiplied, native-endian words) holding the picture's pixels.
CairoSurfacePtr surfaceFromImage(const Image& image);

} // namespace zem
