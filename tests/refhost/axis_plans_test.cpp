// The weights a frame drawing's renderers share: one set for equal keys,
// another for keys that differ in anything the weights are built from, and
// each built to the weights a renderer would build for itself.
#include "axis_plans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace refhost::detail {
namespace {

bool sameWeights(const FilterPlan& a, const FilterPlan& b) {
    return a.outStart == b.outStart && a.first == b.first && a.count == b.count &&
           a.weightOffset == b.weightOffset && a.weights == b.weights && a.maxCount == b.maxCount;
}

// Keys differing from base in one thing each.
struct Case {
    const char* differs;
    AxisPlanKey key;
};
std::vector<Case> casesAround(const AxisPlanKey& b) {
    auto with = [&](auto change) {
        AxisPlanKey k = b;
        change(k);
        return k;
    };
    return {
        {"start", with([](AxisPlanKey& k) { ++k.outStart; })},
        {"end", with([](AxisPlanKey& k) { ++k.outEnd; })},
        {"scale", with([](AxisPlanKey& k) { k.scale = std::nextafter(k.scale, 2.0); })},
        {"offset", with([](AxisPlanKey& k) { k.offset = std::nextafter(k.offset, 9.0); })},
        {"source length", with([](AxisPlanKey& k) { --k.sourceLength; })},
        {"kernel", with([](AxisPlanKey& k) { k.kernel = Kernel::Nearest; })},
        {"runs", with([](AxisPlanKey& k) { k.uniformRuns = false; })},
    };
}

TEST(AxisPlans, EqualKeysShareOneSetAndAnyDifferenceGetsItsOwn) {
    AxisPlans plans;
    // Frames of other keys, then of the first again, in the memory of those before.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const AxisPlanKey base{3, 40, 0.8125, 2.375, 37 + round % 2, Kernel::Smooth, true};
        const std::vector<Case> cases = casesAround(base);
        const AxisColumns& shared = plans.columns(base);
        EXPECT_EQ(&plans.columns(base), &shared);
        std::vector<const AxisColumns*> columns;
        std::vector<const AxisRows*> rows;
        for (const Case& c : cases) columns.push_back(&plans.columns(c.key));
        for (const Case& c : cases) rows.push_back(&plans.rows(c.key));
        plans.build();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].differs);
            EXPECT_FALSE(cases[i].key == base);
            EXPECT_NE(columns[i], &shared);
            for (std::size_t k = 0; k < i; ++k) EXPECT_NE(columns[i], columns[k]);
            AxisColumns own;
            buildAxisColumns(own, cases[i].key);
            EXPECT_TRUE(sameWeights(columns[i]->plan, own.plan));
            EXPECT_EQ(columns[i]->spans, own.spans);
            EXPECT_EQ(columns[i]->runStart, own.runStart);
            EXPECT_EQ(columns[i]->runEnd, own.runEnd);
            AxisRows ownRows;
            buildAxisRows(ownRows, cases[i].key);
            EXPECT_TRUE(sameWeights(rows[i]->plan, ownRows.plan));
            EXPECT_EQ(rows[i]->sourceRow0, ownRows.sourceRow0);
            EXPECT_EQ(rows[i]->sourceRow1, ownRows.sourceRow1);
        }
        plans.clear();
        EXPECT_EQ(plans.size(), 0u);
    }
}

}  // namespace
}  // namespace refhost::detail
