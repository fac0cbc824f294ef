#include "engine/pjl_stream.hpp"

#include <cstdarg>
#include <string>

#include "engine/kvrxr_render.hpp"

namespace zem {

const std::uint8_t job_head[kJobHeadSize] = {0x20, 0x80, 0x01, 0x00, 0x04, 0x02, 0x01,
                                             0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};

std::uint8_t page_head[kPageHeadSize] = {
    0x22, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, // fixed opening
    0x00,                                                 // 9: paper id
    0x00,                                                 // 10: tray
    0x00,                                                 // 11: paper type
    0x00, 0x00, 0x00,                                     //
    0x00, 0x00,                                           // 15: horizontal dpi
    0x00, 0x00,                                           // 17: vertical dpi
    0x00,                                                 //
    0x00, 0x00, 0x00,                                     // 20: frame width
    0x00,                                                 //
    0x00, 0x00, 0x00,                                     // 24: frame height
    0x80,                                                 // 27: depth code
    0x00, 0x00,                                           //
    0x15,                                                 // 30: bytes that follow
    0x6D, 0x02, 0x70, 0x01, 0x69, 0x01, 0x63,             // "m" 2, "p" 1, "i" 1, "c"
    0x00, 0x00, 0x00, 0x00,                               // 38: print mode
    0x77, 0x00, 0x00, 0x00, 0x00,                         // 42: "w", width in 0.1 mm
    0x68, 0x00, 0x00, 0x00, 0x00,                         // 47: "h", height in 0.1 mm
};

const std::uint8_t page_tail[kPageTailSize] = {0x23, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01};
const std::uint8_t job_tail[kJobTailSize] = {0x04};
const char pjl_tail[kPjlTailSize + 1] = "\x1b%-12345X@PJL EOJ NAME = \"TEST\"\r\n";

namespace {

const char* name_or_empty(const char* name) {
    return name ? name : "";
}

bool put_text(mem_file* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

bool put_text(mem_file* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return false;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return fxwrite(text.data(), 1, static_cast<std::size_t>(n), out) == n;
}

bool landscape_caller_paper(std::int32_t paper) {
    return paper == 31 || paper == 159;
}

std::int32_t write_failed(const char* name, int line) {
    kvrxr_error("%s : can't write image data %d line.\n", name_or_empty(name), line);
    return 0;
}

void put_be16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put_be24(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

std::int32_t write_fixed(mem_file* out, const void* bytes, std::size_t size, int line) {
    if (fxwrite(bytes, size, 1, out) != 1) {
        return write_failed(kvrxr::pname, line);
    }
    return 1;
}

} // namespace

std::int32_t write_pjl_header(mem_file* out, std::int32_t copies, std::int32_t qty,
                              const char* name, std::int32_t smooth, std::int32_t datamode,
                              std::int32_t planes, std::int32_t paper) {
    const char* plane_cmy = planes == 1 ? "OFF" : "ON";
    const bool ok =
        put_text(out, "\x1b%%-12345X") && put_text(out, "@PJL JOB NAME = \"%s\"\r\n", "TEST") &&
        put_text(out, "@PJL SET JOB NAME = \"%s\"\r\n", "TEST") &&
        put_text(out, "@PJL SET COPIES = %d\r\n", copies) &&
        put_text(out, "@PJL SET QTY = %d\r\n", qty) &&
        put_text(out, "@PJL SET FRONTCOVERPRINT = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET BACKCOVERPRINT = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET SLIPSHEETPRINT = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET IMAGEDIRECTION = %s\r\n", "NORMAL") &&
        put_text(out, "@PJL SET HOSTCHARSET = \"%s\"\r\n", "shift_jis") &&
        put_text(out, "@PJL SET DISPCHARSET = \"%s\"\r\n", "shift_jis") &&
        put_text(out, "@PJL SET HOSTPRINTERNAME = \"%s\"\r\n", name_or_empty(name)) &&
        put_text(out, "@PJL SET DUPLEX = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET AUTOTRAYCHANGE = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET PAPERERRORCHECK = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET TRAY = TRAY%d\r\n", landscape_caller_paper(paper) ? 3 : 1) &&
        put_text(out, "@PJL SET MEDIATYPE = %s\r\n", "PLANE") &&
        put_text(out, "@PJL SET WHITEPAPERSUPPRESS= %s\r\n", "ON") &&
        put_text(out, "@PJL SET DRAWLINEBOLD = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET SMOOTHING = %d\r\n", smooth) &&
        put_text(out, "@PJL SET ECONOMODE = %s\r\n", "OFF") &&
        put_text(out, "@PJL SET DATAMODE = %d\r\n", datamode) &&
        put_text(out, "@PJL SET PLANESELECTK = %s\r\n", "ON") &&
        put_text(out, "@PJL SET PLANESELECTC = %s\r\n", plane_cmy) &&
        put_text(out, "@PJL SET PLANESELECTM = %s\r\n", plane_cmy) &&
        put_text(out, "@PJL SET PLANESELECTY = %s\r\n", plane_cmy) &&
        put_text(out, "@PJL SET DRAWMODE = %s\r\n", "TEXT") &&
        put_text(out, "@PJL ENTER LANGUAGE = %s\r\n", "KVRQ");
    if (!ok) {
        return write_failed(name, 14);
    }
    return 1;
}

std::int32_t write_job_header(mem_file* out) {
    return write_fixed(out, job_head, kJobHeadSize, 14);
}

std::int32_t write_page_header(mem_file* out) {
    const bool caller_paper = landscape_caller_paper(reqpcb.paper);
    page_head[9] = reqpcb.paper;
    page_head[10] = caller_paper ? 3 : 1;
    page_head[11] = reqpcb.type;
    put_be16(page_head + 15, reqpcb.hdpi);
    put_be16(page_head + 17, reqpcb.vdpi);
    put_be24(page_head + 20, reqpcb.frame_width);
    put_be24(page_head + 24, reqpcb.frame_height);
    page_head[27] = reqpcb.depth == 2 ? 0x85 : 0x80;
    page_head[30] = caller_paper ? 0x15 : 0x0B;
    put_be32(page_head + 38, kvrxr::prinmode);
    // Tenths of a millimetre, rounded up; a zero resolution is refused before any page starts.
    const std::uint32_t hdpi = reqpcb.hdpi ? reqpcb.hdpi : 1;
    const std::uint32_t vdpi = reqpcb.vdpi ? reqpcb.vdpi : 1;
    put_be32(page_head + 43, (reqpcb.frame_width * 254u + 253u) / hdpi);
    put_be32(page_head + 48, (reqpcb.frame_height * 254u + 253u) / vdpi);
    return write_fixed(out, page_head, caller_paper ? kPageHeadSize : kPageHeadShortSize, 2060);
}

std::int32_t write_page_tail(mem_file* out) {
    return write_fixed(out, page_tail, kPageTailSize, 2068);
}

std::int32_t write_job_tail(mem_file* out) {
    return write_fixed(out, job_tail, kJobTailSize, 1994);
}

std::int32_t write_pjl_tail(mem_file* out) {
    return write_fixed(out, pjl_tail, kPjlTailSize, 1979);
}

} // namespace zem
