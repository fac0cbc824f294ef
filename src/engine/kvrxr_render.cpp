#include "engine/kvrxr_render.hpp"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/band_record.hpp"
#include "engine/band_store.hpp"
#include "engine/dot_bits.hpp"
#include "engine/encode4.hpp"
#include "engine/haicp2utils.hpp"
#include "engine/k4.hpp"
#include "engine/pjl_stream.hpp"

namespace zem {

ReqPcb reqpcb;
CompFrame compframe;
std::unique_ptr<std::uint8_t[]> QarnBandWorkAddr;
std::size_t QarnBandWorkBytes = 0;

namespace kvrxr {
std::int32_t Verbose = 0;
std::uint32_t fheight = 0;
std::uint32_t fwidth = 0;
std::uint32_t prinmode = 0;
std::int32_t planes = 4;
std::uint32_t compress = 1;
std::int32_t copies = 1;
std::int32_t qty = 1;
std::int32_t smooth = 0;
std::int32_t datamode = 0;
const char* pname = "zem";
} // namespace kvrxr

namespace {

struct PaperRow {
    int id;
    PaperSize size;
};

// The sizes this build knows, in 1/3000 inch. Ids 129 to 255 are the papers of id - 128 turned,
// except the default paper 133, which is not id 5 turned exactly. Ids without a known size read
// as {0, 0}: such a paper refuses a page with the frame size or frame height error.
constexpr PaperRow kKnownPapers[] = {
    {5, {35070, 24800}},   {31, {24800, 35000}},  {38, {33000, 25500}},  {122, {1069, 650}},
    {133, {24800, 35080}}, {159, {35000, 24800}}, {166, {25500, 33000}}, {250, {650, 1069}},
};

constexpr std::array<PaperSize, 256> make_paper_table() {
    std::array<PaperSize, 256> table{};
    for (const PaperRow& row : kKnownPapers) {
        table[std::size_t(row.id)] = row.size;
    }
    return table;
}

bool caller_sized_paper(std::uint32_t paper) {
    return paper == 31 || paper == 159;
}

// The page's working buffers; whatever happens, the page ends with all of them released.
struct PageResources {
    std::unique_ptr<std::uint8_t[]> scanline;
    std::unique_ptr<std::uint8_t[]> work;
    ~PageResources() {
        QarnBandWorkAddr.reset();
        QarnBandWorkBytes = 0;
        PRM_FreeResource(&QarnPrmHandle);
        QarnReleaseBandStore();
        compframe = {};
    }
};

std::int32_t page_failed() {
    return 0;
}

// A refusal by the band driver or the band store after a group or at the page's end.
bool band_trouble(std::uint32_t image_height) {
    if (PrmFrame.error == PRM_ERR_BANDS) {
        kvrxr_error("%s : too many bands in page (more than %d).\n", kvrxr::pname, PrmMaxBands);
        return true;
    }
    if (PrmFrame.error != PRM_OK) {
        kvrxr_error("%s : band driver refused the page (error %d).\n", kvrxr::pname,
                    PrmFrame.error);
        return true;
    }
    if (QarnBandStoreFailed) {
        kvrxr_error("%s : can't write image data %d line.\n", kvrxr::pname, int(image_height));
        return true;
    }
    return false;
}

// Groups of group_lines lines the ring must keep per plane so that no band row is overwritten
// before its band is cut; 0 when no ring of the frame's size can.
std::uint32_t ring_groups_needed(std::uint32_t image_height, std::uint32_t group_lines,
                                 std::uint32_t span) {
    for (std::uint32_t groups = 1; groups <= 64; ++groups) {
        if (PrmIJRingFits(groups, group_lines, 4, image_height, span)) {
            return groups;
        }
    }
    return 0;
}

// Eight source bytes to one packed byte, the first in bit 7: a byte is ink when either of its two
// lowest bits is set.
inline std::uint8_t pack8(const std::uint8_t* source) {
    std::uint64_t v;
    std::memcpy(&v, source, 8);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    v &= 0x0303030303030303ull;
    v = (v | (v >> 1)) & 0x0101010101010101ull;
    // Byte k's bit lands in bit 63 - k; the partial products never overlap.
    return static_cast<std::uint8_t>((v * 0x8040201008040201ull) >> 56);
}

#if defined(__SSE2__)
// Sixty-four source bytes to eight packed bytes at once: a comparison gives a bit per source
// byte, first byte in bit 0, and each packed byte's bits are then turned round together.
inline void pack64(const std::uint8_t* source, std::uint8_t* packed) {
    const __m128i low_bits = _mm_set1_epi8(3);
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t blank = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * k));
        const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(bytes, low_bits), zero);
        blank |= std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(none))) << (16 * k);
    }
    // Packed byte k is bits 8k to 8k + 7, which x86's little-endian store puts at packed[k].
    const std::uint64_t ink = dot_bits::reverseEachByte(~blank);
    std::memcpy(packed, &ink, 8);
}
#endif

PrmPageParam page_param;
PrmRasterParam raster_param;
PrmPageStartParam start_param;

void write_geometry_lines(std::uint32_t source_width) {
    kvrxr_error("     paper id      -> %d\n", reqpcb.paper);
    kvrxr_error("     image size    -> %d, %d\n", int(source_width), int(reqpcb.image_height));
    kvrxr_error("     resolution    -> %03d, %03d pixels/inch\n", reqpcb.hdpi, reqpcb.vdpi);
    kvrxr_error("     bits/sample   -> %d\n", reqpcb.depth);
    kvrxr_error("     samples/pixel -> %d\n", kvrxr::planes);
    kvrxr_error("     print mode    -> 0x%08x\n", kvrxr::prinmode);
}

void write_setup_lines(std::uint32_t bits) {
    const IJMechSpec* mech = PrmFrame.mech;
    const IJMachine* machine = PrmFrame.machine ? PrmFrame.machine : &ijmachine;
    kvrxr_error("hdpi=%d vdpi=%d depth=%d paper type=%d smooth=%d\n", reqpcb.hdpi, reqpcb.vdpi,
                reqpcb.depth, reqpcb.type, reqpcb.smooth);
    kvrxr_error("COMPFRAME _num_plane=%d _num_band=%d _defbandsize=0x%x dparam[5]=0x%lx\n",
                compframe._num_plane, compframe._num_band, compframe._defbandsize,
                static_cast<unsigned long>(bits));
    kvrxr_error("          _smpline=%d _actline=%d _lmtline=%d\n", PrmFrame._smpline,
                PrmFrame._actline, PrmFrame._lmtline);
    if (!mech) {
        return;
    }
    kvrxr_error("pij       scan_count=%d skip_line=%d band_line=%d\n", mech->scan_count,
                PrmFrame.skip_line, machine->band_line);
    kvrxr_error("          next_gap=%d num_overlap=%d\n", mech->next_gap, 0);
    kvrxr_error("          pitch=%d nozzle_plane=%d min_moveline=%d\n", machine->pitch,
                mech->nozzle_plane, mech->min_moveline);
    kvrxr_error("          lineoff[0]=%d lineoff[1]=%d num_linemsk[0]=%d\n", mech->lineoff[0],
                mech->lineoff[1], mech->num_linemsk[0]);
    kvrxr_error("          num_linemsk[1]=%d num_line[0]=%d num_line[1]=%d\n", mech->num_linemsk[1],
                mech->num_line[0], mech->num_line[1]);
}

void write_group_line(std::uint32_t line, std::int32_t slot) {
    const std::uint32_t n = compframe._num_band;
    auto address = [&](std::uint32_t p) {
        return static_cast<unsigned long>(
            reinterpret_cast<std::uintptr_t>(compframe.buffer[p * n + std::uint32_t(slot)]));
    };
    kvrxr_error("line=%d bno=%d dparam[1]=0x%lx dparam[2]=0x%lx dparam[3]=0x%lx dparam[4]=0x%lx\n",
                int(line), slot, address(0), address(1), address(2), address(3));
}

} // namespace

const std::array<PaperSize, 256> PaperTable = make_paper_table();

const std::uint8_t _order_nozzle[4] = {0, 1, 2, 3};
const IJMachine ijmachine = {_order_nozzle, 320, 600, 2};

const IJConstRecord ijconst[3] = {
    {300, 0, 0x10, {1, 1, 0, 1, 1, {0, 0}, {0, 0}, {320, 320}}},
    {600, 0, 0x10, {1, 1, 0, 1, 1, {0, 0}, {0, 0}, {320, 320}}},
    {0, 0, 0, {}},
};

const std::uint8_t ijmode_table[4][8] = {
    {0, 0, 0, 0, 0, 1, 1, 1},
    {2, 2, 1, 1, 1, 2, 2, 2},
    {0, 2, 1, 1, 2, 2, 2, 2},
    {0, 0, 3, 3, 4, 5, 4, 4},
};

// The band coder of a compression code: HAIC 2, MH 4, MR 5, MMR 6, and K4 for 1 and any other
// code.
IJCompressor QarnSelectCompressor(std::uint32_t compress) {
    switch (compress) {
    case 2:
        return VuskIJhp2encode;
    case 4:
        return VuskIJMhencode;
    case 5:
        return VuskIJMrencode;
    case 6:
        return VuskIJMmrencode;
    case 1:
    default:
        return VuskIJk4encode;
    }
}

void kvrxr_pack_line(const std::uint8_t* scanline, std::uint8_t* packed,
                     std::uint32_t bytes_per_line, std::uint32_t depth) {
    if (depth == 1) {
        std::uint32_t l = 0;
#if defined(__SSE2__)
        for (; l + 8 <= bytes_per_line; l += 8) {
            pack64(scanline + 8 * l, packed + l);
        }
#endif
        for (; l < bytes_per_line; ++l) {
            packed[l] = pack8(scanline + 8 * l);
        }
        return;
    }
    if (depth == 2) {
        for (std::uint32_t l = 0; l < bytes_per_line; ++l) {
            const std::uint8_t* s = scanline + 4 * l;
            packed[l] = static_cast<std::uint8_t>(((s[0] & 3) << 6) | ((s[1] & 3) << 4) |
                                                  ((s[2] & 3) << 2) | (s[3] & 3));
        }
        return;
    }
    for (std::uint32_t l = 0; l < bytes_per_line; ++l) {
        packed[l] = static_cast<std::uint8_t>((scanline[l] & 3) << 6);
    }
}

void get_options2(const convert_options* options, const pjl_config* config) {
    reqpcb.depth = options->depth;
    reqpcb.vdpi = static_cast<std::uint16_t>(options->resolution);
    reqpcb.hdpi = static_cast<std::uint16_t>(options->resolution);
    kvrxr::planes = options->planes;
    reqpcb.paper = static_cast<std::uint8_t>(config->paper);
    kvrxr::prinmode = static_cast<std::uint32_t>(config->datamode);
    reqpcb.type = 1;
    kvrxr::compress = options->compress;
    reqpcb.smooth = static_cast<std::uint8_t>(config->smooth);
    kvrxr::Verbose = 1;
    kvrxr::fheight = options->height;
    kvrxr::fwidth = options->width;
    kvrxr::pname = options->name ? options->name : "zem";
}

const IJMechSpec* QarnIJDrawParam(PrmPageParam* page, std::int32_t type, std::int32_t selector) {
    if (!page) {
        return nullptr;
    }
    int row = 0;
    if (type == 9 || (type >= 23 && type <= 25)) {
        row = 1;
    } else if (type == 18) {
        row = 3;
    } else if (type == 21 || type == 51) {
        row = 2;
    }
    int column = 0;
    if (page->vdpi == 150) {
        column = 0;
    } else if (page->vdpi == 300) {
        column = 1;
    } else {
        column = std::clamp(selector + 2, 0, 7);
    }
    const std::uint8_t mode = ijmode_table[row][column];
    const IJConstRecord* record = ijconst;
    while (record->resolution != 0) {
        if (record->resolution == page->vdpi && (record->mode == mode || record->mode == 0)) {
            break;
        }
        ++record;
    }
    page->page_flags = static_cast<std::uint16_t>(page->page_flags | record->flags);
    return record->resolution != 0 ? &record->spec : nullptr;
}

std::uint32_t initialcompframe(ReqPcb* pcb, CompFrame* frame) {
    *frame = {};
    PrmResource resource{};
    resource.alloc = QarnAllocCompressMap;
    resource.release = QarnFreeCompressMap;
    resource.save = QarnAdjustSaveBand;
    resource.finish = QarnAdjustFinishBand;
    resource.compressor = QarnSelectCompressor(kvrxr::compress);
    PRM_GetResource(&QarnPrmHandle, &resource);
    PRM_SetMechSpec(&QarnPrmHandle, &ijmachine);

    page_param = {};
    page_param.frame_width = pcb->frame_width;
    page_param.frame_height = pcb->frame_height;
    page_param.image_width = pcb->image_width;
    page_param.image_height = pcb->image_height;
    page_param.x_offset = pcb->x_offset;
    page_param.y_offset = pcb->y_offset;
    page_param.hdpi = pcb->hdpi;
    page_param.vdpi = pcb->vdpi;
    page_param.depth = pcb->depth;
    page_param.planes = 4;
    page_param.comp_mode = static_cast<std::uint16_t>(kvrxr::compress);
    page_param.page_flags = pcb->page_flags;
    page_param.user = pcb;

    const std::uint32_t bits = pcb->image_width * pcb->depth;
    frame->_defbandsize = (bits / 8) * pcb->group_lines;
    const std::size_t groups =
        frame->_defbandsize ? (QarnBandWorkBytes / frame->_defbandsize) / 4 : 0;
    frame->_num_band = static_cast<std::uint32_t>(std::min<std::size_t>(groups, 64));
    frame->_num_plane = 4;
    for (std::uint32_t g = 0; g < 4 * frame->_num_band; ++g) {
        frame->buffer[g] = QarnBandWorkAddr.get() + std::size_t(frame->_defbandsize) * g;
    }

    raster_param = {};
    raster_param.planes = 4;
    raster_param.band_count = pcb->band_count;
    raster_param.group_lines = pcb->group_lines;
    raster_param.width = pcb->image_width;
    raster_param.ring_groups = frame->_num_band;

    const std::int32_t selector = pcb->smooth > 0 ? pcb->smooth - 1 : 0;
    NumSaveScan = -1;
    const IJMechSpec* mech = QarnIJDrawParam(&page_param, pcb->type, selector);
    start_param = {&page_param, &raster_param, mech};
    if (!mech || !PRM_PageStart(&QarnPrmHandle, &start_param)) {
        return 0;
    }
    return bits;
}

std::int32_t QarnIJCompressFrame(CompFrame* frame, std::uint32_t plane_mask) {
    std::uint8_t* planes[4] = {};
    const std::uint32_t slot = std::uint32_t(frame->group_no) % frame->_num_band;
    for (std::uint32_t p = 0; p < 4; ++p) {
        if (plane_mask & (1u << p)) {
            planes[p] = frame->buffer[p * frame->_num_band + slot];
        }
    }
    const PrmLineGroup group = {std::uint32_t(frame->group_no), planes, &frame->group_no};
    return PRM_PixelRelocate(&QarnPrmHandle, &group);
}

namespace {

// Page geometry from the paper and the caller's sizes; false after the message when the page
// cannot be rendered.
bool set_geometry() {
    const PaperSize paper = PaperTable[reqpcb.paper];
    auto dots = [](std::uint32_t size, std::uint32_t dpi) {
        const std::uint64_t scaled = std::uint64_t(size) * dpi;
        return std::uint32_t(scaled / 3000 + (scaled % 3000 >= 5u * dpi ? 1 : 0));
    };
    const std::uint32_t ph = dots(paper.height, reqpcb.vdpi);
    const std::uint32_t pw = dots(paper.width, reqpcb.hdpi);
    const bool caller_paper = caller_sized_paper(reqpcb.paper);

    if (kvrxr::fheight != 0 || caller_paper) {
        reqpcb.image_height = kvrxr::fheight;
    } else if (reqpcb.paper == 133 && reqpcb.vdpi == 1200) {
        reqpcb.image_height = 14032;
    } else if (reqpcb.paper == 133 && reqpcb.vdpi == 600) {
        reqpcb.image_height = 7014;
    } else if (reqpcb.paper == 133 && reqpcb.vdpi == 150) {
        reqpcb.image_height = 1753;
    } else {
        reqpcb.image_height = ph;
    }
    reqpcb.frame_height = caller_paper ? reqpcb.image_height : ph;
    reqpcb.image_width = (kvrxr::fwidth != 0 || caller_paper) ? kvrxr::fwidth : pw;
    reqpcb.frame_width = caller_paper ? reqpcb.image_width : pw;
    reqpcb.x_offset = std::int32_t((reqpcb.frame_width - reqpcb.image_width) >> 1);
    reqpcb.y_offset = std::int32_t((reqpcb.frame_height - reqpcb.image_height) >> 1);

    if (reqpcb.image_height == 0 || reqpcb.image_width == 0) {
        kvrxr_error("%s : frame size error height(%d) width(%d).\n", kvrxr::pname,
                    int(reqpcb.image_height), int(reqpcb.image_width));
        return false;
    }
    if (reqpcb.frame_height < reqpcb.image_height) {
        kvrxr_error("%s : frame height error fheight(%d) pheight(%d).\n", kvrxr::pname,
                    int(reqpcb.image_height), int(reqpcb.frame_height));
        return false;
    }
    // A frame narrower than the image would put the image at a negative offset.
    if (reqpcb.frame_width < reqpcb.image_width) {
        kvrxr_error("%s : frame width error fwidth(%d) pwidth(%d).\n", kvrxr::pname,
                    int(reqpcb.image_width), int(reqpcb.frame_width));
        return false;
    }
    return true;
}

// Limits of the band driver's tables and of the packing; false after the message.
bool page_fits(const convert_options* options) {
    const std::uint64_t max_lines = std::uint64_t(PrmMaxGroups) * reqpcb.group_lines;
    if (reqpcb.image_height > max_lines) {
        kvrxr_error("%s : image height error height(%u) limit(%" PRIu64 ").\n", kvrxr::pname,
                    reqpcb.image_height, max_lines);
        return false;
    }
    if (reqpcb.image_width > 0xFFFFFFE0u) {
        kvrxr_error("%s : image width error width(%u).\n", kvrxr::pname, reqpcb.image_width);
        return false;
    }
    if (reqpcb.depth < 1 || reqpcb.depth > 8) {
        kvrxr_error("%s : bits/sample error depth(%d).\n", kvrxr::pname, reqpcb.depth);
        return false;
    }
    if (kvrxr::planes < 1 || kvrxr::planes > 4) {
        kvrxr_error("%s : samples/pixel error planes(%d).\n", kvrxr::pname, kvrxr::planes);
        return false;
    }
    if (reqpcb.hdpi == 0 || reqpcb.vdpi == 0) {
        kvrxr_error("%s : resolution error %d, %d.\n", kvrxr::pname, reqpcb.hdpi, reqpcb.vdpi);
        return false;
    }
    // Every plane's source must hold image_width x image_height bytes.
    const std::uint64_t needed = std::uint64_t(reqpcb.image_width) * reqpcb.image_height;
    for (int p = 0; p < kvrxr::planes; ++p) {
        const mem_file* source = options->plane[p];
        if (!source || !source->base || source->capacity < 0 ||
            std::uint64_t(source->capacity) < needed) {
            kvrxr_error("%s : image data size error plane(%d) height(%u) width(%u).\n",
                        kvrxr::pname, p, reqpcb.image_height, reqpcb.image_width);
            return false;
        }
    }
    return true;
}

// Sizes the work area so that the ring keeps every line a band needs until its band is cut;
// false after the message when no work area of a sane size can.
bool allocate_work_area() {
    const std::uint64_t line_bytes = std::uint64_t(reqpcb.image_width) * reqpcb.depth / 8;
    const std::uint64_t group_bytes = line_bytes * reqpcb.group_lines;
    PrmPageParam probe{};
    probe.vdpi = reqpcb.vdpi;
    const IJMechSpec* mech =
        QarnIJDrawParam(&probe, reqpcb.type, reqpcb.smooth > 0 ? reqpcb.smooth - 1 : 0);
    if (!mech) {
        kvrxr_error("%s : no print mechanism for resolution %d.\n", kvrxr::pname, reqpcb.vdpi);
        return false;
    }
    const std::uint32_t span = std::min(PrmIJBandSpan(mech), reqpcb.frame_height);
    const std::uint32_t groups = ring_groups_needed(reqpcb.image_height, reqpcb.group_lines, span);
    const std::uint64_t bytes = std::max<std::uint64_t>(QarnBandWorkSize, 4 * groups * group_bytes);
    if (groups == 0 || group_bytes == 0 || bytes > QarnBandWorkLimit) {
        kvrxr_error("%s : image too wide for ring buffer width(%u) height(%u).\n", kvrxr::pname,
                    reqpcb.image_width, reqpcb.image_height);
        return false;
    }
    QarnBandWorkAddr.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!QarnBandWorkAddr) {
        kvrxr_error("%s : can't allocate memory for work area.\n", kvrxr::pname);
        return false;
    }
    QarnBandWorkBytes = std::size_t(bytes);
    return true;
}

bool hand_over(std::uint32_t plane_mask) {
    QarnIJCompressFrame(&compframe, plane_mask);
    return !band_trouble(reqpcb.image_height);
}

// Packs a source row of `width` dots into `line_bytes` bytes, the dots past its end blank. The
// bytes whose dots all lie in the row are packed from the row where it is; only the byte the row
// ends inside goes through `tail`, a zeroed buffer that never holds more than that byte's dots.
void pack_row(const std::uint8_t* row, std::uint32_t width, std::uint8_t* tail,
              std::uint8_t* packed, std::uint32_t line_bytes) {
    const std::uint32_t dots_per_byte = reqpcb.depth == 1 ? 8 : reqpcb.depth == 2 ? 4 : 1;
    std::uint32_t whole = std::min(line_bytes, width / dots_per_byte);
    kvrxr_pack_line(row, packed, whole, reqpcb.depth);
    if (whole == line_bytes) {
        return;
    }
    const std::uint32_t rest = width - whole * dots_per_byte;
    if (rest > 0) {
        std::memcpy(tail, row + std::size_t(whole) * dots_per_byte, rest);
        kvrxr_pack_line(tail, packed + whole, 1, reqpcb.depth);
        ++whole;
    }
    // Blank dots pack to zero bytes.
    std::memset(packed + whole, 0, line_bytes - whole);
}

// Packs every row of the page into the ring and hands each line group to the band driver.
bool render_lines(const convert_options* options, PageResources& page, std::uint32_t source_width,
                  std::uint32_t bits, std::uint32_t plane_mask) {
    const int planes = kvrxr::planes;
    const std::uint32_t line_bytes = reqpcb.image_width * reqpcb.depth / 8;
    std::int32_t slot = -1;
    compframe.group_no = -1;
    const std::uint32_t group_lines = reqpcb.group_lines;
    const std::uint32_t row_bytes = bits / 8;
    std::uint8_t* destination[4] = {};
    for (std::uint32_t j = 0; j < reqpcb.image_height; ++j) {
        for (int p = 0; p < planes; ++p) {
            const std::uint8_t* row = options->plane[p]->base + std::size_t(source_width) * j;
            pack_row(row, source_width, page.scanline.get(),
                     page.work.get() + std::size_t(p) * line_bytes, line_bytes);
        }
        const std::uint32_t r = j % group_lines;
        if (r == 0) {
            if (slot >= 0 && !hand_over(plane_mask)) {
                return false;
            }
            slot = slot + 1 == std::int32_t(compframe._num_band) ? 0 : slot + 1;
            compframe.group_no += 1;
            const std::uint32_t ring = (j / group_lines) % compframe._num_band;
            for (std::uint32_t p = 0; p < 4; ++p) {
                destination[p] = compframe.buffer[p * compframe._num_band + ring];
                // Every plane the band driver is handed, also those beyond the page's count.
                if (plane_mask & (1u << p)) {
                    std::memset(destination[p], 0, compframe._defbandsize);
                }
            }
            write_group_line(j, slot);
        }
        for (int p = 0; p < planes; ++p) {
            std::memcpy(destination[p] + std::size_t(r) * row_bytes,
                        page.work.get() + std::size_t(p) * line_bytes, line_bytes);
        }
        if (j + 1 == reqpcb.image_height && !hand_over(plane_mask)) {
            return false;
        }
    }

    return true;
}

} // namespace

std::int32_t kvrxr_render(const convert_options* options, const pjl_config* config) {
    if (!options || !config) {
        return 0;
    }
    PageResources page;
    reqpcb = {};
    QarnResetBandStore();

    reqpcb.paper = 133;
    reqpcb.type = 1;
    reqpcb.hdpi = reqpcb.vdpi = 600;
    reqpcb.image_height = 7014;
    reqpcb.frame_height = 7016;
    reqpcb.image_width = reqpcb.frame_width = 4096;
    reqpcb.smooth = 2;
    reqpcb.depth = 2;
    reqpcb.group_lines = 256;
    reqpcb.band_count = 7014 / 256 + (7014 / 256 != 0 ? 1 : 0);
    reqpcb.page_flags = PRM_FLAG_FULL_WIDTH;

    get_options2(options, config);
    mem_file* out = options->output;

    if (!set_geometry() || !page_fits(options)) {
        return page_failed();
    }
    const std::uint32_t source_width = reqpcb.image_width;
    reqpcb.image_width = (reqpcb.image_width + 31) & ~31u;
    reqpcb.frame_width = std::max(reqpcb.frame_width, reqpcb.image_width);
    const std::uint32_t line_bytes = reqpcb.image_width * reqpcb.depth / 8;
    const std::uint32_t plane_mask = kvrxr::planes == 1 ? 1 : 15;

    write_geometry_lines(source_width);
    // The ring first: it bounds the line sizes that the buffers below are made from.
    if (!allocate_work_area()) {
        return page_failed();
    }
    // Rows are packed where they lie; this holds only the dots of the byte a row ends inside.
    page.scanline.reset(new (std::nothrow) std::uint8_t[8]());
    if (!page.scanline) {
        kvrxr_error("%s : can't allocate memory for scanline buffer.\n", kvrxr::pname);
        return page_failed();
    }
    page.work.reset(new (std::nothrow) std::uint8_t[std::size_t(kvrxr::planes) * line_bytes]());
    if (!page.work) {
        kvrxr_error("%s : can't allocate memory for workk buffer.\n", kvrxr::pname);
        return page_failed();
    }

    const std::uint32_t bits = initialcompframe(&reqpcb, &compframe);
    if (bits == 0) {
        band_trouble(reqpcb.image_height);
        return page_failed();
    }
    write_setup_lines(bits);
    compframe.group_no = -1;
    kvrxr_output_line("pjl_config->pjlmode :" + std::to_string(config->pjlmode));

    const bool job_open = config->pjlmode == 1 || config->pjlmode == 2;
    const bool job_close = config->pjlmode == 1 || config->pjlmode == 3;
    if (job_open && (!write_pjl_header(out, kvrxr::copies, kvrxr::qty, options->name, kvrxr::smooth,
                                       kvrxr::datamode, kvrxr::planes, reqpcb.paper) ||
                     !write_job_header(out))) {
        return page_failed();
    }
    if (!write_page_header(out)) {
        return page_failed();
    }
    // Each band follows the page header as soon as the next band has filled its links, so the
    // page holds two band buffers instead of all its bands; a reverse page reorders its bands
    // once all are made, so it keeps them.
    if (!((reqpcb.page_flags | PrmFrame.page_flags) & PRM_FLAG_REVERSE)) {
        QarnStreamBands(out);
    }

    if (!render_lines(options, page, source_width, bits, plane_mask)) {
        return page_failed();
    }
    PRM_PageEnd(&QarnPrmHandle);
    if (band_trouble(reqpcb.image_height)) {
        return page_failed();
    }
    if (PrmFrame.band_no > 0 && (reqpcb.page_flags & PRM_FLAG_REVERSE)) {
        QarnReverseScanBand(&PrmFrame, &ijbandp, PrmFrame.band_no);
    }
    if (!QarnWriteBands(out)) {
        kvrxr_error("%s : can't write image data %d line.\n", kvrxr::pname,
                    int(reqpcb.image_height));
        return page_failed();
    }
    if (!write_page_tail(out)) {
        return page_failed();
    }
    if (job_close && (!write_job_tail(out) || !write_pjl_tail(out))) {
        return page_failed();
    }
    return 1;
}

} // namespace zem
