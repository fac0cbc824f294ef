// The page render driver: turns one print bitmap into one page of the job stream. It packs each
// row to one (or two) bits per dot, collects the rows in line groups of 256 lines in a ring and
// hands each group to the band driver, which cuts the bands and stores them in the band store.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/kvrxconvert.hpp"
#include "engine/prm_band_driver.hpp"

namespace zem {

// The page request: one process-wide record.
struct ReqPcb {
    std::uint16_t reserved;
    std::uint16_t page_flags;
    std::uint8_t paper;
    std::uint8_t type;
    std::uint16_t band_count;
    std::uint32_t frame_width;
    std::uint32_t frame_height;
    std::uint32_t image_width;
    std::uint32_t image_height;
    std::int32_t x_offset;
    std::int32_t y_offset;
    std::uint32_t group_lines;
    std::uint16_t hdpi;
    std::uint16_t vdpi;
    std::uint8_t depth;
    std::uint8_t smooth;
};
extern ReqPcb reqpcb;

// Process-wide values of the driver, set by get_options2 (or a front end that fills them itself)
// and kept until the next conversion sets them again.
namespace kvrxr {
extern std::int32_t Verbose;
extern std::uint32_t fheight;  // the caller's height; 0 takes the paper's
extern std::uint32_t fwidth;   // the caller's width; 0 takes the paper's
extern std::uint32_t prinmode; // print mode, written into the page header
extern std::int32_t planes;    // starts at 4
extern std::uint32_t compress; // starts at 1
extern std::int32_t copies;    // 1; nothing changes it
extern std::int32_t qty;       // 1; nothing changes it
extern std::int32_t smooth;    // 0; nothing changes it
extern std::int32_t datamode;  // 0; nothing changes it
extern const char* pname;      // begins every error message of the raw path
} // namespace kvrxr

// The ring of line-group buffers.
struct CompFrame {
    std::uint32_t _num_plane;
    std::uint32_t _num_band;    // groups kept per plane, at most 64
    std::uint8_t* buffer[256];  // plane p, ring slot s: entry p x _num_band + s
    std::uint32_t _defbandsize; // bytes of one group buffer
    std::int32_t group_no;      // group being filled, -1 before the first
};
extern CompFrame compframe;

// The smallest work area of the ring; a page grows it when its groups need more (see
// QarnBandWorkBytes). QarnBandWorkLimit bounds the growth: a wider page is refused.
inline constexpr std::size_t QarnBandWorkSize = 0x600000;
inline constexpr std::size_t QarnBandWorkLimit = std::size_t{1} << 29;
extern std::unique_ptr<std::uint8_t[]> QarnBandWorkAddr;
extern std::size_t QarnBandWorkBytes; // size of the current work area

struct PaperSize {
    std::uint32_t width;  // 1/3000 inch
    std::uint32_t height; // 1/3000 inch
};
extern const std::array<PaperSize, 256> PaperTable;

extern const std::uint8_t _order_nozzle[4];
extern const IJMachine ijmachine;

struct IJConstRecord {
    std::uint16_t resolution; // 0 ends the table
    std::uint8_t mode;        // 0 = any
    std::uint8_t flags;       // ORed into the page flags
    IJMechSpec spec;
};
static_assert(sizeof(IJConstRecord) == 20);
extern const IJConstRecord ijconst[3];
extern const std::uint8_t ijmode_table[4][8];

// The band coder of a compression code (K4 for 1 and for any code without a coder of its own).
IJCompressor QarnSelectCompressor(std::uint32_t compress);

// Renders one page into options->output; returns 1 on success, 0 on failure (after its message
// on the error stream), having released everything the page allocated.
std::int32_t kvrxr_render(const convert_options* options, const pjl_config* config);
void get_options2(const convert_options* options, const pjl_config* config);
// Needs QarnBandWorkAddr of QarnBandWorkBytes; returns the bits per line, or 0 when the band
// driver refuses the page.
std::uint32_t initialcompframe(ReqPcb* pcb, CompFrame* frame);
const IJMechSpec* QarnIJDrawParam(PrmPageParam* page, std::int32_t type, std::int32_t selector);
std::int32_t QarnIJCompressFrame(CompFrame* frame, std::uint32_t plane_mask);

// Packs one scanline of image_width bytes into bytes_per_line bytes at depth bits per dot.
void kvrxr_pack_line(const std::uint8_t* scanline, std::uint8_t* packed,
                     std::uint32_t bytes_per_line, std::uint32_t depth);

} // namespace zem
