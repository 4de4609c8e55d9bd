// Progress of a render on standard error.
//
// On a terminal: one line redrawn in place with frames done of total, the
// tile progress of the frames in flight, elapsed time and an estimate of the
// time left. Otherwise: one plain line per finished frame. Quiet: nothing
// but warnings and errors. All members are safe to call from render threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>

namespace cli {

enum class ProgressMode { Terminal, Lines, Quiet };

class ProgressDisplay {
  public:
    ProgressDisplay(std::ostream& stream, ProgressMode mode);

    // For standard error: Terminal when it is a terminal, else Lines; Quiet wins.
    static ProgressMode modeForStderr(bool quiet);
    ProgressMode mode() const { return mode_; }

    void start(std::int64_t totalFrames);
    void frameStarted(std::int64_t frame);
    void frameProgress(std::int64_t frame, std::int64_t done, std::int64_t total);
    void frameFinished(std::int64_t frame, const std::string& outputFile);
    void frameAbandoned(std::int64_t frame);
    // Clears the progress line, then prints the text on a line of its own.
    void message(const std::string& text);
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
};

// "1:05", "12:00:03": a duration for the progress line.
std::string formatDuration(double seconds);

}  // namespace cli
