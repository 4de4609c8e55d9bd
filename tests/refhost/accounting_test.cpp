// The host's resource accounting, against a module that misbehaves on
// purpose: every resource left behind by a command is reported as an error,
// also when the client stopped the command. (A clean stop is a
// cancellation: see TheClientCanStopARender.)
#include <gtest/gtest.h>

#include "refhost/error.h"
#include "refhost/host.h"

namespace refhost {
namespace {

constexpr const char* FaultyModulePath = FAULTY_MODULE_PATH;

class StopAtOnce : public ProgressClient {
  public:
    bool shouldAbort() override { return true; }
};

TEST(Accounting, ReportsWhatACommandLeavesBehind) {
    struct Case {
        std::int32_t fault;      // the layer width that selects the module's misdeed
        const char* reported;    // empty: nothing to report
        bool leftAfterTearDown;  // the leak outlives the render
        bool stopped = false;    // the client asks to stop
    };
    const Case cases[] = {
        {1, "", false},
        {2, "leaked 1 image(s) in render", false},
        {3, "left 1 parameter(s) checked out after render", false},
        {4, "leaked 1 handle(s) in render", true},
        {5, "leaked 1 string table(s) in render", true},
        {6, "leaked 1 image(s) in render", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Host host = Host::open(FaultyModulePath);
        const Image layer(c.fault, 1);
        StopAtOnce stop;
        const Animation none;
        const RenderRequest request{
            layer, 0, Rational{24, 1}, 0.0, Quality::High, none, c.stopped ? &stop : nullptr};
        if (*c.reported == '\0') {
            EXPECT_NO_THROW(host.render(request));
        } else {
            try {
                host.render(request);
                ADD_FAILURE() << "the leak went unreported";
            } catch (const Cancelled& e) {
                ADD_FAILURE() << "reported as a cancellation: " << e.what();
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.reported), std::string::npos) << e.what();
            }
        }
        if (c.leftAfterTearDown) {
            EXPECT_THROW(host.close(), Error);
        } else {
            EXPECT_NO_THROW(host.close());
        }
    }
}

// Closing is where a global tear-down that fails or leaves something behind
// comes out; a host that is only destroyed cannot report it.
TEST(Accounting, ClosingReportsWhatTheGlobalTearDownGetsWrong) {
    struct Case {
        const char* module;
        const char* reported;  // empty: nothing to report
    };
    const Case cases[] = {
        {FaultyModulePath, ""},
        {TEARDOWN_FAILS_MODULE_PATH, "the module's global tear-down failed: error 77"},
        {TEARDOWN_LEAKS_MODULE_PATH,
         "the module left 1 handle(s) and 0 string table(s) after global tear-down"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        Host host = Host::open(c.module);
        if (*c.reported == '\0') {
            EXPECT_NO_THROW(host.close());
        } else {
            try {
                host.close();
                ADD_FAILURE() << "the tear-down's fault went unreported";
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), c.reported);
            }
        }
        EXPECT_NO_THROW(host.close());  // once closed, closing again has nothing to report
    }
}

}  // namespace
}  // namespace refhost
