// The band driver: turns the line groups of one page into band records of 320 nozzle rows each.
// All of its state lives in one process-wide frame; one page is converted at a time.
#pragma once

#include <cstdint>

#include "engine/scan_iterators.hpp"

namespace zem {

struct PrmFrameRec;
struct IJBandDesc;

// Limits of the frame's tables. A page whose ring, groups or bands do not fit them is refused:
// the entry points return 0 and PrmFrame.error says why (see PrmError).
inline constexpr std::uint32_t PrmSlotCount = 256; // ring slots: ring_groups x planes
inline constexpr std::uint32_t PrmMaxGroups = 256; // line groups per page
inline constexpr std::int32_t PrmMaxBands = 192;   // band records per page (the band store's table)
inline constexpr std::uint32_t PrmMaxCycle = 32;   // passes per cycle
inline constexpr std::uint32_t PrmLineTableSize = 384;

enum PrmError : std::int32_t {
    PRM_OK = 0,
    PRM_ERR_RING = 1,   // the ring cannot hold the lines a band needs before it is cut
    PRM_ERR_GROUPS = 2, // more than PrmMaxGroups line groups, or a group out of order
    PRM_ERR_BANDS = 3,  // the page would need more than PrmMaxBands band records
    PRM_ERR_PARAM = 4,  // missing or unusable page parameters (mechanism record, sizes)
};

// Band store callbacks and the compressor, in the order of the resource block.
using PrmAllocFunc = std::uint8_t* (*)(void* user, std::int64_t* size, void* scratch,
                                       std::int64_t data_size);
using PrmReleaseFunc = void (*)(void* user, std::uint8_t* first_free, std::int64_t bytes_left,
                                std::uint8_t* buffer);
using PrmSaveFunc = void (*)(void* user, std::int32_t band_no, std::uint8_t* record,
                             std::int64_t length);
using PrmFinishFunc = std::int32_t (*)(void* user, std::int32_t band_no);
using PrmLineReleaseFunc = void (*)(void* user, void* release, std::uint32_t reverse);
using PrmHeaderFunc = std::uint8_t* (*)(void* user, std::int32_t band_no);

struct PrmResource {
    void* reserved[2]; // not read by the driver
    PrmAllocFunc alloc;
    PrmReleaseFunc release;
    PrmSaveFunc save;
    PrmFinishFunc finish;
    PrmLineReleaseFunc line_release;
    PrmHeaderFunc header;
    IJCompressor compressor;
};

struct PrmHandle {
    PrmHandle* self;
    PrmFrameRec* frame;
    std::uint64_t spare;
    std::uint32_t last_group;
    std::uint32_t next_release;
    std::uint32_t reverse;
};

// Page flags.
inline constexpr std::uint16_t PRM_FLAG_ALTERNATE = 0x01;
inline constexpr std::uint16_t PRM_FLAG_BIDIRECTIONAL = 0x02;
inline constexpr std::uint16_t PRM_FLAG_ODD_SHIFT = 0x04;
inline constexpr std::uint16_t PRM_FLAG_FAKE = 0x08;
inline constexpr std::uint16_t PRM_FLAG_FULL_WIDTH = 0x10;
inline constexpr std::uint16_t PRM_FLAG_REVERSE = 0x100;
inline constexpr std::uint16_t PRM_FLAG_MIRROR = 0x200;

struct PrmPageParam {
    std::uint32_t frame_width;
    std::uint32_t frame_height;
    std::uint32_t image_width;
    std::uint32_t image_height;
    std::int32_t x_offset;
    std::int32_t y_offset;
    std::uint16_t hdpi;
    std::uint16_t vdpi;
    std::uint8_t depth;
    std::uint8_t planes;
    std::uint16_t comp_mode;
    std::uint16_t page_flags;
    void* user;
};

struct PrmRasterParam {
    std::uint32_t planes;
    std::uint32_t band_count;
    std::uint32_t group_lines;
    std::uint32_t width;
    std::uint32_t ring_groups;
};

// The print mechanism record of a page (16 bytes).
struct IJMechSpec {
    std::uint8_t scan_count;
    std::uint8_t sampling;
    std::uint16_t next_gap;
    std::uint8_t nozzle_plane;
    std::uint8_t min_moveline;
    std::uint8_t lineoff[2];
    std::uint16_t num_linemsk[2];
    std::uint16_t num_line[2];
};
static_assert(sizeof(IJMechSpec) == 16);

struct IJMachine {
    const std::uint8_t* plane_order;
    std::uint16_t band_line;
    std::uint16_t pitch;
    std::uint8_t machine_byte;
};

struct PrmPageStartParam {
    const PrmPageParam* page;
    const PrmRasterParam* raster;
    const IJMechSpec* mech;
};

struct PrmLineGroup {
    std::uint32_t number;
    std::uint8_t* const* plane; // four plane buffer pointers; null = no data in this group
    void* release;
};

struct IJBandDesc {
    std::int32_t inked;
    std::int32_t left[4];
    std::int32_t right[4];
    std::int32_t top;
    std::int32_t bottom;
    std::uint8_t* out;
    std::int64_t size;
    std::int64_t alloc_size;
    std::int32_t overrun;
    std::int32_t first[2];
    std::int32_t last[2];
    std::int32_t shift2[2];
    std::uint8_t vfactor;
    std::uint8_t pass_index;
    std::uint16_t flags;
    const std::uint8_t* mask;
};

struct PrmFrameRec {
    const IJMechSpec* mech;
    const IJMachine* machine;
    std::int32_t state;
    std::uint8_t* slot[PrmSlotCount];
    void* group_release[PrmMaxGroups];
    std::uint32_t planes;
    std::uint32_t band_count;
    std::uint32_t ring_groups;
    std::uint16_t machine_byte;
    std::uint16_t machine_nozzles;
    std::uint32_t group_lines;
    std::uint32_t line_bytes;
    std::uint16_t hdpi;
    std::uint16_t vdpi;
    std::int32_t x_offset;
    std::int32_t y_offset;
    std::uint32_t frame_height;
    std::int32_t image_height;
    std::uint8_t depth;
    std::uint8_t comp_mode;
    std::uint16_t page_flags;
    const std::uint8_t* mask_table;
    const std::uint8_t* pass_sequence;
    IJBandDesc* band;
    std::uint8_t* prev_header;
    std::uint16_t pass_counter;
    std::uint16_t empty_bands;
    std::uint16_t band_counter;
    std::int32_t _smpline;
    std::int32_t first_ink_line;
    std::int32_t _actline;
    std::int32_t oldest_line;
    std::uint32_t _lmtline;
    std::int32_t band_no;
    std::int32_t min_top;
    std::int32_t feed[PrmMaxCycle];
    std::int32_t skip_line;
    std::uint16_t cycle;
    std::uint16_t top_offset;
    std::uint8_t direction;
    std::uint8_t ink_seen;
    std::uint32_t data_align;
    void* user;
    PrmAllocFunc alloc;
    PrmReleaseFunc release;
    PrmHeaderFunc header;
    PrmSaveFunc save;
    PrmFinishFunc finish;
    IJCompressor compressor;
    PrmLineReleaseFunc line_release;
    std::uint8_t** line_table;
    // Why the page was refused (PrmError); once set, the entry points return 0 and make no band.
    std::int32_t error;
};

extern PrmFrameRec PrmFrame;
extern IJBandDesc ijbandp;
extern PrmHandle QarnPrmHandle;

// Whether a ring of ring_groups groups of group_lines lines can carry a page of image_height
// lines: either the whole page fits in the ring, or the ring holds a band's span plus one group
// (a band is cut at the latest when the group after the one that completes it arrives). The render
// driver sizes its ring with this rule; PRM_PageStart refuses a page that breaks it.
bool PrmIJRingFits(std::uint32_t ring_groups, std::uint32_t group_lines, std::uint32_t planes,
                   std::uint32_t image_height, std::uint32_t span);

// Lines a band spans for a mechanism record: (num_line[1] - 1) x skip_line + lineoff[1] + 1.
std::uint32_t PrmIJBandSpan(const IJMechSpec* mech);

// Entry points of the render driver. Each returns 1 on success, 0 on failure.
std::int32_t PRM_GetResource(PrmHandle* handle, const PrmResource* resource);
std::int32_t PRM_SetMechSpec(PrmHandle* handle, const IJMachine* machine);
std::int32_t PRM_FreeResource(PrmHandle* handle);
// Returns 0 and sets PrmFrame.error when the page cannot be converted (no mechanism record, a
// ring the rule above refuses, more planes or slots than the frame holds).
std::int32_t PRM_PageStart(PrmHandle* handle, const PrmPageStartParam* param);
std::int32_t PRM_PixelRelocate(PrmHandle* handle, const PrmLineGroup* group);
std::int32_t PRM_PageEnd(PrmHandle* handle);

// The band machinery.
std::int32_t PrmIJCompressFrame(PrmFrameRec* frame, std::int32_t group, std::int32_t flush,
                                std::uint32_t plane_bits);
std::int32_t PrmIJDrawBandLength(const PrmFrameRec* frame, std::int32_t group);
std::int32_t PrmIJDrawVerticalTopLine(PrmFrameRec* frame, std::int32_t span, std::int32_t flush,
                                      std::uint32_t plane_bits, std::int32_t from_bottom);
void PrmIJResetLinenum(const PrmFrameRec* frame, IJBandDesc* band);
void PrmIJDrawSync(PrmFrameRec* frame, const IJBandDesc* band);

} // namespace zem
