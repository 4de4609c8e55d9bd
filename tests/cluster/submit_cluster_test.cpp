// quiltra submit on a Slurm cluster of one node started for these tests: the
// frames of a job equal a local render's, a cancelled chunk is rendered by
// the same submit again, a failing chunk is reported with its log lines.
#include <gtest/gtest.h>
#include <pipeline/files/image_write.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "run_quiltra.h"
#include "single_node_cluster.h"

#if !defined(QUILTRA_EXE) || !defined(DEMO_PROJECT) || !defined(DEMO_INPUT) || \
    !defined(STALL_OPEN) || !defined(FFMPEG_EXE)
#error "QUILTRA_EXE, DEMO_PROJECT, DEMO_INPUT, STALL_OPEN and FFMPEG_EXE must name the tests' files"
#endif

namespace cluster {

using pipeline::ArgbPixels;
using pipeline::writeImage;

namespace {

using cli::test::RunResult;

// Drives the quiltra executable as a child process against one shared cluster and judges it by
// exit code, printed text, files and task logs. Suite set-up leaves a running cluster, a reason to
// skip or a start error in the static fields, and each case's set-up turns that into a run, a skip
// or a failure. A case writes its input to its own scratch directory, submits with --wait and
// finds its logs by the job number read from the output. Tear-down waits for the queue to empty,
// so no job runs on into the next case.
class OnACluster : public ::testing::Test {
  protected:
    // One cluster for all the cases: starting one takes a second or two.
    static void SetUpTestSuite() {
        if (const auto why = test::SingleNodeCluster::unavailable()) {
            skipped_ = *why;
            return;
        }
        // If the constructor throws, the assignment is never reached and cluster_ stays null. The
        // message is kept because SetUp reports it in each case.
        try {
            cluster_ = new test::SingleNodeCluster;
        } catch (const std::exception& error) {
            startError_ = error.what();
        }
    }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override {
        // The skip has to be tested first: cluster_ is null in that case too, and the assertion
        // would turn a skip into a failure.
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        ASSERT_NE(cluster_, nullptr) << startError_;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp skipped or failed, hence the null check. The
        // wait also ends before dir_ and logs_ are destroyed, while jobs may still be using files
        // there.
        if (cluster_ != nullptr) {
            EXPECT_TRUE(cluster_->waitUntilIdle(30)) << "jobs left over";
        }
    }

    RunResult quiltra(const std::vector<std::string>& args) {
        return cli::test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    // "submitted job 12" gives "12". Without such a line the result is empty, and countsIn then
    // looks for names beginning with "_" alone.
    static std::string jobOf(const RunResult& submitted) {
        std::smatch match;
        if (!std::regex_search(submitted.out, match, std::regex("submitted job ([0-9]+)"))) {
            return "";
        }
        return match[1];
    }

    // What each task's log says it rendered and skipped, summed.
    struct Counts {
        int tasks = 0, rendered = 0, skipped = 0;
    };
    static Counts countsIn(const std::filesystem::path& logs, const std::string& job) {
        Counts counts;
        const std::regex summary("quiltra: ([0-9]+) frames rendered, ([0-9]+) skipped");
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            // Several jobs may log to one directory. The underscore keeps job 1 from also matching
            // the logs of job 12.
            if (!entry.path().filename().string().starts_with(job + "_")) continue;
            const std::string log = pipeline::test::readBytes(entry.path().string());
            std::smatch match;
            // Counted before the summary is looked for, so a task that ended without printing one
            // still shows in the number of tasks.
            ++counts.tasks;
            if (!std::regex_search(log, match, summary)) continue;
            counts.rendered += std::stoi(match[1]);
            counts.skipped += std::stoi(match[2]);
        }
        return counts;
    }

    // An input sequence of small frames that differ from one another.
    std::string writeSequence(int frames) {
        // Names have two digits, so the ## pattern holds for up to 100 frames. Red is n * 20 cut
        // to 8 bits: frame 12 has 240, frame 13 wraps from 260 to 4, and values first repeat after
        // 64 frames.
        for (int n = 0; n < frames; ++n) {
            ArgbPixels image{24, 16, {}};
            for (int i = 0; i < image.width * image.height; ++i) {
                image.argb.insert(image.argb.end(), {255, static_cast<std::uint8_t>(n * 20),
                                                     static_cast<std::uint8_t>(i), 90});
            }
            // The rows are packed, so the stride is 24 * 4 = 96 bytes.
            writeImage(inputFrame(n),
                       {image.argb.data(), image.width, image.height, image.width * 4},
                       {0, 0, image.width, image.height});
        }
        return dir_.file("in/f_##.png");
    }
    std::string inputFrame(int n) const {
        return dir_.file("in/f_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".png");
    }
    std::string outputFrame(int n) const {
        return dir_.file("out/f_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".png");
    }

    // Static because SetUpTestSuite fills them before a fixture object exists, while dir_ and
    // logs_ are made anew for each case.
    static test::SingleNodeCluster* cluster_;
    static std::string skipped_;
    static std::string startError_;
    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
};

test::SingleNodeCluster* OnACluster::cluster_ = nullptr;
std::string OnACluster::skipped_;
std::string OnACluster::startError_;

// What a shell command prints on standard output.
std::string output(const std::string& command) {
    // popen passes the command to a shell, so quotes and redirections in it work. The exit status
    // is dropped, so callers have to check what the command produced.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(OnACluster, DemoInFourChunksEqualsALocalRender) {
    auto start = std::chrono::steady_clock::now();
    const RunResult local = quiltra(
        {"render", "--project", DEMO_PROJECT, DEMO_INPUT, dir_.file("local/demo_####.png"), "-q"});
    // The local frames are the reference for the comparison below, so nothing further makes sense
    // without them.
    ASSERT_EQ(local.exitCode, 0) << local.err;
    const double localSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    const RunResult submitted =
        quiltra({"submit", "--project", DEMO_PROJECT, DEMO_INPUT,
                 dir_.file("cluster/demo_####.png"), "--chunk", "12", "--wait"});
    ASSERT_EQ(submitted.exitCode, 0) << submitted.out << submitted.err;
    const double clusterSeconds = secondsSince(start);
    std::cout << "the demo rendered here in " << localSeconds << " s, by 4 tasks of one CPU in "
              << clusterSeconds << " s from submit to report\n";
    // The times are recorded for information only; no limit is set on them, as they depend on the
    // machine.
    RecordProperty("local_seconds", std::to_string(localSeconds));
    RecordProperty("cluster_seconds", std::to_string(clusterSeconds));

    const std::string job = jobOf(submitted);
    EXPECT_NE(submitted.out.find("job " + job + " done: 48 frames in 4 chunks"), std::string::npos)
        << submitted.out;
    for (int frame = 0; frame < 48; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "demo_%04d.png", frame);
        SCOPED_TRACE(name);
        const std::string here = pipeline::test::readBytes(dir_.file(std::string("local/") + name));
        // Two empty results would compare equal, so the reference must hold something first.
        ASSERT_FALSE(here.empty());
        EXPECT_EQ(pipeline::test::readBytes(dir_.file(std::string("cluster/") + name)), here);
    }
    // The script stays beside the frames, with a log per task.
    const std::string script = pipeline::test::readBytes(dir_.file("cluster/demo.sbatch"));
    // 48 frames in chunks of 12 make 4 tasks, numbered 0 to 3. The newline in the text rules out a
    // longer range such as 0-31.
    EXPECT_NE(script.find("#SBATCH --array=0-3\n"), std::string::npos) << script;
    const Counts counts = countsIn(dir_.file("cluster/demo.logs"), job);
    EXPECT_EQ(counts.tasks, 4);
    EXPECT_EQ(counts.rendered, 48);
    EXPECT_EQ(counts.skipped, 0);
}

TEST_F(OnACluster, ACancelledChunkIsRenderedAgainByTheSameSubmit) {
    const std::string input = writeSequence(12);
    const std::vector<std::string> args{"submit",     input,   dir_.file("out/f_##.png"),
                                        "--chunk",    "4",     "--phase",
                                        "0@0,360@11", "--wait"};
    // Opening frame 6 never returns in this job's processes, as on a hung
    // file server: chunk 1 (frames 4-7) is held once frames 4 and 5 are written.
    ::setenv("LD_PRELOAD", STALL_OPEN, 1);
    ::setenv("QUILTRA_TEST_STALL_OPEN", inputFrame(6).c_str(), 1);
    // The child takes its environment when it starts, so the variables are set just before and
    // removed straight after. Left in place, they would pass to the later submit as well, and
    // frame 6 would stall again.
    cli::test::Child first(QUILTRA_EXE, args, logs_);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("QUILTRA_TEST_STALL_OPEN");
    ASSERT_TRUE(first.started());
    // Bounds the polling: if the frames never come, the assertion after the loop fails with the
    // count reached and the errors printed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto written = [&] {
        int count = 0;
        for (int n = 0; n < 12; ++n) count += std::filesystem::exists(outputFrame(n)) ? 1 : 0;
        return count;
    };
    // (A job that ended at once says so: no need to wait for it.)
    while (written() < 10 && first.errorsSoFar().empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Chunks 0 and 2 give 8 frames and chunk 1 gives frames 4 and 5; only 6 and 7 are missing.
    // Cancelling before this point would make the counts below depend on timing.
    ASSERT_EQ(written(), 10) << first.errorsSoFar();
    std::smatch task;
    // Kept in a named string because the match points into it and is still read for scancel. A
    // line such as "5_1 RUNNING" is array task 1 of job 5, which is chunk 1.
    const std::string queue = cluster_->command({"squeue", "--noheader", "-o", "%i %T"});
    ASSERT_TRUE(std::regex_search(queue, task, std::regex("([0-9]+_1) RUNNING"))) << queue;
    cluster_->command({"scancel", task[1]});

    const RunResult cancelled = first.wait();
    EXPECT_EQ(cancelled.exitCode, 1) << cancelled.err;
    for (const char* text : {"quiltra: chunk 1 (frames 4-7) failed: CANCELLED",
                             "2 of 4 frames missing", "CANCELLED AT", "1 of 3 chunks failed"}) {
        EXPECT_NE(cancelled.err.find(text), std::string::npos) << text << "\n" << cancelled.err;
    }
    // Chunk 0 finished, so the report must not name it.
    EXPECT_EQ(cancelled.err.find("chunk 0 "), std::string::npos) << cancelled.err;

    // The frames written stay as they are: a file rewritten has a new inode.
    std::map<int, ino_t> inodes;
    for (int n = 0; n < 12; ++n) {
        struct stat status = {};
        if (::stat(outputFrame(n).c_str(), &status) == 0) inodes[n] = status.st_ino;
    }
    ASSERT_EQ(inodes.size(), 10u);

    const RunResult again = quiltra(args);
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    // The first job's logs lie in the same directory, so the second job's number selects the right
    // ones. All three chunks run again: they skip 4, 2 and 4 frames and render only 6 and 7.
    const Counts counts = countsIn(dir_.file("out/f.logs"), jobOf(again));
    EXPECT_EQ(counts.tasks, 3);
    EXPECT_EQ(counts.rendered, 2);
    EXPECT_EQ(counts.skipped, 10);
    EXPECT_EQ(written(), 12);
    for (const auto& [n, inode] : inodes) {
        struct stat status = {};
        ASSERT_EQ(::stat(outputFrame(n).c_str(), &status), 0);
        EXPECT_EQ(status.st_ino, inode) << "frame " << n << " was written again";
    }
}

TEST_F(OnACluster, AFailingChunkIsReportedWithItsFramesAndMessage) {
    const std::string input = writeSequence(8);
    // The bytes start with the PNG signature but hold no image after it, so the file looks like a
    // PNG and fails when decoded. Frame 5 falls in chunk 1.
    pipeline::test::writeBytes(inputFrame(5), "\x89PNG\r\n\x1a\nnot really");
    const RunResult failed =
        quiltra({"submit", input, dir_.file("out/f_##.png"), "--chunk", "4", "--wait"});
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    for (const std::string& text :
         {std::string("quiltra: chunk 1 (frames 4-7) failed: FAILED, exit code 1"),
          "    quiltra: " + inputFrame(5) + ": ", std::string("1 of 2 chunks failed")}) {
        EXPECT_NE(failed.err.find(text), std::string::npos) << text << "\n" << failed.err;
    }
    EXPECT_EQ(failed.err.find("chunk 0 "), std::string::npos) << failed.err;
    // Only chunk 0's frames are sure to exist. Nothing is asked of 4, 6 and 7, the other frames of
    // the failed chunk.
    for (int n = 0; n < 4; ++n) EXPECT_TRUE(std::filesystem::exists(outputFrame(n))) << n;
    EXPECT_FALSE(std::filesystem::exists(outputFrame(5)));
}

// The encode job waits for every chunk to succeed, and a movie is done only
// once it is there to see.
TEST_F(OnACluster, AMovieIsEncodedOnlyAfterEveryChunkAndOnlyDoneWhenThere) {
    const std::string input = writeSequence(8);
    const std::string movie = dir_.file("movie/clip.mkv");
    // Three submits share these arguments and directories, so frames and logs pile up from one to
    // the next and the order of the steps matters.
    const std::vector<std::string> args{"submit", input, movie, "--chunk", "4", "--wait"};
    // With the error code, a log directory that does not exist gives an empty iteration and a
    // count of 0 instead of an exception.
    auto encodeLogs = [&] {
        int count = 0;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(dir_.file("movie/clip.logs"), error)) {
            count += entry.path().filename().string().ends_with("_encode.log") ? 1 : 0;
        }
        return count;
    };

    // Chunk 1 fails: its frames are incomplete, so the encode job never runs.
    pipeline::test::writeBytes(inputFrame(5), "\x89PNG\r\n\x1a\nnot really");
    const RunResult failed = quiltra(args);
    EXPECT_EQ(failed.exitCode, 1) << failed.err;
    EXPECT_NE(failed.err.find("1 of 2 chunks failed"), std::string::npos) << failed.err;
    // Without this wait, a missing log could just mean that the encode job had not started yet.
    ASSERT_TRUE(cluster_->waitUntilIdle(30));
    EXPECT_FALSE(std::filesystem::exists(movie));
    EXPECT_EQ(encodeLogs(), 0) << "the encode job ran after a failed chunk";

    // Every chunk succeeds and the encode job ends well, but no movie is
    // to be seen: no success.
    writeSequence(8);
    ::setenv("LD_PRELOAD", STALL_OPEN, 1);
    ::setenv("QUILTRA_TEST_LOSE_RENAME", movie.c_str(), 1);
    const RunResult lost = quiltra(args);
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("QUILTRA_TEST_LOSE_RENAME");
    EXPECT_EQ(lost.exitCode, 1) << lost.out << lost.err;
    EXPECT_NE(lost.err.find("did not encode " + movie), std::string::npos) << lost.err;
    EXPECT_EQ(lost.out.find(" done: " + movie), std::string::npos) << lost.out;
    EXPECT_FALSE(std::filesystem::exists(movie));
    // The first submit left no encode log, so this one shows that the job did run and that its end
    // alone was not taken as success.
    EXPECT_EQ(encodeLogs(), 1);

    // The same submit again finishes it.
    const RunResult again = quiltra(args);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.out.find(" done: " + movie), std::string::npos) << again.out;
    EXPECT_TRUE(std::filesystem::exists(movie));
}

// A movie is written whole: the tasks render its frames as image files, and
// a job that waits for all of them encodes the movie, with the input's
// audio, as a local render writes it.
TEST_F(OnACluster, AMovieIsEncodedAfterItsChunksWithTheInputsAudio) {
    if (std::string(FFMPEG_EXE).empty()) GTEST_SKIP() << "the movie case needs ffmpeg";
    const std::string clip = dir_.file("clip.mkv");
    const std::string ffmpeg = std::string(FFMPEG_EXE) + " -loglevel error -nostdin -y ";
    // One second at 24 frames a second gives frames 0 to 23. FFV1 and FLAC are lossless, so the
    // source adds no coding loss.
    output(ffmpeg + "-f lavfi -i testsrc2=size=64x48:rate=24 -f lavfi -i sine=frequency=440 -t 1 " +
           "-c:v ffv1 -c:a flac '" + clip + "'");
    ASSERT_TRUE(std::filesystem::exists(clip));
    // Matroska keeps no frame count: the frames are given.
    const std::vector<std::string> effect{"--frames", "0-23",       "--tile-width",    "50",
                                          "--phase",  "0@0,360@23", "--shutter-angle", "90"};
    // Takes the arguments by value and appends the same effect options, so both commands render
    // with identical settings.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), effect.begin(), effect.end());
        return args;
    };
    const RunResult local = quiltra(with({"render", clip, dir_.file("local.mkv"), "-q"}));
    ASSERT_EQ(local.exitCode, 0) << local.err;
    const RunResult submitted =
        quiltra(with({"submit", clip, dir_.file("cluster/clip.mkv"), "--chunk", "8", "--wait"}));
    ASSERT_EQ(submitted.exitCode, 0) << submitted.out << submitted.err;
    EXPECT_NE(submitted.out.find("to encode " + dir_.file("cluster/clip.mkv")), std::string::npos)
        << submitted.out;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("cluster/clip.encode.sbatch")));

    // The decoded frames and sound, packet by packet, in order.
    auto checksums = [&](const std::string& movie) {
        // Compares decoded content instead of file bytes, which may differ between two Matroska
        // files with the same streams. -map 0 takes in every stream, so the sound is compared too.
        return output(ffmpeg + "-i '" + movie + "' -map 0 -f framemd5 - 2>/dev/null");
    };
    const std::string here = checksums(dir_.file("local.mkv"));
    const std::string there = checksums(dir_.file("cluster/clip.mkv"));
    EXPECT_EQ(there, here);
    // Two empty listings would also be equal, so the packets are counted. Each line of framemd5
    // begins with its stream index: "0," is the video here and "1," the audio.
    int video = 0, audio = 0;
    std::istringstream lines(here);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("0,")) ++video;
        if (line.starts_with("1,")) ++audio;
    }
    EXPECT_EQ(video, 24) << here;
    EXPECT_GT(audio, 0) << here;
}

}  // namespace
}  // namespace cluster
