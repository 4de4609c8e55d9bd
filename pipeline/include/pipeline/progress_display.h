// Progress of a render on standard error.
//
// On a terminal: one line redrawn in place with frames done of total, the
// frames finished per second, the tile progress of the frames in flight,
// elapsed time and an estimate of the time left. Otherwise: one plain line
// per finished frame. Json: one JSON object a line per finished frame, for
// scripts and queue managers. Quiet: nothing but warnings and errors. All
// members are safe to call from render threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace pipeline {

enum class ProgressMode { Terminal, Lines, Json, Quiet };

// What the user asked for: auto is Terminal on a terminal, else Lines.
enum class ProgressRequest { Auto, Json, None };

// "auto", "json" or "none"; throws UsageError.
ProgressRequest parseProgressRequest(std::string_view text);

class ProgressDisplay {
  public:
    ProgressDisplay(std::ostream& stream, ProgressMode mode);

    // The mode for standard error.
    static ProgressMode modeForStderr(ProgressRequest request);
    ProgressMode mode() const { return mode_; }

    void start(std::int64_t totalFrames);
    void frameStarted(std::int64_t frame);
    void frameProgress(std::int64_t frame, std::int64_t done, std::int64_t total);
    void frameFinished(std::int64_t frame, const std::string& outputFile);
    void frameAbandoned(std::int64_t frame);
    // Clears the progress line, then prints the text on a line of its own
    // (its control characters escaped, as every outside text is): warnings
    // and errors, in every mode.
    void message(const std::string& text);
    // As message, for what is neither: only beside the progress meant for
    // people (Terminal, Lines), so that the Json stream holds its objects,
    // warnings and errors.
    void notice(const std::string& text);
    // The terminal's width in columns (0: unknown), asked at each redraw;
    // the status line is cut to it, as a longer one would wrap and leave a
    // line behind on every update. Standard error's by default.
    void setColumns(std::function<int()> columns) { columns_ = std::move(columns); }
    // Ends the progress line.
    void finish();

  private:
    void drawLocked(bool force);
    void clearLineLocked();
    double elapsedSeconds() const;

    std::ostream& stream_;
    ProgressMode mode_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point startTime_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::int64_t totalFrames_ = 0;
    std::int64_t framesDone_ = 0;
    std::map<std::int64_t, double> inFlight_;  // frame -> fraction of its tiles done
    bool lineShown_ = false;
    std::function<int()> columns_;
};

// "1:05", "12:00:03": a duration for the progress line.
std::string formatDuration(double seconds);

// "0.25", "12.5", "240": frames a second, to three figures or whole.
std::string formatRate(double framesPerSecond);

}  // namespace pipeline
