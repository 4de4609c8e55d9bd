/*
 * Checks the texts made for Slurm: how frames are cut into chunks, how words are quoted for the
 * shell and for #SBATCH lines, and the two scripts built from an ArrayJob and an EncodeJob. Array
 * scripts are not just searched for text: bash runs them with a small script in place of quiltra
 * that prints its arguments, and the SLURM_ variables are set by hand, so no cluster is needed.
 * Directives are read back by readDirective and compared with the words that went in.
 */
#include "batch_script.h"

#include <gtest/gtest.h>
#include <pipeline/errors.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "directive_reader.h"
#include "test_files.h"

namespace cluster {

using pipeline::formatFrameRange;
using pipeline::FrameRange;
using pipeline::parseFrameRange;
using pipeline::UsageError;

namespace {

// Ten frames, 3 to 12, by chunks of 4 make three tasks: 3-6, 7-10 and 11-12. The --array=0-2
// expected by later tests comes from these numbers. Partition, time and sbatch options are left
// unset, so a test that needs them adds its own.
ArrayJob demoJob() {
    ArrayJob job;
    job.name = "quiltra-shot";
    job.quiltra = "/opt/quiltra/bin/quiltra";
    job.renderArguments = {"/data/in_####.png", "/data/out/shot_####.png", "--phase=-90",
                           "--tile-center=10,20@0;30,40@9", "--plugin=/opt/quiltra/lib/Quiltra.so"};
    job.outputDescription = "/data/out/shot_####.png";
    job.frames = {3, 12};
    job.chunk = 4;
    job.cpusPerTask = 2;
    job.logPattern = "/data/out/shot.logs/%A_%a.log";
    return job;
}

TEST(BatchScript, ChunksCoverTheFramesOnceInOrder) {
    struct Case {
        const char* frames;
        std::int64_t chunk;
        std::vector<std::string> chunks;
    };
    // In the long list, 0-20x2 is 11 frames, 30 to 32 are 3 and 40-44 is 5: 19 in all, so chunks
    // of 4 make five tasks and the last holds 3. The third takes 16, 18, 20 and 30, written as
    // 16-20x2,30. Two frames alone can form a step too, as 1 and 5 do in 1-5x4.
    const Case cases[] = {
        {"0-47", 12, {"0-11", "12-23", "24-35", "36-47"}},
        {"3-12", 4, {"3-6", "7-10", "11-12"}},
        {"5", 10, {"5"}},
        {"0-2", 1, {"0", "1", "2"}},
        {"7-16", 10, {"7-16"}},
        // Steps and lists: each chunk in as few runs as its frames make.
        {"0-20x2,30,31,32,40-44", 4, {"0-6x2", "8-14x2", "16-20x2,30", "31-32,40-41", "42-44"}},
        {"1,5,7", 2, {"1-5x4", "7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.frames) + " by " + std::to_string(c.chunk));
        const FrameRange frames = parseFrameRange(c.frames);
        // This has to stop the test on a mismatch, because the loop below asks for as many chunks
        // as the case lists.
        ASSERT_EQ(chunkCount(frames, c.chunk), static_cast<std::int64_t>(c.chunks.size()));
        // Runs on across the tasks and is not reset for each one. Every frame of a chunk must be
        // the next frame of the whole range, so a frame missed, repeated or out of order fails
        // here or at the final count.
        std::int64_t position = 0;
        for (std::size_t task = 0; task < c.chunks.size(); ++task) {
            const FrameRange chunk = chunkFrames(frames, c.chunk, static_cast<std::int64_t>(task));
            EXPECT_EQ(formatFrameRange(chunk), c.chunks[task]);
            for (std::int64_t i = 0; i < chunk.count(); ++i) {
                EXPECT_EQ(chunk.at(i), frames.at(position++));
            }
        }
        EXPECT_EQ(position, frames.count());
    }
}

TEST(BatchScript, WordsSurviveTheShell) {
    const char* words[] = {
        "plain-name_1.png", "shot_####.png", "two words", "it's", "$HOME", "a;b", "", "x\"y\\z"};
    pipeline::test::ScratchDir dir;
    for (const char* word : words) {
        SCOPED_TRACE(word);
        // What bash reads back is the word itself.
        const std::string file = dir.file("echo.sh");
        // The word goes into a script file and not into the popen command, since popen starts a
        // shell of its own that would read the quotes first. printf adds no line end, so the
        // output can be compared as it is.
        std::ofstream(file) << "printf '%s' " << shellWord(word) << "\n";
        FILE* pipe = ::popen(("bash " + file).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string read;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            read.append(buffer, n);
        }
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(read, word);
    }
    EXPECT_EQ(shellWord("/data/out/a.png"), "/data/out/a.png");  // readable when it can be
    // Slurm takes a percent sign in a file name as the start of a pattern such as %A, so one that
    // is meant as itself has to be doubled.
    EXPECT_EQ(slurmFileName("/data/100%/logs/"), "/data/100%%/logs/");
}

TEST(BatchScript, TasksRenderTheirChunkWithTheRenderersArguments) {
    ArrayJob job = demoJob();
    job.partition = "gpu";
    job.time = "1:00:00";
    job.sbatchOptions = {"--mem=8G", "--comment", "two words"};
    const std::string script = arrayScript(job);
    for (const char* line :
         {"#!/bin/bash\n", "#SBATCH --job-name=quiltra-shot\n", "#SBATCH --array=0-2\n",
          "#SBATCH --cpus-per-task=2\n", "#SBATCH --output=/data/out/shot.logs/%A_%a.log\n",
          "#SBATCH --partition=gpu\n", "#SBATCH --time=1:00:00\n",
          "#SBATCH --mem=8G --comment \"two words\"\n"}) {
        EXPECT_NE(script.find(line), std::string::npos) << line << "\n" << script;
    }
    // sbatch reads directives only before the first command.
    EXPECT_LT(script.rfind("#SBATCH"), script.find("\nfirst="));

    // Run with a stand-in for quiltra that prints what it was given.
    pipeline::test::ScratchDir dir;
    // From here on the job names the script written below instead of quiltra, so the batch script
    // has to be built a second time.
    job.quiltra = dir.file("quiltra");
    // bash repeats the printf format for each argument, so every argument appears in its own angle
    // brackets. One that was split or joined on the way would change the output.
    std::ofstream(job.quiltra) << "#!/bin/bash\nprintf '<%s>' \"$@\"\n";
    std::filesystem::permissions(job.quiltra, std::filesystem::perms::owner_all);
    const std::string file = dir.file("job.sbatch");
    std::ofstream(file) << arrayScript(job);
    struct Case {
        int task;
        const char* frames;
        const char* cpus;  // SLURM_CPUS_PER_TASK, unset when null
        const char* jobs;
    };
    // The --jobs value follows SLURM_CPUS_PER_TASK and not the job's cpusPerTask of 2: task 1 is
    // told 5 and has to pass on 5. With the variable unset it falls back to 1.
    const Case cases[] = {{0, "3-6", "2", "2"}, {1, "7-10", "5", "5"}, {2, "11-12", nullptr, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("task " + std::to_string(c.task));
        // env -u removes a value inherited from outside, as when the tests themselves run under
        // Slurm. Without it the third case would not see the variable unset.
        std::string command =
            "env -u SLURM_CPUS_PER_TASK SLURM_ARRAY_TASK_ID=" + std::to_string(c.task) + " ";
        if (c.cpus != nullptr) command += std::string("SLURM_CPUS_PER_TASK=") + c.cpus + " ";
        FILE* pipe = ::popen((command + "bash " + file + " 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        EXPECT_EQ(::pclose(pipe), 0) << out;
        // The task's own options come after the job's arguments, which must arrive unchanged: the
        // # in the names and the semicolon in the keys would mean something to the shell if left
        // unquoted.
        const std::string expected =
            std::string(
                "<render></data/in_####.png></data/out/shot_####.png><--phase=-90>"
                "<--tile-center=10,20@0;30,40@9><--plugin=/opt/quiltra/lib/Quiltra.so>"
                "<--frames><") +
            c.frames + "><--skip-existing><--jobs><" + c.jobs + ">";
        EXPECT_NE(out.find(expected), std::string::npos) << out;
        EXPECT_NE(out.find("chunk " + std::to_string(c.task) + ": frames " + c.frames),
                  std::string::npos)
            << out;
    }
}

TEST(BatchScript, FramesWithGapsAreListedTaskByTask) {
    ArrayJob job = demoJob();
    // The same 19 frames as in the chunk test, five tasks by chunks of 4. With uneven gaps a
    // task's frames do not follow from its number by arithmetic alone, as they do for 3-12.
    job.frames = parseFrameRange("0-20x2,30,31,32,40-44");
    pipeline::test::ScratchDir dir;
    job.quiltra = dir.file("quiltra");
    std::ofstream(job.quiltra) << "#!/bin/bash\nprintf '<%s>' \"$@\"\n";
    std::filesystem::permissions(job.quiltra, std::filesystem::perms::owner_all);
    const std::string file = dir.file("job.sbatch");
    std::ofstream(file) << arrayScript(job);
    EXPECT_NE(pipeline::test::readBytes(file).find("#SBATCH --array=0-4\n"), std::string::npos);
    // SLURM_CPUS_PER_TASK is not cleared in this run, so the expected text stops before --jobs.
    FILE* pipe = ::popen(("SLURM_ARRAY_TASK_ID=3 bash " + file + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
    EXPECT_NE(out.find("<--frames><31-32,40-41><--skip-existing>"), std::string::npos) << out;
}

TEST(BatchScript, TheEncodingJobIsOneTaskThatEncodesTheFrames) {
    EncodeJob job;
    job.name = "quiltra-clip-encode";
    job.quiltra = "/opt/quiltra/bin/quiltra";
    job.encodeArguments = {"/data/clip.frames/clip_######.png", "/data/clip.mp4", "--fps=24",
                           "--audio-from=/data/in.mov"};
    job.outputDescription = "/data/clip.mp4";
    job.arrayScript = "/data/clip.sbatch";
    job.cpusPerTask = 4;
    job.sbatchOptions = {"--mem=2G"};
    job.logPattern = "/data/clip.logs/%j_encode.log";
    const std::string script = encodeScript(job);
    // The frame pattern is in quotes because of its #, while the plain paths stay bare. exec puts
    // quiltra in the place of the shell, so its exit status becomes that of the job.
    for (const char* text :
         {"#SBATCH --job-name=quiltra-clip-encode\n", "#SBATCH --cpus-per-task=4\n",
          "#SBATCH --output=/data/clip.logs/%j_encode.log\n", "#SBATCH --mem=2G\n",
          "exec /opt/quiltra/bin/quiltra encode '/data/clip.frames/clip_######.png' "
          "/data/clip.mp4 \\\n    --fps=24 \\\n    --audio-from=/data/in.mov\n"}) {
        EXPECT_NE(script.find(text), std::string::npos) << text << "\n" << script;
    }
    // An array directive would run the encoding once per task. With no array there are no %A and
    // %a numbers either, which is why the log name uses %j.
    EXPECT_EQ(script.find("--array"), std::string::npos) << script;
}

TEST(BatchScript, DirectiveWordsReadBackAsSbatchReadsThem) {
    for (const std::string& word : test::HostileWords) {
        SCOPED_TRACE(word);
        // Quoting for a directive is not quoting for the shell, since sbatch and not bash reads
        // these lines, so the test needs a reader of its own. An empty result means that the line
        // could not be read.
        const auto words = test::readDirective("#SBATCH --comment=" + directiveWord(word));
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, std::vector<std::string>{"--comment=" + word});
    }
    EXPECT_EQ(directiveWord("--mem=8G"), "--mem=8G");  // readable when it can be
    // Every directive of a job whose names and options are hostile.
    ArrayJob job = demoJob();
    job.name = "quiltra-it's #1";
    job.logPattern = "/data/x'y'z/it's.logs/%A_%a.log";
    job.sbatchOptions = test::HostileWords;
    const std::string script = arrayScript(job);
    std::vector<std::string> read;
    std::istringstream lines(script);
    // Gathers the words of all directives in script order, whatever line each stands on, so the
    // comparison also fixes their order: the job's own settings first, the sbatch options last.
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#SBATCH")) continue;
        const auto words = test::readDirective(line);
        ASSERT_TRUE(words.has_value()) << line;
        read.insert(read.end(), words->begin(), words->end());
    }
    std::vector<std::string> expected = {"--array=0-2", "--job-name=" + job.name,
                                         "--cpus-per-task=2", "--output=" + job.logPattern};
    expected.insert(expected.end(), test::HostileWords.begin(), test::HostileWords.end());
    EXPECT_EQ(read, expected);
}

TEST(BatchScript, RefusesWhatADirectiveCannotHold) {
    // The length is given for the second string because a plain literal would end at the null
    // character and leave just "a". A line break is refused because a directive ends with its
    // line, and the rest would become a line of the script.
    for (const std::string& option :
         {std::string("--comment=two\nlines"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(option);
        ArrayJob job = demoJob();
        job.sbatchOptions = {option};
        EXPECT_THROW(arrayScript(job), UsageError);
    }
    // Slurm reads a log name with a backslash without its patterns.
    EXPECT_THROW(slurmFileName("/data/a\\b.logs/"), UsageError);
}

}  // namespace
}  // namespace cluster
