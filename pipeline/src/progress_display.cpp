/*
 * Reports a render's progress on one stream: a status line redrawn in place on a terminal, a line
 * of text or a JSON object per finished frame, or no progress at all. Calls that start, advance or
 * finish a frame update the shared counts under mutex_ and then ask drawLocked for a repaint,
 * which does nothing outside terminal mode. Functions ending in Locked expect the caller to hold
 * mutex_. start() has to come first, as it sets the total and the clock behind the elapsed time,
 * rate and estimate.
 */
#include "pipeline/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "pipeline/errors.h"
#include "pipeline/settings/value_text.h"

namespace pipeline {

std::string formatDuration(double seconds) {
    // Rounded before it is split, so that 59.6 seconds carries into 1:00 and never shows as 0:60;
    // negative times become 0:00. 3725 seconds give 1:02:05.
    const auto total = static_cast<long long>(std::max(0.0, std::round(seconds)));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

std::string formatRate(double framesPerSecond) {
    char text[32];
    const double rate = std::max(0.0, framesPerSecond);
    // About three digits at any speed: 4.567 gives 4.57, 45.67 gives 45.7 and 456.7 gives 457.
    std::snprintf(text, sizeof text, rate < 10 ? "%.2f" : rate < 100 ? "%.1f" : "%.0f", rate);
    return text;
}

ProgressRequest parseProgressRequest(std::string_view text) {
    if (text == "auto") return ProgressRequest::Auto;
    if (text == "json") return ProgressRequest::Json;
    if (text == "none") return ProgressRequest::None;
    throw UsageError("expected auto, json or none, got \"" + std::string(text) + "\"");
}

ProgressDisplay::ProgressDisplay(std::ostream& stream, ProgressMode mode)
    : stream_(stream), mode_(mode), columns_([] {
          // Asked anew at each redraw, so a resized window is followed; 0 means the width is
          // unknown and the line is left uncut.
          winsize size = {};
          return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
      }) {}

ProgressMode ProgressDisplay::modeForStderr(ProgressRequest request) {
    switch (request) {
        case ProgressRequest::Json:
            return ProgressMode::Json;
        case ProgressRequest::None:
            return ProgressMode::Quiet;
        case ProgressRequest::Auto:
            break;
    }
    return ::isatty(STDERR_FILENO) ? ProgressMode::Terminal : ProgressMode::Lines;
}

void ProgressDisplay::start(std::int64_t totalFrames) {
    std::lock_guard lock(mutex_);
    totalFrames_ = totalFrames;
    framesDone_ = 0;
    startTime_ = std::chrono::steady_clock::now();
    drawLocked(true);
}

void ProgressDisplay::frameStarted(std::int64_t frame) {
    std::lock_guard lock(mutex_);
    inFlight_[frame] = 0.0;
    drawLocked(false);
}

void ProgressDisplay::frameProgress(std::int64_t frame, std::int64_t done, std::int64_t total) {
    std::lock_guard lock(mutex_);
    // A total of zero would divide by zero, so such a report keeps the last fraction.
    if (total > 0) inFlight_[frame] = std::clamp(static_cast<double>(done) / total, 0.0, 1.0);
    drawLocked(false);
}

void ProgressDisplay::frameFinished(std::int64_t frame, const std::string& outputFile) {
    std::lock_guard lock(mutex_);
    // Erased and counted under one lock, so no draw sees the frame both as a fraction and as done.
    inFlight_.erase(frame);
    ++framesDone_;
    if (mode_ == ProgressMode::Lines) {
        stream_ << "frame " << frame << " (" << framesDone_ << "/" << totalFrames_ << ") -> "
                << printable(outputFile) << " [" << formatDuration(elapsedSeconds()) << "]\n"
                << std::flush;
    } else if (mode_ == ProgressMode::Json) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.3f", elapsedSeconds());
        stream_ << "{\"frame\": " << frame << ", \"done\": " << framesDone_
                << ", \"total\": " << totalFrames_ << ", \"elapsed\": " << elapsed << "}\n"
                << std::flush;
    }
    drawLocked(true);
}

// The frame leaves the line without being counted as done; the next draw shows the change.
void ProgressDisplay::frameAbandoned(std::int64_t frame) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(frame);
}

// Printed in every mode, unlike notice(). The status line is erased first and redrawn below the
// text, so the two never share a line.
void ProgressDisplay::message(const std::string& text) {
    std::lock_guard lock(mutex_);
    clearLineLocked();
    stream_ << printable(text) << "\n" << std::flush;
    drawLocked(true);
}

void ProgressDisplay::notice(const std::string& text) {
    if (mode_ == ProgressMode::Terminal || mode_ == ProgressMode::Lines) message(text);
}

void ProgressDisplay::finish() {
    std::lock_guard lock(mutex_);
    // Leaves the last state on screen and moves below it; with lineShown_ cleared, a second call
    // prints nothing.
    if (mode_ == ProgressMode::Terminal && lineShown_) {
        drawLocked(true);
        stream_ << "\n" << std::flush;
        lineShown_ = false;
    }
}

double ProgressDisplay::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
}

void ProgressDisplay::clearLineLocked() {
    if (mode_ == ProgressMode::Terminal && lineShown_) {
        stream_ << "\r\033[K";
        lineShown_ = false;
    }
}

void ProgressDisplay::drawLocked(bool force) {
    if (mode_ != ProgressMode::Terminal || totalFrames_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // Redrawing on every tile would flood a slow terminal; ten times a second is enough.
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;

    double partial = 0;
    for (const auto& [frame, fraction] : inFlight_) partial += fraction;
    // Frames in flight count by their fraction: 3 of 10 done plus two at 0.5 and 0.25 make 0.375.
    // After 30 seconds the time left is then 30 / 0.375 * 0.625 = 50 seconds.
    const double done = (static_cast<double>(framesDone_) + partial) / totalFrames_;
    const double elapsed = elapsedSeconds();

    std::string line = "frames " + std::to_string(framesDone_) + "/" + std::to_string(totalFrames_);
    // The rate counts whole frames only, so it is left out until the first one is done.
    if (framesDone_ > 0 && elapsed > 0) {
        line += "  " + formatRate(static_cast<double>(framesDone_) / elapsed) + " fps";
    }
    if (!inFlight_.empty()) {
        line += "  tiles";
        int shown = 0;
        for (const auto& [frame, fraction] : inFlight_) {
            // Four frames are listed; a fifth only adds the dots.
            if (shown++ == 4) {
                line += " ...";
                break;
            }
            line += ' ';
            line += std::to_string(frame);
            line += ':';
            line += std::to_string(static_cast<int>(fraction * 100));
            line += '%';
        }
    }
    line += "  elapsed " + formatDuration(elapsed);
    // Too early a fraction gives a wild estimate, and zero would divide by zero.
    if (done > 0.01 && done < 1.0) {
        line += "  left ~" + formatDuration(elapsed / done * (1.0 - done));
    }
    // The last column too would wrap on some terminals.
    if (const int columns = columns_ ? columns_() : 0;
        columns > 1 && line.size() >= static_cast<std::size_t>(columns)) {
        line.resize(static_cast<std::size_t>(columns) - 1);
    }
    stream_ << "\r\033[K" << line << std::flush;
    lineShown_ = true;
}

}  // namespace pipeline
