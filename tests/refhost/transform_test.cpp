// transformImage: coverage-exact edges, transfer modes, motion-blur
// averaging, general matrices, clipping and the row hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "counting_new.h"
#include "refhost/error.h"
#include "refhost/parallel.h"
#include "refhost/services.h"
#include "test_images.h"

namespace refhost {
namespace {

using test::compare;

// The mode draw uses unless told otherwise. Tests that need another one copy it and change
// transferMode or opacity.
constexpr CompositeMode AlphaAdd{TransferAlphaAdd, 0, 255, 0, 32768};

// Maps source point (u, v) to (sx * u + tx, sy * v + ty). The move sits in the third column, which
// is why tests below read or change mat[0][2] and mat[1][2] to get at the offset.
Matrix3 scaleTranslate(double sx, double sy, double tx, double ty) {
    return Matrix3{{{sx, 0, tx}, {0, sy, ty}, {0, 0, 1}}};
}

// Straight colour back from a plain premultiplied sum.
Pixel fromPremultiplied(double a, double r, double g, double b, double alpha) {
    // Clamped before the cast, since a value beyond 255 does not fit the byte.
    auto byte = [](double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    // Without alpha there is nothing to divide by, so the colour is black. The divisor a and the
    // stored alpha are separate because alpha-add may exceed 255: 200 + 150 divides the colour by
    // 350 but stores 255.
    if (a <= 0) return Pixel{byte(alpha), 0, 0, 0};
    return Pixel{byte(alpha), byte(r / a), byte(g / a), byte(b / a)};
}

// Draws onto what dst already holds, so repeated calls build up. The matrices are taken by value,
// which lets tests pass brace lists but copies the vector; the allocation test therefore calls
// transformImage itself for the drawing it counts.
ErrorCode draw(const Image& src, std::vector<Matrix3> matrices, Image& dst,
               CompositeMode mode = AlphaAdd, TransformOptions options = {},
               const ImageRect* rect = nullptr) {
    ImageWorld s = src.readOnlyWorld(), d = dst.world();
    return transformImage(s, matrices, mode, rect, d, options);
}

// The exact part of output pixel (x, y) covered by [x0, x1) x [y0, y1).
double overlap(int x, int y, double x0, double y0, double x1, double y1) {
    // Each length is held at 0 or more before multiplying, otherwise a pixel that misses the area
    // on both axes would get a positive product of two negatives. With x = 2 and x0 = 2.3, an area
    // reaching past 3 covers 3 - 2.3 = 0.7 of the width.
    const double w = std::max(0.0, std::min(x + 1.0, x1) - std::max<double>(x, x0));
    const double h = std::max(0.0, std::min(y + 1.0, y1) - std::max<double>(y, y0));
    return w * h;
}

// One pixel drawn in place by the identity matrix is covered whole, so the result depends on the
// blend alone. The expected value is worked out in doubles on the 0 to 255 scale.
TEST(TransformImage, TransferModesFollowTheirDefinitions) {
    struct Case {
        std::int32_t mode;
        Pixel src, dst;
    };
    const Case cases[] = {
        {TransferAlphaAdd, {255, 10, 20, 30}, {0, 0, 0, 0}},
        {TransferAlphaAdd, {100, 200, 0, 0}, {100, 0, 0, 200}},
        {TransferAlphaAdd, {200, 255, 255, 255}, {150, 0, 0, 0}},
        {TransferAlphaAdd, {0, 255, 255, 255}, {77, 1, 2, 3}},
        {TransferOver, {128, 255, 0, 0}, {255, 0, 0, 255}},
        {TransferOver, {255, 9, 8, 7}, {40, 1, 1, 1}},
        {TransferCopy, {60, 1, 2, 3}, {255, 200, 200, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "mode " << c.mode << " src " << c.src << " dst " << c.dst);
        // For example, red 200 at alpha 100 added to blue 200 at alpha 100 gives alpha 200, and
        // red and blue each 200 * 100 / 200 = 100.
        const Image src = test::solidImage(1, 1, c.src);
        Image dst = test::solidImage(1, 1, c.dst);
        ASSERT_EQ(draw(src, {scaleTranslate(1, 1, 0, 0)}, dst, {c.mode, 0, 255, 0, 32768}),
                  NoError);

        const double as = c.src.a, ad = c.dst.a;
        Pixel expected;
        if (c.mode == TransferAlphaAdd) {
            // alpha = min(1, as + ad); colour = alpha-weighted mean.
            expected =
                fromPremultiplied(as + ad, c.src.r * as + c.dst.r * ad, c.src.g * as + c.dst.g * ad,
                                  c.src.b * as + c.dst.b * ad, std::min(255.0, as + ad));
        } else if (c.mode == TransferOver) {
            // k is the share of the destination that the source lets through. Alpha 128 over
            // opaque blue gives k of about 0.498 and a = 128 + 127 = 255, hence red 128 and blue
            // 127.
            const double k = 1 - as / 255, a = as + ad * k;
            expected = fromPremultiplied(a, c.src.r * as + c.dst.r * ad * k,
                                         c.src.g * as + c.dst.g * ad * k,
                                         c.src.b * as + c.dst.b * ad * k, a);
        } else {
            // Copy replaces the destination's alpha too: the opaque pixel ends at 60.
            expected = c.src;
        }
        const Pixel got = dst.pixel(0, 0);
        EXPECT_EQ(got.a, expected.a);
        // Alpha must match exactly, while colour may be off by one from rounding. Colour under
        // zero alpha does not show, so it is not compared.
        if (expected.a > 0) {
            EXPECT_NEAR(got.r, expected.r, 1);
            EXPECT_NEAR(got.g, expected.g, 1);
            EXPECT_NEAR(got.b, expected.b, 1);
        }
    }
}

// The destination holds noise rather than clear pixels, so that clearing it before refusing the
// mode would also be noticed.
TEST(TransformImage, RefusesUnknownTransferModesWithoutDrawing) {
    const Image src = test::solidImage(4, 4, Pixel{255, 1, 2, 3});
    for (std::int32_t mode : {0, 3, 21, 23, -1, 1 << 30}) {
        SCOPED_TRACE(mode);
        Image dst = test::noiseImage(4, 4);
        const Image before = dst.clone();
        EXPECT_EQ(draw(src, {scaleTranslate(1, 1, 0, 0)}, dst, {mode, 0, 255, 0, 32768}),
                  HostErrorUnknownTransferMode);
        EXPECT_EQ(compare(dst, before).pixels, 0);
    }
}

TEST(TransformImage, WholePixelTranslationCopiesThePixels) {
    const Image src = test::noiseImage(9, 6, 4);
    for (const bool fast : {true, false}) {
        // Source and destination share the row order here, and pixel() counts rows from the same
        // end in both orders, so a single expectation serves the two.
        for (RowOrder order : {RowOrder::TopDown, RowOrder::BottomUp}) {
            SCOPED_TRACE(::testing::Message() << "fast " << fast << " order " << int(order));
            const Image source = src.clone(order);
            Image dst(16, 12, order);
            TransformOptions options;
            options.allowFastPaths = fast;
            ASSERT_EQ(draw(source, {scaleTranslate(1, 1, 3, -2)}, dst, AlphaAdd, options), NoError);
            for (std::int32_t y = 0; y < 12; ++y) {
                for (std::int32_t x = 0; x < 16; ++x) {
                    // An offset of (3, -2) puts source pixel (x - 3, y + 2) at (x, y). The 9
                    // columns land on 3 to 11; of the 6 rows the first two fall off the top,
                    // leaving output rows 0 to 3. Everything else must still be transparent black.
                    const bool inside = x >= 3 && x < 12 && y < 4;
                    ASSERT_EQ(dst.pixel(x, y), inside ? src.pixel(x - 3, y + 2) : Pixel{})
                        << x << "," << y;
                }
            }
        }
    }
}

TEST(TransformImage, FastPathsMatchTheGeneralPath) {
    // Whole-pixel blends onto a busy destination, and sizes whose columns
    // share their weights: the shortcuts must not change a single value.
    const Image src = test::noiseImage(40, 9, 21, 0);
    const Image busy = test::noiseImage(64, 20, 22, 0);
    struct Case {
        Matrix3 m;
        Quality quality;
    };
    // The offset (5, 3) needs no resampling. At scale 1 with a fractional offset the columns share
    // one fraction; at scale 1.5 the fractions repeat every three columns, as 3 output pixels span
    // 2 source pixels.
    const Case cases[] = {{scaleTranslate(1, 1, 5, 3), Quality::High},
                          {scaleTranslate(1, 1, 5.375, 3.5), Quality::High},
                          {scaleTranslate(1, 1, -2.25, 7.125), Quality::Draft},
                          {scaleTranslate(1.5, 1, 0.5, 0), Quality::High}};
    // Also a destination mostly transparent, its colour kept under zero
    // alpha, where whole pixels are laid eight at a time.
    Image sparse = busy.clone();
    // Every fourth row is left as it was. In the others, two of every three groups of eight
    // columns lose their alpha, so runs of clear pixels alternate with busy ones along a row.
    for (std::int32_t y = 0; y < sparse.height(); ++y) {
        for (std::int32_t x = 0; x < sparse.width(); ++x) {
            Pixel p = sparse.pixel(x, y);
            if (y % 4 != 0 && (x / 8) % 3 != 1) p.a = 0;
            sparse.setPixel(x, y, p);
        }
    }
    // The cast gives both list entries the type const Image*; without it the element type of the
    // list could not be deduced.
    for (const Image* onto : {&busy, static_cast<const Image*>(&sparse)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << c.m.mat[0][2] << (onto == &sparse ? " onto sparse" : ""));
            Image fast = onto->clone(), general = onto->clone();
            TransformOptions options;
            options.quality = c.quality;
            ASSERT_EQ(draw(src, {c.m}, fast, AlphaAdd, options), NoError);
            // The same options serve both drawings apart from this switch, so a difference can
            // come from nothing but the choice of path.
            options.allowFastPaths = false;
            ASSERT_EQ(draw(src, {c.m}, general, AlphaAdd, options), NoError);
            EXPECT_EQ(compare(fast, general).pixels, 0);
            // Two drawings that both did nothing would agree as well, so the result must also
            // differ from the destination it started from.
            EXPECT_GT(compare(fast, *onto).pixels, 100);
        }
    }
}

// The drawing without fast paths is the definition, and the fast one must equal it exactly. The
// case number n picks the variations through remainders with different divisors, so that they meet
// in many combinations, and the fixed seed makes a failing case come back.
TEST(TransformImage, FastBlurredDrawingsMatchThePlainDefinitionBitForBit) {
    // Random blurred drawings as the module sends them: a start scale and
    // offset, then 16 steps that each move the corner and scale by a small
    // uniform factor. Wide ones cross several strips of columns and bands of
    // rows. One scratch serves every fast drawing, as in a render, so memory
    // kept from an earlier, larger or differently shaped drawing (or from a
    // source since rewritten in place) must not leak into a later one.
    std::mt19937 random(20240611);
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    TransformScratch scratch;
    int shown = 0;
    for (int n = 0; n < 60; ++n) {
        // Wide cases stretch up to 90 source columns by 3 to 6 on a 640-pixel destination, while
        // the narrow ones use 48. The unscaled tenth case is also a wide one and takes a source of
        // 270 to 400 columns instead.
        const bool wide = n % 5 == 0;
        const RowOrder srcOrder = n % 2 ? RowOrder::BottomUp : RowOrder::TopDown;
        const RowOrder dstOrder = n % 3 ? RowOrder::TopDown : RowOrder::BottomUp;
        // Every tenth is wide at scale 1, where columns share their weights.
        const bool unscaled = n % 10 == 0;
        const Image src =
            test::noiseImage(unscaled ? whole(270, 400) : whole(1, wide ? 90 : 24), whole(1, 24),
                             static_cast<std::uint32_t>(n), n % 4 ? 0 : 255, srcOrder);
        const double sx = unscaled ? 1.0 : wide ? uniform(3.0, 6.0) : uniform(0.4, 2.5);
        const double sy = unscaled ? 1.0 : uniform(0.4, 2.5);
        double tx = uniform(-6, 20), ty = uniform(-6, 20);
        const double dtx = uniform(-1.5, 1.5), dty = uniform(-1.5, 1.5);
        // The factor compounds over 16 steps: 1.03 ends at about 1.6 times the first scale and
        // 0.97 at about 0.61. With exactly 1.0 the steps differ by their offset alone.
        const double grow = unscaled || n % 7 == 1 ? 1.0 : uniform(0.97, 1.03);
        std::vector<Matrix3> matrices{scaleTranslate(sx, sy, tx, ty)};
        double step = 1.0;
        for (int i = 1; i < 17; ++i) {
            tx += dtx;
            ty += dty;
            step *= grow;
            matrices.push_back(scaleTranslate(sx * step, sy * step, tx, ty));
        }
        // Keeps just the first matrix, so that unblurred drawings (n = 3, 14, 25 and so on) pass
        // through the same scratch between blurred ones.
        if (n % 11 == 3) matrices.resize(1);
        const Image busy = test::noiseImage(
            wide ? 640 : 48, 40, static_cast<std::uint32_t>(n) + 100, n % 3 ? 0 : 200, dstOrder);
        // Where two conditions meet, the later one wins: n = 58 satisfies both and is drawn with
        // TransferCopy. The opacity is chosen independently of the mode.
        CompositeMode mode = AlphaAdd;
        if (n % 9 == 4) mode.transferMode = TransferOver;
        if (n % 13 == 6) mode.transferMode = TransferCopy;
        if (n % 4 == 1) mode.opacity = 140;
        // Left and top are at most 10 and right and bottom at least 20, so the rectangle is never
        // empty. Its right edge may lie far beyond a 48-pixel destination and then has to be
        // clipped to the image. It is passed for n % 6 == 2, yet drawn from the generator every
        // time, which keeps the later cases the same whichever ones use it.
        const ImageRect rect{whole(0, 10), whole(0, 10), whole(20, 640), whole(20, 40)};
        TransformOptions options;
        options.quality = n % 8 == 7 ? Quality::Draft : Quality::High;
        SCOPED_TRACE(::testing::Message() << "case " << n << " source " << src.width() << "x"
                                          << src.height() << " scale " << sx << "," << sy
                                          << " step " << dtx << "," << dty << " x" << grow);

        // The plain drawing goes first, while options.scratch is still null; the scratch is set
        // for the fast one alone. Reversing the two would let the reference depend on kept memory
        // as well.
        Image plain = busy.clone(), fast = busy.clone();
        options.allowFastPaths = false;
        ASSERT_EQ(draw(src, matrices, plain, mode, options, n % 6 == 2 ? &rect : nullptr), NoError);
        options.allowFastPaths = true;
        options.scratch = &scratch;
        ASSERT_EQ(draw(src, matrices, fast, mode, options, n % 6 == 2 ? &rect : nullptr), NoError);
        const auto d = compare(fast, plain);
        EXPECT_EQ(d.pixels, 0) << "largest difference " << d.largest;
        // A random offset or rectangle may leave nothing to see, and such a case proves little.
        // Counting those that changed the destination keeps the test from passing on empty
        // drawings.
        if (compare(plain, busy).pixels > 0) ++shown;
    }
    EXPECT_GE(shown, 50) << "most drawings must show";

    // More sources than the scratch keeps, drawn in turn through it, some
    // rewritten in place between drawings (as the module flips its tile
    // copies), some bottom-up: each drawing reads its source as it is now.
    std::vector<Image> sources;
    // The widths run from 30 to 35, so neighbouring sources also differ in shape. Alpha goes down
    // to 0, and the row order alternates.
    for (std::uint32_t i = 0; i < 6; ++i) {
        sources.push_back(test::noiseImage(30 + static_cast<std::int32_t>(i), 20, i + 40, 0,
                                           i % 2 ? RowOrder::BottomUp : RowOrder::TopDown));
    }
    const std::vector<Matrix3> blur{scaleTranslate(1, 1, 0.5, 0.25),
                                    scaleTranslate(1.01, 1, 1.5, 0.75)};
    // Even turns take source 0, odd turns take sources 0 to 5 one after another and then start
    // over: turn 7 draws source 3, turn 13 source 0 again.
    for (int turn = 0; turn < 18; ++turn) {
        // Every other turn the first source again, which stays kept.
        Image& src = sources[static_cast<std::size_t>(turn % 2 == 0 ? 0 : turn / 2 % 6)];
        SCOPED_TRACE(::testing::Message() << "turn " << turn);
        // These turns are even, so the source changed is the first, which was also drawn two turns
        // earlier. A single changed pixel is the hardest rewrite to notice. The position stays
        // within 30 x 20, the smallest source.
        if (turn % 4 == 2) src.setPixel(turn % 30, turn % 20, Pixel{255, 1, 2, 3});
        // Turn 5 rewrites source 2 just before its first drawing, turn 12 the first source after
        // many.
        if (turn % 7 == 5) src.fill(Pixel{200, 10, 20, 30});
        TransformOptions options;
        options.scratch = &scratch;
        Image kept(40, 30), fresh(40, 30);
        ASSERT_EQ(draw(src, blur, kept, AlphaAdd, options), NoError);
        // Without a scratch there is nothing kept from an earlier turn, so this drawing serves as
        // the reference for the one before it.
        options.scratch = nullptr;
        ASSERT_EQ(draw(src, blur, fresh, AlphaAdd, options), NoError);
        EXPECT_EQ(compare(kept, fresh).pixels, 0);
    }
}

// Two images start equal. One is drawn onto from itself, the other from a separate copy through
// the same view, and they must end equal.
TEST(TransformImage, DrawingOntoItsOwnSourceReadsTheSourceAsItWas) {
    // A source that is also the destination (or part of it) must be read
    // as it stood before the drawing began, on every path: the outcome is
    // that of drawing from a copy.
    struct Case {
        const char* path;
        std::vector<Matrix3> matrices;
        std::int32_t firstRow, rows;  // the source's rows within the image
        RowOrder order;
    };
    const double c = std::cos(0.2), s = std::sin(0.2);
    // The offsets are small so that source and destination rows overlap. Moved down one row, a
    // drawing that read its source while writing from the top would repeat row 0 all the way down;
    // the upward move does the same from the other end.
    const Case cases[] = {
        {"whole-pixel", {scaleTranslate(1, 1, 0, 1)}, 0, 40, RowOrder::TopDown},
        {"whole-pixel upwards", {scaleTranslate(1, 1, 1, -3)}, 0, 40, RowOrder::BottomUp},
        {"whole-pixel from rows 5 to 25", {scaleTranslate(1, 1, 0, 9)}, 5, 20, RowOrder::TopDown},
        {"separable", {scaleTranslate(1, 1, 0.5, 1.25)}, 0, 40, RowOrder::TopDown},
        {"separable scaled", {scaleTranslate(1.2, 0.9, -0.5, 2.5)}, 3, 30, RowOrder::BottomUp},
        {"blurred",
         {scaleTranslate(1, 1, 0, 1), scaleTranslate(1, 1, 0.5, 3)},
         0,
         40,
         RowOrder::TopDown},
        {"general", {Matrix3{{{c, -s, 2}, {s, c, 1}, {0, 0, 1}}}}, 0, 40, RowOrder::TopDown},
    };
    constexpr CompositeMode Over{TransferOver, 0, 255, 0, 32768};
    for (const auto& k : cases) {
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(::testing::Message() << k.path << (fast ? ", fast" : ", plain"));
            const Image original = test::noiseImage(8, 40, 7, 255, k.order);
            Image self = original.clone(), fromCopy = original.clone();
            // Narrows the world to some of the image's rows without copying: data points at the
            // first row wanted, and the other fields stay as they are. row() finds that row in
            // either order, so bottom-up images need no special case.
            auto view = [&](Image& img) {
                ImageWorld w = img.world();
                w.data = img.row(k.firstRow);
                w.height = k.rows;
                return w;
            };
            TransformOptions options;
            options.allowFastPaths = fast;
            Image copy = original.clone();
            ImageWorld d = self.world();
            // Here the source view and the destination share memory, whereas the second drawing
            // reads from copy, which nothing writes to.
            ASSERT_EQ(transformImage(view(self), k.matrices, Over, nullptr, d, options), NoError);
            ImageWorld e = fromCopy.world();
            ASSERT_EQ(transformImage(view(copy), k.matrices, Over, nullptr, e, options), NoError);
            // The source is opaque and drawn with TransferOver, so moved noise replaces what lies
            // beneath it. More than 100 of the 320 pixels must change, or equal results would mean
            // nothing.
            EXPECT_GT(compare(fromCopy, original).pixels, 100) << "the drawing must show";
            const auto diff = compare(self, fromCopy);
            EXPECT_EQ(diff.pixels, 0) << "largest difference " << diff.largest;
        }
    }
}

TEST(TransformImage, AScratchHoldsAboutTwentyBytesASourcePixel) {
    // A command's scratch keeps each source it draws from in premultiplied
    // floats (16 bytes a pixel) and the bytes they were made from (4), plus
    // rows and weights of the size of the output: nothing more a pixel.
    struct Case {
        std::int32_t w, h;
        std::vector<Matrix3> matrices;
    };
    // The first case has 20000 pixels, so the scratch must hold from 400000 to 531072 bytes. The
    // last is 750 pixels wide once scaled, more than the output shows, and still its whole source
    // has to be counted.
    const Case cases[] = {
        {200, 100, {scaleTranslate(1.0007, 1.0007, 3.3, 2.6)}},
        {64, 300, {scaleTranslate(1, 1, 0.5, 0.5), scaleTranslate(1, 1, 1.5, 0.75)}},
        {500, 40, {scaleTranslate(1.5, 1.25, -10.2, 0.1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const Image src = test::noiseImage(c.w, c.h, 5);
        Image dst(400, 400);
        TransformScratch scratch;
        TransformOptions options;
        options.scratch = &scratch;
        ASSERT_EQ(draw(src, c.matrices, dst, AlphaAdd, options), NoError);
        const std::size_t pixels = static_cast<std::size_t>(c.w) * c.h;
        EXPECT_LE(scratch.bytesHeld(), 20 * pixels + (128u << 10));
        // The lower bound makes sure that bytesHeld really counts the kept source; a count that
        // left it out would pass the upper bound.
        EXPECT_GE(scratch.bytesHeld(), 20 * pixels);
    }
}

TEST(TransformImage, BandsDrawnInParallelMatchOneThread) {
    // Every drawing split into bands on all threads, against the same on one
    // thread and against the plain definition: each path, tall enough for
    // many bands and groups of them, then again moved a little through the
    // same scratch, so that memory each thread kept from the first drawing
    // meets the second.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
    // Both images have alpha down to 0, so clear, partial and opaque pixels occur throughout the
    // bands.
    const Image src = test::noiseImage(300, 700, 31, 0);
    const Image busy = test::noiseImage(420, 760, 32, 0);
    const double c = std::cos(0.3), s = std::sin(0.3);
    struct Case {
        const char* path;
        std::vector<Matrix3> matrices;
        std::int32_t mode;
    };
    const Case cases[] = {
        {"whole pixels", {scaleTranslate(1, 1, 40, 30)}, TransferAlphaAdd},
        {"whole pixels, over", {scaleTranslate(1, 1, -3, 9)}, TransferOver},
        {"separable", {scaleTranslate(1.0007, 1.0007, 10.3, 20.6)}, TransferAlphaAdd},
        {"separable, reduced", {scaleTranslate(0.45, 0.7, 3.5, 1.25)}, TransferOver},
        {"blurred",
         {scaleTranslate(1, 1, 0.5, 0.25), scaleTranslate(1.01, 1.02, 2.5, 4.75),
          scaleTranslate(1.02, 1.04, 4.5, 9.25)},
         TransferAlphaAdd},
        {"general", {Matrix3{{{c, -s, 200}, {s, c, 10}, {0, 0, 1}}}}, TransferAlphaAdd},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        const CompositeMode mode{k.mode, 0, 255, 0, 32768};
        // The second drawing lies 0.25 to the right and 1.5 down. That gives the whole-pixel cases
        // a fraction, so the same scratch also serves a drawing of another kind.
        std::vector<Matrix3> moved = k.matrices;
        for (Matrix3& m : moved) {
            m.mat[0][2] += 0.25;
            m.mat[1][2] += 1.5;
        }
        // An ASSERT leaves just this lambda, not the test; the comparisons below still run after a
        // failed drawing.
        auto drawBoth = [&](Image& dst, bool fast, TransformScratch* scratch) {
            TransformOptions options;
            options.scratch = scratch;
            // 0 splits even small drawings into bands. The plain drawing keeps the default
            // threshold, read from a fresh TransformOptions so that it follows any change there.
            options.parallelFrom = fast ? 0 : TransformOptions{}.parallelFrom;
            options.allowFastPaths = fast;
            ASSERT_EQ(draw(src, k.matrices, dst, mode, options), NoError);
            ASSERT_EQ(draw(src, moved, dst, mode, options), NoError);
        };
        // The one-thread drawings get a scratch of their own. Sharing it would hand them memory
        // that the parallel drawings had filled, and the two results would no longer be
        // independent.
        TransformScratch kept, keptByOne;
        Image many = busy.clone(), one = busy.clone(), plain = busy.clone();
        drawBoth(many, true, &kept);
        {
            // The limit lasts as long as this object. The block ends it before the next case,
            // whose first drawings must again run on many threads.
            const ParallelLimit limit(1);
            drawBoth(one, true, &keptByOne);
            drawBoth(plain, false, nullptr);
        }
        const auto d = compare(many, one);
        EXPECT_EQ(d.pixels, 0) << "against one thread, largest difference " << d.largest;
        const auto p = compare(many, plain);
        EXPECT_EQ(p.pixels, 0) << "against the plain definition, largest difference " << p.largest;
        EXPECT_GT(compare(one, busy).pixels, 10000);
    }
}

// A drawing through a fresh scratch is allowed to allocate; the same drawing repeated must not.
// The destination is not cleared in between, as its contents do not matter here.
TEST(TransformImage, ATileDrawnAgainThroughItsScratchAllocatesNothing) {
    // A command draws hundreds of tiles through one scratch: after the first
    // drawing of a kind, the next allocates no memory.
    const double c = std::cos(0.4), s = std::sin(0.4);
    std::vector<Matrix3> blur;
    for (int i = 0; i < 17; ++i)
        blur.push_back(scaleTranslate(1.01, 1.01, 2 + 0.3 * i, 1 + 0.1 * i));
    struct Case {
        const char* path;
        std::vector<Matrix3> matrices;
    };
    const Case cases[] = {
        {"whole pixels", {scaleTranslate(1, 1, 3, 2)}},
        {"separable", {scaleTranslate(1.0007, 1.0024, 3.3, 2.6)}},
        {"blurred", blur},
        {"general", {Matrix3{{{c, -s, 20}, {s, c, 1}, {0, 0, 1}}}}},
    };
    const Image src = test::noiseImage(40, 30, 3);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        // Made anew for every path, otherwise memory left by an earlier path could hide an
        // allocation in this one.
        TransformScratch scratch;
        TransformOptions options;
        options.scratch = &scratch;
        Image dst(64, 48);
        ASSERT_EQ(draw(src, k.matrices, dst, AlphaAdd, options), NoError);
        // The worlds are made before the count is read, and transformImage is called directly:
        // draw would copy the vector of matrices, and that allocation would be counted too.
        ImageWorld sw = src.readOnlyWorld(), dw = dst.world();
        const std::size_t before = test::allocations;
        ASSERT_EQ(transformImage(sw, k.matrices, AlphaAdd, nullptr, dw, options), NoError);
        EXPECT_EQ(test::allocations - before, 0u);
    }
}

TEST(TransformImage, EdgeAlphaIsTheAreaOfOverlap) {
    struct Case {
        double sx, sy, tx, ty;
    };
    // The five cases mix enlarging, reducing and unit scales with fractional offsets, one of them
    // starting left of the image.
    const Case cases[] = {{1, 1, 0.25, 0.5},
                          {1.5, 1.25, 2.3, 1.7},
                          {2.75, 1, -0.6, 3.1},
                          {0.4, 0.7, 1.1, 0.9},
                          {1.05, 1.9, 5.5, 2.25}};
    const Image src = test::solidImage(6, 5, Pixel{255, 90, 160, 30});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sx << " " << c.sy << " " << c.tx << " " << c.ty);
        Image dst(24, 16);
        ASSERT_EQ(draw(src, {scaleTranslate(c.sx, c.sy, c.tx, c.ty)}, dst), NoError);
        for (std::int32_t y = 0; y < 16; ++y) {
            for (std::int32_t x = 0; x < 24; ++x) {
                // The 6 x 5 source covers tx to tx + 6 * sx across and ty to ty + 5 * sy down. In
                // the first case pixel (0, 0) is covered 0.75 by 0.5, so its alpha should be about
                // 255 * 0.375 = 95.6.
                const double area = overlap(x, y, c.tx, c.ty, c.tx + 6 * c.sx, c.ty + 5 * c.sy);
                const Pixel p = dst.pixel(x, y);
                ASSERT_NEAR(p.a, 255 * area, 1.0) << x << "," << y;
                if (p.a > 0) {
                    // Partial coverage lowers alpha and leaves the straight colour alone, so an
                    // edge pixel carries the source's colour exactly, however faint it is.
                    ASSERT_EQ(p, (Pixel{p.a, 90, 160, 30})) << x << "," << y;
                }
            }
        }
    }
}

TEST(TransformImage, AlphaInsideADrawingRoundsToNearest) {
    // A curved alpha ramp (so that rounding errors do not line up) drawn at
    // fractional offsets, once and blurred: where the
    // drawing covers pixels whole, their alpha carries no bias against its
    // double-precision value. (Only partly covered pixels round up, so that
    // abutting tiles reach full alpha.)
    Image src(64, 48);
    // The largest value, at (63, 47), is 11348 / 45, cut to 252, so the ramp fits a byte without
    // wrapping.
    for (std::int32_t y = 0; y < 48; ++y) {
        for (std::int32_t x = 0; x < 64; ++x) {
            src.setPixel(
                x, y,
                Pixel{static_cast<std::uint8_t>((x * x + 2 * y * y + x * y) / 45), 200, 100, 50});
        }
    }
    auto alphaAt = [&](int i, int j) {
        return double(src.pixel(std::clamp(i, 0, 63), std::clamp(j, 0, 47)).a);
    };
    // Bilinear alpha at source point (u, v), edge pixels repeated.
    auto bilinearAlpha = [&](double u, double v) {
        // Pixel centres lie at halves: u = 0.5 is exactly pixel 0, with no share of its neighbour.
        // floor is needed because x can be negative, where a plain cast would round towards zero
        // and pick the wrong pair.
        const double x = u - 0.5, y = v - 0.5;
        const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
        const double fx = x - i, fy = y - j;
        return (alphaAt(i, j) * (1 - fx) + alphaAt(i + 1, j) * fx) * (1 - fy) +
               (alphaAt(i, j + 1) * (1 - fx) + alphaAt(i + 1, j + 1) * fx) * fy;
    };
    struct Case {
        std::vector<std::pair<double, double>> offsets;
    };
    const Case cases[] = {
        {{{0.3, 0.6}}}, {{{5.55, 2.15}}}, {{{0.1, 0.35}, {0.35, 0.55}, {0.6, 0.75}, {0.85, 0.95}}}};
    for (const auto& c : cases) {
        for (const bool fast : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << c.offsets.size() << " offsets from " << c.offsets[0].first << ","
                         << c.offsets[0].second << (fast ? ", fast" : ", plain"));
            std::vector<Matrix3> matrices;
            for (const auto& [tx, ty] : c.offsets) {
                matrices.push_back(scaleTranslate(1, 1, tx, ty));
            }
            Image dst(80, 64);
            TransformOptions options;
            options.allowFastPaths = fast;
            ASSERT_EQ(draw(src, matrices, dst, AlphaAdd, options), NoError);
            double sum = 0;
            int n = 0, largest = 0;
            for (std::int32_t y = 0; y < 64; ++y) {
                for (std::int32_t x = 0; x < 80; ++x) {
                    double expected = 0;
                    bool whole = true;
                    for (const auto& [tx, ty] : c.offsets) {
                        // A pixel counts if the drawing covers it whole at every offset. For the
                        // offset (0.3, 0.6) those are columns 1 to 63 and rows 1 to 47, 2961
                        // pixels, well above the 1500 asked for below.
                        whole = whole && x >= tx && x + 1 <= tx + 64 && y >= ty && y + 1 <= ty + 48;
                        expected += bilinearAlpha(x + 0.5 - tx, y + 0.5 - ty);
                    }
                    if (!whole) continue;
                    // The expected alpha is the mean over the offsets, unrounded. The sign of the
                    // error is kept: rounding to nearest lets errors cancel, while rounding up
                    // throughout would leave a mean near 0.5.
                    const double error = dst.pixel(x, y).a - expected / c.offsets.size();
                    sum += error;
                    // ceil turns any error above 1, even 1.01, into 2, so the integer check below
                    // holds the true error to at most 1.
                    largest = std::max(largest, static_cast<int>(std::ceil(std::abs(error))));
                    ++n;
                }
            }
            ASSERT_GT(n, 1500);
            EXPECT_NEAR(sum / n, 0.0, 0.05) << "mean signed alpha error over " << n << " pixels";
            EXPECT_LE(largest, 1);
        }
    }
}

// The 25 tiles are added one by one to the same image. With the first offset a shared edge falls
// at 0.3 + 3.3 = 3.6, so pixel 3 gets 0.6 from one tile and 0.4 from the next: 153 + 102 = 255.
TEST(TransformImage, AbuttingTilesSumToFullCoverage) {
    // Tiles of 3.3 x 2.7 pixels laid edge to edge, one transform each: the
    // shared edge pixels must be opaque or the tiling shows a seam.
    const Image src = test::solidImage(3, 2, Pixel{255, 255, 255, 255});
    for (const auto& [ox, oy] :
         {std::pair{0.3, 0.45}, std::pair{0.05, 0.95}, std::pair{0.5, 0.5}}) {
        SCOPED_TRACE(ox * 100 + oy);
        Image dst(20, 16);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 5; ++col) {
                ASSERT_EQ(
                    draw(src, {scaleTranslate(1.1, 1.35, ox + col * 3.3, oy + row * 2.7)}, dst),
                    NoError);
            }
        }
        // Inside the tiled area, from the first whole pixel to the last.
        for (int y = 1; y < static_cast<int>(oy + 5 * 2.7); ++y) {
            // The outermost pixels are left out because the tiling covers them in part. From 0.3
            // it ends at 16.8, so x runs from 1 to 15, the last pixel covered whole.
            for (int x = 1; x < static_cast<int>(ox + 5 * 3.3); ++x) {
                ASSERT_EQ(dst.pixel(x, y).a, 255) << x << "," << y;
            }
        }
    }
}

TEST(TransformImage, AveragesSeveralMatricesWithEqualWeight) {
    const Image src = test::noiseImage(7, 5, 11);
    const Matrix3 m = scaleTranslate(1.2, 0.8, 2.4, 1.3);
    Image once(16, 10), many(16, 10);
    ASSERT_EQ(draw(src, {m}, once), NoError);
    // Seventeen equal matrices must give the very bits of one, so the weights of the average may
    // not lose anything to rounding.
    ASSERT_EQ(draw(src, std::vector<Matrix3>(17, m), many), NoError);
    EXPECT_EQ(compare(once, many).pixels, 0) << "still matrices must not blur";

    // A one-pixel opaque bar drawn at 8 whole-pixel offsets: every pixel on
    // its path carries an equal share of it.
    const Image bar = test::solidImage(1, 3, Pixel{255, 40, 80, 120});
    std::vector<Matrix3> path;
    // The bar visits columns 2 to 9, one per matrix. Each column is covered by one drawing in
    // eight and ends at 255 / 8, about 31.9, with the bar's colour unchanged.
    for (int i = 0; i < 8; ++i) path.push_back(scaleTranslate(1, 1, 2 + i, 1));
    Image blurred(14, 6);
    ASSERT_EQ(draw(bar, path, blurred), NoError);
    for (std::int32_t y = 0; y < 6; ++y) {
        for (std::int32_t x = 0; x < 14; ++x) {
            const bool onPath = x >= 2 && x < 10 && y >= 1 && y < 4;
            const Pixel p = blurred.pixel(x, y);
            EXPECT_NEAR(p.a, onPath ? 255.0 / 8 : 0.0, 1.0) << x << "," << y;
            if (onPath) {
                EXPECT_EQ(p, (Pixel{p.a, 40, 80, 120}));
            }
        }
    }
}

// Bilinear sampling at a source point, the edge pixels repeated: the plain
// definition a rotated drawing is held against.
Pixel bilinear(const Image& img, double u, double v) {
    // Shifted by half a pixel because samples sit at pixel centres; i and j are then the upper
    // left of the four neighbours, and fx and fy the shares of the right and lower ones.
    const double x = u - 0.5, y = v - 0.5;
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
    const double fx = x - i, fy = y - j;
    double acc[4] = {0, 0, 0, 0};
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const Pixel p = img.pixel(std::clamp(i + dx, 0, img.width() - 1),
                                      std::clamp(j + dy, 0, img.height() - 1));
            const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            acc[0] += w * p.a;
            // Colour is weighted by alpha as well as by distance, so the colour of a transparent
            // neighbour does not bleed into the result.
            acc[1] += w * p.a * p.r;
            acc[2] += w * p.a * p.g;
            acc[3] += w * p.a * p.b;
        }
    }
    return fromPremultiplied(acc[0], acc[1], acc[2], acc[3], acc[0]);
}

TEST(TransformImage, GeneralMatricesSampleAtPixelCentres) {
    // A smooth opaque gradient turned by 30 degrees about (12, 4) and moved.
    Image src(24, 16);
    // Red reaches 230 and green 225, so the gradient never wraps. Each depends on one axis, which
    // makes a sample taken from the wrong place show in the channel of that axis.
    for (std::int32_t y = 0; y < 16; ++y) {
        for (std::int32_t x = 0; x < 24; ++x) {
            src.setPixel(x, y,
                         Pixel{255, static_cast<std::uint8_t>(10 * x),
                               static_cast<std::uint8_t>(15 * y), 77});
        }
    }
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    const Matrix3 m{{{c, -s, 14}, {s, c, 3}, {0, 0, 1}}};
    const Quality qualities[] = {Quality::High, Quality::Draft};
    for (Quality q : qualities) {
        SCOPED_TRACE(int(q));
        Image dst(40, 40);
        TransformOptions options;
        options.quality = q;
        ASSERT_EQ(draw(src, {m}, dst, AlphaAdd, options), NoError);
        int compared = 0, mismatched = 0;
        for (std::int32_t y = 0; y < 40; ++y) {
            for (std::int32_t x = 0; x < 40; ++x) {
                // Inverse of a rotation and a move: the source point of the centre.
                const double px = x + 0.5 - 14, py = y + 0.5 - 3;
                // A rotation is undone by its transpose once the move is taken off. The centre of
                // output pixel (14, 3) gives px = py = 0.5, hence u of about 0.68 and v of about
                // 0.18.
                const double u = c * px + s * py, v = -s * px + c * py;
                const Pixel p = dst.pixel(x, y);
                // More than one source pixel outside the image nothing may be drawn. The band
                // within one pixel of the border is skipped further down, as its alpha is partial.
                if (u < -1 || v < -1 || u > 25 || v > 17) {
                    ASSERT_EQ(p.a, 0) << x << "," << y;
                    continue;
                }
                if (u < 1 || v < 1 || u > 23 || v > 15) continue;  // the partly covered edge
                ++compared;
                ASSERT_EQ(p.a, 255);
                // High quality is held to bilinear sampling, Draft to the nearest pixel. The cast
                // may stand in for floor because u and v are at least 1 here.
                const Pixel e = q == Quality::High
                                    ? bilinear(src, u, v)
                                    : src.pixel(static_cast<int>(u), static_cast<int>(v));
                if (std::abs(p.r - e.r) > 1 || std::abs(p.g - e.g) > 1 || p.b != 77) ++mismatched;
            }
        }
        // The compared part spans 22 x 14 source pixels, and the scale is 1, so about 308 output
        // pixels should be reached.
        EXPECT_GT(compared, 200);
        EXPECT_EQ(mismatched, 0);
    }
}

TEST(TransformImage, RotatedEdgesCarryPartialCoverage) {
    // An opaque square turned by 45 degrees: the alpha summed over the
    // output is its area, and no pixel away from the edge is partial.
    const Image src = test::solidImage(10, 10, Pixel{255, 255, 255, 255});
    // Sine and cosine of 45 degrees are both the root of a half. The turned square reaches from
    // about 4.9 to 19.1 across and 4.3 to 18.4 down, so none of it is lost at the borders of the
    // output.
    const double r = std::sqrt(0.5);
    Image dst(24, 24);
    ASSERT_EQ(draw(src, {Matrix3{{{r, -r, 12}, {r, r, 4.3}, {0, 0, 1}}}}, dst), NoError);
    double total = 0;
    for (std::int32_t y = 0; y < 24; ++y) {
        for (std::int32_t x = 0; x < 24; ++x) total += dst.pixel(x, y).a / 255.0;
    }
    // A turn keeps the area, so 10 x 10 opaque pixels must still add up to 100. Edges drawn too
    // wide or too narrow would move the sum.
    EXPECT_NEAR(total, 100.0, 1.0);
}

TEST(TransformImage, ClipsToTheDestinationRectangle) {
    const Image src = test::solidImage(10, 10, Pixel{255, 5, 5, 5});
    Image dst(10, 10);
    // The bottom edge, 20, lies below the 10-row image, so the rectangle itself must be clipped
    // too.
    const ImageRect rect{2, 3, 6, 20};
    // Scaled by 1.5 the source spans -1.2 to 13.8 and -0.7 to 14.3, covering the image whole. Any
    // pixel left clear is therefore the work of the rectangle and not of the drawing's own edge.
    ASSERT_EQ(draw(src, {scaleTranslate(1.5, 1.5, -1.2, -0.7)}, dst, AlphaAdd, {}, &rect), NoError);
    for (std::int32_t y = 0; y < 10; ++y) {
        for (std::int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3;
            EXPECT_EQ(dst.pixel(x, y).a, inside ? 255 : 0) << x << "," << y;
        }
    }
}

// The hook is told how many rows are done and how many there are. A return other than NoError ends
// the drawing, and that code comes back to the caller.
TEST(TransformImage, CallsTheRowHookAndStopsOnItsCode) {
    const Image src = test::solidImage(8, 40, Pixel{255, 1, 1, 1});
    struct Case {
        bool fast;
        std::vector<Matrix3> matrices;
        std::int64_t parallelFrom = 1 << 15;  // 0: bands in parallel
    };
    const Case cases[] = {
        {true, {scaleTranslate(1, 1, 0, 0)}},
        {false, {scaleTranslate(1.3, 1, 0.5, 0), scaleTranslate(1.3, 1, 1, 0)}},
        {true, {scaleTranslate(1, 1, 0, 0)}, 0},
        {true, {scaleTranslate(1.3, 1, 0.5, 0), scaleTranslate(1.3, 1, 1, 0)}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fast << " " << c.parallelFrom);
        std::vector<std::pair<int, int>> calls;
        TransformOptions options;
        options.parallelFrom = c.parallelFrom;
        // The vector has no lock, so with bands in parallel this relies on the hook being asked by
        // one thread at a time, as the tests of runBands require of it.
        options.rowHook = [&](std::int32_t done, std::int32_t total) {
            calls.emplace_back(done, total);
            return NoError;
        };
        Image dst(8, 40);
        ASSERT_EQ(draw(src, c.matrices, dst, AlphaAdd, options), NoError);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front(), (std::pair{0, 40}));

        // Lets the first call pass, where no rows are done yet, and stops at the next one.
        options.rowHook = [](std::int32_t done, std::int32_t) { return done > 0 ? 77 : NoError; };
        Image stopped(8, 40);
        EXPECT_EQ(draw(src, c.matrices, stopped, AlphaAdd, options), 77);
        EXPECT_EQ(stopped.pixel(0, 39).a, 0) << "rows after the stop stay undrawn";
        // The rows before the hook that stopped are drawn, none from it on.
        for (std::int32_t y = 0; y < 40; ++y) {
            for (std::int32_t x = 0; x < 8; ++x) {
                // The second call is expected once 16 rows are done, so rows 0 to 15 must equal
                // the complete drawing and the rest stay clear. A change to the height of a band
                // changes this number.
                const Pixel want = y < 16 ? dst.pixel(x, y) : Pixel{};
                ASSERT_EQ(stopped.pixel(x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(TransformImage, DegenerateOrMisplacedDrawingsDrawNothing) {
    const Image src = test::solidImage(4, 4, Pixel{255, 1, 1, 1});
    struct Case {
        Matrix3 m;
    };
    // In turn: a scale of zero, which flattens the source to no width; a move past the right edge;
    // one that ends the drawing exactly at the corner (0, 0); and a matrix whose last row gives -1
    // at every point.
    const Case cases[] = {{scaleTranslate(0, 1, 0, 0)},
                          {scaleTranslate(1, 1, 100, 0)},
                          {scaleTranslate(1, 1, -4, -4)},
                          {Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}}};
    for (const auto& c : cases) {
        Image dst(8, 8);
        // Drawing nothing counts as success for these, so a tile moved out of view does not fail a
        // render.
        EXPECT_EQ(draw(src, {c.m}, dst), NoError);
        EXPECT_EQ(compare(dst, Image(8, 8)).pixels, 0);
    }
    Image dst(8, 8);
    ImageWorld s = src.readOnlyWorld(), d = dst.world();
    // An empty list of matrices is different: there is nothing to average, and the call is refused
    // as an invalid argument.
    EXPECT_EQ(transformImage(s, {}, AlphaAdd, nullptr, d), HostErrorInvalidArgument);
}

}  // namespace
}  // namespace refhost
