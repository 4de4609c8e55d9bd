#include "frame_drawing.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "composite.h"
#include "refhost/error.h"
#include "transform_bands.h"
#include "transform_source_plane.h"

namespace refhost::detail {
namespace {

// The bytes the rows of w span.
std::pair<const std::uint8_t*, const std::uint8_t*> bytesOf(const ImageWorld& w) {
    if (w.data == nullptr || w.width <= 0 || w.height <= 0) return {nullptr, nullptr};
    const auto* first = reinterpret_cast<const std::uint8_t*>(pixelAt(w, 0, 0));
    const auto* last = reinterpret_cast<const std::uint8_t*>(pixelAt(w, 0, w.height - 1));
    return {std::min(first, last), std::max(first, last) + 4 * std::size_t(w.width)};
}

bool share(const ImageWorld& a, const ImageWorld& b) {
    const auto [a0, a1] = bytesOf(a);
    const auto [b0, b1] = bytesOf(b);
    return a0 != nullptr && b0 != nullptr && a0 < b1 && b0 < a1;
}

bool sameImage(const ImageWorld& a, const ImageWorld& b) {
    return a.data == b.data && a.rowBytes == b.rowBytes && a.width == b.width &&
           a.height == b.height;
}

// Bytes a plane of w holds (see planeFor).
std::size_t planeBytes(const ImageWorld& w) {
    return 20 * static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height);
}

// Whether a and b meet within rows [y0, y1).
bool meetWithin(const Box& a, const Box& b, std::int32_t y0, std::int32_t y1) {
    return std::max({a.y0, b.y0, y0}) < std::min({a.y1, b.y1, y1}) &&
           std::max(a.x0, b.x0) < std::min(a.x1, b.x1);
}

// A band with more tiles than this is cleared whole before they draw: to
// find which of them meet pixels still clear costs more than it saves.
constexpr std::size_t MaxFirstChecks = 64;

// The weights a drawing may find kept from the render's drawings before.
constexpr std::size_t MaxKeptPlanBytes = std::size_t{32} << 20;

}  // namespace

void FrameDrawing::prepare(Item& item) const {
    TransformOptions options;
    options.quality = item.quality;
    options.sourceToDestination = item.sourceToDestination;
    options.allowFastPaths = item.fast;
    // Checked when recorded: nothing else refuses.
    item.transform.prepare(item.source, item.matrices, item.mode,
                           item.hasRect ? &item.rect : nullptr, output_, options, true);
}

bool FrameDrawing::isOutput(const ImageWorld& w) const { return sameImage(w, output_); }

bool FrameDrawing::sharesOutput(const ImageWorld& w) const { return share(w, output_); }

bool FrameDrawing::touches(const ImageWorld& w) const {
    if (!pending()) return false;
    if (share(w, output_)) return true;
    for (std::size_t i = 0; i < sourceCount_; ++i) {
        if (share(w, sources_[i].image)) return true;
    }
    return false;
}

bool FrameDrawing::recordClear() {
    // A clear onto a clear still waiting is that clear.
    if (used_ > 0 || !recording_) return false;
    clear_ = true;
    return true;
}

bool FrameDrawing::hasRoomFor(const ImageWorld& source) const {
    std::size_t bytes = planeBytes(source);
    for (std::size_t i = 0; i < sourceCount_; ++i) {
        if (sameImage(sources_[i].image, source)) return true;
        bytes += planeBytes(sources_[i].image);
    }
    return sourceCount_ < KeptPlanes && (sourceCount_ == 0 || bytes <= KeptPlaneBytes);
}

void FrameDrawing::record(const ImageWorld& source, std::span<const Matrix3> matrices,
                          const CompositeMode& mode, const ImageRect* destinationRect,
                          const TransformOptions& options, EffectHook hook) {
    if (items_.size() == used_) items_.push_back(std::make_unique<Item>());
    Item& item = *items_[used_++];
    item.source = source;
    item.matrices.assign(matrices.begin(), matrices.end());
    item.mode = mode;
    item.hasRect = destinationRect != nullptr;
    if (item.hasRect) item.rect = *destinationRect;
    item.quality = options.quality;
    item.sourceToDestination = options.sourceToDestination;
    item.fast = options.allowFastPaths;
    item.hook = hook;
    std::size_t i = 0;
    while (i < sourceCount_ && !sameImage(sources_[i].image, source)) ++i;
    if (i == sourceCount_) sources_[sourceCount_++] = Source{source, nullptr};
    item.sourceIndex = i;
}

// Bands of HookInterval output rows from the top of the rows drawn, each
// drawn in `parts` pieces of its rows: a drawing of a few bands (a tile drawn
// alone) would otherwise leave most threads idle through its last round.
// The pieces are what the threads share; the hooks are asked once a band,
// at its first piece.
class FrameDrawing::BandsDrawer final : public BandDrawer {
  public:
    BandsDrawer(FrameDrawing& d, EffectRef ref, Box rows, std::int32_t bands, std::int32_t parts,
                const std::function<void(std::int32_t, std::int32_t)>& progress)
        : d_(d), ref_(ref), rows_(rows), bands_(bands), parts_(parts), progress_(progress) {}

    ErrorCode hook(std::int32_t piece) override {
        if (piece % parts_ != 0) return NoError;
        const std::int32_t band = piece / parts_;
        const std::int32_t y0 = rows_.y0 + band * HookInterval;
        if (progress_) progress_(band, bands_);
        for (const std::uint32_t i : d_.itemsOf(band)) {
            const Item& item = *d_.items_[i];
            if (item.hook == nullptr) continue;
            // As its transform would have asked: the rows of its own done.
            const Box& a = item.transform.area();
            if (const ErrorCode e = item.hook(ref_, std::max(y0 - a.y0, 0), a.y1 - a.y0)) return e;
        }
        return NoError;
    }

    void draw(std::int32_t first, std::int32_t end, bool) override {
        thread_local BandMemory memory;
        for (std::int32_t p = first; p < end; ++p) drawPiece(p, memory);
    }

  private:
    void drawPiece(std::int32_t piece, BandMemory& memory) const;

    FrameDrawing& d_;
    EffectRef ref_;
    const Box rows_;
    const std::int32_t bands_, parts_;
    const std::function<void(std::int32_t, std::int32_t)>& progress_;
};

std::span<const std::uint32_t> FrameDrawing::itemsOf(std::int32_t band) const {
    const auto b = static_cast<std::size_t>(band);
    return std::span(bandItems_).subspan(bandStart_[b], bandStart_[b + 1] - bandStart_[b]);
}

void FrameDrawing::BandsDrawer::drawPiece(std::int32_t piece, BandMemory& memory) const {
    const std::int32_t band = piece / parts_;
    const std::int32_t part = piece % parts_;
    const std::int32_t top = rows_.y0 + band * HookInterval;
    const std::int32_t y0 = top + part * HookInterval / parts_;
    const std::int32_t y1 = std::min(top + (part + 1) * HookInterval / parts_, rows_.y1);
    if (y0 >= y1) return;
    ImageWorld& output = d_.output_;
    const std::span<const std::uint32_t> items = d_.itemsOf(band);
    // Whether each tile is the first to reach its pixels of the band, so
    // that they are still clear.
    thread_local std::vector<std::uint8_t> first;
    first.assign(items.size(), 0);
    if (d_.clear_ && items.size() <= MaxFirstChecks) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Box& a = d_.items_[items[i]]->transform.area();
            bool alone = true;
            for (std::size_t k = 0; k < i && alone; ++k) {
                alone = !meetWithin(d_.items_[items[k]]->transform.area(), a, y0, y1);
            }
            first[i] = alone ? 1 : 0;
        }
    }

    // Clear what no whole-pixel copy onto clear pixels is about to cover:
    // those write every pixel of their area, transparent ones included.
    if (d_.clear_) {
        // Rows between the tops and bottoms of those copies clear the same
        // spans: found once for each such run of rows.
        thread_local std::vector<Box> copies;
        thread_local std::vector<std::pair<std::int32_t, std::int32_t>> spans;
        copies.clear();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const PreparedTransform& t = d_.items_[items[i]]->transform;
            if (first[i] != 0 && t.copiesOntoClear()) copies.push_back(t.area());
        }
        std::sort(copies.begin(), copies.end(),
                  [](const Box& a, const Box& b) { return a.x0 < b.x0; });
        std::int32_t same = y0;  // rows [y, same) clear the spans found
        for (std::int32_t y = y0; y < y1; ++y) {
            if (y >= same) {
                spans.clear();
                same = y1;
                std::int32_t x = 0;
                for (const Box& c : copies) {
                    if (y < c.y0) {
                        same = std::min(same, c.y0);
                        continue;
                    }
                    if (y >= c.y1) continue;
                    same = std::min(same, c.y1);
                    if (c.x0 > x) spans.emplace_back(x, c.x0);
                    x = std::max(x, c.x1);
                }
                if (output.width > x) spans.emplace_back(x, output.width);
            }
            for (const auto& [from, to] : spans) {
                std::memset(static_cast<void*>(pixelAt(output, from, y)), 0,
                            4 * static_cast<std::size_t>(to - from));
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PreparedTransform& t = d_.items_[items[i]]->transform;
        const Box& a = t.area();
        t.prepareMemory(memory);
        t.drawRows(std::max(a.y0, y0), std::min(a.y1, y1), memory, first[i] != 0, output);
    }
}

ErrorCode FrameDrawing::draw(EffectRef ref,
                             const std::function<void(std::int32_t, std::int32_t)>& progress) {
    if (!pending() || drawing_) return NoError;
    drawing_ = true;
    struct Done {
        FrameDrawing& d;
        ~Done() {
            d.discard();
            d.drawing_ = false;
        }
    } done{*this};

    // Weights kept from the render's earlier drawings serve while they are
    // few; past that they are the memory of many tiles drawn one by one.
    if (plans_.bytes() > MaxKeptPlanBytes) plans_.clear();
    // Prepared on every core, then their weights: those of a blurred
    // tile's renderings are much of a frame's serial work.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, used_),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i < r.end(); ++i) prepare(*items_[i]);
                      });
    // On one thread: most find the weights of a tile before them, kept
    // hot in this core's cache.
    for (std::size_t i = 0; i < used_; ++i) items_[i]->transform.shareWeights(plans_);
    plans_.build();
    std::int64_t work = 0;
    Box rows = clear_ ? Box{0, 0, output_.width, output_.height}
                      : Box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // One plane a source, begun once, with every row its tiles read.
    std::array<std::pair<std::int32_t, std::int32_t>, KeptPlanes> sourceRows;
    sourceRows.fill({INT32_MAX, INT32_MIN});
    for (std::size_t i = 0; i < sourceCount_; ++i) sources_[i].plane = nullptr;
    // Every plane is asked for before any is read, so none may be given
    // back to make room for the next: together they can hold more than the
    // budget hasRoomFor kept their sources within (a plane keeps the memory
    // of a larger image it held before).
    const std::uint32_t firstPass = scratch_.pass + 1;
    for (std::size_t i = 0; i < used_; ++i) {
        Item& item = *items_[i];
        PreparedTransform& t = item.transform;
        if (t.empty()) continue;
        const Box& a = t.area();
        rows = Box{std::min(rows.x0, a.x0), std::min(rows.y0, a.y0), std::max(rows.x1, a.x1),
                   std::max(rows.y1, a.y1)};
        work += t.work();
        if (!t.needsPlane()) continue;
        Source& s = sources_[item.sourceIndex];
        if (s.plane == nullptr) s.plane = &planeFor(scratch_, s.image, true, firstPass);
        t.usePlane(s.plane);
        const auto [j0, j1] = t.sourceRows();
        auto& [r0, r1] = sourceRows[item.sourceIndex];
        r0 = std::min(r0, j0);
        r1 = std::max(r1, j1);
    }
    // Every plane's rows in one parallel loop.
    std::array<PlaneRows, KeptPlanes> planeRows{};
    for (std::size_t i = 0; i < sourceCount_; ++i) {
        planeRows[i] = PlaneRows{sources_[i].plane, sourceRows[i].first, sourceRows[i].second};
    }
    makePlanes(std::span(planeRows).first(sourceCount_), true);
    if (rows.empty()) return NoError;

    // The tiles of each band, in order.
    const std::int32_t bands = (rows.y1 - rows.y0 + HookInterval - 1) / HookInterval;
    auto bandsOf = [&](const Box& a) {
        return std::pair{(a.y0 - rows.y0) / HookInterval,
                         (a.y1 - rows.y0 + HookInterval - 1) / HookInterval};
    };
    bandStart_.assign(static_cast<std::size_t>(bands) + 1, 0);
    for (std::size_t i = 0; i < used_; ++i) {
        if (items_[i]->transform.empty()) continue;
        const auto [b0, b1] = bandsOf(items_[i]->transform.area());
        for (std::int32_t b = b0; b < b1; ++b) ++bandStart_[static_cast<std::size_t>(b) + 1];
    }
    for (std::size_t b = 0; b < static_cast<std::size_t>(bands); ++b) {
        bandStart_[b + 1] += bandStart_[b];
    }
    bandItems_.resize(bandStart_.back());
    {
        std::vector<std::uint32_t>& fill = bandFill_;
        fill.assign(bandStart_.begin(), bandStart_.end() - 1);
        for (std::size_t i = 0; i < used_; ++i) {
            if (items_[i]->transform.empty()) continue;
            const auto [b0, b1] = bandsOf(items_[i]->transform.area());
            for (std::int32_t b = b0; b < b1; ++b) {
                bandItems_[fill[static_cast<std::size_t>(b)]++] = static_cast<std::uint32_t>(i);
            }
        }
    }

    constexpr std::int64_t ParallelFrom = 1 << 15;  // pixel renderings, as for one transform
    const std::int64_t cleared = clear_ ? std::int64_t{output_.width} * output_.height : 0;
    const bool parallel = work + cleared >= ParallelFrom;
    // About three pieces a thread where a band is costly enough to be cut
    // (a blurred tile drawn alone), at least four rows each: fewer rows a
    // piece pass more source rows through the weights for each row drawn.
    constexpr std::int64_t PieceWork = 1 << 15;  // pixel renderings
    const std::int32_t threads = parallel ? bandThreads() : 1;
    const std::int64_t costly = work / (std::int64_t{std::max(bands, 1)} * PieceWork);
    const auto parts = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>((3 * threads + bands - 1) / std::max(bands, 1), costly), 1,
        HookInterval / 4));
    BandsDrawer drawer(*this, ref, rows, bands, parts, progress);
    const ErrorCode code = runBands(bands * parts, parallel, drawer);
    if (code == NoError && progress) progress(bands, bands);
    return code;
}

}  // namespace refhost::detail
