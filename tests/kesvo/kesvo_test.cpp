// Kesvo: the matrix convention and the rational-time arithmetic.
#include "kesvo/kesvo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace kesvo {
namespace {

struct Point {
    double x;
    double y;
};

Point apply(const Matrix3& m, Point p) {
    const double w = m.mat[2][0] * p.x + m.mat[2][1] * p.y + m.mat[2][2];
    return {(m.mat[0][0] * p.x + m.mat[0][1] * p.y + m.mat[0][2]) / w,
            (m.mat[1][0] * p.x + m.mat[1][1] * p.y + m.mat[1][2]) / w};
}

TEST(KesvoMatrix, OperationsComposeAfterTheHeldMapping) {
    Matrix3 m;
    matrixSetIdentity(&m);
    matrixScale(&m, 1.5, 2.0, 0.0, 0.0);
    matrixTranslate(&m, 10.0, 20.0);
    // Scale first, then move: (x, y) -> (10 + 1.5 x, 20 + 2 y).
    const Point p = apply(m, {4.0, 3.0});
    EXPECT_DOUBLE_EQ(p.x, 16.0);
    EXPECT_DOUBLE_EQ(p.y, 26.0);
    EXPECT_DOUBLE_EQ(m.mat[0][2], 10.0);  // translation in the third column
    EXPECT_DOUBLE_EQ(m.mat[1][2], 20.0);
}

TEST(KesvoMatrix, ScaleKeepsItsFixedPoint) {
    Matrix3 m;
    matrixSetIdentity(&m);
    matrixTranslate(&m, 100.0, 50.0);
    matrixScale(&m, 2.0, 0.5, 100.0, 50.0);
    // The moved origin is the fixed point, so it stays; other points scale about it.
    const Point origin = apply(m, {0.0, 0.0});
    EXPECT_DOUBLE_EQ(origin.x, 100.0);
    EXPECT_DOUBLE_EQ(origin.y, 50.0);
    const Point corner = apply(m, {10.0, 10.0});
    EXPECT_DOUBLE_EQ(corner.x, 120.0);
    EXPECT_DOUBLE_EQ(corner.y, 55.0);
}

TEST(KesvoMatrix, RepeatedStepsMatchTheClosedForm) {
    // Sixteen steps of (move by d, scale by s about the moved corner) put
    // pixel x at t + i d + s^i x.
    Matrix3 m;
    matrixSetIdentity(&m);
    matrixTranslate(&m, 7.0, 3.0);
    double tx = 7.0;
    const double s = std::pow(1.5, 0.0625);
    for (int i = 1; i <= 16; ++i) {
        tx += 0.25;
        matrixTranslate(&m, 0.25, 0.0);
        matrixScale(&m, s, 1.0, tx, 3.0);
    }
    EXPECT_NEAR(apply(m, {100.0, 0.0}).x, 7.0 + 16 * 0.25 + 150.0, 1e-9);
}

TEST(KesvoTime, RoundDoubleRoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double x;
        std::int32_t expected;
    };
    const Case cases[] = {
        {2879.5, 2880},    {-2.5, -3},         {2.49, 2},
        {-0.49, 0},        {0.0, 0},           {2147483646.6, INT32_MAX},
        {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {-2147483648.4, INT32_MIN},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(roundDouble(c.x), c.expected);
    }
}

TEST(KesvoTime, RatioReduce) {
    struct Case {
        Ratio in;
        ErrorCode code;
        Ratio out;
    };
    const Case cases[] = {
        {{2880, 5760}, NoError, {1, 2}},
        {{5760, 5760}, NoError, {1, 1}},
        {{0, 5760}, NoError, {0, 1}},
        {{0, -3}, NoError, {0, 1}},
        {{3, -6}, NoError, {-1, 2}},
        {{-4, -6}, NoError, {2, 3}},
        {{7, 13}, NoError, {7, 13}},
        {{1, 0}, KesvoErrorBadArgument, {}},
        {{INT32_MIN, -1}, KesvoErrorOverflow, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.numerator << "/" << c.in.denominator);
        Ratio r = c.in;
        ASSERT_EQ(ratioReduce(&r, &r, 0), c.code);
        if (c.code == NoError) {
            EXPECT_EQ(r.numerator, c.out.numerator);
            EXPECT_EQ(r.denominator, c.out.denominator);
        } else {
            EXPECT_EQ(r.numerator, c.in.numerator);  // left as it was
            EXPECT_EQ(r.denominator, c.in.denominator);
        }
    }
}

// What a failing operation must leave in its result.
constexpr Time Untouched{-99, 99};

struct TimeCase {
    Time in;
    ErrorCode code;
    Time out;
};

// On failure the result must still hold what it held before (before).
void expectTime(ErrorCode code, Time got, const TimeCase& c, Time before = Untouched) {
    EXPECT_EQ(code, c.code);
    const Time expected = c.code == NoError ? c.out : before;
    EXPECT_EQ(got.value, expected.value);
    EXPECT_EQ(got.scale, expected.scale);
}

TEST(KesvoTime, Multiply) {
    struct Case {
        TimeCase t;
        Ratio ratio;
    };
    const Case cases[] = {
        {{{100, 2400}, NoError, {50, 2400}}, {1, 2}},       // the input scale holds it
        {{{1001, 30000}, NoError, {1001, 60000}}, {1, 2}},  // a finer scale is needed
        {{{3, 30}, NoError, {3, 60}}, {1, 2}},              // 1/20, kept on a multiple of 30
        {{{0, 24}, NoError, {0, 24}}, {5, 7}},
        {{{-6, 24}, NoError, {-2, 24}}, {1, 3}},
        {{{6, 24}, NoError, {-2, 24}}, {1, -3}},
        {{{INT32_MAX, INT32_MAX}, NoError, {INT32_MAX, 2}}, {INT32_MAX, 2}},  // lowest terms
        {{{7, 3}, NoError, {0, 3}}, {1, 1000000007}},           // no exact pair: rounded
        {{{-3, INT32_MAX}, NoError, {-2, INT32_MAX}}, {1, 2}},  // -1.5: half away from zero
        {{{2, 1}, KesvoErrorOverflow, {}}, {INT32_MAX, 1}},
        {{{INT32_MIN, 1}, KesvoErrorOverflow, {}}, {-1, 1}},
        {{{1, 0}, KesvoErrorBadArgument, {}}, {1, 2}},
        {{{1, -24}, KesvoErrorBadArgument, {}}, {1, 2}},
        {{{1, 24}, KesvoErrorBadArgument, {}}, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.in.value << "/" << c.t.in.scale << " * "
                                        << c.ratio.numerator << "/" << c.ratio.denominator);
        Time out = Untouched;
        expectTime(timeMultiply(&c.t.in, &c.ratio, &out), out, c.t);
        Time aliased = c.t.in;
        expectTime(timeMultiply(&aliased, &c.ratio, &aliased), aliased, c.t, c.t.in);
    }
}

TEST(KesvoTime, Add) {
    struct Case {
        TimeCase t;
        Time b;
    };
    const Case cases[] = {
        {{{12, 24}, NoError, {24, 24}}, {12, 24}},  // a shared scale is kept
        {{{5, 24}, NoError, {0, 24}}, {-5, 24}},
        {{{-1, 7}, NoError, {3, 77}}, {2, 11}},  // scales with no common factor
        {{{10010, 30000}, NoError, {21021, 60000}}, {1001, 60000}},
        {{{0, 2400}, NoError, {50, 4800}}, {50, 4800}},
        {{{INT32_MIN, 2}, NoError, {INT32_MIN + 1, 2}}, {1, 2}},
        {{{INT32_MAX, 1}, KesvoErrorOverflow, {}}, {1, 1}},
        {{{INT32_MIN, 1}, KesvoErrorOverflow, {}}, {-1, 1}},
        {{{1, 2147483629}, KesvoErrorOverflow, {}}, {1, 2147483587}},  // two large primes
        {{{1, 0}, KesvoErrorBadArgument, {}}, {1, 24}},
        {{{1, 24}, KesvoErrorBadArgument, {}}, {1, -24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.in.value << "/" << c.t.in.scale << " + " << c.b.value
                                        << "/" << c.b.scale);
        Time out = Untouched;
        expectTime(timeAdd(&c.t.in, &c.b, &out), out, c.t);
        // The result written over either operand.
        Time a = c.t.in;
        expectTime(timeAdd(&a, &c.b, &a), a, c.t, c.t.in);
        Time b = c.b;
        expectTime(timeAdd(&c.t.in, &b, &b), b, c.t, c.b);
    }
}

TEST(KesvoTime, AddToItself) {
    Time t{1001, 30000};
    ASSERT_EQ(timeAdd(&t, &t, &t), NoError);
    EXPECT_EQ(t.value, 2002);
    EXPECT_EQ(t.scale, 30000);
}

TEST(KesvoTime, Convert) {
    struct Case {
        TimeCase t;
        std::int32_t scale;
    };
    const Case cases[] = {
        {{{1, 3}, NoError, {8, 24}}, 24},
        {{{1, 48}, NoError, {1, 24}}, 24},  // a half rounds away from zero
        {{{-1, 48}, NoError, {-1, 24}}, 24},
        {{{1, 7}, NoError, {3, 24}}, 24},  // 3.43 to the nearest
        {{{0, 7}, NoError, {0, 24}}, 24},
        {{{100, 2400}, NoError, {2500, 60000}}, 60000},
        {{{INT32_MAX, 1}, KesvoErrorOverflow, {}}, 2},
        {{{INT32_MIN, 1}, KesvoErrorOverflow, {}}, 2},
        {{{1, 0}, KesvoErrorBadArgument, {}}, 24},
        {{{1, 24}, KesvoErrorBadArgument, {}}, -24},
        {{{1, 24}, KesvoErrorBadArgument, {}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.t.in.value << "/" << c.t.in.scale << " to " << c.scale);
        Time out = Untouched;
        expectTime(timeConvert(&c.t.in, c.scale, &out, 0), out, c.t);
        Time aliased = c.t.in;
        expectTime(timeConvert(&aliased, c.scale, &aliased, 0), aliased, c.t, c.t.in);
    }
}

// The module's use: the moment half a step after the current frame, and the
// step on that moment's scale.
TEST(KesvoTime, ShutterCloseTime) {
    Time c{10010, 30000};
    Time s{1001, 30000};
    Ratio r{roundDouble(32768 * (1.0 / 65536.0) * 5760.0), 5760};
    ASSERT_EQ(ratioReduce(&r, &r, 0), NoError);
    ASSERT_EQ(timeMultiply(&s, &r, &s), NoError);
    ASSERT_EQ(timeAdd(&c, &s, &c), NoError);
    EXPECT_EQ(static_cast<std::int64_t>(c.value) * 60000, std::int64_t{21021} * c.scale);
    Time d{1001, 30000};
    ASSERT_EQ(timeConvert(&d, c.scale, &d, 0), NoError);
    EXPECT_EQ(static_cast<std::int64_t>(d.value) * 30000, std::int64_t{1001} * d.scale);
}

}  // namespace
}  // namespace kesvo
