// A limit on the host's threads, as a whole render meets it: the pixels are
// the same on any number of threads, so the threads that join the
// scheduler while the frames are drawn are counted instead. (Without a
// limit, these frames take every core of an idle machine; how many a
// loaded one gives them is not for a test to say.)
#include "refhost/parallel.h"

#include <tbb/task_arena.h>

#include <memory>
#include <vector>

#include "module_fixture.h"
#include "refhost/host.h"
#include "test_images.h"
#include "thread_census.h"

namespace refhost {
namespace {

using namespace test;

struct Threads {
    std::ptrdiff_t mostAtOnce;
    std::size_t workers;  // that joined, the calling thread aside
};

// Frames of blurred tiles over many bands of output rows, work for every
// core, drawn in an arena of their own so that only their workers count.
Threads threadsOfARender(const Host& host) {
    const Image layer = noiseImage(480, 270, 41);
    Animation a;
    a.set(TileCenter,
          ControlTrack({Keyframe{0, Point2{240.3, 135.7}}, Keyframe{1, Point2{260.3, 145.7}}}));
    a.setConstant(TileWidth, 25.07);
    a.setConstant(TileHeight, 25.06);
    a.setConstant(OutputWidth, 300.0);
    a.setConstant(OutputHeight, 300.0);
    tbb::task_arena arena;
    const bench::ThreadCensus census(arena);
    arena.execute([&] {
        for (int run = 0; run < 3; ++run) {
            host.render(RenderRequest{layer, 0, Rational{24, 1}, 180.0, Quality::High, a});
        }
    });
    return {census.mostAtOnce(), census.workers().size()};
}

TEST_F(ModuleTest, AThreadLimitHoldsForAWholeRender) {
    struct Case {
        std::vector<int> limits;  // held at once, the first outermost
        std::ptrdiff_t most;
    };
    const Case cases[] = {
        {{1}, 1},
        {{2}, 2},
        {{3}, 3},
        // The lowest alive holds; none (0) lifts no other.
        {{3, 1}, 1},
        {{1, 3}, 1},
        {{1, 0}, 1},
        {{0, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.limits));
        std::vector<std::unique_ptr<ParallelLimit>> held;
        for (const int limit : c.limits) held.push_back(std::make_unique<ParallelLimit>(limit));
        const Threads used = threadsOfARender(host());
        if (c.most == 1) {
            EXPECT_EQ(used.workers, 0u) << "one thread is the calling thread";
            EXPECT_EQ(used.mostAtOnce, 1);
        } else {
            // A worker handing its place to another may be counted out a
            // moment after the other is counted in, so one more is allowed;
            // a limit not kept lets every core in.
            EXPECT_LE(used.mostAtOnce, c.most + 1);
        }
    }
}

}  // namespace
}  // namespace refhost
