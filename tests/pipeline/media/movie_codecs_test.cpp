/*
 * Checks how the name, container, codec, profile and CRF asked for an output turn into an encoder
 * and its settings, or into a usage error. The tests walk tables of cases, with SCOPED_TRACE
 * naming the row that failed. Accepted combinations go straight to chooseEncoder and its result is
 * compared field by field; refused ones go through describeOutput and checkOutput, as raw options,
 * and are matched by their message. Two further tests cover how a name decides between movie,
 * sequence and image, and how colour text is parsed. No movie is written here.
 */
#include <gtest/gtest.h>
#include <movie_codecs.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <pipeline/errors.h>
#include <pipeline/media/open_media.h>

namespace pipeline {
namespace {

TEST(MovieCodecs, EachContainerHasItsDefault) {
    // The first four fields are the request, the rest the expected choice. An empty format leaves
    // the container to the file name, an empty codec leaves the encoder to the container, and an
    // empty crf means that none was asked for.
    struct Case {
        std::string output, format, codec;
        std::optional<double> crf;
        const char* encoder;
        const char* pixels;
        bool alpha;
        // Empty is not the same as 0: libx264rgb without a CRF must report none, and with a CRF of
        // 0 must report 0.
        std::optional<double> expectedCrf;
    };
    // The rows also pin some rules: the extension's case does not matter (.MOV, .WebP), a format
    // given by name settles the container that "-" cannot show, and a codec name such as h264
    // leads to an encoder, libx264. A CRF asked for replaces the default, so h264 with 23 gives 23
    // where libx264 alone gives 18.
    const Case cases[] = {
        {"a.mp4", "", "", {}, "libx264", "yuv420p", false, 18},
        {"a.MOV", "", "", {}, "prores_ks", "yuva444p10le", true, {}},
        {"a.mkv", "", "", {}, "ffv1", "bgra", true, {}},
        {"a.webm", "", "", {}, "libvpx-vp9", "yuva420p", true, 24},
        {"-", "", "", {}, "rawvideo", "argb", true, {}},
        {"-", "matroska", "", {}, "ffv1", "bgra", true, {}},
        {"a.mkv", "", "h264", 23, "libx264", "yuv420p", false, 23},
        {"a.mkv", "", "libx264", {}, "libx264", "yuv420p", false, 18},
        // H.264 in RGB, which has no 4:2:0 to give.
        {"a.mkv", "", "libx264rgb", {}, "libx264rgb", "bgr24", false, {}},
        {"a.mkv", "", "libx264rgb", 0, "libx264rgb", "bgr24", false, 0},
        {"a.mov", "", "qtrle", {}, "qtrle", "argb", true, {}},
        // The loops: GIF mapped to a palette, WebP and APNG with alpha.
        {"a.gif", "", "", {}, "gif", "pal8", true, {}},
        {"a.webp", "", "", {}, "libwebp_anim", "bgra", true, {}},
        {"a.WebP", "", "libwebp", {}, "libwebp", "bgra", true, {}},
        {"a.apng", "", "", {}, "apng", "rgba", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output + " " + c.format + " " + c.codec);
        // Filled by position, so the order of these fields matters; the profile, left out here,
        // comes fifth.
        const media::EncoderChoice choice =
            media::chooseEncoder({c.output, c.format, c.codec, c.crf});
        // Compares the text of the C strings; EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(choice.codec->name, c.encoder);
        EXPECT_STREQ(av_get_pix_fmt_name(choice.pixelFormat), c.pixels);
        EXPECT_EQ(choice.alpha, c.alpha);
        // Compares optionals, so a CRF that is present where none is expected fails as well.
        EXPECT_EQ(choice.crf, c.expectedCrf);
    }
}

// DNxHD proper takes only broadcast sizes and rates: dnxhd writes DNxHR,
// in the profile asked for.
TEST(MovieCodecs, DnxhdWritesDnxhrInTheProfileAsked) {
    struct Case {
        std::string profile;
        const char* chosen;
        const char* pixels;
    };
    // No profile means dnxhr_hq. The profile also settles the pixel format: lb, sq and hq take
    // 8-bit 4:2:2, hqx takes 10-bit 4:2:2 and 444 takes 10-bit 4:4:4.
    const Case cases[] = {{"", "dnxhr_hq", "yuv422p"},
                          {"dnxhr_lb", "dnxhr_lb", "yuv422p"},
                          {"dnxhr_sq", "dnxhr_sq", "yuv422p"},
                          {"dnxhr_hqx", "dnxhr_hqx", "yuv422p10le"},
                          {"dnxhr_444", "dnxhr_444", "yuv444p10le"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        const media::EncoderChoice choice =
            media::chooseEncoder({"a.mov", "", "dnxhd", {}, c.profile});
        EXPECT_EQ(choice.profile, c.chosen);
        EXPECT_STREQ(av_get_pix_fmt_name(choice.pixelFormat), c.pixels);
    }
}

// Each request must end in a UsageError whose text contains the row's message. The message names
// the option at fault, so a refusal for another reason does not pass.
TEST(MovieCodecs, RefusesWhatCannotBeWritten) {
    struct Case {
        std::string output, format, codec;
        std::optional<double> crf;
        const char* message;
        // Last and with a default, so that rows which are not about profiles can leave it out.
        std::string profile = {};
    };
    // A named format outranks the extension: a.mp4 with hls is refused as hls. Checks also apply
    // to a default encoder, as where a.mp4 with a profile is refused on behalf of libx264. CRF
    // limits depend on the encoder: 52 is one past the 51 of libx264 but would lie within the 63
    // of libvpx-vp9.
    const Case cases[] = {
        {"a.webm",
         "",
         "prores_ks",
         {},
         "--codec: .webm cannot hold prores_ks; it can hold: libvpx-vp9"},
        {"a.mp4", "", "nonesuch", {}, "--codec: FFmpeg has no video encoder \"nonesuch\""},
        {"a.mp4", "", "aac", {}, "--codec: \"aac\" is not a video encoder"},
        {"a.mp4", "", "", 52.0, "--crf: 52 is outside 0 to 51 for libx264"},
        {"a.webm", "", "", -1.0, "--crf: -1 is outside 0 to 63 for libvpx-vp9"},
        {"a.mov", "", "", 20.0, "--crf: prores_ks takes no CRF"},
        {"-", "nonesuch", "", {}, "--format: FFmpeg has no muxer \"nonesuch\""},
        {"a_%04d.mp4", "", "", {}, "is a movie, which holds every frame: it takes no frame number"},
        {"a.png", "", "libx264", {}, "--codec is for movie outputs; \"a.png\" is an image"},
        {"a.png", "", "", 18.0, "--crf is for movie outputs"},
        // Muxers that write files of their own beside the movie, or none.
        {"a.mp4", "hls", "", {}, "--format: hls (hls) writes files of its own or none"},
        {"a.mp4", "dash", "", {}, "--format: dash (dash) writes files of its own"},
        {"a.mp4", "segment", "", {}, "--format: segment (segment) writes files"},
        {"a.mp4", "null", "", {}, "--format: null (null) writes files"},
        {"a.mp4", "image2", "", {}, "--format: image2 (image2) writes files"},
        // A header without the colours' matrix: usage errors, not failures at the start.
        {"a.mp4", "yuv4mpegpipe", "", {}, "--format: yuv4mpegpipe (YUV4MPEG) cannot say"},
        {"a.y4m", "", "", {}, "output: .y4m (YUV4MPEG) cannot say the colours"},
        // Profiles are DNxHR's.
        {"a.mov", "", "dnxhd", {}, "--profile: \"dnxhd\" is not a DNxHR profile", "dnxhd"},
        {"a.mp4", "", "", {}, "--profile: libx264 takes no profile", "dnxhr_hq"},
        {"a.png", "", "", {}, "--profile is for movie outputs", "dnxhr_hq"},
        // A loop's container holds its one codec; its quality is fixed.
        {"a.gif", "", "libx264", {}, "--codec: .gif cannot hold libx264; it can hold: gif"},
        {"a.webp",
         "",
         "gif",
         {},
         "--codec: .webp cannot hold gif; it can hold: libwebp_anim, libwebp"},
        {"a.apng", "", "png", {}, "--codec: .apng cannot hold png; it can hold: apng"},
        {"-", "apng", "", {}, "--format: apng counts its frames in its header, which a pipe"},
        {"a.webp", "", "", 20.0, "--crf: libwebp_anim takes no CRF"},
        {"a.gif", "", "", 20.0, "--crf: gif takes no CRF"},
        {"a.gif", "", "", {}, "--profile: gif takes no profile", "dnxhr_hq"},
        // With a frame field they are image files, as before.
        {"a_%04d.gif", "", "gif", {}, "--codec is for movie outputs; \"a_%04d.gif\" is an image"},
        {"a_####.webp", "", "", 20.0, "--crf is for movie outputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // Parsing the name, describing the output and checking it all stand inside the try, so
            // the refusal may come from whichever step notices first.
            media::checkOutput(media::describeOutput({.name = FramePattern(c.output),
                                                      .format = c.format,
                                                      .codec = c.codec,
                                                      .profile = c.profile,
                                                      .crf = c.crf}));
            // Reached only when nothing was thrown. It records the failure without ending the
            // test, so the later rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& error) {
            // Looks for a part of the text, since many rows give only the start or middle of a
            // message; on failure the whole message is printed.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// A frame field, %04d or ####, turns a loop's name into a sequence of images; without one it is a
// single movie. Only the last extension counts, so a.gif.png is an image, and neither capitals nor
// a directory change the answer.
TEST(MovieCodecs, LoopNamesAreMoviesWithoutAFrameField) {
    struct Case {
        const char* output;
        OutputKind kind;
    };
    const Case cases[] = {
        {"a.gif", OutputKind::Movie},          {"A.GIF", OutputKind::Movie},
        {"a.webp", OutputKind::Movie},         {"dir/a.apng", OutputKind::Movie},
        {"a_%04d.gif", OutputKind::Sequence},  {"a_####.webp", OutputKind::Sequence},
        {"a_####.apng", OutputKind::Sequence}, {"a.png", OutputKind::Image},
        {"a.gif.png", OutputKind::Image},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(media::describeOutput({.name = FramePattern(c.output)}).kind, c.kind);
    }
}

TEST(MovieCodecs, ColoursAsTheCommandLineWritesThem) {
    struct Case {
        const char* text;
        int r, g, b;
    };
    // Short hex doubles each digit: #F80 reads as FF, 88, 00, which is 255, 136, 0. In the long
    // form 80 is 128. Hex digits may be capitals.
    const Case good[] = {{"black", 0, 0, 0},
                         {"white", 255, 255, 255},
                         {"#ff8000", 255, 128, 0},
                         {"#F80", 255, 136, 0},
                         {"12,34,56", 12, 34, 56}};
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        const media::Colour colour = media::parseColour(c.text);
        EXPECT_EQ(colour.r, c.r);
        EXPECT_EQ(colour.g, c.g);
        EXPECT_EQ(colour.b, c.b);
    }
    // In turn: nothing at all, five hex digits, digits that are not hex, too few and too many
    // numbers, values just outside 0 to 255 at either end, a name with a capital, and spaces after
    // the commas.
    for (const char* bad :
         {"", "#12345", "#gg0000", "1,2", "1,2,3,4", "256,0,0", "-1,0,0", "Black", "1, 2, 3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(media::parseColour(bad), UsageError);
    }
}

}  // namespace
}  // namespace pipeline
