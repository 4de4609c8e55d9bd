// libmltquiltra.so: the Quiltra effect as an MLT filter service, "quiltra",
// for melt, Kdenlive and Shotcut. It is a host of the module through the
// reference host: one module loaded and set up per process, shared by every
// filter, each frame rendered on the MLT thread that asks for it.
//
// Unlike a frei0r filter it sees its properties at the next frame too, so a
// shutter angle gives motion blur. A failure is one line on standard error
// per filter and a transparent frame; nothing may throw into MLT.
#include <framework/mlt.h>
#include <refhost/host.h>
#include <refhost/module_locator.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_window.h"
#include "properties.h"
#include "shared_module.h"

namespace quiltra_mlt {
namespace {

// Where a service in lib/mlt-7/ finds the module: the build tree's lib/,
// then a prefix's lib/quiltra/, then /usr/lib/quiltra/ from MLT's own
// /usr/lib/<multiarch>/mlt-7/ (the package).
const std::filesystem::path ModulePlaces[] = {"../Quiltra.so", "../quiltra/Quiltra.so",
                                              "../../quiltra/Quiltra.so"};

adapter::SharedModule& module() {
    static adapter::SharedModule shared("quiltra MLT filter", ModulePlaces);
    return shared;
}

// A filter's own: the module it holds once it has drawn a frame.
struct Instance {
    std::mutex mutex;
    std::shared_ptr<const refhost::Host> host;
    bool reported = false;  // one line per filter, not one per frame
};

Instance& instanceOf(mlt_filter filter) { return *static_cast<Instance*>(filter->child); }

std::shared_ptr<const refhost::Host> hostFor(Instance& self) {
    std::lock_guard lock(self.mutex);
    if (!self.host) self.host = module().acquire();
    return self.host;
}

void reportOnce(Instance& self, const char* text) {
    std::lock_guard lock(self.mutex);
    if (!self.reported) module().report(text);
    self.reported = true;
}

// What a frame is drawn with, read while the filter is locked: MLT's
// keyframe strings are parsed and cached on first use, and several render
// threads read them at once.
struct FrameControls {
    refhost::Animation animation;
    double shutterAngle = 0;
    refhost::Quality quality = refhost::Quality::High;
};

FrameControls controlsFor(mlt_filter filter, mlt_frame frame, int width, int height,
                          ImageScale scale) {
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    mlt_properties values = MLT_FILTER_PROPERTIES(filter);
    const int position = mlt_filter_get_position(filter, frame);
    const int length = mlt_filter_get_length2(filter, frame);
    FrameControls controls;
    controls.animation = animationAt(values, position, length, width, height, scale);
    const double angle =
        mlt_properties_anim_get_double(values, ShutterAngleProperty, position, length);
    controls.shutterAngle = angle >= 0 && angle <= 360 ? angle : 0;
    const char* quality = mlt_properties_get(values, QualityProperty);
    if (quality != nullptr && std::strcmp(quality, "draft") == 0) {
        controls.quality = refhost::Quality::Draft;
    }
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));
    return controls;
}

int getImage(mlt_frame frame, std::uint8_t** image, mlt_image_format* format, int* width,
             int* height, int) {
    mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    *format = mlt_image_rgba;
    if (const int error = mlt_frame_get_image(frame, image, format, width, height, 1)) {
        return error;
    }
    if (*format != mlt_image_rgba || *width <= 0 || *height <= 0 || *width > 30000 ||
        *height > 30000) {
        return 0;  // nothing we can draw on: the frame as it came
    }
    Instance& self = instanceOf(filter);
    const auto host = hostFor(self);
    if (!host) return 0;  // said once; the frames go on unfiltered
    auto* rgba = reinterpret_cast<std::uint32_t*>(*image);
    try {
        mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
        refhost::Rational fps;
        ImageScale scale;
        if (profile != nullptr) {
            if (profile->frame_rate_num > 0 && profile->frame_rate_den > 0) {
                fps = {profile->frame_rate_num, profile->frame_rate_den};
            }
            if (profile->width > 0 && profile->height > 0) {
                scale = {static_cast<double>(*width) / profile->width,
                         static_cast<double>(*height) / profile->height};
            }
        }
        const FrameControls controls = controlsFor(filter, frame, *width, *height, scale);
        refhost::Image layer(*width, *height);
        adapter::readFrame(rgba, layer);
        const refhost::RenderRequest request{layer,
                                             mlt_filter_get_position(filter, frame),
                                             fps,
                                             controls.shutterAngle,
                                             controls.quality,
                                             controls.animation};
        const refhost::RenderResult result = host->render(request);
        adapter::writeWindow(result.image, result.originX, result.originY, *width, *height, rgba);
    } catch (const std::exception& error) {
        reportOnce(self, error.what());
        std::memset(*image, 0, static_cast<std::size_t>(*width) * *height * 4);
    }
    return 0;
}

mlt_frame process(mlt_filter filter, mlt_frame frame) {
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, getImage);
    return frame;
}

void close(mlt_filter filter) {
    delete static_cast<Instance*>(filter->child);
    filter->child = nullptr;
    filter->parent.close = nullptr;
    mlt_service_close(&filter->parent);
}

mlt_filter create(mlt_profile, mlt_service_type, const char*, char*) {
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) return nullptr;
    try {
        filter->child = new Instance;
    } catch (const std::bad_alloc&) {
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->process = process;
    filter->close = close;
    return filter;
}

// The description beside the service (the build tree), in a prefix's
// share/mlt-7/ (make install) or /usr/share/mlt-7/ from MLT's
// /usr/lib/<multiarch>/mlt-7/ (the package), else in MLT's own data folder.
mlt_properties metadata(mlt_service_type, const char*, void* name) {
    const std::filesystem::path folder = refhost::thisBinaryFolder();
    const std::string file = static_cast<const char*>(name);
    std::vector<std::filesystem::path> places = {folder / "quiltra" / file,
                                                 folder / "../../share/mlt-7/quiltra" / file,
                                                 folder / "../../../share/mlt-7/quiltra" / file};
    if (const char* data = mlt_environment("MLT_DATA")) {
        places.push_back(std::filesystem::path(data) / "quiltra" / file);
    }
    for (const auto& place : places) {
        std::error_code error;
        if (std::filesystem::exists(place, error)) return mlt_properties_parse_yaml(place.c_str());
    }
    return nullptr;
}

}  // namespace
}  // namespace quiltra_mlt

// MLT finds a module's services through this one exported name.
extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
    MLT_REGISTER(mlt_service_filter_type, "quiltra", quiltra_mlt::create);
    MLT_REGISTER_METADATA(mlt_service_filter_type, "quiltra", quiltra_mlt::metadata,
                          const_cast<char*>("filter_quiltra.yml"));
}
