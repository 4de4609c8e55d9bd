// A host that unloads the filter when it is done, as ffmpeg does when it
// frees its filter graph. Whatever order the host calls the entry points in,
// nothing the filter brought into the process may go away while a thread it
// started can still run. This program links nothing that the filter links
// (no oneTBB, as ffmpeg links none), so an unload that takes a library with
// it shows here, as a crash or as a library gone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

extern "C" {
#include <frei0r.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace frei0r_filter::test {
namespace {

// The frame size users have: smaller frames may be drawn on one thread.
constexpr unsigned Width = 1920;
constexpr unsigned Height = 1080;
constexpr int Frames = 3;

std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::set<std::string>*>(found)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The orders hosts call the filter in before they unload it.
enum class Order {
    AsFfmpeg,           // destruct, deinit, dlclose
    DeinitFirst,        // deinit, destruct, dlclose
    NoDeinit,           // destruct, dlclose
    InstanceLeftAlive,  // dlclose alone
    ReloadedTenTimes,   // the whole session ten times over
    TwoHostsAtOnce,     // two threads, each loading and unloading its own
};

// The instance a host leaves behind, reachable to the end (a plain pointer,
// which no destructor clears), so that a leak checker does not count it.
f0r_instance_t leftAlive = nullptr;

template <typename F>
F entry(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// One session: the filter loaded, a few frames filtered, then let go in the
// given order. Returns the objects its load brought into the process.
std::set<std::string> filterAndUnload(Order order, const std::vector<std::uint32_t>& in) {
    const std::set<std::string> before = loadedObjects();
    void* library = dlopen(QUILTRA_FREI0R_FILTER, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    std::set<std::string> brought;
    for (const std::string& name : loadedObjects())
        if (!before.contains(name)) brought.insert(name);

    const auto init = entry<decltype(&f0r_init)>(library, "f0r_init");
    const auto deinit = entry<decltype(&f0r_deinit)>(library, "f0r_deinit");
    const auto construct = entry<decltype(&f0r_construct)>(library, "f0r_construct");
    const auto destruct = entry<decltype(&f0r_destruct)>(library, "f0r_destruct");
    const auto update = entry<decltype(&f0r_update)>(library, "f0r_update");
    init();
    f0r_instance_t instance = construct(Width, Height);
    if (instance == nullptr) {
        std::fprintf(stderr, "no instance of the filter\n");
        std::exit(2);
    }
    std::vector<std::uint32_t> out(in.size());
    for (int frame = 0; frame < Frames; ++frame)
        update(instance, frame / 24.0, in.data(), out.data());
    switch (order) {
        case Order::DeinitFirst:
            deinit();
            destruct(instance);
            break;
        case Order::NoDeinit:
            destruct(instance);
            break;
        case Order::InstanceLeftAlive:
            leftAlive = instance;
            break;
        default:
            destruct(instance);
            deinit();
    }
    dlclose(library);
    return brought;
}

// Runs the order, gives the threads left behind time to wake, then checks
// that every object the filter's load brought in is still there; exits
// with 0 when it is.
[[noreturn]] void unloadAndCarryOn(Order order) {
    std::vector<std::uint32_t> in(static_cast<std::size_t>(Width) * Height);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);

    std::set<std::string> brought;
    if (order == Order::TwoHostsAtOnce) {
        std::set<std::string> second;
        std::thread other([&] { second = filterAndUnload(Order::AsFfmpeg, in); });
        brought = filterAndUnload(Order::AsFfmpeg, in);
        other.join();
        brought.merge(second);
    } else {
        const int sessions = order == Order::ReloadedTenTimes ? 10 : 1;
        for (int session = 0; session < sessions; ++session)
            brought.merge(filterAndUnload(order, in));
    }
    // A host goes on encoding and writing after the filter is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::set<std::string> now = loadedObjects();
    int gone = 0;
    for (const std::string& name : brought) {
        // The module itself is closed with its last instance; it starts no thread.
        if (name.ends_with("/Quiltra.so")) continue;
        if (!now.contains(name)) {
            std::fprintf(stderr, "%s went away with the filter\n", name.c_str());
            ++gone;
        }
    }
    std::exit(gone == 0 ? 0 : 1);
}

const char* name(Order order) {
    const char* names[] = {"AsFfmpeg",          "DeinitFirst",      "NoDeinit",
                           "InstanceLeftAlive", "ReloadedTenTimes", "TwoHostsAtOnce"};
    return names[static_cast<int>(order)];
}
void PrintTo(Order order, std::ostream* os) { *os << name(order); }

class FilterUnload : public ::testing::TestWithParam<Order> {};

TEST_P(FilterUnload, LeavesNothingOfOursRunningInUnloadedCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unloadAndCarryOn(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Orders, FilterUnload,
                         ::testing::Values(Order::AsFfmpeg, Order::DeinitFirst, Order::NoDeinit,
                                           Order::InstanceLeftAlive, Order::ReloadedTenTimes,
                                           Order::TwoHostsAtOnce),
                         [](const auto& info) { return std::string(name(info.param)); });

}  // namespace
}  // namespace frei0r_filter::test
