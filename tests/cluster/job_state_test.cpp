/*
 * Feeds fixed text, with no cluster, to the three functions that explain a job's end:
 * parseTaskStates turns the controller's listing into states keyed by array task, describe words
 * one state, and telling picks the log lines worth showing.
 */
#include "job_state.h"

#include <gtest/gtest.h>

namespace cluster {
namespace {

TEST(JobState, TasksFromTheControllersLines) {
    // Shortened from a real `scontrol --oneliner show job`: a task with a
    // name of two words, one cancelled while pending as a range, one failed.
    const std::string shown =
        "JobId=13 ArrayJobId=10 ArrayTaskId=2 JobName=two words UserId=root(0) "
        "JobState=FAILED Reason=NonZeroExitCode Dependency=(null) ExitCode=1:0 "
        "AllocNode:Sid=localhost:11329 CPUs/Task=1\n"
        "JobId=10 ArrayJobId=10 ArrayTaskId=4-6%2 JobName=two words JobState=CANCELLED "
        "Reason=launch failed requeued held ExitCode=0:15\n"
        "JobId=11 ArrayJobId=10 ArrayTaskId=0 JobName=x JobState=COMPLETED Reason=None "
        "ExitCode=0:0\n"
        "JobId=12 ArrayJobId=10 ArrayTaskId=1,3 JobState=TIMEOUT Reason=TimeLimit "
        "ExitCode=0:0\n"
        "JobId=20 JobName=encode JobState=PENDING Reason=Dependency\n";
    // The five lines give seven tasks: one for 2, three for the range 4-6, one for 0 and two for
    // the list 1,3. Job 20 has no ArrayTaskId and adds none.
    const auto tasks = parseTaskStates(shown);
    ASSERT_EQ(tasks.size(), 7u);
    EXPECT_EQ(tasks.at(0).state, "COMPLETED");
    EXPECT_EQ(tasks.at(1).state, "TIMEOUT");
    EXPECT_EQ(tasks.at(3).state, "TIMEOUT");
    const TaskState& failed = tasks.at(2);
    EXPECT_EQ(failed.state, "FAILED");
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.signal, 0);
    EXPECT_EQ(failed.reason, "NonZeroExitCode");
    // The %2 after 4-6 limits how many tasks run at once and is no part of the range. The reason
    // holds blanks, so it must run on up to the next key, and 0:15 is exit code, then signal.
    for (int task = 4; task <= 6; ++task) {
        SCOPED_TRACE(task);
        EXPECT_EQ(tasks.at(task).state, "CANCELLED");
        EXPECT_EQ(tasks.at(task).signal, 15);
        EXPECT_EQ(tasks.at(task).reason, "launch failed requeued held");
    }
    EXPECT_EQ(describe(failed), "FAILED, exit code 1");
    EXPECT_EQ(describe(tasks.at(4)), "CANCELLED, signal 15");
    EXPECT_EQ(describe(tasks.at(1)), "TIMEOUT");
    // An error message in place of a listing yields no tasks.
    EXPECT_TRUE(parseTaskStates("slurm_load_jobs error: Invalid job id specified\n").empty());
}

TEST(JobState, LogLinesThatTellWhy) {
    const std::string log =
        "chunk 1: frames 4-7 on node3\n"
        "frame 4 (1/4) -> /data/out/f_0004.png [0:00]\n"
        "\n"
        "quiltra: frame 5: /data/in_0005.png: not a PNG file\r\n"
        "slurmstepd: error: *** JOB 12 ON node3 CANCELLED AT 2026-01-01T00:00:00 ***\n"
        "frames of the day\n";
    // The chunk line, the "frame 4 (1/4)" progress line and the blank one are dropped, and the
    // "\r" is cut. "frames of the day" stays although it starts much like a progress line.
    EXPECT_EQ(telling(log, 10),
              (std::vector<std::string>{
                  "quiltra: frame 5: /data/in_0005.png: not a PNG file",
                  "slurmstepd: error: *** JOB 12 ON node3 CANCELLED AT 2026-01-01T00:00:00 ***",
                  "frames of the day"}));
    // The limit keeps the last lines, not the first.
    EXPECT_EQ(telling(log, 1), std::vector<std::string>{"frames of the day"});
    EXPECT_TRUE(telling("", 5).empty());
}

}  // namespace
}  // namespace cluster
