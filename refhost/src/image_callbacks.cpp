// Images: the copy, fill, allocation and transform utilities, accounted per command.
#include <span>

#include "host_state.h"

namespace refhost::detail {

namespace {

// Answers the module's image calls: copying, filling, making and disposing of images, and
// transforming them. While a render's output is being recorded, transforms into it are stored
// rather than drawn, so a call that would change pixels those tiles need, or read the output,
// first has them drawn through drawBefore. Images made here belong to the command until their
// disposal, which moves them to an idle list that the host's commands share under drawingsMutex.
// The entry points run their bodies inside guarded, so an exception reaches the module as an error
// code.
constexpr std::int32_t MaxMatrices = 1 << 12;

// Draws the render's recorded output first when a call is about to write
// image (the output or a source a recorded tile reads) or to read the
// output's pixels from read.
ErrorCode drawBefore(CommandContext& c, const ImageWorld* image, const ImageWorld* read = nullptr) {
    if (!c.drawing || !c.drawing->pending()) return NoError;
    const bool waits = (image != nullptr && c.drawing->touches(*image)) ||
                       (read != nullptr && c.drawing->readsOutput(*read));
    // If the drawing stops early, its code goes to the caller: copy, fill and transform give up on
    // it, while a disposal carries on and returns it at the end.
    return waits ? c.drawRecorded() : NoError;
}

// Returns the command's single set of options, built on the first call. The reference is into the
// context, so the next call overwrites the quality and direction set here.
TransformOptions& optionsOf(CommandContext& c, EffectRef ref, std::int32_t quality,
                            std::uint8_t sourceToDestination) {
    if (!c.transformOptions) {
        TransformOptions& o = c.transformOptions.emplace();
        o.scratch = &c.transformScratch;
        // Through entry 2 as it stands now: the module may have swapped it.
        o.rowHook = [ref](std::int32_t done, std::int32_t total) -> ErrorCode {
            const EffectHook hook = ref->transformHook;
            // A hook the module has set to null counts as success, so the rows go on.
            return hook != nullptr ? hook(ref, done, total) : NoError;
        };
    }
    TransformOptions& options = *c.transformOptions;
    // Any value other than QualityDraft means high quality.
    options.quality = quality == QualityDraft ? Quality::Draft : Quality::High;
    options.sourceToDestination = sourceToDestination != 0;
    return options;
}

}  // namespace

ErrorCode uCopyImage(EffectRef ref, const ImageWorld* source, ImageWorld* destination,
                     const ImageRect* sourceRect, const ImageRect* destinationRect) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || source == nullptr || destination == nullptr) {
            return HostErrorInvalidArgument;
        }
        // Both ends matter: the destination may be the output or the source of a recorded tile,
        // and the source may be the output with tiles still undrawn.
        if (const ErrorCode e = drawBefore(*c, destination, source)) return e;
        return copyImage(*source, *destination, sourceRect, destinationRect);
    });
}

ErrorCode uFillImage(EffectRef ref, const Pixel8* colour, const ImageRect* rect,
                     ImageWorld* image) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || image == nullptr) return HostErrorInvalidArgument;
        // The render's clear of its output waits to be drawn with its tiles.
        if (c->drawing && colour == nullptr && rect == nullptr && c->drawing->isOutput(*image) &&
            c->drawing->recordClear()) {
            // Only a fill without colour and rectangle can end here. If recordClear declines, the
            // fill is done at once below, after the pending tiles.
            return NoError;
        }
        if (const ErrorCode e = drawBefore(*c, image)) return e;
        return fillImage(*image, colour, rect);
    });
}

// A few disposed images, a few megabytes in all, wait for their size again.
constexpr std::size_t MaxIdleImages = 4;
// At 4 bytes a pixel, two 1920 x 1080 images (16,588,800 bytes) fit within these 16,777,216; a
// third does not.
constexpr std::size_t MaxIdleImageBytes = std::size_t{16} << 20;

std::size_t bytesOf(const Image& image) {
    return 4 * static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
}

// Hands over an idle image only if width, height and row order all match, else null. Its old
// pixels are still in it, so the caller must clear it.
std::unique_ptr<Image> keptImage(Host::Impl& host, std::int32_t width, std::int32_t height,
                                 RowOrder order) {
    const std::lock_guard lock(host.drawingsMutex);
    auto& idle = host.idleImages;
    for (auto it = idle.begin(); it != idle.end(); ++it) {
        const Image& i = **it;
        if (i.width() == width && i.height() == height && i.rowOrder() == order) {
            std::unique_ptr<Image> found = std::move(*it);
            idle.erase(it);
            return found;
        }
    }
    return nullptr;
}

void keepImage(Host::Impl& host, std::unique_ptr<Image> image) {
    const std::lock_guard lock(host.drawingsMutex);
    auto& idle = host.idleImages;
    // The count starts with the newcomer, so the loop below makes room for it as well.
    std::size_t bytes = bytesOf(*image);
    for (const auto& i : idle) bytes += bytesOf(*i);
    // The oldest go first.
    while (!idle.empty() && (idle.size() >= MaxIdleImages || bytes > MaxIdleImageBytes)) {
        bytes -= bytesOf(*idle.front());
        idle.erase(idle.begin());
    }
    // An image over the limit by itself, such as 4096 x 2160 with 35,389,440 bytes, has emptied
    // the list by now and is not kept.
    if (bytes <= MaxIdleImageBytes) idle.push_back(std::move(image));
}

ErrorCode uNewImage(EffectRef ref, std::int32_t width, std::int32_t height, std::uint32_t flags,
                    ImageWorld* world) {
    return guarded([&]() -> ErrorCode {
        (void)flags;
        CommandContext* c = contextOf(ref);
        if (c == nullptr || world == nullptr) return HostErrorInvalidArgument;
        // Zero sides pass, as does a side of exactly 65,536.
        if (width < 0 || height < 0 || width > MaxImageSide || height > MaxImageSide) {
            return HostErrorInvalidArgument;
        }
        std::unique_ptr<Image> image = keptImage(c->host, width, height, c->rowOrder);
        if (image) {
            // Makes a reused image look like a new one, which its constructor zeroes.
            image->clear();
        } else {
            image = std::make_unique<Image>(width, height, c->rowOrder);
        }
        *world = image->world();
        // This pointer is the key by which uDisposeImage finds the image again, so it must come
        // back unchanged in the record.
        world->hostPrivate = image.get();
        // The key is sound whatever the order of the arguments: std::move only casts, and the
        // pointer is taken over inside emplace.
        c->images.emplace(image.get(), std::move(image));
        ++c->stats.imagesMade;
        return NoError;
    });
}

ErrorCode uDisposeImage(EffectRef ref, ImageWorld* world) {
    return guarded([&]() -> ErrorCode {
        CommandContext* c = contextOf(ref);
        if (c == nullptr || world == nullptr) return HostErrorInvalidArgument;
        // Its pixels live until the tiles recorded from them are drawn; a
        // drawing that stops early gives its code, the image goes anyway.
        const ErrorCode drawn = drawBefore(*c, world);
        // A record already disposed of was reset and holds null here, so a second disposal finds
        // nothing and is noted as a fault.
        const auto it = c->images.find(world->hostPrivate);
        if (it == c->images.end()) {
            c->faults.push_back("disposed of an image the host did not make");
            return HostErrorNotOwned;
        }
        // From here another command may take the image and clear it, hence the drawing beforehand.
        keepImage(c->host, std::move(it->second));
        c->images.erase(it);
        *world = ImageWorld{};
        return drawn;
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
        // Checked before the span is built, so its length is between 1 and 4,096.
        if (matrixCount < 1 || matrixCount > MaxMatrices) return HostErrorInvalidArgument;
        if (mask != nullptr) return HostErrorUnsupported;
        ++c->stats.transformCalls;
        const std::span<const Matrix3> m(matrices, static_cast<std::size_t>(matrixCount));
        TransformOptions& options = optionsOf(*c, ref, quality, sourceToDestination);
        if (c->drawing && !c->drawing->drawing()) {
            FrameDrawing& d = *c->drawing;
            if (d.recording() && d.full()) {
                d.stopRecording();
                // Passes false because later tiles are drawn as they are asked for, so these bands
                // must not count as the second half of the progress.
                if (const ErrorCode e = c->drawRecorded(false)) return e;
            }
            // A source sharing the output's memory is not recorded, since its pixels may depend on
            // tiles still waiting.
            if (d.recording() && d.isOutput(*destination) && !d.sharesOutput(*source)) {
                if (!d.hasRoomFor(*source)) {
                    // Draws what is waiting to make room; this tile is then still recorded.
                    if (const ErrorCode e = c->drawRecorded()) return e;
                }
                // Checked now, so that a refusal is the code of its own call.
                if (const ErrorCode e =
                        PreparedTransform::check(*source, m, *compositeMode, *destination)) {
                    return e;
                }
                d.record(*source, m, *compositeMode, destinationRect, options, ref->transformHook);
                return NoError;
            }
            // Reached by transforms that cannot be recorded; earlier tiles go first so that the
            // order of drawing holds.
            if (const ErrorCode e = drawBefore(*c, destination, source)) return e;
        }
        return transformImage(*source, m, *compositeMode, destinationRect, *destination, options);
    });
}

}  // namespace refhost::detail
