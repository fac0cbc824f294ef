#include "engine/prm_band_driver.hpp"

#include <cstring>

#include "engine/band_record.hpp"

namespace zem {

PrmFrameRec PrmFrame;
IJBandDesc ijbandp;
PrmHandle QarnPrmHandle;

namespace {

inline std::int32_t lastOdd(const IJMechSpec* m) {
    return m->num_line[1];
}

std::int32_t refuse(PrmFrameRec* f, PrmError why) {
    if (f->error == PRM_OK)
        f->error = why;
    return 0;
}

// Whether any 32-bit word of a line is nonzero, eight bytes at a time.
bool lineHasInk(const std::uint8_t* line, std::uint32_t bytes) {
    std::uint32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, line + i, 8);
        if (v)
            return true;
    }
    for (; i + 4 <= bytes; i += 4) {
        std::uint32_t v;
        std::memcpy(&v, line + i, 4);
        if (v)
            return true;
    }
    return false;
}

bool validMechanism(const IJMechSpec* m, const IJMachine* mc) {
    if (!m || !mc || mc->band_line == 0 || mc->band_line > PrmLineTableSize)
        return false;
    if (m->scan_count == 0 || m->sampling == 0 || m->nozzle_plane == 0 || m->nozzle_plane > 2)
        return false;
    if (std::uint32_t{m->scan_count} * m->sampling > PrmMaxCycle)
        return false;
    for (int i = 0; i < 2; ++i)
        if (m->num_line[i] > mc->band_line || m->num_linemsk[i] >= m->num_line[i])
            return false;
    return true;
}

// Lines that one cycle of passes advances; a cycle that does not advance would cut bands at the
// same line for ever.
std::int64_t cycleFeed(const PrmFrameRec* f) {
    std::int64_t sum = 0;
    for (std::uint32_t i = 0; i < f->cycle && i < PrmMaxCycle; ++i)
        sum += f->feed[i];
    return sum;
}

void selectMasks(PrmFrameRec* f) {
    const IJMechSpec& m = *f->mech;
    const int pass_row = m.scan_count == 4 ? 2 : m.scan_count == 2 ? 1 : m.scan_count == 1 ? 0 : -1;
    f->mask_table = nullptr;
    f->pass_sequence = nullptr;
    if (m.sampling == 2) {
        f->mask_table = ijmultipackmask_table[f->depth == 2 ? 2 : 0];
        if (pass_row >= 0)
            f->pass_sequence = ijmultipathprint_table[0][pass_row];
    } else if (m.sampling == 4) {
        f->mask_table = ijmultipackmask_table[f->depth == 2 ? 3 : 1];
        if (pass_row >= 0)
            f->pass_sequence = ijmultipathprint_table[1][pass_row];
    } else if (f->page_flags & PRM_FLAG_FAKE) {
        f->mask_table = ijmultipackmask_table[f->depth == 2 ? 5 : 4];
    }
}

// Moves the band's top and bottom into the image and below the previous band (steps 3 to 6 of a
// band's set-up).
void placeBand(PrmFrameRec* f, IJBandDesc* b) {
    const IJMechSpec& m = *f->mech;
    const std::int32_t skip = f->skip_line;
    b->top = f->_smpline;
    b->bottom = b->top + (lastOdd(&m) - 1) * skip + 1;
    if ((f->page_flags & PRM_FLAG_ODD_SHIFT) && (f->pass_counter & 1)) {
        for (int i = 0; i < 2; ++i) {
            b->first[i] -= 1;
            b->last[i] -= 1;
        }
    }
    if (b->top + f->y_offset < 0) {
        const std::int32_t k = (skip - b->top - f->y_offset - 1) / skip;
        b->top += k * skip;
        b->bottom += k * skip;
        for (auto& l : b->last)
            l -= k;
    } else if (f->image_height < b->last[0] * m.scan_count + b->top) {
        if (f->page_flags & PRM_FLAG_FULL_WIDTH) {
            if (b->bottom >= f->image_height)
                b->bottom = f->image_height;
        } else {
            const std::int32_t k = (b->last[0] * m.scan_count + b->top - f->image_height) / skip;
            b->top -= k * skip;
            b->bottom -= k * skip;
            for (auto& x : b->first)
                x += k;
        }
    }
    if (b->top < f->min_top) {
        const std::int32_t k = (f->min_top - b->top + skip - 1) / skip;
        b->top += k * skip;
        b->bottom += k * skip;
        for (auto& x : b->first)
            x = k < x ? x - k : 0;
        for (auto& l : b->last)
            l -= k;
    }
    if (b->bottom >= f->_actline)
        b->bottom = f->_actline;
    f->min_top = b->top + m.min_moveline;
    if (!f->mask_table)
        b->mask = nullptr;
    else if (f->page_flags & PRM_FLAG_FAKE)
        b->mask = f->mask_table + (b->pass_index & 1) * 256;
    else
        b->mask = f->mask_table + (f->pass_sequence ? f->pass_sequence[b->pass_index] : 0) * 256;
}

// Band flag bits 0 (direction) and 1, 2 (fake-mode pass parity).
void setDirection(PrmFrameRec* f, IJBandDesc* b, std::int32_t one_order0) {
    bool takes = (f->page_flags & PRM_FLAG_ALTERNATE) != 0;
    if (f->page_flags & PRM_FLAG_BIDIRECTIONAL) {
        takes = one_order0 != 0;
        f->direction = takes ? static_cast<std::uint8_t>(f->band_counter & 1) : 0;
    }
    b->flags = static_cast<std::uint16_t>(b->flags & ~1u);
    if (takes) {
        const std::uint16_t d = (f->page_flags & PRM_FLAG_REVERSE) ? !f->direction : f->direction;
        b->flags = static_cast<std::uint16_t>(b->flags | (d & 1));
    }
    if (f->page_flags & PRM_FLAG_FAKE)
        b->flags = static_cast<std::uint16_t>((b->flags & ~6u) | ((f->pass_counter & 1) ? 4 : 2));
}

enum class Made { none, record, failed };

// Obtains a buffer, writes the band's record and hands it to the band store.
Made makeRecord(PrmFrameRec* f, IJBandDesc* b) {
    const bool table_full = f->band_no >= PrmMaxBands;
    // The band without rows that the final flush makes after a page ending on a band boundary
    // carries nothing; with the table full it is left out rather than refusing a page whose
    // every row has its band.
    if (table_full && (f->page_flags & PRM_FLAG_FULL_WIDTH) && b->bottom <= b->top) {
        f->empty_bands += 1;
        return Made::none;
    }
    std::int64_t size = PrmIJBandSize(f, b, nullptr, nullptr);
    std::uint8_t* const buffer =
        f->alloc ? f->alloc(f->user, &size, nullptr, size - IJBandHeaderSize) : nullptr;
    if (table_full) {
        // The store was asked all the same, so that one with full tables says so first.
        if (buffer && f->release)
            f->release(f->user, buffer, size, buffer);
        refuse(f, PRM_ERR_BANDS);
        return Made::failed;
    }
    if (!buffer)
        return Made::failed;
    b->out = buffer;
    b->size = size;
    b->alloc_size = size;
    std::uint8_t* const header = f->header ? f->header(f->user, f->band_no) : nullptr;
    Made made = Made::none;
    if (PrmIJMakeBand(f, b, f->band_no, header) <= 0) {
        f->empty_bands += 1;
    } else {
        if (f->save)
            f->save(f->user, f->band_no, buffer, b->out - buffer);
        if (f->band_no > 0 && f->finish)
            f->finish(f->user, f->band_no - 1);
        f->direction ^= static_cast<std::uint8_t>(f->page_flags & 1);
        f->band_no += 1;
        f->empty_bands = 0;
        f->band_counter += 1;
        made = Made::record;
    }
    if (b->size > 0 && f->release)
        f->release(f->user, b->out, b->size, buffer);
    return made;
}

} // namespace

std::uint32_t PrmIJBandSpan(const IJMechSpec* m) {
    if (!m || m->num_line[1] == 0)
        return 0;
    const std::uint32_t skip = std::uint32_t{m->scan_count} * m->nozzle_plane;
    return (std::uint32_t{m->num_line[1]} - 1) * skip + m->lineoff[1] + 1;
}

bool PrmIJRingFits(std::uint32_t ring_groups, std::uint32_t group_lines, std::uint32_t planes,
                   std::uint32_t image_height, std::uint32_t span) {
    if (ring_groups == 0 || group_lines == 0 || planes == 0 || planes > 4)
        return false;
    if (std::uint64_t{ring_groups} * planes > PrmSlotCount)
        return false;
    const std::uint64_t lines = std::uint64_t{ring_groups} * group_lines;
    return lines >= image_height || lines >= std::uint64_t{span} + group_lines;
}

std::int32_t PRM_GetResource(PrmHandle* handle, const PrmResource* resource) {
    std::memset(&PrmFrame, 0, sizeof PrmFrame);
    PrmFrame.band = &ijbandp;
    PrmFrame.line_table = pband;
    if (resource) {
        PrmFrame.alloc = resource->alloc;
        PrmFrame.release = resource->release;
        PrmFrame.save = resource->save;
        PrmFrame.finish = resource->finish;
        PrmFrame.line_release = resource->line_release;
        PrmFrame.header = resource->header;
        PrmFrame.compressor = resource->compressor;
    }
    if (handle) {
        handle->self = handle;
        handle->frame = &PrmFrame;
        handle->spare = 0;
        handle->last_group = 0;
        handle->next_release = 0;
        handle->reverse = 0;
    }
    return resource && resource->alloc ? 1 : 0;
}

std::int32_t PRM_SetMechSpec(PrmHandle* handle, const IJMachine* machine) {
    if (!handle || !handle->frame || !machine)
        return 0;
    PrmFrameRec* f = handle->frame;
    f->machine = machine;
    f->machine_byte = machine->machine_byte;
    f->machine_nozzles = machine->band_line;
    f->data_align = 4;
    return 1;
}

std::int32_t PRM_FreeResource(PrmHandle*) {
    return 1;
}

std::int32_t PRM_PageStart(PrmHandle* handle, const PrmPageStartParam* param) {
    if (!handle || !handle->frame)
        return 0;
    PrmFrameRec* f = handle->frame;
    if (!param || !param->page || !param->raster || !validMechanism(param->mech, f->machine))
        return refuse(f, PRM_ERR_PARAM);
    const PrmPageParam& pg = *param->page;
    const PrmRasterParam& rs = *param->raster;
    const IJMechSpec& m = *param->mech;
    if (pg.depth == 0 || pg.depth > 8 || pg.image_height > 0x7FFFFFFF)
        return refuse(f, PRM_ERR_PARAM);
    // A plane's raw size reaches the compressors as a signed 32-bit count.
    const std::uint64_t plane_bytes =
        ((std::uint64_t{rs.width} * pg.depth) >> 3) * f->machine->band_line;
    if (plane_bytes > 0x7FFFFFFF - static_cast<std::uint64_t>(IJBandHeaderSize))
        return refuse(f, PRM_ERR_PARAM);
    if (rs.group_lines == 0 ||
        std::uint64_t{pg.image_height} > std::uint64_t{PrmMaxGroups} * rs.group_lines)
        return refuse(f, PRM_ERR_GROUPS);
    std::uint32_t span = PrmIJBandSpan(&m);
    if (span > pg.frame_height)
        span = pg.frame_height;
    if (!PrmIJRingFits(rs.ring_groups, rs.group_lines, rs.planes, pg.image_height, span))
        return refuse(f, PRM_ERR_RING);

    f->mech = &m;
    f->user = pg.user;
    f->hdpi = pg.hdpi;
    f->vdpi = pg.vdpi;
    f->depth = pg.depth;
    f->image_height = static_cast<std::int32_t>(pg.image_height);
    f->frame_height = pg.frame_height;
    f->comp_mode = static_cast<std::uint8_t>(pg.comp_mode & 0xFF);
    f->page_flags = pg.page_flags;
    f->band_count = rs.band_count;
    f->group_lines = rs.group_lines;
    f->planes = rs.planes;
    f->ring_groups = rs.ring_groups;
    f->skip_line = std::int32_t{m.scan_count} * m.nozzle_plane;
    f->_smpline = 0;
    f->first_ink_line = 0;
    f->_actline = 0;
    f->state = 0;
    f->ink_seen = 0;
    f->pass_counter = 0;
    f->empty_bands = 0;
    f->band_counter = 0;
    f->direction = 0;
    f->prev_header = nullptr;
    f->band = &ijbandp;
    std::memset(&ijbandp, 0, sizeof ijbandp);

    f->x_offset = pg.x_offset;
    if (pg.page_flags & PRM_FLAG_MIRROR)
        f->x_offset =
            static_cast<std::int32_t>(std::int64_t{pg.frame_width} - pg.image_width - pg.x_offset);
    f->y_offset = pg.y_offset;
    if (pg.page_flags & PRM_FLAG_REVERSE)
        f->y_offset = static_cast<std::int32_t>(std::int64_t{pg.frame_height} - pg.image_height -
                                                pg.y_offset);

    f->line_bytes = static_cast<std::uint32_t>((std::uint64_t{rs.width} * pg.depth) >> 3);
    f->top_offset =
        static_cast<std::uint16_t>(m.next_gap * (m.scan_count * m.sampling - 1) + m.num_linemsk[0]);
    f->_lmtline = rs.ring_groups * rs.group_lines;
    f->oldest_line = -static_cast<std::int32_t>(f->_lmtline);
    f->min_top = -5000;
    f->band_no = 0;
    selectMasks(f);
    return 1;
}

std::int32_t PrmIJDrawBandLength(const PrmFrameRec* f, std::int32_t group) {
    if (!f || group < 0)
        return 0;
    const std::int64_t start = std::int64_t{group} * f->group_lines;
    if (start >= f->image_height)
        return 0;
    const std::int64_t rest = f->image_height - start;
    return static_cast<std::int32_t>(rest < f->group_lines ? rest : f->group_lines);
}

void PrmIJResetLinenum(const PrmFrameRec* f, IJBandDesc* b) {
    if (!f || !b || !f->mech)
        return;
    for (int i = 0; i < 2; ++i) {
        b->first[i] = f->mech->num_linemsk[i];
        b->last[i] = f->mech->num_line[i];
    }
}

void PrmIJDrawSync(PrmFrameRec* f, const IJBandDesc* b) {
    if (!f || !b || !f->mech)
        return;
    const IJMechSpec& m = *f->mech;
    std::int32_t rows = 0;
    for (int i = 0; i < m.nozzle_plane && i < 2; ++i)
        rows += b->last[i] - b->first[i];
    f->cycle = static_cast<std::uint16_t>(m.scan_count * m.sampling);
    if (f->cycle == 0 || f->cycle > PrmMaxCycle)
        return;
    const bool fake = (f->page_flags & PRM_FLAG_FAKE) != 0;
    std::int32_t sum = 0;
    for (std::uint32_t i = 0; i + 1 < f->cycle; ++i) {
        f->feed[i] = m.next_gap + ((fake && (i & 1)) ? 1 : 0);
        sum += f->feed[i];
    }
    const std::int32_t total = rows * (fake ? m.scan_count / 2 : m.scan_count);
    f->feed[f->cycle - 1] = total - sum;
}

std::int32_t PrmIJDrawVerticalTopLine(PrmFrameRec* f, std::int32_t span, std::int32_t flush,
                                      std::uint32_t plane_bits, std::int32_t from_bottom) {
    if (!f)
        return 0;
    if (plane_bits == 0 && f->ink_seen == 0) {
        f->_smpline = f->_actline;
        return 0;
    }
    f->ink_seen = 1;
    if (f->_lmtline == 0 || f->group_lines == 0)
        return 0;
    const std::int64_t lmt = f->_lmtline;
    for (std::int32_t d = f->_smpline; f->_actline - d > 0 && (f->_actline - d >= span || flush);
         ++d) {
        f->_smpline = d;
        std::int64_t row = from_bottom ? std::int64_t{f->image_height} - d - 1 : d;
        row %= lmt;
        if (row < 0)
            row += lmt;
        for (std::uint32_t p = 0; p < f->planes && p < 4; ++p) {
            const std::uint8_t* slot = f->slot[p * f->ring_groups + row / f->group_lines];
            if (!slot)
                continue;
            if (lineHasInk(slot + f->line_bytes * (row % f->group_lines), f->line_bytes & ~3u)) {
                f->_smpline = d;
                f->first_ink_line = d;
                return 1;
            }
        }
    }
    return 0;
}

std::int32_t PrmIJCompressFrame(PrmFrameRec* f, std::int32_t group, std::int32_t flush,
                                std::uint32_t plane_bits) {
    if (!f || !f->mech || !f->machine)
        return 0;
    if (f->error != PRM_OK)
        return 0;
    IJBandDesc* b = f->band = &ijbandp;
    b->overrun = 0;
    const std::int32_t n = PrmIJDrawBandLength(f, group);
    f->_actline += n;
    // The final flush counts the last group again without entering new lines, so nothing more
    // of the ring is overwritten.
    if (!flush)
        f->oldest_line += n;
    std::int32_t span = static_cast<std::int32_t>(PrmIJBandSpan(f->mech));
    if (span > static_cast<std::int32_t>(f->frame_height))
        span = static_cast<std::int32_t>(f->frame_height);

    if (f->state == 0) {
        f->empty_bands = 0;
        if (!PrmIJDrawVerticalTopLine(f, span, flush, plane_bits, 0))
            return 1;
        f->state = 1;
        if (f->top_offset)
            f->_smpline -= f->top_offset;
    } else if (f->state != 1) {
        return 1;
    }

    b->inked = -1;
    b->shift2[0] = b->shift2[1] = 0;
    b->vfactor = 1;
    b->flags = static_cast<std::uint16_t>(f->page_flags & 0xFF00);
    PrmIJResetLinenum(f, b);
    PrmIJDrawSync(f, b);
    if (f->cycle == 0 || f->cycle > PrmMaxCycle || cycleFeed(f) < 1)
        return refuse(f, PRM_ERR_PARAM);

    while (f->_actline - f->_smpline > 0 && (f->_actline - f->_smpline > span || flush)) {
        if (f->pass_counter >= f->cycle)
            f->pass_counter = 0;
        PrmIJResetLinenum(f, b);
        b->pass_index = static_cast<std::uint8_t>(f->pass_counter & (f->cycle - 1));
        placeBand(f, b);
        if (f->y_offset + f->image_height < b->top)
            break;
        const std::int32_t one_order0 = PrmSetWhitePosition(f, b);
        setDirection(f, b, one_order0);
        if (b->inked > 0 && makeRecord(f, b) == Made::failed)
            return 0;
        f->_smpline += f->feed[f->pass_counter];
        f->pass_counter += 1;
    }
    if (f->empty_bands >= f->cycle && f->pass_counter >= f->cycle) {
        f->state = 0;
        f->ink_seen = 0;
    }
    return b->overrun < 1 ? 1 : 0;
}

std::int32_t PRM_PixelRelocate(PrmHandle* handle, const PrmLineGroup* group) {
    if (!handle || !handle->frame || !group)
        return 0;
    PrmFrameRec* f = handle->frame;
    if (f->error != PRM_OK)
        return 0;
    if (!f->mech || f->ring_groups == 0)
        return refuse(f, PRM_ERR_PARAM);
    if (group->number >= PrmMaxGroups)
        return refuse(f, PRM_ERR_GROUPS);
    handle->last_group = group->number;
    handle->reverse = f->page_flags & PRM_FLAG_REVERSE;
    f->group_release[group->number] = group->release;
    std::uint32_t plane_bits = 0;
    for (std::uint32_t p = 0; p < f->planes && p < 4; ++p) {
        std::uint8_t* plane = group->plane ? group->plane[p] : nullptr;
        f->slot[p * f->ring_groups + group->number % f->ring_groups] = plane;
        if (plane)
            plane_bits |= 1u << p;
    }
    const std::int32_t result =
        PrmIJCompressFrame(f, static_cast<std::int32_t>(group->number), 0, plane_bits);
    const std::int32_t released =
        f->_smpline > 0 ? f->_smpline / static_cast<std::int32_t>(f->group_lines) : 0;
    while (handle->next_release < static_cast<std::uint32_t>(released) &&
           handle->next_release < PrmMaxGroups) {
        if (f->line_release)
            f->line_release(f->user, f->group_release[handle->next_release], handle->reverse);
        handle->next_release += 1;
    }
    return result;
}

std::int32_t PRM_PageEnd(PrmHandle* handle) {
    if (!handle || !handle->frame)
        return 0;
    PrmFrameRec* f = handle->frame;
    std::int32_t result = 0;
    if (f->error == PRM_OK)
        result = PrmIJCompressFrame(f, static_cast<std::int32_t>(handle->last_group), 1, 0);
    if (f->finish)
        f->finish(f->user, f->band_no > 0 ? f->band_no - 1 : 0);
    while (handle->next_release <= handle->last_group && handle->next_release < PrmMaxGroups) {
        if (f->line_release)
            f->line_release(f->user, f->group_release[handle->next_release], handle->reverse);
        handle->next_release += 1;
    }
    return f->error == PRM_OK ? result : 0;
}

} // namespace zem
