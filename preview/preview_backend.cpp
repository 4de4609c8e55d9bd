// The preview library's one export: its interface object.
#include "preview_backend.h"

#include "preview_command.h"

namespace preview {
namespace {

class Preview final : public PreviewBackend {
  public:
    int run(const PreviewSettings& settings) const override { return runPreview(settings); }
};

}  // namespace
}  // namespace preview

extern "C" __attribute__((visibility("default"))) const void* quiltra_preview_backend(
    int version) noexcept {
    static const preview::Preview preview;
    return version == preview::PreviewBackend::Name.version ? &preview : nullptr;
}
