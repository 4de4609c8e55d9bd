// Placeholders until the services land.
#include "refhost/refhost.h"

namespace refhost {

const char* controlKindName(ControlKind) { return ""; }
std::string ControlInfo::displayName() const { return name; }
ControlValue ControlInfo::defaultFor(std::int32_t, std::int32_t) const { return defaultValue; }
// A constant is held as a single key at frame 0, which lets at() treat it like any other track.
ControlTrack::ControlTrack(ControlValue constant) : keys_{Keyframe{0.0, constant}} {}
// The list must hold at least one key, because at() reads the front element and that is undefined
// for an empty vector.
ControlTrack::ControlTrack(std::vector<Keyframe> keys) : keys_(std::move(keys)) {}
ControlValue ControlTrack::at(double) const { return keys_.front().value; }
// Appends without looking for an earlier entry, so setting the same index twice keeps both tracks
// in the order they were set.
void Animation::set(std::int32_t index, ControlTrack track) {
    tracks_.emplace_back(index, std::move(track));
}
const ControlTrack* Animation::track(std::int32_t) const { return nullptr; }
// The result is the control's default whatever the track, frame or size, so a null track is
// accepted.
ControlValue evaluateControl(const ControlInfo& info, const ControlTrack*, double, std::int32_t,
                             std::int32_t) {
    return info.defaultValue;
}
std::vector<ClampNotice> checkAnimation(const std::vector<ControlInfo>&, const Animation&) {
    return {};
}

// Returns before either image is touched, so the destination keeps its pixels.
ErrorCode copyImage(const ImageWorld&, ImageWorld&, const ImageRect*, const ImageRect*) {
    return HostErrorUnsupported;
}
ErrorCode fillImage(ImageWorld&, const Pixel8*, const ImageRect*) { return HostErrorUnsupported; }
ErrorCode transformImage(const ImageWorld&, std::span<const Matrix3>, const CompositeMode&,
                         const ImageRect*, ImageWorld&, const TransformOptions&) {
    return HostErrorUnsupported;
}
// The buffer isn't written, not even with a terminator, so a caller must look at the code before
// reading it.
ErrorCode formatText(char*, std::size_t, const char*, ...) { return HostErrorUnsupported; }
ErrorCode formatTextV(char*, std::size_t, const char*, std::va_list) { return HostErrorUnsupported; }
ErrorCode copyText(char*, std::size_t, const char*) { return HostErrorUnsupported; }

// Impl has to be complete before the constructor, move operations and destructor below, since
// destroying a unique_ptr needs the full type.
struct Host::Impl {};
Host Host::open(const std::filesystem::path&, const std::optional<std::filesystem::path>&) {
    throw Error("not implemented");
}
Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::Host(Host&&) noexcept = default;
Host& Host::operator=(Host&&) noexcept = default;
Host::~Host() = default;
// Throws because it returns a reference and has no object to bind it to; version() and about()
// return by value and give default values instead.
const Registration& Host::registration() const { throw Error("not implemented"); }
Version Host::version() const { return {}; }
std::string Host::about() const { return {}; }
const std::vector<ControlInfo>& Host::controls() const { throw Error("not implemented"); }
const ControlInfo& Host::control(std::int32_t) const { throw Error("not implemented"); }
std::vector<ClampNotice> Host::check(const Animation&) const { return {}; }
RenderResult Host::render(const RenderRequest&) const { throw Error("not implemented"); }

}  // namespace refhost
