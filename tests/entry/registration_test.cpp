// The registration entry point and what it offers the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_interface.h"

namespace {

// One call of the registration callback. The four strings and the four numbers are grouped in
// argument order, so that a single comparison covers each group.
struct Registration {
    void* context;
    std::vector<std::string> texts;
    std::vector<std::int32_t> numbers;
};

// The callback is a plain function and has nowhere else to keep its records, so the tests share
// these two variables and must reset both before they register anything.
std::vector<Registration> registrations;
ErrorCode registrationResult = NoError;

// Stands in for the host's callback. The strings are copied, so the records stay valid whatever
// happens to the caller's pointers, and the answer is whatever the running test has chosen.
ErrorCode recordRegistration(void* context, const char* nameKey, const char* matchName,
                             const char* categoryKey, const char* entryPointName, std::int32_t kind,
                             std::int32_t a, std::int32_t b, std::int32_t extraInfo) {
    registrations.push_back(
        {context, {nameKey, matchName, categoryKey, entryPointName}, {kind, a, b, extraInfo}});
    return registrationResult;
}

TEST(Registration, OffersTheOneEffectOncePerCall) {
    registrations.clear();
    registrationResult = NoError;
    int context = 0;
    EXPECT_EQ(PluginDataEntryFunction(&context, recordRegistration), NoError);
    // A second call must offer the effect again with the same texts and numbers, not stay silent
    // because it was registered before.
    EXPECT_EQ(PluginDataEntryFunction(&context, recordRegistration), NoError);
    ASSERT_EQ(registrations.size(), 2u);
    const Registration& r = registrations[0];
    EXPECT_EQ(r.context, &context);
    EXPECT_EQ(r.texts,
              (std::vector<std::string>{"$$$/Vexa/Effect/Name/Quiltra=Quiltra", "ZORV Quiltra",
                                        "$$$/Sandrel/FiltersAndEffects/Category/Stylize=Stylize",
                                        "FilterMain"}));
    EXPECT_EQ(r.numbers, (std::vector<std::int32_t>{0x65464B54, 13, 28, 0}));
    EXPECT_EQ(registrations[1].texts, r.texts);
    EXPECT_EQ(registrations[1].numbers, r.numbers);
}

// The callback's answer comes back unchanged, and a refusal does not lead to a second try. The
// null context shows that the entry point hands it on without needing it.
TEST(Registration, ReturnsTheHostsCode) {
    registrations.clear();
    registrationResult = 7;
    EXPECT_EQ(PluginDataEntryFunction(nullptr, recordRegistration), 7);
    EXPECT_EQ(registrations.size(), 1u);
}

}  // namespace
