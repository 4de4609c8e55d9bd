// Images: the copy, fill, allocation and transform utilities, accounted per command.
#include <span>

#include "host_state.h"

namespace refhost::detail {

constexpr std::int32_t MaxMatrices = 1 << 12;

// Tests the record and both worlds here and passes the rectangles on to copyImage as they come,
// null or not.
ErrorCode uCopyImage(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                     const ImageRect* sourceRect, const ImageRect* destinationRect) {
    return guarded([&]() -> ErrorCode {
        if (contextOf(ref) == nullptr || source == nullptr || destination == nullptr) {
            return HostErrorInvalidArgument;
        }
        return copyImage(*source, *destination, sourceRect, destinationRect);
    });
}

ErrorCode uFillImage(EffectRef ref, const Pixel8* colour, const ImageRect* rect,
                     ImageWorld* image) {
    return guarded([&]() -> ErrorCode {
        if (contextOf(ref) == nullptr || image == nullptr) return HostErrorInvalidArgument;
        return fillImage(*image, colour, rect);
    });
}

// The image belongs to the command: it lives in c->images until uDisposeImage or the end of the
// context, whichever comes first. The module gets just a view.
ErrorCode uNewImage(EffectRef ref, std::int32_t width, std::int32_t height, std::uint32_t flags,
                    ImageWorld* world) {
    return guarded([&]() -> ErrorCode {
        (void)flags;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || world == nullptr) return HostErrorInvalidArgument;
        if (width < 0 || height < 0 || width > MaxImageSide || height > MaxImageSide) {
            return HostErrorInvalidArgument;
        }
        auto image = std::make_unique<Image>(width, height, c->rowOrder);
        *world = image->world();
        // Serves as the key by which uDisposeImage finds the image again, even from a copy of the
        // record.
        world->hostPrivate = image.get();
        // std::move is only a cast at this point, so image.get() still yields the pointer in
        // whichever order the arguments are evaluated.
        c->images.emplace(image.get(), std::move(image));
        ++c->stats.imagesMade;
        return NoError;
    });
}

ErrorCode uDisposeImage(EffectRef ref, ImageWorld* world) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || world == nullptr) return HostErrorInvalidArgument;
        // The pointer is looked up, not dereferenced, so one that is not a key in the map is
        // merely not found. A null hostPrivate is refused this way too.
        const auto it = c->images.find(world->hostPrivate);
        if (it == c->images.end()) {
            c->faults.push_back("disposed of an image the host did not make");
            return HostErrorNotOwned;
        }
        // Frees the pixels; the record is then reset so that the module is not left holding a
        // pointer into them.
        c->images.erase(it);
        *world = ImageWorld{};
        return NoError;
    });
}

ErrorCode uTransformImage(EffectRef ref, std::int32_t quality, std::uint32_t modeFlags,
                          std::int32_t field, const ImageWorld* source,
                          const CompositeMode* compositeMode, const MaskWorld* mask,
                          const Matrix3* matrices, std::int32_t matrixCount,
                          std::uint8_t sourceToDestination, const ImageRect* destinationRect,
                          ImageWorld* destination) {
    return guarded([&]() -> ErrorCode {
        (void)modeFlags;
        (void)field;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || source == nullptr || compositeMode == nullptr || matrices == nullptr ||
            destination == nullptr) {
            return HostErrorInvalidArgument;
        }
        // From 1 to 4096 matrices. The lower bound also keeps the cast to size_t below from
        // wrapping a negative count.
        if (matrixCount < 1 || matrixCount > MaxMatrices) return HostErrorInvalidArgument;
        if (mask != nullptr) return HostErrorUnsupported;
        // Counted once the arguments pass, so a transform that fails later is counted too.
        ++c->stats.transformCalls;
        // Built at the command's first transform and then kept. The hook holds ref and reads
        // transformHook from it at each call; a null hook lets the work go on.
        if (!c->transformOptions) {
            TransformOptions& o = c->transformOptions.emplace();
            o.scratch = &c->transformScratch;
            // Through entry 2 as it stands now: the module may have swapped it.
            o.rowHook = [ref](std::int32_t done, std::int32_t total) -> ErrorCode {
                const EffectHook hook = ref->transformHook;
                return hook != nullptr ? hook(ref, done, total) : NoError;
            };
        }
        TransformOptions& options = *c->transformOptions;
        // Whatever is not QualityDraft runs as High. The value comes from the module's call, not
        // from the quality stored in the context.
        options.quality = quality == QualityDraft ? Quality::Draft : Quality::High;
        options.sourceToDestination = sourceToDestination != 0;
        // The span is a view, so the module's matrix array has to stay valid until the transform
        // returns.
        return transformImage(*source, std::span(matrices, static_cast<std::size_t>(matrixCount)),
                              *compositeMode, destinationRect, *destination, options);
    });
}

}  // namespace refhost::detail
