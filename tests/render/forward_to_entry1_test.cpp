// forwardToEntry1 must hand any call to entry 1 untouched: the arguments in
// registers, those on the stack, and the result on the way back.
#include "render/forward_to_entry1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>

namespace {

// More integer and floating-point arguments than the registers of either
// supported processor hold, so the later ones travel on the stack.
struct Received {
    EffectRef record;
    std::int32_t i1;
    std::int64_t i2;
    const char* p3;
    std::int32_t i4;
    std::uint64_t i5;
    const void* p6;
    std::int32_t i7;
    std::int64_t i8;
    double d[10];
    float f;
    std::int32_t i9;
    std::int16_t i10;
};

Received received{};

using WideFunction = std::int64_t (*)(EffectRef, std::int32_t, std::int64_t, const char*,
                                      std::int32_t, std::uint64_t, const void*, std::int32_t,
                                      std::int64_t, double, double, double, double, double, double,
                                      double, double, double, double, float, std::int32_t,
                                      std::int16_t);

std::int64_t wideTarget(EffectRef record, std::int32_t i1, std::int64_t i2, const char* p3,
                        std::int32_t i4, std::uint64_t i5, const void* p6, std::int32_t i7,
                        std::int64_t i8, double d0, double d1, double d2, double d3, double d4,
                        double d5, double d6, double d7, double d8, double d9, float f,
                        std::int32_t i9, std::int16_t i10) {
    received = {record, i1, i2, p3, i4, i5, p6, i7, i8, {d0, d1, d2, d3, d4, d5, d6, d7, d8, d9},
                f,      i9, i10};
    return 0x123456789ABCDEF0;
}

using VariadicFunction = double (*)(EffectRef, std::int32_t, ...);

// A variadic target finds its floating-point arguments only if the caller's
// count of vector registers reaches it unchanged.
double variadicTarget(EffectRef, std::int32_t count, ...) {
    std::va_list args;
    va_start(args, count);
    double sum = 0.0;
    for (std::int32_t i = 0; i < count; ++i) sum = sum * 10.0 + va_arg(args, double);
    va_end(args);
    return sum;
}

// Casts between function-pointer types; the call only ever goes through the
// type of the function that finally runs.
template <typename To, typename From>
To functionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

TEST(ForwardToEntry1, PassesEveryArgumentToEntryOneAndReturnsItsResult) {
    EffectRecord record{};
    record.interruptHook = functionCast<EffectHook>(wideTarget);
    record.transformHook = forwardToEntry1;
    const char text[] = "tile";
    const int marker = 0;

    const auto forward = functionCast<WideFunction>(record.transformHook);
    const std::int64_t result =
        forward(&record, -7, -0x7FFFFFFF12345678, text, 2147483647, 0xFEDCBA9876543210, &marker, 42,
                0x0102030405060708, 0.5, -1.25, 3.0e10, 1.0 / 3.0, -0.0, 6.5, 7.75, 8.125, 9.0625,
                -10.5, 11.5F, -12, -13);

    EXPECT_EQ(result, 0x123456789ABCDEF0);
    EXPECT_EQ(received.record, &record);
    EXPECT_EQ(received.i1, -7);
    EXPECT_EQ(received.i2, -0x7FFFFFFF12345678);
    EXPECT_EQ(received.p3, text);
    EXPECT_EQ(received.i4, 2147483647);
    EXPECT_EQ(received.i5, 0xFEDCBA9876543210);
    EXPECT_EQ(received.p6, &marker);
    EXPECT_EQ(received.i7, 42);
    EXPECT_EQ(received.i8, 0x0102030405060708);
    const double expected[10] = {0.5, -1.25, 3.0e10, 1.0 / 3.0, -0.0,
                                 6.5, 7.75,  8.125,  9.0625,    -10.5};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received.d[i], expected[i]);
    }
    EXPECT_TRUE(std::signbit(received.d[4]));
    EXPECT_EQ(received.f, 11.5F);
    EXPECT_EQ(received.i9, -12);
    EXPECT_EQ(received.i10, -13);
}

TEST(ForwardToEntry1, ForwardsToAVariadicTarget) {
    EffectRecord record{};
    record.interruptHook = functionCast<EffectHook>(variadicTarget);
    const auto forward = functionCast<VariadicFunction>(&forwardToEntry1);
    EXPECT_EQ(forward(&record, 3, 1.0, 2.0, 3.0), 123.0);
}

ErrorCode hookTarget(EffectRef record, std::int32_t done, std::int32_t total) {
    return static_cast<ErrorCode>(record == nullptr ? -1 : 1000 * done + total);
}

TEST(ForwardToEntry1, ActsAsTheHostsHookWithItsOwnSignature) {
    EffectRecord record{};
    record.interruptHook = hookTarget;
    EXPECT_EQ(forwardToEntry1(&record, 3, 7), 3007);
}

}  // namespace
