#include "pipeline/render_pipeline.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pipeline/errors.h"
#include "pipeline/files/argb_image.h"
#include "pipeline/files/temporary_files.h"
#include "pipeline/interrupt.h"
#include "pipeline/job_memory.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {
namespace {

// Every frame frees and asks again for the same large buffers: the module's
// scratch images, the host's, the codecs'. glibc maps each one above its
// threshold afresh, faulting in every page, and hands freed memory at the
// top of its heap back; told to keep them, a 1080p frame takes a tenth of
// the page faults and about a third less time.
void keepFrameSizedMemory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

// One render at a time per object: feeds the module's progress reports to
// the display and answers its abort checks.
class FrameClient : public refhost::ProgressClient {
  public:
    FrameClient(ProgressDisplay& display, std::int64_t frame, const std::atomic<bool>& stop)
        : display_(display), frame_(frame), stop_(stop) {}
    void progress(std::int32_t done, std::int32_t total) override {
        display_.frameProgress(frame_, done, total);
    }
    bool shouldAbort() override { return stop_.load() || interruptRequested(); }

  private:
    ProgressDisplay& display_;
    std::int64_t frame_;
    const std::atomic<bool>& stop_;
};

// A frame on its way through: read into `layer`, rendered into `result`,
// written, and then the slot (with its buffers) takes the next frame.
struct Slot {
    std::int64_t frame = 0;
    std::size_t order = 0;  // position in the range
    refhost::Image layer;
    std::unique_ptr<media::FrameSource::Pending> decoded;  // the source's share, reused
    refhost::RenderResult result;
    std::unique_ptr<media::FrameSink::Prepared> prepared;  // the sink's share, reused
    std::string failure;  // why the sink could not prepare the frame; "" when it could
};

class Pipeline {
  public:
    Pipeline(media::FrameSource& source, media::FrameSink& sink, const PipelineFrames& frames,
             const PipelineRender& render, ProgressDisplay& display)
        : source_(source), sink_(sink), frames_(frames), render_(render), display_(display) {
        // A few jobs on many cores convert each frame on several.
        source.setConvertThreads(usableCores() / std::max(render.jobs, 1u));
        const std::size_t count = static_cast<std::size_t>(render.jobs) + 2;
        for (std::size_t i = 0; i < count; ++i) {
            slots_.push_back(std::make_unique<Slot>());
            free_.push_back(slots_.back().get());
        }
    }

    int run() {
        std::jthread watcher([this] { watchInterrupts(); });
        // Declared after the watcher, so it is released before being joined.
        const struct Release {
            ~Release() { releaseInterruptWaiter(); }
        } release;

        std::int64_t expected = frames_.expectedCount;
        if (frames_.skipComplete && !frames_.untilSourceEnds) {
            for (std::int64_t position = 0; position < frames_.range.count(); ++position) {
                if (sink_.complete(frames_.range.at(position))) --expected;
            }
        }
        display_.start(expected);
        {
            std::jthread reader([this] { readFrames(); });
            std::vector<std::jthread> renderers;
            for (unsigned i = 0; i < render_.jobs; ++i) {
                renderers.emplace_back([this] { renderFrames(); });
            }
            writeFrames();
            if (!stopping()) finishSink();
            stop_.store(true);  // whatever still waits has nothing left to do
            wakeAll();
        }  // joins
        display_.finish();

        if (!firstError_.empty()) {
            // Line by line: a module's refusal and our reading of it are
            // lines of their own.
            std::string shown;
            for (std::size_t start = 0; start <= firstError_.size();) {
                const std::size_t end = std::min(firstError_.find('\n', start), firstError_.size());
                // Piece by piece: GCC 12 misreads a literal prefixed to a temporary.
                if (start > 0) shown += '\n';
                shown += printable(std::string_view(firstError_).substr(start, end - start));
                start = end + 1;
            }
            std::cerr << "quiltra: " << shown << "\n";
            return errorCode_;
        }
        if (interruptRequested()) {
            std::cerr << "quiltra: interrupted; " << framesWrittenText() << "\n";
            return ExitInterrupted;
        }
        if (frames_.skipComplete) {
            display_.notice("quiltra: " + std::to_string(framesWritten_.load()) +
                            " frames rendered, " + std::to_string(framesSkipped_.load()) +
                            " skipped (their files exist)");
        }
        return ExitSuccess;
    }

  private:
    bool stopping() const { return stop_.load() || interruptRequested(); }

    void wakeAll() {
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    std::int64_t totalForMessages() const {
        if (!frames_.untilSourceEnds) return frames_.range.count() - framesSkipped_.load();
        return frames_.expectedCount > 0 ? frames_.expectedCount - framesSkipped_.load()
                                         : framesRead_.load();
    }

    // What an interrupted render leaves: a movie file is kept only whole.
    std::string framesWrittenText() const {
        if (sink_.keptOnlyWhole()) return "no movie written (a movie is kept only whole)";
        return std::to_string(framesWritten_.load()) + " of " + std::to_string(totalForMessages()) +
               " frames written";
    }

    // The first interrupt stops the frames at their next abort check; a
    // second one exits at once, for a module or a write that is slow to
    // notice. Its frames in flight are dropped with their temporary files.
    void watchInterrupts() {
        for (;;) {
            const int interrupts = waitForInterrupt();
            if (interrupts == 0) return;
            wakeAll();
            if (interrupts == 1) {
                display_.notice("quiltra: stopping; interrupt again to stop at once");
                continue;
            }
            // Nothing may be left under a hidden name either; a write stuck
            // in creating its file gets a second before its temporary is left.
            temporaryFiles().abandon(std::chrono::seconds(1));
            display_.finish();
            std::cerr << "quiltra: interrupted again; stopped at once with " << framesWrittenText()
                      << "\n";
            std::_Exit(interruptExitCode());
        }
    }

    void readFrames() {
        std::size_t order = 0;  // of the frames passed on; skipped ones take none
        std::int64_t reading = 0;
        try {
            for (std::int64_t position = 0;; ++position) {
                if (!frames_.untilSourceEnds && position >= frames_.range.count()) break;
                const std::int64_t frame = frames_.range.at(position);
                if (frame > frames_.range.last) {
                    throw UsageError("frame " + std::to_string(frame) + " is past frame " +
                                     std::to_string(frames_.range.last) +
                                     ", the last one 32-bit frame times hold at " +
                                     formatFrameRate(render_.fps) + " fps");
                }
                if (frames_.skipComplete && sink_.complete(frame)) {
                    ++framesSkipped_;
                    continue;
                }
                Slot* slot = nullptr;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return stopping() || !free_.empty(); });
                    if (stopping()) break;
                    slot = free_.back();
                    free_.pop_back();
                }
                slot->frame = frame;
                slot->order = order;
                reading = frame;
                if (!source_.decode(frame, slot->layer, slot->decoded)) {
                    std::lock_guard lock(mutex_);
                    free_.push_back(slot);
                    if (frames_.untilSourceEnds) break;
                    const auto& held = source_.info().frames;
                    throw UsageError("--frames: frame " + std::to_string(frame) +
                                     " is past the end of the input, which has " +
                                     std::to_string(held ? held->count() : 0) + " frames");
                }
                {
                    std::lock_guard lock(mutex_);
                    toRender_.push_back(slot);
                    ++framesRead_;
                }
                changed_.notify_all();
                ++order;
            }
        } catch (const UsageError& error) {
            fail(error.what(), ExitUsage);
        } catch (const std::bad_alloc&) {
            // Files name themselves when decoding runs out; this is the layer's own buffer.
            fail("frame " + std::to_string(reading) + ": not enough memory to hold its input layer",
                 ExitFailure);
        } catch (const std::exception& error) {
            fail(error.what(), ExitFailure);
        }
        {
            std::lock_guard lock(mutex_);
            readDone_ = true;
        }
        changed_.notify_all();
    }

    void renderFrames() {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping() || !toRender_.empty() || readDone_; });
                if (stopping() || toRender_.empty()) return;
                slot = toRender_.front();
                toRender_.pop_front();
            }
            if (!convertLayer(*slot)) return;
            try {
                renderFrame(*slot);
                // A frame finished after Ctrl-C is dropped: the user asked to stop.
                if (stopping()) {
                    display_.frameAbandoned(slot->frame);
                    return;
                }
            } catch (const refhost::Cancelled&) {
                // Stopped by an interrupt or by another frame's failure; reported by run().
                display_.frameAbandoned(slot->frame);
                return;
            } catch (const std::bad_alloc&) {
                display_.frameAbandoned(slot->frame);
                fail("frame " + std::to_string(slot->frame) + ": " + sink_.name(slot->frame) +
                         ": not enough memory to render it",
                     ExitFailure);
                return;
            } catch (const std::exception& error) {
                display_.frameAbandoned(slot->frame);
                fail("frame " + std::to_string(slot->frame) + ": " + error.what(), ExitFailure);
                return;
            }
            prepareForSink(*slot);
            {
                std::lock_guard lock(mutex_);
                rendered_[slot->order] = slot;
            }
            changed_.notify_all();
        }
    }

    // The source's part of reading the frame that decode left to the
    // render jobs; failures read as the reader's would.
    bool convertLayer(Slot& slot) {
        if (!slot.decoded) return true;
        try {
            source_.convert(*slot.decoded, slot.layer);
            return true;
        } catch (const std::bad_alloc&) {
            fail("frame " + std::to_string(slot.frame) +
                     ": not enough memory to hold its input layer",
                 ExitFailure);
        } catch (const std::exception& error) {
            fail(error.what(), ExitFailure);
        }
        return false;
    }

    void renderFrame(Slot& slot) {
        display_.frameStarted(slot.frame);
        FrameClient client(display_, slot.frame, stop_);
        // The slot's last output lends its memory to this one.
        slot.result =
            pipeline::renderFrame(render_, slot.layer, slot.frame, &client, &slot.result.image);
    }

    // What the sink can do with the frame alone, here on a render job's
    // thread: a movie's pixels are converted, an image file is encoded. A
    // failure waits for the writer to reach the frame, so that the frames
    // before it are written, and the frame named is the first that failed.
    void prepareForSink(Slot& slot) {
        slot.failure.clear();
        try {
            sink_.prepare(slot.frame, view(slot), placement(slot), slot.prepared);
        } catch (const std::bad_alloc&) {
            slot.failure = sink_.name(slot.frame) + ": not enough memory to render it";
        } catch (const std::exception& error) {
            slot.failure = error.what();
        }
    }

    static ArgbView view(const Slot& slot) {
        const refhost::Image& image = slot.result.image;
        return {image.height() > 0 ? image.row(0) : nullptr, image.width(), image.height(),
                image.rowBytes()};
    }

    static LayerPlacement placement(const Slot& slot) {
        return {slot.result.originX, slot.result.originY, slot.layer.width(), slot.layer.height()};
    }

    void writeFrames() {
        for (std::size_t next = 0;; ++next) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stopping() || rendered_.contains(next) ||
                           (readDone_ && next >= framesRead_.load());
                });
                // A frame finished after Ctrl-C is dropped: the user asked to stop.
                if (stopping() || !rendered_.contains(next)) return;
                slot = rendered_.extract(next).mapped();
            }
            if (!slot->failure.empty()) {
                display_.frameAbandoned(slot->frame);
                fail("frame " + std::to_string(slot->frame) + ": " + slot->failure, ExitFailure);
                return;
            }
            // An image file is counted as it lands, under the lock that a
            // forced exit takes before it prints the count; a movie's frames
            // land together at its end, and count once written to it.
            bool counted = false;
            try {
                const WriteObserver observer([&] {
                    ++framesWritten_;
                    counted = true;
                });
                sink_.append(slot->frame, view(*slot), placement(*slot), slot->prepared.get());
            } catch (const std::exception& error) {
                display_.frameAbandoned(slot->frame);
                fail("frame " + std::to_string(slot->frame) + ": " + error.what(), ExitFailure);
                return;
            }
            if (!counted) ++framesWritten_;
            display_.frameFinished(slot->frame, sink_.name(slot->frame));
            {
                std::lock_guard lock(mutex_);
                free_.push_back(slot);
            }
            changed_.notify_all();
        }
    }

    void finishSink() {
        try {
            sink_.finish();
        } catch (const std::exception& error) {
            fail(error.what(), ExitFailure);
        }
    }

    void fail(const std::string& message, int code) {
        {
            std::lock_guard lock(errorMutex_);
            if (firstError_.empty()) {
                firstError_ = message;
                errorCode_ = code;
            }
            stop_.store(true);
        }
        wakeAll();
    }

    media::FrameSource& source_;
    media::FrameSink& sink_;
    const PipelineFrames& frames_;
    const PipelineRender& render_;
    ProgressDisplay& display_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> free_;
    std::deque<Slot*> toRender_;
    std::map<std::size_t, Slot*> rendered_;  // by order, waiting for the writer
    bool readDone_ = false;
    std::atomic<std::size_t> framesRead_{0};

    std::atomic<std::int64_t> framesWritten_{0};
    std::atomic<std::int64_t> framesSkipped_{0};
    std::atomic<bool> stop_{false};
    std::mutex errorMutex_;
    std::string firstError_;
    int errorCode_ = ExitFailure;
};

}  // namespace

refhost::RenderResult renderFrame(const PipelineRender& render, const refhost::Image& layer,
                                  std::int64_t frame, refhost::ProgressClient* client,
                                  refhost::Image* reuse) {
    const refhost::RenderRequest request{
        .layer = layer,
        .frame = frame,
        .fps = refhost::Rational::make(render.fps.num, render.fps.den),
        .shutterAngleDegrees = render.shutterAngle,
        .quality = render.quality,
        .animation = render.animation,
        .client = client,
        .reuse = reuse,
    };
    try {
        return render.host.render(request);
    } catch (const refhost::Cancelled&) {
        throw;
    } catch (const refhost::Error& error) {
        const std::string why = render.explainFailure ? render.explainFailure(request) : "";
        if (why.empty()) throw;
        throw refhost::Error(std::string(error.what()) + "\nquiltra: " + why);
    }
}

int runPipeline(media::FrameSource& source, media::FrameSink& sink, const PipelineFrames& frames,
                const PipelineRender& render, ProgressDisplay& display) {
    keepFrameSizedMemory();
    Pipeline pipeline(source, sink, frames, render, display);
    return pipeline.run();
}

}  // namespace pipeline
