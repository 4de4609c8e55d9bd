// The frei0r filter driven as a frei0r host drives it: loaded by path, its
// entry points found by name, one instance per frame size.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

extern "C" {
#include <frei0r.h>
}

#include <refhost/host.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace frei0r_filter::test {
namespace {

// The filter's entry points, as a host finds them.
struct Filter {
    // Null if the load failed; the function pointers below then stay null too.
    void* library = nullptr;
    // Each type is taken from the declaration in frei0r.h. decltype does not evaluate its operand,
    // so the test needs no link to the filter and gets the functions only by looking them up.
    decltype(&f0r_init) init = nullptr;
    decltype(&f0r_deinit) deinit = nullptr;
    decltype(&f0r_get_plugin_info) pluginInfo = nullptr;
    decltype(&f0r_get_param_info) paramInfo = nullptr;
    decltype(&f0r_construct) construct = nullptr;
    decltype(&f0r_destruct) destruct = nullptr;
    decltype(&f0r_set_param_value) setParam = nullptr;
    decltype(&f0r_get_param_value) getParam = nullptr;
    decltype(&f0r_update) update = nullptr;

    explicit Filter(const char* path = QUILTRA_FREI0R_FILTER) {
        // RTLD_NOW makes unresolved symbols fail the load here and not in a later call. RTLD_LOCAL
        // keeps the f0r_ names out of the global scope, so they are reached only through this
        // handle.
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        find(init, "f0r_init");
        find(deinit, "f0r_deinit");
        find(pluginInfo, "f0r_get_plugin_info");
        find(paramInfo, "f0r_get_param_info");
        find(construct, "f0r_construct");
        find(destruct, "f0r_destruct");
        find(setParam, "f0r_set_param_value");
        find(getParam, "f0r_get_param_value");
        find(update, "f0r_update");
        // This comes last because it calls through a pointer found above. The destructor makes the
        // matching deinit call.
        init();
    }
    ~Filter() {
        // The order matters: once the library is closed, the code of deinit may no longer be
        // mapped. After a failed load both pointers are null and nothing is called.
        if (deinit != nullptr) deinit();
        if (library != nullptr) dlclose(library);
    }
    // The pointer type is deduced from the member passed in, so the cast fits each entry point
    // without naming its type.
    template <typename F>
    void find(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(library, name));
    }
    // Asks the filter itself for the position of a control, so the tests depend on the names and
    // not on the order. Gives -1 for an unknown name.
    int index(const std::string& name) const {
        f0r_plugin_info_t info{};
        pluginInfo(&info);
        for (int i = 0; i < info.num_params; ++i) {
            f0r_param_info_t param{};
            paramInfo(&param, i);
            if (name == param.name) return i;
        }
        return -1;
    }
};

// A pattern with every channel varying, alpha included.
std::vector<std::uint32_t> pattern(int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * width + x) * 4;
            // The casts keep the low eight bits, so the values wrap on wide frames: column 37
            // gives 259, stored as 3.
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 11);
            p[2] = static_cast<std::uint8_t>((x + y) * 5);
            // The first four columns are partly transparent, which brings out mistakes in the
            // alpha channel. A frame narrower than that has alpha 80 throughout.
            p[3] = static_cast<std::uint8_t>(x < 4 ? 80 : 255);
        }
    }
    return pixels;
}

// The effect through the reference host directly, cut to the frame's
// window: what the filter must give.
std::vector<std::uint32_t> expected(const std::vector<std::uint32_t>& in, int width, int height,
                                    const refhost::Animation& animation) {
    // Each call opens a host of its own and closes it again, so the reference picture shares no
    // host with the filter under test or with an earlier call.
    refhost::Host host = refhost::Host::open(QUILTRA_MODULE_PATH);
    refhost::Image layer(width, height);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(in.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = bytes + (static_cast<std::size_t>(y) * width + x) * 4;
            // The frame holds red, green, blue, alpha, while this pixel takes alpha first. The
            // loop below goes back to the frame's order.
            layer.setPixel(x, y, {p[3], p[0], p[1], p[2]});
        }
    }
    const refhost::RenderResult result =
        host.render({layer, 0, refhost::Rational{}, 0.0, refhost::Quality::High, animation});
    std::vector<std::uint32_t> out(in.size(), 0);
    auto* outBytes = reinterpret_cast<std::uint8_t*>(out.data());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The effect's image may be larger or smaller than the frame, and the origin says
            // where the frame's top left corner lies in it. With an originX of -9, frame column 9
            // reads image column 0, and columns 0 to 8 lie outside.
            const int ox = x + result.originX;
            const int oy = y + result.originY;
            if (ox < 0 || oy < 0 || ox >= result.image.width() || oy >= result.image.height()) {
                // Outside the effect's image the pixel keeps the 0 it was created with, which is
                // transparent black.
                continue;
            }
            const refhost::Pixel p = result.image.pixel(ox, oy);
            std::uint8_t* q = outBytes + (static_cast<std::size_t>(y) * width + x) * 4;
            q[0] = p.r;
            q[1] = p.g;
            q[2] = p.b;
            q[3] = p.a;
        }
    }
    host.close();
    return out;
}

class FilterTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each one loads and initialises the filter
    // for itself. A failed load ends the test here, before a null entry point can be called.
    void SetUp() override { ASSERT_NE(filter_.library, nullptr) << dlerror(); }
    // Sets a control by name. The assertion leaves only this helper, so an unknown name marks the
    // test as failed and skips the call, but the test carries on after it.
    void set(f0r_instance_t instance, const std::string& name, double value) {
        const int index = filter_.index(name);
        ASSERT_GE(index, 0) << name;
        filter_.setParam(instance, &value, index);
    }
    Filter filter_;
};

TEST_F(FilterTest, DescribesEveryControlWithTheCentreAsTwoNumbers) {
    f0r_plugin_info_t info{};
    filter_.pluginInfo(&info);
    EXPECT_STREQ(info.name, "quiltra");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    const std::vector<std::pair<std::string, int>> params = {
        {"tile-center-x", F0R_PARAM_DOUBLE},       {"tile-center-y", F0R_PARAM_DOUBLE},
        {"tile-width", F0R_PARAM_DOUBLE},          {"tile-height", F0R_PARAM_DOUBLE},
        {"output-width", F0R_PARAM_DOUBLE},        {"output-height", F0R_PARAM_DOUBLE},
        {"mirror-edges", F0R_PARAM_BOOL},          {"phase", F0R_PARAM_DOUBLE},
        {"horizontal-phase-shift", F0R_PARAM_BOOL}};
    // Eight controls give nine parameters because the centre counts twice. This has to be an
    // assertion that stops the test, as the loop uses the filter's count to index the list.
    ASSERT_EQ(info.num_params, static_cast<int>(params.size()));
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t param{};
        filter_.paramInfo(&param, i);
        // The right-hand side is a std::string, so this compares the characters and not two
        // pointers.
        EXPECT_EQ(param.name, params[i].first);
        EXPECT_EQ(param.type, params[i].second) << param.name;
        EXPECT_NE(param.explanation, nullptr);
    }
}

// The documented mapping onto [0, 1], against the host given the same
// controls in its own units.
TEST_F(FilterTest, RendersWhatTheHostRendersForTheMappedControls) {
    // Each case states the same controls twice: in params as the filter's numbers from 0 to 1, and
    // in animation in the host's units under the control numbers 1 to 8. Whatever a case leaves
    // out is at its default on both sides.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, double>> params;
        refhost::Animation animation;
    };
    // With these odd sizes the tile and centre values do not come out as whole pixels: a quarter
    // of 37 is 9.25.
    constexpr int width = 37;
    constexpr int height = 23;
    std::vector<Case> cases(4);
    cases[0].what = "defaults: the frame itself";
    cases[1] = {"tiles, centre, mirror and phase",
                {{"tile-width", 0.5},
                 {"tile-height", 0.25},
                 {"tile-center-x", 0.25},
                 {"tile-center-y", 0.75},
                 {"mirror-edges", 1.0},
                 {"phase", 0.625}},
                {}};
    // Sizes map to percent, so 0.5 becomes 50 for control 2, the tile width.
    cases[1].animation.setConstant(2, 50.0);
    cases[1].animation.setConstant(3, 25.0);
    // The host takes the centre in pixels, so the fractions are multiplied by the frame size: 0.25
    // and 0.75 become 9.25 and 17.25.
    cases[1].animation.setConstant(1, refhost::Point2{0.25 * width, 0.75 * height});
    cases[1].animation.setConstant(6, true);
    // Phase covers -720 to 720 degrees with 0 in the middle: (0.625 - 0.5) * 1440 = 180. The next
    // case uses the lower end, where 0.0 gives -720.
    cases[1].animation.setConstant(7, 180.0);
    cases[2] = {"an output smaller than the frame, phase at -720 degrees",
                {{"output-width", 0.5},
                 {"output-height", 0.3},
                 {"tile-width", 0.3},
                 {"phase", 0.0},
                 {"horizontal-phase-shift", 1.0}},
                {}};
    cases[2].animation.setConstant(4, 50.0);
    cases[2].animation.setConstant(5, 30.0);
    cases[2].animation.setConstant(2, 30.0);
    cases[2].animation.setConstant(7, -720.0);
    cases[2].animation.setConstant(8, true);
    // Numbers no host checks: clamped into [0, 1], or the default for
    // NaN and infinity.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    cases[3] = {"out of range, NaN and infinity",
                {{"tile-width", 5.0},
                 {"tile-height", -3.0},
                 {"phase", nan},
                 {"tile-center-x", inf},
                 {"tile-center-y", -inf},
                 {"output-width", 1e300}},
                {}};
    // 5.0 is clamped to 1, hence 100 percent, and -3.0 to 0. The other four need no entry: NaN and
    // the infinities fall back to the defaults, and 1e300 is clamped to 1, which is the default
    // output width of 100.
    cases[3].animation.setConstant(2, 100.0);
    cases[3].animation.setConstant(3, 0.0);

    const std::vector<std::uint32_t> in = pattern(width, height);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new instance for each case, so no control set by the case before is carried over.
        f0r_instance_t instance = filter_.construct(width, height);
        ASSERT_NE(instance, nullptr);
        for (const auto& [name, value] : c.params) set(instance, name, value);
        // Filled with a marker value, so that a pixel the filter fails to write does not pass for
        // a transparent one.
        std::vector<std::uint32_t> out(in.size(), 0xDEADBEEF);
        // Twice: the instance's buffers are reused from frame to frame.
        for (int frame = 0; frame < 2; ++frame) {
            // The time moves on between the two frames, but the controls are constant, so both
            // must match the same reference picture.
            filter_.update(instance, frame / 25.0, in.data(), out.data());
            EXPECT_EQ(out, expected(in, width, height, c.animation));
        }
        filter_.destruct(instance);
    }
}

TEST_F(FilterTest, ReadsBackTheSanitisedValue) {
    f0r_instance_t instance = filter_.construct(8, 8);
    ASSERT_NE(instance, nullptr);
    const int phase = filter_.index("phase");
    double value = 0;
    filter_.getParam(instance, &value, phase);
    // Read before anything was set, so this is the default, halfway along the range.
    EXPECT_EQ(value, 0.5);  // 0 degrees
    set(instance, "phase", 7.0);
    filter_.getParam(instance, &value, phase);
    EXPECT_EQ(value, 1.0);
    set(instance, "phase", std::numeric_limits<double>::quiet_NaN());
    filter_.getParam(instance, &value, phase);
    // The value before this was 1.0, so 0.5 shows that NaN brings back the default and does not
    // merely leave the old value in place.
    EXPECT_EQ(value, 0.5);
    // Indices outside the list are ignored, not written.
    value = 0.25;
    filter_.setParam(instance, &value, 99);
    filter_.setParam(instance, &value, -1);
    filter_.destruct(instance);
}

// Frames one pixel thin, up to the largest side an image may have.
TEST_F(FilterTest, RendersFramesOfExtremeShapes) {
    const std::pair<int, int> sizes[] = {{1, 1}, {30000, 1}, {1, 30000}, {2, 3}};
    refhost::Animation animation;
    // Half of a side that is one pixel long makes a tile of half a pixel, which the thin frames
    // have to cope with as well.
    animation.setConstant(2, 50.0);
    animation.setConstant(3, 50.0);
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        f0r_instance_t instance = filter_.construct(width, height);
        ASSERT_NE(instance, nullptr);
        set(instance, "tile-width", 0.5);
        set(instance, "tile-height", 0.5);
        const std::vector<std::uint32_t> in = pattern(width, height);
        std::vector<std::uint32_t> out(in.size(), 0xDEADBEEF);
        filter_.update(instance, 0.0, in.data(), out.data());
        EXPECT_EQ(out, expected(in, width, height, animation));
        filter_.destruct(instance);
    }
}

// What a careless host may pass: no instance, no record to fill, indices
// outside the list. Nothing is read or written, nothing crashes.
TEST_F(FilterTest, IgnoresCallsWithoutAnInstanceOrRecord) {
    // A marker: if the call without an instance wrote a result, it would no longer be 0.25.
    double value = 0.25;
    filter_.setParam(nullptr, &value, 0);
    filter_.getParam(nullptr, &value, 0);
    EXPECT_EQ(value, 0.25);
    std::vector<std::uint32_t> frame(4, 7);
    // The same buffer is input and output, so a write of any other value through either pointer
    // changes the sevens compared below.
    filter_.update(nullptr, 0.0, frame.data(), frame.data());
    EXPECT_EQ(frame, std::vector<std::uint32_t>(4, 7));
    filter_.destruct(nullptr);

    filter_.pluginInfo(nullptr);
    filter_.paramInfo(nullptr, 0);
    f0r_param_info_t untouched{};
    // There are nine parameters, so 9 is the first index past the end. The record starts zeroed,
    // and a name that is still null shows it was not filled in.
    for (int index : {-1, 9, 1000}) {
        filter_.paramInfo(&untouched, index);
        EXPECT_EQ(untouched.name, nullptr) << index;
    }
    f0r_instance_t instance = filter_.construct(4, 4);
    ASSERT_NE(instance, nullptr);
    for (int index : {-1, 9, 1000}) {
        value = 0.25;
        filter_.getParam(instance, &value, index);
        EXPECT_EQ(value, 0.25) << index;
    }
    // Here the instance is valid and the data pointer is null: first the value to set, then the
    // input frame. Both calls only have to return.
    filter_.setParam(instance, nullptr, 0);
    filter_.update(instance, 0.0, nullptr, frame.data());
    filter_.destruct(instance);
}

// MLT calls f0r_init for every filter it makes and f0r_init and f0r_deinit
// around a description, while other filters of the same plug-in render on
// their threads: a deinit must not close the module under them.
TEST_F(FilterTest, DeinitNeverClosesTheModuleUnderARender) {
    constexpr int width = 96;
    constexpr int height = 64;
    constexpr int threads = 4;
    constexpr int frames = 4;
    const std::vector<std::uint32_t> in = pattern(width, height);
    refhost::Animation animation;
    animation.setConstant(2, 10.0);
    animation.setConstant(3, 10.0);
    // Worked out before the threads start, so one reference serves all sixteen frames.
    const std::vector<std::uint32_t> want = expected(in, width, height, animation);

    std::atomic<int> finished = 0;
    // Sized in advance so that the threads never change the outer vector. Each frame has its own
    // slot, thread 2 with frame 3 writing number 11, so no lock is needed.
    std::vector<std::vector<std::uint32_t>> outs(threads * frames);
    std::vector<std::thread> renders;
    for (int t = 0; t < threads; ++t) {
        renders.emplace_back([&, t] {
            f0r_instance_t instance = filter_.construct(width, height);
            // If no instance was made, the thread's slots stay empty and the comparison at the end
            // fails. That keeps the verdict in the main thread.
            if (instance != nullptr) {
                set(instance, "tile-width", 0.1);
                set(instance, "tile-height", 0.1);
                for (int frame = 0; frame < frames; ++frame) {
                    auto& out = outs[static_cast<std::size_t>(t * frames + frame)];
                    out.assign(in.size(), 0);
                    filter_.update(instance, frame / 25.0, in.data(), out.data());
                }
                filter_.destruct(instance);
            }
            // Counted even when no instance could be made, or the loop below would wait for ever.
            ++finished;
        });
    }
    // Descriptions asked for while the frames render.
    while (finished < threads) {
        // The deinit comes first and so undoes the fixture's own init: for a moment no init is
        // outstanding while the threads construct and render. The init after it restores the
        // balance for the fixture's destructor.
        filter_.deinit();
        filter_.init();
        std::this_thread::yield();
    }
    // Joining comes before the comparison, so no thread is left that could still be using the
    // fixture's filter or the buffers.
    for (auto& render : renders) render.join();
    for (const auto& out : outs) EXPECT_EQ(out, want);
}

// Without a module the filter makes no instance and says so on one line,
// however often the host asks (MLT asks again for every frame): where it
// looked, or that QUILTRA_PLUGIN named a file that is no module.
TEST(FilterWithoutModule, SaysWhyOnce) {
    // A copy of the filter in a folder of its own: no module beside it, and
    // none of the state that the other tests' loads left behind.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("quiltra-frei0r-alone-" + std::to_string(::getpid())) /
                                         "frei0r-1";
    // The process number in the path keeps test runs that overlap from sharing a folder.
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "quiltra.so";
    std::filesystem::copy_file(QUILTRA_FREI0R_FILTER, copy,
                               std::filesystem::copy_options::overwrite_existing);
    // The place the filter is expected to name is one folder above its own, and the file starts
    // with a capital letter, unlike the copy of the filter itself.
    const std::string beside = (folder.parent_path() / "Quiltra.so").string();
    const std::string missing = (folder / "missing.so").string();
    struct Case {
        const char* plugin;  // QUILTRA_PLUGIN, or null for none
        std::vector<std::string> said;
    };
    // The third case names the filter's own library: a file that exists and can be loaded but
    // lacks the module's entry point, so its message differs from that for a missing file.
    const Case cases[] = {
        {nullptr, {beside, "QUILTRA_PLUGIN=FILE"}},
        {missing.c_str(), {"cannot load " + missing, "(named by QUILTRA_PLUGIN)"}},
        {QUILTRA_FREI0R_FILTER, {"no PluginDataEntryFunction", "(named by QUILTRA_PLUGIN)"}},
    };
    const char* named = std::getenv("QUILTRA_PLUGIN");
    // Copied because setenv may change or free the text that getenv returned. The pointer itself
    // is later only compared with null, which tells an unset variable from an empty one.
    const std::string saved = named != nullptr ? named : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin != nullptr ? c.plugin : "QUILTRA_PLUGIN not set");
        if (c.plugin != nullptr) {
            ::setenv("QUILTRA_PLUGIN", c.plugin, 1);
        } else {
            ::unsetenv("QUILTRA_PLUGIN");
        }
        // Loaded after the variable is set and unloaded at the end of the round. Each case expects
        // a line of its own, so the note that the reason was already given must not outlast the
        // load.
        Filter alone(copy.c_str());
        ASSERT_NE(alone.library, nullptr) << dlerror();
        // Capturing starts after the load, so the line counted below has to come from one of the
        // construct calls.
        testing::internal::CaptureStderr();
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(alone.construct(16, 16), nullptr);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        // Three attempts, one line break: the second and third refusals must be silent.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << said;
    }
    // Puts the variable back as it was, since tests that run later in this process load the filter
    // under the same environment.
    if (named != nullptr) {
        ::setenv("QUILTRA_PLUGIN", saved.c_str(), 1);
    } else {
        ::unsetenv("QUILTRA_PLUGIN");
    }
    // Removes the outer folder, which takes frei0r-1 and the copied filter with it.
    std::filesystem::remove_all(folder.parent_path());
}

// An empty side and one beyond the 30000 pixels rendered above are both refused with a null
// instance at construction, before any frame is passed in.
TEST_F(FilterTest, RefusesAFrameNoImageCanHold) {
    EXPECT_EQ(filter_.construct(0, 10), nullptr);
    EXPECT_EQ(filter_.construct(40000, 10), nullptr);
}

}  // namespace
}  // namespace frei0r_filter::test
