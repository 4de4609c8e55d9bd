// Preloaded into quiltra: the encoders QUILTRA_TEST_HIDE_ENCODERS names
// (comma-separated) are not found by name, as in an FFmpeg built without
// them, and the encoder QUILTRA_TEST_FAIL_ENCODER names fails with EIO from
// the tenth frame it is given, as an encoder that breaks partway. Every
// other call goes to FFmpeg as usual.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Frames an encoder asked to fail encodes before it does.
constexpr int FramesBeforeFailure = 9;

// FFmpeg's own function: libavcodec comes with the movie back-end, which
// quiltra opens by itself, outside the search that RTLD_NEXT makes.
template <typename Function>
Function real(const char* symbol) {
    void* library =
        ::dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Function>(library ? ::dlsym(library, symbol) : nullptr);
}

bool listed(const char* variable, const char* name) {
    const char* list = std::getenv(variable);
    if (list == nullptr || name == nullptr) return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const AVCodec* avcodec_find_encoder_by_name(
    const char* name) {
    if (listed("QUILTRA_TEST_HIDE_ENCODERS", name)) return nullptr;
    static const auto find = real<const AVCodec* (*)(const char*)>("avcodec_find_encoder_by_name");
    return find(name);
}

__attribute__((visibility("default"))) int avcodec_send_frame(AVCodecContext* context,
                                                              const AVFrame* frame) {
    static int given = 0;
    if (frame != nullptr && context->codec != nullptr &&
        listed("QUILTRA_TEST_FAIL_ENCODER", context->codec->name) &&
        ++given > FramesBeforeFailure) {
        return AVERROR(EIO);
    }
    static const auto send = real<int (*)(AVCodecContext*, const AVFrame*)>("avcodec_send_frame");
    return send(context, frame);
}

}  // extern "C"
