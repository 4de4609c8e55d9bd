// The fault sweep: a whole session through FilterMain (global set-up,
// parameter set-up, the about text, frame set-up, a render, tear-down) is run
// once to count the host operations, then once per operation index with that
// one operation failing. Every run must keep the module's promises: the
// failing command returns the host's code where the module passes it back
// and 0 where it absorbs it; every image made is disposed of, every control
// checked out is checked in, the string table and the handle are released
// at tear-down; entry 2 of the effect record holds its old value after every
// command; and nothing outside an image's pixels is written.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "recording_host.h"

namespace quiltra::test {
namespace {

constexpr ErrorCode Failure = 77;  // the host's code, or its answer to stop

// The commands of a session, in the host's order.
enum class Step { GlobalSetup, ParamsSetup, About, FrameSetup, Render, GlobalSetdown };

const char* stepName(Step step) {
    switch (step) {
        case Step::GlobalSetup:
            return "global set-up";
        case Step::ParamsSetup:
            return "parameter set-up";
        case Step::About:
            return "about";
        case Step::FrameSetup:
            return "frame set-up";
        case Step::Render:
            return "render";
        case Step::GlobalSetdown:
            break;
    }
    return "global tear-down";
}

// A representative frame: the host's layer, controls and shutter.
struct Scenario {
    const char* name;
    std::function<void(RecordingHost&)> prepare;
    bool bottomUpOutput = false;
    ErrorCode frameSetup = NoError;  // a refused size ends the frame there
};

// One operation of the session, as the run without failures made it.
struct Operation {
    std::string op;
    Step step;
    int nthInStep;  // 1-based count of this op within its command
};

struct Session {
    std::vector<std::pair<Step, ErrorCode>> results;  // every command run, in order
    std::vector<Operation> operations;                // what each operation index was
    std::vector<std::string> broken;                  // promises broken, as messages
};

// Runs one session; with failAt > 0 that operation fails.
Session runSession(const Scenario& scenario, int failAt) {
    Session session;
    RecordingHost host;
    host.setGuardBytes(64);
    host.setRowPadding(12);
    host.setCallTransformHook(true);  // the host calls entry 2 inside each transform
    scenario.prepare(host);
    if (failAt > 0) host.failAt(failAt, Failure);

    ImageWorld* output = nullptr;
    std::size_t recorded = 0;
    auto run = [&](Step step) {
        ErrorCode code = NoError;
        switch (step) {
            case Step::GlobalSetup:
                code = FilterMain(CommandGlobalSetup, host.in(), host.out(), nullptr, nullptr);
                break;
            case Step::ParamsSetup:
                code = FilterMain(CommandParamsSetup, host.in(), host.out(), nullptr, nullptr);
                break;
            case Step::About:
                code = FilterMain(CommandAbout, host.in(), host.out(), nullptr, nullptr);
                break;
            case Step::FrameSetup:
                // The host asks with the layer's size and receives the output's.
                host.out()->outWidth = host.layer()->width;
                host.out()->outHeight = host.layer()->height;
                code = FilterMain(CommandFrameSetup, host.in(), host.out(), host.params(), nullptr);
                output = host.output(host.out()->outWidth, host.out()->outHeight,
                                     scenario.bottomUpOutput);
                break;
            case Step::Render:
                code = FilterMain(CommandRender, host.in(), host.out(), host.params(), output);
                break;
            case Step::GlobalSetdown:
                code = FilterMain(CommandGlobalSetdown, host.in(), host.out(), nullptr, nullptr);
                break;
        }
        session.results.emplace_back(step, code);
        // Which command each operation belonged to.
        std::map<std::string, int> counts;
        for (; recorded < host.calls().size(); ++recorded) {
            const Call& call = host.calls()[recorded];
            if (call.op == "hostTransformHook") continue;  // not an operation with a result
            session.operations.push_back({call.op, step, ++counts[call.op]});
        }
        auto broken = [&](const std::string& what) {
            session.broken.push_back(std::string("after ") + stepName(step) + ": " + what);
        };
        if (host.effectRecord()->transformHook != hostTransformHook) {
            broken("entry 2 of the effect record was not put back");
        }
        if (step == Step::Render && host.liveImages() != 0) {
            broken(std::to_string(host.liveImages()) + " image(s) not disposed of");
        }
        if (host.outstanding().checkouts != 0) broken("a control is still checked out");
        if (const auto guards = host.guardsIntact(); !guards) broken(guards.message());
        return code;
    };

    const ErrorCode setup = run(Step::GlobalSetup);
    if (setup != NoError) {
        // The host sends nothing more; the module must have given back all it took.
        if (host.in()->globalData != nullptr) session.broken.push_back("global data kept");
    } else {
        for (Step step : {Step::ParamsSetup, Step::About, Step::FrameSetup}) run(step);
        if (session.results.back().second == NoError) run(Step::Render);
        run(Step::GlobalSetdown);
    }
    if (const auto leaks = host.nothingLeaked(); !leaks) session.broken.push_back(leaks.message());
    return session;
}

// What the failing command returns when this operation fails: the host's
// code where the module passes it back, 0 where it absorbs the failure.
ErrorCode expectedCode(const Operation& failed, ErrorCode frameSetup) {
    const std::string& op = failed.op;
    switch (failed.step) {
        case Step::GlobalSetup:
            if (op == "createStringTable") return Failure;
            if (op == "newHandle") return ErrorGlobalSetupFailed;  // no handle: none is given
            return NoError;
        case Step::ParamsSetup:
            return op == "addParam" ? Failure : NoError;  // texts are not examined
        case Step::Render:
            // The copy into the tile image only costs the motion blur; the
            // shutter-end layout's check-outs and check-ins likewise.
            if (op == "copyImage") return failed.nthInStep == 1 ? NoError : Failure;
            if (op == "newImage" || op == "transformImage" || op == "interruptHook" ||
                op == "reportProgress" || op == "abortCheck" || op == "disposeImage") {
                return Failure;
            }
            return NoError;
        case Step::FrameSetup:
            return frameSetup;  // its refusal's text is not examined
        case Step::About:
        case Step::GlobalSetdown:
            break;
    }
    return NoError;  // results that the module does not examine
}

// Operations the host cannot fail: pow returns a number, disposeHandle nothing.
bool failable(const std::string& op) { return op != "pow" && op != "disposeHandle"; }

EffectParam movingPoint(std::int32_t time, double x0, double y0) {
    return pointParam(x0 + time / 20.0, y0 - time / 40.0);
}

const Scenario Scenarios[] = {
    {"plain",
     [](RecordingHost& host) {
         host.setLayer(20, 16);
         host.param(2) = sliderParam(40.0);
         host.param(3) = sliderParam(50.0);
     }},
    {"mirrored with phase",
     [](RecordingHost& host) {
         host.setLayer(24, 18);
         host.param(2) = sliderParam(30.0);
         host.param(3) = sliderParam(45.0);
         host.param(6) = checkboxParam(true);
         host.param(7) = angleParam(450.0);  // wraps a whole turn and a quarter
         host.param(8) = checkboxParam(true);
     }},
    {"blurred with animated controls",
     [](RecordingHost& host) {
         host.setLayer(20, 20);
         host.param(2) = sliderParam(35.0);
         host.param(3) = sliderParam(35.0);
         host.param(6) = checkboxParam(true);
         host.in()->shutterAngle = 40000;
         host.setParamAt(1, [](std::int32_t time, std::int32_t, std::int32_t) {
             return movingPoint(time, 10.0, 10.0);
         });
         host.setParamAt(2, [](std::int32_t time, std::int32_t, std::int32_t) {
             return sliderParam(35.0 + time / 10.0);
         });
         host.setParamAt(7, [](std::int32_t time, std::int32_t, std::int32_t) {
             return angleParam(time * 0.9);
         });
         for (std::int32_t index : {3, 4, 5, 6, 8}) {
             const EffectParam fixed = host.param(index);
             host.setParamAt(index,
                             [fixed](std::int32_t, std::int32_t, std::int32_t) { return fixed; });
         }
     }},
    {"bottom-up",
     [](RecordingHost& host) {
         host.setBottomUpImages(true);
         host.setLayer(18, 14, true);
         host.param(2) = sliderParam(50.0);
         host.param(3) = sliderParam(40.0);
         host.param(6) = checkboxParam(true);
     },
     true},
    {"output far larger than the layer",
     [](RecordingHost& host) {
         host.setLayer(10, 8);
         host.param(2) = sliderParam(30.0);
         host.param(3) = sliderParam(40.0);
         host.param(4) = sliderParam(730.5);  // edges that fall inside pixels
         host.param(5) = sliderParam(612.25);
         host.param(6) = checkboxParam(true);
         host.param(7) = angleParam(-120.0);
     }},
    {"output refused as too large",
     [](RecordingHost& host) {
         host.setLayer(200, 10);
         host.param(4) = sliderParam(20000.0);
     },
     false, ErrorOutputTooLarge},
};

TEST(FaultSweep, EveryFailingOperationKeepsTheModulesPromises) {
    int swept = 0;
    for (const Scenario& scenario : Scenarios) {
        SCOPED_TRACE(scenario.name);
        const Session clean = runSession(scenario, 0);
        auto expectedWhenClean = [&](Step step) {
            return step == Step::FrameSetup ? scenario.frameSetup : NoError;
        };
        for (const auto& [step, code] : clean.results) {
            EXPECT_EQ(code, expectedWhenClean(step)) << stepName(step);
        }
        EXPECT_TRUE(clean.broken.empty()) << clean.broken.front();
        const std::size_t commands = clean.results.size();
        ASSERT_EQ(commands, scenario.frameSetup == NoError ? 6u : 5u);

        int sweptHere = 0;
        for (std::size_t i = 0; i < clean.operations.size(); ++i) {
            const Operation& failed = clean.operations[i];
            if (!failable(failed.op)) continue;
            const int index = static_cast<int>(i) + 1;
            SCOPED_TRACE("operation " + std::to_string(index) + ": " + failed.op + " #" +
                         std::to_string(failed.nthInStep) + " in " + stepName(failed.step));
            const Session session = runSession(scenario, index);
            ++sweptHere;
            // The same operations up to the failing one: the sweep hit what it meant to.
            ASSERT_GE(session.operations.size(), i + 1);
            ASSERT_EQ(session.operations[i].op, failed.op);
            for (const std::string& message : session.broken) ADD_FAILURE() << message;
            for (const auto& [step, code] : session.results) {
                EXPECT_EQ(code, step == failed.step ? expectedCode(failed, scenario.frameSetup)
                                                    : expectedWhenClean(step))
                    << stepName(step);
            }
            // A failed global set-up ends the session; every other command runs.
            const bool setupFailed =
                failed.step == Step::GlobalSetup && expectedCode(failed, NoError) != NoError;
            EXPECT_EQ(session.results.size(), setupFailed ? 1u : commands);
        }
        std::cout << "[ sweep    ] " << scenario.name << ": " << sweptHere << " of "
                  << clean.operations.size() << " operation indices failed in turn\n";
        swept += sweptHere;
    }
    std::cout << "[ sweep    ] " << swept << " operation indices swept in all\n";
    ::testing::Test::RecordProperty("operation_indices_swept", swept);
    EXPECT_GT(swept, 100);
}

}  // namespace
}  // namespace quiltra::test
