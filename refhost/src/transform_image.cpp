// transformImage: chooses the path each drawing takes.
//
// Every matrix becomes a rendering; for N of them the renderings are
// averaged (motion blur) and the result composited. Three paths draw:
//   - whole pixels (transform_whole_pixel.cpp): one rendering at scale 1
//     moved by whole pixels composites source pixels directly;
//   - separable (transform_axis.cpp): an axis-aligned scale and translate,
//     all the module sends, with weights and coverage per row and column;
//   - general (transform_general.cpp): any other matrix, inverted once and
//     sampled per pixel.
// The separable and general renderings are summed block by block
// (transform_blocks.cpp) through memory the command's transforms share
// (transform_scratch.cpp).
//
// With the fast paths off, every pixel is computed by its plain
// definition; the fast paths perform the same operations in the same order
// and must give the same bits.
#include <new>

#include "refhost/services.h"
#include "transform_prepared.h"
#include "transform_scratch.h"

namespace refhost {

ErrorCode transformImage(const ImageWorld& source, std::span<const Matrix3> matrices,
                         const CompositeMode& mode, const ImageRect* destinationRect,
                         ImageWorld& destination, const TransformOptions& options) {
    try {
        detail::ScratchLease lease(options.scratch);
        TransformScratch::State& scratch = lease.state();
        detail::PreparedTransform& t = scratch.prepared;
        if (const ErrorCode e =
                t.prepare(source, matrices, mode, destinationRect, destination, options)) {
            return e;
        }
        if (t.needsPlane()) t.usePlane(&detail::planeFor(scratch, t.source(), lease.shared()));
        return t.draw(options.rowHook, destination);
    } catch (const std::bad_alloc&) {
        return HostErrorOutOfMemory;
    }
}

}  // namespace refhost
