// quiltra.so: the Quiltra effect as a frei0r filter, for ffmpeg, MLT and
// GStreamer. It is a host of the module through the reference host: one
// module loaded and set up per process, any number of instances, each
// rendering on the thread that calls it with buffers kept between frames.
//
// frei0r has no way to report an error, so a failure is one line on
// standard error and a transparent frame; nothing may throw into the host.
// The header declares the entry points without C linkage of its own.
extern "C" {
#include <frei0r.h>
}
#include <refhost/host.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "frame_window.h"
#include "parameters.h"
#include "shared_module.h"

namespace frei0r_filter {
namespace {

// Where a filter in lib/frei0r-1/ finds the module: the build tree's lib/,
// then an install's lib/quiltra/ (a prefix's or the package's /usr/lib/).
const std::filesystem::path FilterModulePlaces[] = {"../Quiltra.so", "../quiltra/Quiltra.so"};

adapter::SharedModule& module() {
    static adapter::SharedModule shared("quiltra frei0r filter", FilterModulePlaces);
    return shared;
}

void report(const char* text) { module().report(text); }

// Every instance holds the module, and so does every f0r_init not yet
// matched by an f0r_deinit: hosts call those in any order (MLT calls
// f0r_init for each filter it makes and f0r_init/f0r_deinit around a
// description, while other filters render), so a deinit never closes the
// module under a render.
struct Inits {
    std::mutex mutex;
    std::shared_ptr<const refhost::Host> held;  // while an init is open
    int count = 0;
};

Inits& inits() {
    static Inits open;
    return open;
}

// The process's host, set up on first use. Null when it cannot load.
std::shared_ptr<const refhost::Host> acquireHost() {
    std::shared_ptr<const refhost::Host> host = module().acquire();
    if (host) {
        Inits& open = inits();
        std::lock_guard lock(open.mutex);
        if (open.count > 0 && !open.held) open.held = host;
    }
    return host;
}

struct Instance {
    std::shared_ptr<const refhost::Host> host;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<double> values;
    refhost::Image layer;
    // The last frame's output, drawn into again for the next.
    refhost::Image output;
    bool reported = false;  // one line per instance, not one per frame
};

}  // namespace
}  // namespace frei0r_filter

using frei0r_filter::Instance;
using frei0r_filter::parameters;

// The filter's entry points are its only exported names.
#define QUILTRA_FREI0R_ENTRY __attribute__((visibility("default")))

extern "C" {

QUILTRA_FREI0R_ENTRY int f0r_init() {
    frei0r_filter::Inits& open = frei0r_filter::inits();
    std::lock_guard lock(open.mutex);
    if (open.count++ == 0) open.held = frei0r_filter::module().current();
    return 1;
}

QUILTRA_FREI0R_ENTRY void f0r_deinit() {
    std::shared_ptr<const refhost::Host> released;
    {
        frei0r_filter::Inits& open = frei0r_filter::inits();
        std::lock_guard lock(open.mutex);
        if (open.count > 0 && --open.count > 0) return;
        released = std::move(open.held);
        frei0r_filter::module().sayFailureAgain();
    }
    // The module closes here unless an instance still holds it.
}

QUILTRA_FREI0R_ENTRY void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    if (info == nullptr) return;
    info->name = "quiltra";
    info->author = "Quiltra";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = QUILTRA_VERSION_MAJOR;
    info->minor_version = QUILTRA_VERSION_MINOR;
    info->num_params = static_cast<int>(parameters().size());
    info->explanation =
        "Repeats the frame as a grid of tiles around a centre, with mirrored tiles and a phase "
        "shift (no motion blur)";
}

QUILTRA_FREI0R_ENTRY void f0r_get_param_info(f0r_param_info_t* info, int index) {
    if (info == nullptr || index < 0 || index >= static_cast<int>(parameters().size())) return;
    const auto& parameter = parameters()[static_cast<std::size_t>(index)];
    info->name = parameter.name.c_str();
    info->type = parameter.isSwitch ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
    info->explanation = parameter.explanation.c_str();
}

QUILTRA_FREI0R_ENTRY f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    if (width == 0 || height == 0 || width > 30000 || height > 30000) return nullptr;
    try {
        auto instance = std::make_unique<Instance>();
        instance->host = frei0r_filter::acquireHost();
        if (!instance->host) return nullptr;
        instance->width = static_cast<std::int32_t>(width);
        instance->height = static_cast<std::int32_t>(height);
        for (const auto& parameter : parameters())
            instance->values.push_back(parameter.defaultValue);
        instance->layer = refhost::Image(instance->width, instance->height);
        return instance.release();
    } catch (const std::exception& error) {
        frei0r_filter::report(error.what());
        return nullptr;
    }
}

QUILTRA_FREI0R_ENTRY void f0r_destruct(f0r_instance_t instance) {
    delete static_cast<Instance*>(instance);
}

QUILTRA_FREI0R_ENTRY void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                              int index) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || param == nullptr || index < 0 ||
        index >= static_cast<int>(self->values.size())) {
        return;
    }
    const auto& parameter = parameters()[static_cast<std::size_t>(index)];
    self->values[static_cast<std::size_t>(index)] =
        frei0r_filter::sanitize(parameter, *static_cast<const double*>(param));
}

QUILTRA_FREI0R_ENTRY void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                              int index) {
    const auto* self = static_cast<const Instance*>(instance);
    if (self == nullptr || param == nullptr || index < 0 ||
        index >= static_cast<int>(self->values.size())) {
        return;
    }
    *static_cast<double*>(param) = self->values[static_cast<std::size_t>(index)];
}

QUILTRA_FREI0R_ENTRY void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe,
                                     uint32_t* outframe) {
    auto* self = static_cast<Instance*>(instance);
    if (self == nullptr || inframe == nullptr || outframe == nullptr) return;
    try {
        adapter::readFrame(inframe, self->layer);
        const refhost::Animation animation =
            frei0r_filter::animationFor(self->values, self->width, self->height);
        // The time is not used: values are fixed for a frame and a frei0r
        // filter never sees the next frame's, so there is no motion blur.
        refhost::RenderRequest request{
            self->layer, 0, refhost::Rational{}, 0.0, refhost::Quality::High, animation};
        request.reuse = &self->output;
        refhost::RenderResult result = self->host->render(request);
        adapter::writeWindow(result.image, result.originX, result.originY, self->width,
                             self->height, outframe);
        self->output = std::move(result.image);
    } catch (const std::exception& error) {
        if (!self->reported) frei0r_filter::report(error.what());
        self->reported = true;
        std::fill_n(outframe, static_cast<std::size_t>(self->width) * self->height, 0u);
    }
}

QUILTRA_FREI0R_ENTRY void f0r_update2(f0r_instance_t instance, double time,
                                      const uint32_t* inframe1, const uint32_t*, const uint32_t*,
                                      uint32_t* outframe) {
    f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
