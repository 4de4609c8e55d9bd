// Kesvo: the matrix convention and the rational-time arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kesvo/kesvo.h"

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

TEST(KesvoTime, RoundDouble) {
    EXPECT_EQ(roundDouble(2879.5), 2880);
    EXPECT_EQ(roundDouble(-2.5), -3);
    EXPECT_EQ(roundDouble(2.49), 2);
    EXPECT_EQ(roundDouble(1e12), INT32_MAX);
    EXPECT_EQ(roundDouble(-1e12), INT32_MIN);
    EXPECT_EQ(roundDouble(std::nan("")), 0);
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
        {{3, -6}, NoError, {-1, 2}},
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
        }
    }
}

double seconds(Time t) { return static_cast<double>(t.value) / t.scale; }

TEST(KesvoTime, MultiplyAddConvert) {
    // Half a step of 1001/30000 after frame 10.
    Time c{10010, 30000};
    Time s{1001, 30000};
    const Ratio half{1, 2};
    ASSERT_EQ(timeMultiply(&s, &half, &s), NoError);
    EXPECT_DOUBLE_EQ(seconds(s), 1001.0 / 60000.0);
    ASSERT_EQ(timeAdd(&c, &s, &c), NoError);
    EXPECT_DOUBLE_EQ(seconds(c), 10010.0 / 30000.0 + 1001.0 / 60000.0);

    Time d{1001, 30000};
    ASSERT_EQ(timeConvert(&d, c.scale, &d, 0), NoError);
    EXPECT_EQ(d.scale, c.scale);
    EXPECT_DOUBLE_EQ(seconds(d), 1001.0 / 30000.0);
}

TEST(KesvoTime, KeepsTheScaleWhenItHoldsTheResult) {
    Time t{6, 24};
    const Ratio third{1, 3};
    ASSERT_EQ(timeMultiply(&t, &third, &t), NoError);
    EXPECT_EQ(t.value, 2);
    EXPECT_EQ(t.scale, 24);
}

TEST(KesvoTime, ScalesThatShareNoFactorAndNegativeValues) {
    Time a{-1, 7};
    const Time b{2, 11};
    ASSERT_EQ(timeAdd(&a, &b, &a), NoError);
    EXPECT_EQ(a.value, -11 + 14);
    EXPECT_EQ(a.scale, 77);
}

TEST(KesvoTime, ResultsThatDoNotFitAreErrors) {
    Time big{INT32_MAX, 1};
    const Time one{1, 1};
    Time out{};
    EXPECT_EQ(timeAdd(&big, &one, &out), KesvoErrorOverflow);

    Time coprime{1, 2147483629};  // a large prime scale
    const Time other{1, 2147483587};
    EXPECT_EQ(timeAdd(&coprime, &other, &out), KesvoErrorOverflow);

    const Ratio many{INT32_MAX, 1};
    Time t{2, 1};
    EXPECT_EQ(timeMultiply(&t, &many, &out), KesvoErrorOverflow);

    Time late{INT32_MAX, 1};
    EXPECT_EQ(timeConvert(&late, 2, &out, 0), KesvoErrorOverflow);
}

TEST(KesvoTime, BadScalesAreErrors) {
    Time t{1, 0};
    const Ratio r{1, 2};
    Time out{};
    EXPECT_EQ(timeMultiply(&t, &r, &out), KesvoErrorBadArgument);
    EXPECT_EQ(timeConvert(&t, 24, &out, 0), KesvoErrorBadArgument);
    Time good{1, 24};
    EXPECT_EQ(timeConvert(&good, -24, &out, 0), KesvoErrorBadArgument);
    const Time negative{1, -24};
    EXPECT_EQ(timeAdd(&good, &negative, &out), KesvoErrorBadArgument);
}

TEST(KesvoTime, ConvertRoundsToTheNearestUnit) {
    Time t{1, 3};
    Time out{};
    ASSERT_EQ(timeConvert(&t, 24, &out, 0), NoError);
    EXPECT_EQ(out.value, 8);
    Time u{1, 48};
    ASSERT_EQ(timeConvert(&u, 24, &out, 0), NoError);
    EXPECT_EQ(out.value, 1);  // a half rounds away from zero
    Time v{-1, 48};
    ASSERT_EQ(timeConvert(&v, 24, &out, 0), NoError);
    EXPECT_EQ(out.value, -1);
}

}  // namespace
}  // namespace kesvo
