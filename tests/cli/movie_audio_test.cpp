// quiltra on movies whose audio the output's container cannot hold: the
// audio is converted as ffmpeg converts it (AAC into MP4 and MOV, Opus into
// WebM) and trimmed with the frames, audio outside the frames is left out
// in every container, and a missing or failing encoder fails the render
// leaving nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "run_quiltra.h"

#if !defined(QUILTRA_EXE) || !defined(FFMPEG_EXE) || !defined(FFPROBE_EXE) || \
    !defined(AUDIO_ENCODER_SHIM)
#error "QUILTRA_EXE, FFMPEG_EXE, FFPROBE_EXE and AUDIO_ENCODER_SHIM must name the programs"
#endif

namespace cli {
namespace {

using test::RunResult;

constexpr double FrameSeconds = 1.0 / 24;
constexpr double ClipSeconds = 2.5;  // 60 frames

RunResult shell(const std::string& command) {
    pipeline::test::ScratchDir logs;
    test::Child child("/bin/sh", {"-c", command}, logs);
    return child.wait();
}

// For the shell. Built piece by piece: GCC 12 at -O3 misreads a literal
// prefixed to a temporary string as an overlapping copy.
std::string quoted(const std::string& text) {
    std::string result = "'";
    result += text;
    result += '\'';
    return result;
}

// ffprobe's values of `entry` for the streams of `type` ("a", "v", "s" or
// "" for all), one a line.
std::string probed(const std::string& movie, const std::string& type, const std::string& entry) {
    const std::string select = type.empty() ? "" : " -select_streams " + type;
    return shell(std::string(FFPROBE_EXE) + " -v error" + select + " -show_entries stream=" +
                 entry + " -of default=noprint_wrappers=1:nokey=1 " + quoted(movie))
        .out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A movie's first audio stream as ffmpeg decodes it, interleaved floats.
struct Decoded {
    std::vector<float> samples;
    int channels = 0;
    int rate = 0;

    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
    double seconds() const { return rate > 0 ? static_cast<double>(frames()) / rate : 0; }
    float at(std::size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

Decoded decoded(const std::string& movie) {
    Decoded result;
    result.channels = std::atoi(firstLine(probed(movie, "a:0", "channels")).c_str());
    result.rate = std::atoi(firstLine(probed(movie, "a:0", "sample_rate")).c_str());
    pipeline::test::ScratchDir scratch;
    const std::string raw = scratch.file("audio.f32");
    const RunResult run = shell(std::string(FFMPEG_EXE) + " -v error -y -i " + quoted(movie) +
                                " -map 0:a:0 -f f32le " + quoted(raw));
    if (run.exitCode != 0) return result;
    const std::string bytes = pipeline::test::readBytes(raw);
    result.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(result.samples.data(), bytes.data(), result.samples.size() * sizeof(float));
    return result;
}

// How alike a channel of two decodings is: their best correlation with
// `b` up to `lag` samples later or earlier, over the length both have (1:
// the same shape).
double correlation(const Decoded& a, const Decoded& b, int channel, int lag = 0) {
    double best = -1;
    const std::size_t length = std::min(a.frames(), b.frames());
    for (int shift = -lag; shift <= lag; ++shift) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = lag; i + lag < length; ++i) {
            const double x = a.at(i, channel), y = b.at(i + shift, channel);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

double loudness(const Decoded& a, int channel) {
    double sum = 0;
    for (std::size_t i = 0; i < a.frames(); ++i) sum += double(a.at(i, channel)) * a.at(i, channel);
    return a.frames() > 0 ? std::sqrt(sum / a.frames()) : 0;
}

// The time of the first sample of the first channel louder than `level`; -1: none.
double onset(const Decoded& a, float level) {
    for (std::size_t i = 0; i < a.frames(); ++i) {
        if (std::fabs(a.at(i, 0)) > level) return static_cast<double>(i) / a.rate;
    }
    return -1;
}

// A rising tone, its own in each channel: a channel moved, priming
// samples left in or a trim in the wrong place make two decodings unlike.
// The fourth channel, 5.1's low-frequency one, stays below 120 Hz, where
// AAC keeps it.
std::string chirps(const char* layout, int channels, int rate, double seconds = 3) {
    std::string expressions;
    for (int c = 0; c < channels; ++c) {
        if (c > 0) expressions += '|';
        // Appended piece by piece: GCC 12 at -O3 misreads a literal
        // prefixed to a temporary string as an overlapping copy.
        expressions += "0.4*sin(2*PI*(";
        expressions += c == 3 ? "50+5*t" : std::to_string(250 + 110 * c) + "+60*t";
        expressions += ")*t)";
    }
    return "-f lavfi -i " + quoted("aevalsrc=" + expressions + ":c=" + layout +
                                   ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds));
}

// A 1 kHz burst from 1.5 s (frame 36) to 1.7 s, silence around it.
std::string burst(int rate) {
    return "-f lavfi -i " + quoted(
                                "aevalsrc=if(between(t\\,1.5\\,1.7)\\,0.8*sin(2*PI*1000*t)\\,0)"
                                ":s=" +
                                std::to_string(rate) + ":d=3");
}

// Sets an environment variable for the quiltra runs while it lives.
class Environment {
  public:
    Environment(const char* name, const char* value) : name_(name) {
        if (value && *value) ::setenv(name, value, 1);
    }
    ~Environment() { ::unsetenv(name_); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

  private:
    const char* name_;
};

// The clips are made once for all tests: 60 frames at 24 fps, key frames
// every 10 (a trim seeks), with audio of many codecs.
class MovieAudio : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        clips_ = new pipeline::test::ScratchDir;
        struct Clip {
            const char* name;
            std::string audio;  // ffmpeg's input options for it
            const char* codec;
        };
        const Clip clips[] = {
            {"pcm_stereo.mov", chirps("stereo", 2, 44100), "-c:a pcm_s16le"},
            {"pcm_51.mkv", chirps("5.1", 6, 48000), "-c:a pcm_s24le"},
            {"pcm_mono.mkv", chirps("mono", 1, 22050), "-c:a pcm_s16le"},
            {"aac_stereo.mp4", chirps("stereo", 2, 48000), "-c:a aac"},
            {"flac_stereo.mkv", chirps("stereo", 2, 44100), "-c:a flac"},
            {"flac_mono.mkv", chirps("mono", 1, 22050), "-c:a flac"},
            {"mp3_stereo.mkv", chirps("stereo", 2, 44100), "-c:a libmp3lame"},
            {"opus_stereo.mkv", chirps("stereo", 2, 48000), "-c:a libopus"},
            {"burst_pcm.mov", burst(44100), "-c:a pcm_s16le"},
            {"burst_aac.mp4", burst(48000), "-c:a aac"},
            // From 3 s on, after the last frame; up to 1 s, before frame 30.
            {"late_aac.mp4", "-itsoffset 3 " + chirps("stereo", 2, 48000, 1), "-c:a aac"},
            {"late_pcm.mov", "-itsoffset 3 " + chirps("stereo", 2, 44100, 1), "-c:a pcm_s16le"},
            {"early_pcm.mkv", chirps("stereo", 2, 44100, 1), "-c:a pcm_s16le"},
        };
        const std::string video = std::string(FFMPEG_EXE) +
                                  " -loglevel error -y -f lavfi -i testsrc=s=128x32:r=24:d=" +
                                  std::to_string(ClipSeconds) + " ";
        const std::string videoCodec = " -c:v libx264 -g 10 -pix_fmt yuv420p ";
        for (const Clip& c : clips) {
            const RunResult made = shell(video + c.audio + " -map 0:v -map 1:a" + videoCodec +
                                         c.codec + " " + quoted(clip(c.name)));
            ASSERT_EQ(made.exitCode, 0) << c.name << ": " << made.err;
        }
        // A subtitle from 0.5 s to 1.5 s (frames 12 to 36).
        pipeline::test::writeBytes(clip("cue.srt"), "1\n00:00:00,500 --> 00:00:01,500\nA cue\n\n");
        std::string subtitles = video;
        subtitles += "-i ";
        subtitles += quoted(clip("cue.srt")) + " -map 0:v -map 1:s" + videoCodec;
        subtitles += "-c:s srt " + quoted(clip("subtitles.mkv"));
        const RunResult subtitled = shell(subtitles);
        ASSERT_EQ(subtitled.exitCode, 0) << subtitled.err;
    }
    static void TearDownTestSuite() {
        delete clips_;
        clips_ = nullptr;
    }

    RunResult quiltra(std::vector<std::string> args) {
        return test::runQuiltra(QUILTRA_EXE, args, logs_);
    }

    static std::string clip(const std::string& name) { return clips_->file(name); }

    static inline pipeline::test::ScratchDir* clips_ = nullptr;
    pipeline::test::ScratchDir dir_;
    pipeline::test::ScratchDir logs_;
};

TEST_F(MovieAudio, AudioTheContainerCannotHoldIsConvertedAsFfmpegConvertsIt) {
    struct Case {
        const char* input;
        const char* output;
        const char* codec;
        int rate;
        int channels;
        const char* layout;
        const char* reference;  // ffmpeg's -c:a for the same audio; pcm_f32le: copied
        const char* note;       // empty: copied, with no note
    };
    const Case cases[] = {
        {"pcm_stereo.mov", "pcm.mp4", "aac", 44100, 2, "stereo", "aac",
         "audio: pcm_s16le cannot go into MP4; encoded as AAC"},
        {"pcm_51.mkv", "pcm51.mp4", "aac", 48000, 6, "5.1", "aac",
         "audio: pcm_s24le cannot go into MP4; encoded as AAC"},
        {"aac_stereo.mp4", "aac.webm", "opus", 48000, 2, "stereo", "libopus",
         "audio: aac cannot go into WebM; encoded as Opus"},
        {"pcm_mono.mkv", "pcm.webm", "opus", 48000, 1, "mono", "libopus",
         "audio: pcm_s16le cannot go into WebM; encoded as Opus at 48000 Hz"},
        // FFmpeg takes FLAC into MP4 only as experimental, into MOV not at all.
        {"flac_stereo.mkv", "flac.mp4", "aac", 44100, 2, "stereo", "aac",
         "audio: flac cannot go into MP4; encoded as AAC"},
        {"flac_mono.mkv", "flac.mov", "aac", 22050, 1, "mono", "aac",
         "audio: flac cannot go into MOV; encoded as AAC"},
        // Opus goes into MP4 but not MOV.
        {"opus_stereo.mkv", "opus.mov", "aac", 48000, 2, "stereo", "aac",
         "audio: opus cannot go into MOV; encoded as AAC"},
        {"opus_stereo.mkv", "opus.mp4", "opus", 48000, 2, "stereo", "pcm_f32le", ""},
        {"mp3_stereo.mkv", "mp3.mp4", "mp3", 44100, 2, "stereo", "pcm_f32le", ""},
        // Matroska keeps the number of channels, not their layout.
        {"pcm_stereo.mov", "pcm.mkv", "pcm_s16le", 44100, 2, "unknown", "pcm_f32le", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const std::string movie = dir_.file(c.output);
        // The frames given: Matroska's duration is the audio's, longer than the frames.
        const RunResult run = quiltra({"render", clip(c.input), movie, "--frames", "0-59", "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (*c.note) {
            EXPECT_EQ(run.err, "quiltra: warning: " + movie + ": " + c.note + "\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(probed(movie, "a", "codec_name"), std::string(c.codec) + "\n");
        EXPECT_EQ(probed(movie, "a", "sample_rate"), std::to_string(c.rate) + "\n");
        EXPECT_EQ(probed(movie, "a", "channels"), std::to_string(c.channels) + "\n");
        EXPECT_EQ(probed(movie, "a", "channel_layout"), std::string(c.layout) + "\n");

        // ffmpeg's conversion of the audio of the frames' time. Its
        // timestamps count from the file's start, and Matroska may start
        // the video a little after the audio.
        const double videoStart =
            std::atof(probed(clip(c.input), "v", "start_time").c_str()) -
            std::atof(shell(std::string(FFPROBE_EXE) +
                            " -v error -show_entries format=start_time -of csv=p=0 " +
                            quoted(clip(c.input)))
                          .out.c_str());
        const bool copied = *c.note == '\0';
        const std::string reference =
            dir_.file(std::string("ffmpeg_") + c.output + (copied ? ".mkv" : ""));
        const RunResult made =
            shell(std::string(FFMPEG_EXE) + " -v error -y -i " + quoted(clip(c.input)) +
                  " -map 0:a -af atrim=start=" + std::to_string(videoStart) +
                  ":duration=" + std::to_string(ClipSeconds) + ",asetpts=PTS-STARTPTS -c:a " +
                  c.reference + " " + quoted(reference));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const Decoded ours = decoded(movie), theirs = decoded(reference);
        ASSERT_EQ(ours.channels, c.channels);
        ASSERT_EQ(theirs.channels, c.channels);
        // As long as the frames (a codec's last packet may run on by part of one).
        EXPECT_NEAR(ours.seconds(), ClipSeconds, FrameSeconds);
        for (int channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE("channel " + std::to_string(channel));
            // Copied packets keep their times, which Matroska rounds to the millisecond.
            EXPECT_GT(correlation(ours, theirs, channel, copied ? ours.rate / 500 : 0), 0.95);
            EXPECT_GT(loudness(ours, channel), 0.2);  // the chirps' is 0.28
            EXPECT_NEAR(20 * std::log10(loudness(ours, channel) / loudness(theirs, channel)), 0,
                        1.0);
        }
    }
}

TEST_F(MovieAudio, TrimmedAudioStartsAndEndsWithTheFrames) {
    // Frames 30-50 are 1.25 s to 2.125 s: the burst at 1.5 s comes 0.25 s in.
    constexpr double BurstAt = 0.25, Length = 21.0 / 24;
    struct Case {
        const char* input;
        const char* output;
        double tolerance;  // of the burst's time
    };
    const Case cases[] = {
        // Converted: to the sample, AAC's and Opus's priming hidden by the container.
        {"burst_pcm.mov", "burst.mp4", 0.001},
        {"burst_pcm.mov", "burst.webm", 0.001},
        {"burst_aac.mp4", "burst_aac.webm", 0.001},
        // Copied: to the packet.
        {"burst_pcm.mov", "burst.mkv", FrameSeconds},
        {"burst_aac.mp4", "burst_aac.mp4", FrameSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        const std::string movie = dir_.file(c.output);
        const RunResult run = quiltra({"render", clip(c.input), movie, "--frames", "30-50", "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Decoded ours = decoded(movie);
        EXPECT_NEAR(onset(ours, 0.4f), BurstAt, c.tolerance);
        EXPECT_NEAR(ours.seconds(), Length, FrameSeconds);
        // MP4's edit list gives the length to the sample, beyond the decoder's last frame.
        if (std::string_view(c.output).ends_with(".mp4")) {
            EXPECT_NEAR(std::atof(probed(movie, "a", "duration").c_str()), Length, c.tolerance);
        }
        EXPECT_NEAR(std::atof(probed(movie, "a", "start_time").c_str()),
                    std::atof(probed(movie, "v", "start_time").c_str()), FrameSeconds);
    }
}

TEST_F(MovieAudio, StreamsWithNothingWithinTheFramesAreLeftOutInEveryContainer) {
    const std::string outside = " is left out: none of it lies within the rendered frames\n";
    struct Case {
        const char* input;
        const char* output;
        const char* frames;
        std::string warning;  // after the output's name; empty: none
        const char* streams;  // ffprobe's codec_type of each, in order
    };
    const Case cases[] = {
        {"late_aac.mp4", "late.mp4", "0-59", "the input's audio stream (aac)" + outside, "video\n"},
        {"late_aac.mp4", "late.mkv", "0-59", "the input's audio stream (aac)" + outside, "video\n"},
        {"late_aac.mp4", "late.webm", "0-59", "the input's audio stream (aac)" + outside,
         "video\n"},
        {"late_pcm.mov", "late_pcm.mp4", "0-59", "the input's audio stream (pcm_s16le)" + outside,
         "video\n"},
        {"late_pcm.mov", "late_pcm.mov", "0-59", "the input's audio stream (pcm_s16le)" + outside,
         "video\n"},
        {"early_pcm.mkv", "early.mkv", "30-50", "the input's audio stream (pcm_s16le)" + outside,
         "video\n"},
        {"early_pcm.mkv", "early.mp4", "30-50", "the input's audio stream (pcm_s16le)" + outside,
         "video\n"},
        {"subtitles.mkv", "after_cue.mkv", "40-59",
         "the input's subtitle stream (subrip)" + outside, "video\n"},
        {"subtitles.mkv", "cue.mkv", "10-59", "", "video\nsubtitle\n"},
        {"subtitles.mkv", "cue.mp4", "0-59",
         "the input's subtitle stream (subrip) is not copied: the container cannot hold it\n",
         "video\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " " + c.frames);
        const std::string movie = dir_.file(c.output);
        const RunResult run = quiltra({"render", clip(c.input), movie, "--frames", c.frames, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err,
                  c.warning.empty() ? "" : "quiltra: warning: " + movie + ": " + c.warning);
        EXPECT_EQ(probed(movie, "", "codec_type"), c.streams);
    }
}

TEST_F(MovieAudio, AMissingOrFailingEncoderFailsTheRenderLeavingNothing) {
    struct Case {
        const char* hidden;   // encoders not found
        const char* failing;  // the encoder that fails partway
        const char* output;
        std::string error;  // after "quiltra: " and the frame; empty: the render works
    };
    const Case cases[] = {
        {"aac", "", "out.mp4",
         "out.mp4: the input's audio (pcm_s16le) cannot go into MP4 and this FFmpeg has no AAC "
         "encoder to convert it\n"},
        {"", "aac", "out.mp4", "out.mp4: cannot encode the audio: Input/output error\n"},
        {"", "libopus", "out.webm", "out.webm: cannot encode the audio: Input/output error\n"},
        // Without libopus, FFmpeg's own Opus encoder takes its place.
        {"libopus", "", "out.webm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " hiding '" + c.hidden + "', failing '" + c.failing +
                     "'");
        pipeline::test::ScratchDir dir;
        const std::string movie = dir.file(c.output);
        RunResult run;
        {
            const Environment preload("LD_PRELOAD", AUDIO_ENCODER_SHIM);
            const Environment hidden("QUILTRA_TEST_HIDE_ENCODERS", c.hidden);
            const Environment failing("QUILTRA_TEST_FAIL_ENCODER", c.failing);
            run = quiltra({"render", clip("pcm_stereo.mov"), movie, "-q"});
        }
        if (c.error.empty()) {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(probed(movie, "a", "codec_name"), "opus\n");
            EXPECT_GT(loudness(decoded(movie), 0), 0.2);
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // One line, naming the frame it came at, after the note of what is converted.
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(
            run.err, parts,
            std::regex("(quiltra: warning: [^\n]*\n)?quiltra: frame [0-9]+: (.*\n)")))
            << run.err;
        EXPECT_EQ(parts[2].str(), dir.file(c.error));
        // Neither the movie nor its temporary.
        EXPECT_EQ(dir.listing(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace cli
