/*
 * Checks the text a progress display writes to a stream in its four modes, and the two functions
 * that format rates and durations. A shared helper drives a display through a short run, from
 * start through the frames to finish, and the tests then search the captured text. Output goes to
 * string streams, so no real terminal is involved; the terminal width is supplied through a
 * callback. The checks on elapsed time and speed look only for labels, because the values vary
 * from run to run.
 */
#include <gtest/gtest.h>
#include <pipeline/progress_display.h>

#include <algorithm>
#include <sstream>

namespace pipeline {
namespace {

// The frame numbers start at 10 while the count starts at 1, so a display that mixed up the two
// would fail the checks. The message comes after the last frame and before finish, when a status
// line is still in place.
void runThreeFrames(ProgressDisplay& display) {
    display.start(3);
    for (int frame = 10; frame < 13; ++frame) {
        display.frameStarted(frame);
        display.frameProgress(frame, 5, 10);
        display.frameFinished(frame, std::string("f").append(std::to_string(frame)).append(".png"));
    }
    display.message("a warning");
    display.finish();
}

TEST(ProgressDisplay, EachModeWritesWhatItShould) {
    std::ostringstream lines, quiet, terminal, json;
    ProgressDisplay linesDisplay(lines, ProgressMode::Lines);
    ProgressDisplay quietDisplay(quiet, ProgressMode::Quiet);
    ProgressDisplay terminalDisplay(terminal, ProgressMode::Terminal);
    ProgressDisplay jsonDisplay(json, ProgressMode::Json);
    runThreeFrames(linesDisplay);
    runThreeFrames(quietDisplay);
    runThreeFrames(terminalDisplay);
    runThreeFrames(jsonDisplay);

    // Not a terminal: one plain line per frame, no cursor control.
    const std::string text = lines.str();
    // Three frames and the message make four lines, so start, frameProgress and finish must add
    // none in this mode.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_NE(text.find("frame 12 (3/3) -> f12.png"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;

    // Quiet: only the message.
    EXPECT_EQ(quiet.str(), "a warning\n");

    // Terminal: a status line redrawn in place, ending with a newline.
    const std::string status = terminal.str();
    // A carriage return followed by the escape sequence that erases to the end of the line, which
    // is how the status line is replaced.
    EXPECT_NE(status.find("\r\033[K"), std::string::npos);
    EXPECT_NE(status.find("frames 3/3  "), std::string::npos) << status;
    EXPECT_NE(status.find(" fps  "), std::string::npos) << status;
    EXPECT_NE(status.find("elapsed "), std::string::npos) << status;
    EXPECT_NE(status.find("a warning\n"), std::string::npos) << status;
    EXPECT_EQ(status.back(), '\n');

    // Json: an object a finished frame, then the message as it is.
    std::istringstream objects(json.str());
    std::string line;
    for (int frame = 10; frame < 13; ++frame) {
        ASSERT_TRUE(std::getline(objects, line));
        // The elapsed time varies, so only the text before its value is fixed. Frame 10 must be
        // reported with 1 done, hence frame - 9.
        const std::string start = "{\"frame\": " + std::to_string(frame) +
                                  ", \"done\": " + std::to_string(frame - 9) +
                                  ", \"total\": 3, \"elapsed\": ";
        // rfind with position 0 can match only at the start, so it acts as a prefix test.
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        EXPECT_EQ(line.back(), '}') << line;
    }
    ASSERT_TRUE(std::getline(objects, line));
    EXPECT_EQ(line, "a warning");
    // Nothing may follow the message, so finish writes no closing line here.
    EXPECT_FALSE(std::getline(objects, line));
}

// A line longer than the terminal wraps, and each redraw then leaves one
// behind; outside texts reach no terminal raw; notices stay out of Json.
TEST(ProgressDisplay, LinesFitTheTerminalAndHoldNoControlCharacters) {
    // Two widths, so that the lines are seen to fit a narrow terminal as well as a roomier one.
    for (const int columns : {60, 20}) {
        SCOPED_TRACE(columns);
        std::ostringstream terminal;
        ProgressDisplay display(terminal, ProgressMode::Terminal);
        display.setColumns([columns] { return columns; });
        runThreeFrames(display);
        const std::string status = terminal.str();
        std::size_t longest = 0;
        // Measures each redraw from just behind its four-character erase sequence to the next
        // carriage return or newline, or to the end of the text if neither follows.
        for (std::size_t at = 0; (at = status.find("\r\033[K", at)) != std::string::npos;) {
            at += 4;
            const std::size_t end = status.find_first_of("\r\n", at);
            const std::size_t length = (end == std::string::npos ? status.size() : end) - at;
            longest = std::max(longest, length);
        }
        EXPECT_GT(longest, 0u) << status;
        // Strictly shorter than the terminal, so the last column stays free and the cursor isn't
        // pushed to a new line. The check above makes sure that some status text was measured at
        // all.
        EXPECT_LT(longest, static_cast<std::size_t>(columns)) << status;
    }

    std::ostringstream lines, json;
    ProgressDisplay linesDisplay(lines, ProgressMode::Lines);
    ProgressDisplay jsonDisplay(json, ProgressMode::Json);
    for (ProgressDisplay* display : {&linesDisplay, &jsonDisplay}) {
        display->start(1);
        display->notice("quiltra: clip.mp4: 48 frames");
        // The name holds an escape and a bell, which together would set a terminal's title. They
        // must come out as the visible text \x1b and \x07, with the rest of the name unchanged.
        display->frameFinished(0, "o\x1b]0;TITLE\a.png");
        display->message("quiltra: warning: n\x1b[31mope");
        display->finish();
    }
    EXPECT_NE(lines.str().find("quiltra: clip.mp4: 48 frames\n"), std::string::npos);
    EXPECT_NE(lines.str().find("-> o\\x1b]0;TITLE\\x07.png"), std::string::npos) << lines.str();
    EXPECT_NE(lines.str().find("quiltra: warning: n\\x1b[31mope\n"), std::string::npos);
    EXPECT_EQ(json.str().find("clip.mp4"), std::string::npos) << json.str();
    EXPECT_NE(json.str().find("quiltra: warning: n\\x1b[31mope\n"), std::string::npos);
    for (const std::string& text : {lines.str(), json.str()}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
}

TEST(ProgressDisplay, RatesToThreeFiguresOrWhole) {
    struct Case {
        double rate;
        const char* text;
    };
    // Decimals shrink as the rate grows: 9.994 keeps two and gives 9.99, 12.34 keeps one and 240.4
    // none. A negative rate is shown as zero.
    for (const auto& c : {Case{0, "0.00"}, Case{0.256, "0.26"}, Case{9.994, "9.99"},
                          Case{12.34, "12.3"}, Case{240.4, "240"}, Case{-1, "0.00"}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(formatRate(c.rate), c.text);
    }
}

TEST(ProgressDisplay, Durations) {
    struct Case {
        double seconds;
        const char* text;
    };
    // The hour field appears only once it is needed, and minutes then take two digits: 43203 is 12
    // * 3600 + 3, so 12:00:03. A fraction is dropped from 59.4, and a negative duration is shown
    // as zero.
    for (const auto& c : {Case{0, "0:00"}, Case{59.4, "0:59"}, Case{65, "1:05"},
                          Case{3600, "1:00:00"}, Case{43203, "12:00:03"}, Case{-5, "0:00"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatDuration(c.seconds), c.text);
    }
}

}  // namespace
}  // namespace pipeline
