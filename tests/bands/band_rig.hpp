// A page rig for the band driver: packed 1-bit rows, a ring of line groups like the render
// driver's, and a recording band store, so that band cutting is driven through the PRM_ entry
// points alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/band_record.hpp"
#include "engine/k4.hpp"
#include "engine/prm_band_driver.hpp"

namespace zem::test {

inline std::uint32_t word(const std::uint8_t* p) {
    return IJGetWord(p);
}

// The live mechanism: one pass, sampling 1, 320 nozzle rows.
inline const IJMechSpec kLiveMech{1, 1, 0, 1, 1, {0, 0}, {0, 0}, {320, 320}};
inline const std::uint8_t kOrder[4] = {0, 1, 2, 3};
inline const IJMachine kMachine{kOrder, 320, 600, 2};

struct SavedBand {
    std::int32_t band_no;
    std::vector<std::uint8_t> bytes; // the record as saved
    std::size_t groups_entered;      // line groups entered when it was saved
};

// A band store that records every call. Buffers are filled with 0xCD so that a byte the record
// writer forgets shows in a golden comparison.
struct RecordingStore {
    std::map<std::uint8_t*, std::unique_ptr<std::uint8_t[]>> live;
    std::map<std::uint8_t*, std::int64_t> sizes;
    std::vector<std::uint8_t*> saved_buffers;
    std::vector<SavedBand> saved;
    std::vector<std::int32_t> finished;
    std::vector<void*> line_releases;
    std::size_t allocs = 0;
    std::size_t fail_alloc_at = SIZE_MAX; // 0-based number of the alloc that fails
    std::size_t groups_entered = 0;

    static RecordingStore* of(void* user) { return static_cast<RecordingStore*>(user); }

    static std::uint8_t* alloc(void* user, std::int64_t* size, void*, std::int64_t data_size) {
        auto* s = of(user);
        const std::size_t n = s->allocs++;
        if (n == s->fail_alloc_at || *size != data_size + IJBandHeaderSize)
            return nullptr;
        auto buf = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(*size));
        std::memset(buf.get(), 0xCD, static_cast<std::size_t>(*size));
        std::uint8_t* p = buf.get();
        s->sizes[p] = *size;
        s->live.emplace(p, std::move(buf));
        return p;
    }
    static void release(void* user, std::uint8_t* first_free, std::int64_t, std::uint8_t* start) {
        auto* s = of(user);
        if (first_free == start)
            s->live.erase(start);
    }
    static void save(void* user, std::int32_t band_no, std::uint8_t* record, std::int64_t length) {
        auto* s = of(user);
        s->saved_buffers.push_back(record);
        s->saved.push_back(
            {band_no, std::vector<std::uint8_t>(record, record + length), s->groups_entered});
    }
    static std::int32_t finish(void* user, std::int32_t band_no) {
        of(user)->finished.push_back(band_no);
        return band_no;
    }
    static void lineRelease(void* user, void* release, std::uint32_t) {
        of(user)->line_releases.push_back(release);
    }

    // Buffers neither saved nor freed: what the driver lost.
    std::size_t lost() const {
        std::size_t n = 0;
        for (const auto& [p, buf] : live) {
            bool kept = false;
            for (auto* q : saved_buffers)
                kept = kept || q == p;
            n += kept ? 0 : 1;
        }
        return n;
    }
};

struct RigOptions {
    std::uint32_t width = 64; // dots, a multiple of 32
    std::uint32_t height = 320;
    std::uint32_t ring_groups = 8;
    std::uint16_t page_flags = PRM_FLAG_FULL_WIDTH;
    std::uint16_t comp_mode = 1;
    IJCompressor compressor = VuskIJk4encode;
    bool line_release = false;
    std::uint8_t depth = 1;
};

class PageRig {
public:
    explicit PageRig(RigOptions o = {})
        : opt(o), line_bytes(o.width * o.depth / 8),
          rows(static_cast<std::size_t>(o.height) * line_bytes) {
        ring.resize(static_cast<std::size_t>(opt.ring_groups) * 4 * line_bytes * 256);
        group_numbers.resize(256);
    }

    void ink(std::uint32_t row, std::uint32_t dot) {
        rows[row * line_bytes + dot / 8] |= static_cast<std::uint8_t>(0x80 >> (dot % 8));
    }
    void inkRow(std::uint32_t row) { std::memset(&rows[row * line_bytes], 0xFF, line_bytes); }
    const std::uint8_t* row(std::uint32_t r) const { return &rows[r * line_bytes]; }

    // Starts the page; false when the driver refuses it.
    bool start() {
        PrmResource res{};
        res.alloc = RecordingStore::alloc;
        res.release = RecordingStore::release;
        res.save = RecordingStore::save;
        res.finish = RecordingStore::finish;
        res.line_release = opt.line_release ? RecordingStore::lineRelease : nullptr;
        res.compressor = opt.compressor;
        PRM_GetResource(&QarnPrmHandle, &res);
        PRM_SetMechSpec(&QarnPrmHandle, &kMachine);
        page =
            PrmPageParam{opt.width, opt.height, opt.width,     opt.height,     0,     0, 600, 600,
                         opt.depth, 4,          opt.comp_mode, opt.page_flags, &store};
        raster = PrmRasterParam{4, 28, 256, opt.width, opt.ring_groups};
        const PrmPageStartParam param{&page, &raster, &kLiveMech};
        return PRM_PageStart(&QarnPrmHandle, &param) == 1;
    }

    std::uint32_t groupCount() const { return (opt.height + 255) / 256; }

    // Enters group g into the ring; a group without data (with_data false) passes no plane.
    std::int32_t enter(std::uint32_t g, bool with_data = true) {
        std::uint8_t* plane0 = nullptr;
        if (opt.ring_groups > 0) {
            plane0 = &ring[static_cast<std::size_t>(g % opt.ring_groups) * line_bytes * 256];
            std::memset(plane0, 0, static_cast<std::size_t>(line_bytes) * 256);
            const std::uint32_t first = g * 256;
            const std::uint32_t n = std::min<std::uint32_t>(256, opt.height - first);
            std::memcpy(plane0, row(first), static_cast<std::size_t>(n) * line_bytes);
        }
        std::uint8_t* planes[4] = {with_data ? plane0 : nullptr, nullptr, nullptr, nullptr};
        group_numbers[g] = g;
        const PrmLineGroup group{g, planes, &group_numbers[g]};
        const std::int32_t r = PRM_PixelRelocate(&QarnPrmHandle, &group);
        store.groups_entered = g + 1;
        return r;
    }

    // Runs the whole page; returns the AND of every entry point's result.
    std::int32_t run() {
        if (!start())
            return 0;
        std::int32_t r = 1;
        for (std::uint32_t g = 0; g < groupCount(); ++g)
            r &= enter(g);
        return r & PRM_PageEnd(&QarnPrmHandle);
    }

    RigOptions opt;
    std::uint32_t line_bytes;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> ring;
    std::vector<std::uint32_t> group_numbers;
    RecordingStore store;
    PrmPageParam page{};
    PrmRasterParam raster{};
};

// Plane p's sub-header word at offset off.
inline std::uint32_t planeWord(const std::vector<std::uint8_t>& rec, int p, int off) {
    return word(rec.data() + IJPlaneHeaderBase + IJPlaneHeaderSize * p + off);
}

} // namespace zem::test
