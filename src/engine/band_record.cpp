/*
 * Turns one band of the page's line ring into a band record: a header, up to four plane blocks and
 * an end tag. PrmSetWhitePosition finds the inked columns of each plane, PrmIJBandSize turns them
 * into a buffer size, and PrmIJMakeBand encodes the rows and fills the header. When b->inked is
 * -1, PrmIJBandSize assumes full lines and PrmIJMakeBand measures the columns itself. Records are
 * linked through f->prev_header, because some header words describe the step between neighbouring
 * bands.
 */
#include "engine/band_record.hpp"

#include <cstring>

namespace zem {

// Row pointers of the plane being worked on, null where a row has no data. PrmSetWhitePosition and
// PrmIJMakeBand refill this one table for each plane, so a plane must be measured or encoded
// before the next fill, and two bands can't be processed at the same time.
std::uint8_t* pband[PrmLineTableSize];

namespace {

inline bool reversePage(const PrmFrameRec* f) {
    return (f->page_flags & PRM_FLAG_REVERSE) != 0;
}
inline bool fullWidth(const PrmFrameRec* f) {
    return (f->page_flags & PRM_FLAG_FULL_WIDTH) != 0;
}
inline std::int32_t wordsPerLine(const PrmFrameRec* f) {
    return static_cast<std::int32_t>(f->line_bytes / 4);
}
// Caps the row count at the size of pband, so loops over rows stay inside the table. Without a
// machine the count is 0 and nothing is walked.
inline std::int32_t bandLine(const PrmFrameRec* f) {
    const std::int32_t n = f->machine ? f->machine->band_line : 0;
    return n < static_cast<std::int32_t>(PrmLineTableSize)
               ? n
               : static_cast<std::int32_t>(PrmLineTableSize);
}

// The plane's walking step and line shift; both negated on a reverse page.
struct PlaneGeometry {
    std::int32_t step;
    std::int32_t shift;
};
PlaneGeometry planeGeometry(const PrmFrameRec* f, const IJBandDesc* b, int p) {
    std::int32_t step = f->skip_line;
    // Planes 0 and 2 share one offset, planes 1 and 3 the other; b->first and b->last are split by
    // parity in the same way.
    std::int32_t shift = f->mech->lineoff[p & 1] + b->shift2[p & 1];
    if (reversePage(f)) {
        step = -step;
        shift = -shift;
    }
    return {step, shift};
}

// The mask block holds four consecutive tables of 256 bytes. Without a block all four pointers are
// null.
void bandMasks(const IJBandDesc* b, const std::uint8_t* out[4]) {
    for (int k = 0; k < 4; ++k)
        out[k] = b->mask ? b->mask + 256 * k : nullptr;
}

// The inked columns of one plane whose rows stand in pband.
void measurePlane(PrmFrameRec* f, IJBandDesc* b, int p, std::int32_t func, bool full_width) {
    const int parity = p & 1;
    const std::int32_t first = b->first[parity] < 0 ? 0 : b->first[parity];
    const std::int32_t last = b->last[parity] > bandLine(f) ? bandLine(f) : b->last[parity];
    const std::int32_t words = wordsPerLine(f);
    const std::uint8_t* masks[4];
    bandMasks(b, masks);
    std::int32_t left = -1;
    // An empty row range skips the search and leaves left at -1, which marks the plane as blank.
    // Later code tests for negative columns rather than for a separate flag.
    if (last > first)
        left = SearchEdgePosition(pband + first, words, last - first, 0, 1, func, masks);
    if (left < 0) {
        b->left[p] = -1;
        b->right[p] = -1;
        return;
    }
    // Comes after the blank test on purpose: a plane without ink stays at -1 even on a full-width
    // page, and only an inked one is widened to the whole line.
    if (full_width) {
        b->left[p] = 0;
        b->right[p] = words - 1;
        return;
    }
    b->left[p] = left;
    const std::int32_t right =
        SearchEdgePosition(pband + first, words, last - first, words - 1, -1, func, masks);
    b->right[p] = right < 0 ? left : right;
}

void fillLines(PrmFrameRec* f, IJBandDesc* b, int p) {
    const PlaneGeometry g = planeGeometry(f, b, p);
    BuildLinePointer(f, b, pband, p, b->top + g.shift, b->bottom + g.shift, g.step);
}

inline std::uint8_t* planeHeader(std::uint8_t* header, int p) {
    return header + IJPlaneHeaderBase + IJPlaneHeaderSize * p;
}

// Top and bottom line words of a plane (sub-header 64 and 68).
void planeLines(const PrmFrameRec* f, const IJBandDesc* b, std::int32_t shift, std::int32_t& top,
                std::int32_t& bottom) {
    const bool even_pass = (b->flags & 2) != 0;
    const bool odd_pass = (b->flags & 4) != 0;
    if (!reversePage(f)) {
        top = b->top + shift + f->y_offset;
        bottom = b->bottom + shift + f->y_offset;
        if (even_pass || odd_pass) {
            top = 2 * top + (odd_pass ? 1 : 0);
            bottom = 2 * bottom + (odd_pass ? 1 : 0);
        }
        return;
    }
    bottom = f->image_height - (b->top + shift) - 1 + f->y_offset;
    top = f->image_height - (b->bottom + shift) - 1 + f->y_offset;
    if (even_pass || odd_pass) {
        top = 2 * top - shift + (odd_pass ? 1 : 0);
        bottom = 2 * bottom - shift + (odd_pass ? 1 : 0);
    }
}

inline std::uint32_t u32(std::int64_t v) {
    return static_cast<std::uint32_t>(v);
}

} // namespace

// Fills table with one pointer per band row. A positive step walks down from top, any other walks
// up from bottom; both ends are inclusive. With top 100 and bottom 108, step 2 gives 100, 102 ...
// 108 and step -2 gives 108, 106 ... 100. Rows past the end, outside first and last, or outside
// the image stay null.
void BuildLinePointer(PrmFrameRec* f, IJBandDesc* b, std::uint8_t** table, std::int32_t plane,
                      std::int32_t top, std::int32_t bottom, std::int32_t step) {
    if (!f || !b || !table || !f->machine || plane < 0 || plane > 3)
        return;
    const std::int32_t rows = bandLine(f);
    const std::int32_t ring_plane =
        f->machine->plane_order ? f->machine->plane_order[plane] : plane;
    const int parity = plane & 1;
    const std::int32_t first = b->first[parity];
    const std::int32_t last = b->last[parity];
    const std::int64_t lmt = f->_lmtline;
    // Guards the divisions by lmt and group_lines below, and keeps the plane's groups within the
    // slot array. If it fails, every row is null and the plane reads as blank.
    const bool usable = lmt > 0 && f->group_lines > 0 && ring_plane >= 0 && ring_plane < 4 &&
                        static_cast<std::uint64_t>(ring_plane + 1) * f->ring_groups <= PrmSlotCount;
    const std::int32_t magnitude = step < 0 ? -step : step;
    for (std::int32_t i = 0; i < rows; ++i) {
        table[i] = nullptr;
        const std::int64_t y = step > 0 ? std::int64_t{top} + std::int64_t{i} * step
                                        : std::int64_t{bottom} - std::int64_t{i} * magnitude;
        if (!usable || y < f->first_ink_line || y < 0 || y >= f->image_height || i < first ||
            i >= last)
            continue;
        if (step > 0 ? y > bottom : y < top)
            continue;
        const std::int64_t ring_line = y % lmt;
        const std::uint8_t* slot = f->slot[static_cast<std::size_t>(ring_plane) * f->ring_groups +
                                           ring_line / f->group_lines];
        // Counts a line older than the oldest one the ring still holds. The count adds up over
        // calls, since nothing here resets it.
        if (y < f->oldest_line)
            b->overrun += 1;
        if (!slot)
            continue;
        table[i] = const_cast<std::uint8_t*>(slot) + f->line_bytes * (ring_line % f->group_lines);
    }
}

// Builds the index into getnext_func_table: sampling or the fake flag picks the group of four,
// depth 2 adds 1, and 2 is added when flag bits 0 and 9 differ. Sampling 2 with depth 2 and
// differing bits gives 4 + 1 + 2 = 7. PrmIJMakeBand reads the 2 back to choose the starting side.
std::int32_t MakeFuncNo(const PrmFrameRec* f, const IJBandDesc* b) {
    if (!f || !b || !f->mech)
        return 0;
    std::int32_t n = 0;
    if (f->mech->sampling == 4)
        n = 8;
    else if (f->mech->sampling == 2)
        n = 4;
    else if (f->page_flags & PRM_FLAG_FAKE)
        n = 12;
    if (f->depth == 2)
        n += 1;
    if ((b->flags & 1) != ((b->flags >> 9) & 1))
        n += 2;
    return n;
}

std::int32_t PrmSetWhitePosition(PrmFrameRec* f, IJBandDesc* b) {
    if (!f || !b || !f->mech || !f->machine)
        return 0;
    const std::int32_t func = MakeFuncNo(f, b);
    b->inked = 0;
    std::int32_t only = -1; // the inked plane when exactly one is
    for (int p = 0; p < 4; ++p) {
        fillLines(f, b, p);
        measurePlane(f, b, p, func, fullWidth(f));
        if (b->right[p] < 0)
            continue;
        b->inked += 1;
        only = p;
    }
    // Taken before a blank full-width band gets its forced plane, so such a band returns 0.
    const bool one_order0 =
        b->inked == 1 && f->machine->plane_order && f->machine->plane_order[only] == 0;
    // A blank full-width band still needs one plane to carry it. The last plane with order 0 is
    // chosen, or plane 3 when there is no order table.
    if (fullWidth(f) && b->inked == 0) {
        int forced = 0;
        for (int p = 0; p < 4; ++p)
            if (!f->machine->plane_order || f->machine->plane_order[p] == 0)
                forced = p;
        b->left[forced] = 0;
        b->right[forced] = wordsPerLine(f) - 1;
        b->inked = 1;
    }
    return one_order0 ? 1 : 0;
}

std::int64_t PrmIJBandSize(const PrmFrameRec* f, const IJBandDesc* b, std::int64_t* plane_sizes,
                           std::int64_t* header_size) {
    if (!f || !b)
        return 0;
    const std::int64_t tone = tone_table[f->depth < 9 ? f->depth : 0];
    const std::int64_t align = f->data_align ? f->data_align : 4;
    std::int64_t total = 0;
    for (int p = 0; p < 4; ++p) {
        std::int64_t s = 0;
        // Columns aren't known yet, so a whole line is reserved for each row.
        if (b->inked == -1)
            s = std::int64_t{f->line_bytes} * bandLine(f);
        else if (b->right[p] >= 0 && b->left[p] >= 0)
            s = ((b->right[p] | tone) - (b->left[p] & ~tone) + 1) * bandLine(f) * 4;
        if (plane_sizes)
            plane_sizes[p] = s;
        total += (s + align - 1) / align * align;
    }
    if (header_size)
        *header_size = IJBandHeaderSize;
    return total + IJBandSizeReserve + IJBandHeaderSize;
}

// Reads back the direction word that PrmIJMakeBand stores from flag bit 0. A null record counts as
// forward.
bool PrmIJReverseDirection(const std::uint8_t* record) {
    return record && IJGetWord(record + 36) != 0;
}

// Writes the record at b->out, which must already have room for it, and returns the number of
// inked planes. With header_place the header goes there and plane offsets count from the start of
// the data instead of from the header. The header must stay in memory, as the next band reads it
// and may write to it.
std::int32_t PrmIJMakeBand(PrmFrameRec* f, IJBandDesc* b, std::int32_t n,
                           std::uint8_t* header_place) {
    if (!f || !b || !b->out || !f->mech || !f->machine)
        return 0;
    std::uint8_t* const record = b->out;
    std::uint8_t* const h = header_place ? header_place : record;
    std::int64_t offset = header_place ? 0 : IJBandHeaderSize;
    std::memset(h, 0, IJBandHeaderSize);
    std::uint8_t* const prev = n > 0 ? f->prev_header : nullptr;
    const bool reverse = reversePage(f);
    const IJMechSpec& m = *f->mech;
    const IJMachine& mc = *f->machine;
    const std::int32_t words = wordsPerLine(f);
    const std::int32_t depth_shift = f->depth > 1 ? f->depth - 1 : 0;
    const std::int64_t tone = tone_table[f->depth < 9 ? f->depth : 0];

    // Band header.
    std::uint32_t vres = f->vdpi;
    if (b->flags & 6)
        vres *= 2;
    IJPutWord(h + 0, IJBandTag | (static_cast<std::uint32_t>(n) & 0xFFFFFF));
    IJPutWord(h + 8, (std::uint32_t{f->hdpi} << 16) | (vres & 0xFFFF));
    IJPutWord(h + 12, 1);
    // The horizontal offset is split: whole words go into the plane columns further down, the
    // remaining dots here. An offset of 70 gives 2 words and 6 dots.
    IJPutWord(h + 16, f->x_offset > 0 ? static_cast<std::uint32_t>(f->x_offset) & 31 : 0);
    IJPutWord(h + 20, f->depth);
    const std::int64_t vdiv = std::int64_t{mc.pitch} * b->vfactor * m.nozzle_plane;
    IJPutWord(h + 24, vdiv ? u32(std::int64_t{vres & 0xFFFF} / vdiv - 1) : 0);
    IJPutWord(h + 28, m.sampling);
    IJPutWord(h + 36, b->flags & 1);
    IJPutWord(h + 56, 4);
    if (prev)
        IJPutWord(prev + 44, b->flags & 1);

    const std::uint32_t pass_bits = f->pass_sequence ? f->pass_sequence[b->pass_index & 31] : 0;
    const std::uint32_t pass_mask =
        GetPathPattern(m.sampling, f->depth, static_cast<std::int32_t>(pass_bits));
    const std::int32_t func = MakeFuncNo(f, b);
    const bool from_right = (func & 2) != 0;
    std::int32_t inked = 0;

    for (int p = 0; p < 4; ++p) {
        std::uint8_t* const ph = planeHeader(h, p);
        std::uint8_t* const prev_ph = prev ? planeHeader(prev, p) : nullptr;
        const PlaneGeometry g = planeGeometry(f, b, p);
        IJPutWord(ph + 16, mc.band_line);
        IJPutWord(ph + 20, mc.pitch);
        IJPutWord(ph + 40, 4);
        IJPutWord(ph + 44, pass_mask);

        std::int32_t top = 0, bottom = 0;
        planeLines(f, b, g.shift, top, bottom);
        IJPutWord(ph + 64, u32(top));
        IJPutWord(ph + 68, u32(bottom));
        if (p == 0) {
            IJPutWord(h + 48, u32(top));
            IJPutWord(h + 52, u32(bottom));
            if (prev) {
                // The line advance belongs to the earlier band on a forward page and to this one
                // on a reverse page. Forward tops of 100 and then 164 put 64 into the previous
                // header.
                if (reverse)
                    IJPutWord(h + 40, u32(std::int64_t{IJGetWord(prev + 48)} - top));
                else
                    IJPutWord(prev + 40, u32(std::int64_t{top} - IJGetWord(prev + 48)));
            }
        }

        fillLines(f, b, p);
        if (b->inked == -1)
            measurePlane(f, b, p, func, false);

        if (b->right[p] < 0 || b->left[p] < 0) {
            if (reverse && prev_ph) {
                IJPutWord(ph + 56, IJGetWord(prev_ph + 48));
                IJPutWord(ph + 60, IJGetWord(prev_ph + 52));
            }
            continue;
        }
        inked += 1;

        const std::int64_t l = b->left[p] & ~tone;
        std::int64_t r = b->right[p] | tone;
        if (r > words - 1)
            r = words - 1; // a rounded column never reaches past the line
        // Counts columns in units of depth: words 4 to 9 at depth 2 make (5 >> 1) + 1 = 3.
        // Sampling 2 or 4 then rounds up to a multiple of itself, so 3 becomes 4.
        std::int64_t count = ((r - l) >> depth_shift) + 1;
        if (m.sampling == 2)
            count = (count + 1) & ~std::int64_t{1};
        if (m.sampling == 4)
            count = (count + 3) & ~std::int64_t{3};
        std::int64_t rows = fullWidth(f)
                                ? std::int64_t{b->bottom} - b->top
                                : std::int64_t{mc.band_line} / (m.sampling ? m.sampling : 1);
        // The buffer holds band_line rows per plane, and the walk delivers no more.
        if (rows > bandLine(f))
            rows = bandLine(f);
        if (rows < 0)
            rows = 0;
        const auto raw = static_cast<std::int32_t>((r - l + 1) * 4 * rows);
        IJPutWord(ph + 12, u32(raw));

        std::uint32_t dots[3] = {0, 0, 0};
        IJScanContext ctx{};
        ctx.size = raw;
        ctx.lines = pband;
        ctx.dots = dots;
        ctx.line_bytes = static_cast<std::int32_t>(f->line_bytes);
        ctx.rows = mc.band_line;
        bandMasks(b, ctx.mask);
        ctx.row = 0;
        ctx.keep_white = (b->last[0] == 0 || fullWidth(f)) ? 1 : 0;
        ctx.next = getnext_func_table[func & 15];
        const std::int32_t start_col = static_cast<std::int32_t>(4 * (from_right ? r : l));
        ctx.col = start_col;

        std::uint8_t* const data = record + offset + 4;
        std::int32_t length = -1;
        if (f->comp_mode != 0 && f->compressor)
            length = f->compressor(&ctx, data, raw);
        // Reached when compression is off or the compressor gives up with a negative length. The
        // walk restarts from the first row and column with its dot counts at zero, because the
        // failed attempt may have advanced them. The mode word stays 0 for raw data.
        if (length < 0) {
            ctx.row = 0;
            ctx.size = raw;
            ctx.col = start_col;
            dots[0] = dots[1] = dots[2] = 0;
            std::memset(ph + 24, 0, 24);
            length = IJRealencode(&ctx, data, raw);
        } else {
            IJPutWord(ph + 8, f->comp_mode);
        }

        std::int64_t c = (l >> depth_shift) + f->x_offset / 32;
        if (b->flags & PRM_FLAG_MIRROR)
            c = ((words - r - 1) >> depth_shift) + f->x_offset / 32;
        const bool reverse_band = (b->flags & 1) != 0;
        // Words 48 and 52 hold the start and end in travel order, so a reverse band swaps them.
        // The higher value is one past the last column: start 2 with 3 columns gives 2 and 5.
        IJPutWord(ph + (reverse_band ? 52 : 48), u32(c));
        IJPutWord(ph + (reverse_band ? 48 : 52), u32(c + count));
        if (prev_ph) {
            if (reverse) {
                IJPutWord(ph + 56, IJGetWord(prev_ph + 48));
                IJPutWord(ph + 60, IJGetWord(prev_ph + 52));
            } else {
                IJPutWord(prev_ph + 56, IJGetWord(ph + 48));
                IJPutWord(prev_ph + 60, IJGetWord(ph + 52));
            }
        }

        IJPutWord(ph + 0, u32(length));
        IJPutWord(ph + 24, dots[0]);
        IJPutWord(ph + 28, dots[1]);
        IJPutWord(ph + 32, dots[2]);
        IJPutWord(ph + 4, u32(offset));
        IJPutWord(record + offset, u32(length));
        // Blocks are padded with zeros to a multiple of 4 while the length word keeps the true
        // size. A length of 10 is padded to 12 and, with its length word, moves offset on by 16.
        const std::int64_t padded = (std::int64_t{length} + 3) / 4 * 4;
        std::memset(data + length, 0, static_cast<std::size_t>(padded - length));
        offset += padded + 4;
    }

    // A band without ink leaves b->out, b->size and f->prev_header alone. The next band is then
    // measured against the same earlier header, so its line advance spans the skipped one.
    if (inked > 0) {
        IJPutWord(h + 4, u32(offset - 8));
        IJPutWord(record + offset, IJBandEndTag | (static_cast<std::uint32_t>(n) & 0xFFFFFF));
        f->prev_header = h;
        b->out += offset + 4;
        b->size -= offset + 4;
    }
    b->inked = inked;
    return inked;
}

} // namespace zem
