"""import quiltra, against the quiltra renderer and its documented errors."""
import _thread
import decimal
import functools
import gc
import os
import signal
import subprocess
import sys
import threading

import cv2
import numpy
import pytest

import quiltra

QUILTRA = os.environ["QUILTRA_EXE"]


def pattern(height=48, width=64, channels=4):
    y, x = numpy.mgrid[0:height, 0:width]
    image = numpy.zeros((height, width, channels), numpy.uint8)
    image[..., 0] = (x * 7) % 256
    image[..., 1] = (y * 11) % 256
    image[..., 2] = ((x + y) * 5) % 256
    if channels == 4:
        image[..., 3] = numpy.where(x < 6, 90, 255)
    return image


def rendered_by_cli(tmp_path, image, *options):
    """quiltra render of image (RGBA) as a PNG; the output as RGBA."""
    source, target = tmp_path / "in.png", tmp_path / "out.png"
    cv2.imwrite(str(source), cv2.cvtColor(image, cv2.COLOR_RGBA2BGRA))
    subprocess.run([QUILTRA, "render", str(source), str(target), "-q", *options], check=True)
    return cv2.cvtColor(cv2.imread(str(target), cv2.IMREAD_UNCHANGED), cv2.COLOR_BGRA2RGBA)


@pytest.mark.parametrize(
    "controls, options",
    [
        ({}, []),
        (
            dict(tile_width=40, tile_height=30, tile_center=(20.5, 10), mirror_edges=True, phase=90),
            ["--tile-width", "40", "--tile-height", "30", "--tile-center", "20.5,10",
             "--mirror-edges", "--phase", "90"],
        ),
        (
            dict(tile_width=29, output_width=150, output_height=80, horizontal_phase_shift=True, phase=-45),
            ["--tile-width", "29", "--output-width", "150", "--output-height", "80",
             "--horizontal-phase-shift", "--phase", "-45"],
        ),
    ],
)
def test_render_equals_the_renderer(tmp_path, controls, options):
    image = pattern()
    out, origin = quiltra.render(image, **controls)
    assert out.dtype == numpy.uint8 and out.shape[2] == 4
    assert numpy.array_equal(out, rendered_by_cli(tmp_path, image, *options))
    # The layer's top-left in the output: centred, so half the growth.
    assert origin == ((out.shape[1] - image.shape[1]) // 2, (out.shape[0] - image.shape[0]) // 2)


def test_keyframed_motion_blur_equals_the_renderer(tmp_path):
    image = pattern()
    out, _ = quiltra.render(
        image,
        frame=3,
        fps="30000/1001",
        shutter_angle=180,
        tile_width=50,
        tile_height=50,
        tile_center=[(0, (32, 24)), (6, (44, 30))],
        phase=[(0, 0.0), (2, 90.0, "hold"), (5, 180.0)],
    )
    cli = rendered_by_cli(
        tmp_path, image, "--frames", "3", "--fps", "30000/1001", "--shutter-angle", "180",
        "--tile-width", "50", "--tile-height", "50", "--tile-center", "32,24@0;44,30@6",
        "--phase", "0@0,90@2:hold,180@5")
    assert numpy.array_equal(out, cli)


def test_opencv_order_and_three_channels():
    rgba = pattern()
    expected, _ = quiltra.render(rgba, tile_width=50)
    bgra = numpy.ascontiguousarray(rgba[..., [2, 1, 0, 3]])
    out, _ = quiltra.render(bgra, tile_width=50, channel_order="bgra")
    assert numpy.array_equal(out, expected[..., [2, 1, 0, 3]])
    # Three channels are opaque; a strided view is read as it is.
    rgb = rgba[..., :3]
    opaque = rgba.copy()
    opaque[..., 3] = 255
    assert numpy.array_equal(quiltra.render(rgb, tile_width=50)[0], quiltra.render(opaque, tile_width=50)[0])


def noise(height, width):
    """An opaque RGBA layer of random colours: each channel tells where it went."""
    image = numpy.random.default_rng(height * width).integers(0, 256, (height, width, 4), numpy.uint8)
    image[..., 3] = 255
    return image


# Tiles and output the layer's size: the output is the layer, pixel for pixel.
IDENTITY = dict(tile_width=100, tile_height=100, output_width=100, output_height=100)
SWAP = [2, 1, 0, 3]

# (what is given, channel_order, what comes back), each from an RGBA layer.
LAYOUTS = {
    "rgba": (lambda a: a, "rgba", lambda a: a),
    "bgra": (lambda a: numpy.ascontiguousarray(a[..., SWAP]), "bgra", lambda a: a[..., SWAP]),
    "rgb": (lambda a: numpy.ascontiguousarray(a[..., :3]), "rgba", lambda a: a),
    "bgr": (lambda a: numpy.ascontiguousarray(a[..., [2, 1, 0]]), "bgra", lambda a: a[..., SWAP]),
    # The three-channel orders by their own names.
    "rgb as rgb": (lambda a: numpy.ascontiguousarray(a[..., :3]), "rgb", lambda a: a),
    "bgr as bgr": (lambda a: numpy.ascontiguousarray(a[..., [2, 1, 0]]), "bgr", lambda a: a[..., SWAP]),
    "rgb view": (lambda a: a[..., :3], "rgba", lambda a: a),
    "bgra view": (lambda a: a[..., SWAP], "bgra", lambda a: a[..., SWAP]),
    "rows upside down": (lambda a: a[::-1], "rgba", lambda a: a[::-1]),
    "every other column": (lambda a: a[:, ::2], "rgba", lambda a: a[:, ::2]),
    "column-major": (numpy.asfortranarray, "rgba", lambda a: a),
}


# A small frame converts on the calling thread, a large one on the host's threads.
@pytest.mark.parametrize("height, width", [(5, 7), (720, 1280)])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_every_channel_order_and_layout_comes_back_as_given(layout, height, width):
    given, order, expected = LAYOUTS[layout]
    rgba = noise(height, width)
    want = expected(rgba)
    out, _ = quiltra.render(given(rgba), channel_order=order, **IDENTITY)
    assert numpy.array_equal(out, want)
    filled = numpy.full(want.shape, 7, numpy.uint8)
    assert quiltra.render(given(rgba), channel_order=order, out=filled, **IDENTITY)[0] is filled
    assert numpy.array_equal(filled, want)


def test_out_is_filled_where_it_lies():
    image = pattern()
    want, origin = quiltra.render(image, tile_width=40, channel_order="bgra")
    h, w, _ = want.shape
    out = numpy.full(want.shape, 7, numpy.uint8)
    got, got_origin = quiltra.render(image, tile_width=40, channel_order="bgra", out=out)
    assert got is out and got_origin == origin and numpy.array_equal(out, want)
    # A region of a larger canvas: the region changes, nothing around it.
    canvas = numpy.full((h + 10, w + 20, 4), 7, numpy.uint8)
    quiltra.render(image, tile_width=40, channel_order="bgra", out=canvas[4:4 + h, 6:6 + w])
    assert numpy.array_equal(canvas[4:4 + h, 6:6 + w], want)
    canvas[4:4 + h, 6:6 + w] = 7
    assert (canvas == 7).all()
    # Rows of out upside down in memory, as a view of a flipped canvas.
    flipped = numpy.full(want.shape, 7, numpy.uint8)
    quiltra.render(image, tile_width=40, channel_order="bgra", out=flipped[::-1])
    assert numpy.array_equal(flipped[::-1], want)
    # The layer is read before out is written: the image may be its own out.
    same = dict(tile_width=40, output_width=100, output_height=100)
    want = quiltra.render(image, **same)[0]
    quiltra.render(image, out=image, **same)
    assert numpy.array_equal(image, want)


def read_only(h, w):
    out = numpy.zeros((h, w, 4), numpy.uint8)
    out.flags.writeable = False
    return out


# Each made from the frame's (height, width): 96 x 128, twice the layer's.
@pytest.mark.parametrize(
    "make, error, message",
    [
        (lambda h, w: numpy.zeros((h // 2, w, 4), numpy.uint8), ValueError,
         r"^out must have the shape \(96, 128, 4\) of this frame, got \(48, 128, 4\)$"),
        (lambda h, w: numpy.zeros((w, h, 4), numpy.uint8), ValueError, r"\(96, 128, 4\) of this frame"),
        (lambda h, w: numpy.zeros((h, w, 3), numpy.uint8), ValueError, r"\(height, width, 4\), got \(96, 128, 3\)"),
        (lambda h, w: numpy.zeros((h * w * 4,), numpy.uint8), ValueError, "shape"),
        (lambda h, w: numpy.zeros((h, w, 4), numpy.float32), ValueError, "out must be a uint8 array, got dtype float32"),
        (lambda h, w: numpy.zeros((h, w, 4), numpy.int8), ValueError, "uint8"),
        (read_only, ValueError, "out is read-only"),
        (lambda h, w: numpy.zeros((h, 2 * w, 4), numpy.uint8)[:, ::2], ValueError,
         r"contiguously .*strides \(1024, 8, 1\)"),
        (lambda h, w: numpy.asfortranarray(numpy.zeros((h, w, 4), numpy.uint8)), ValueError, "contiguously"),
        (lambda h, w: numpy.zeros((h, w, 8), numpy.uint8)[..., ::2], ValueError, "contiguously"),
        # Rows that overlap: every row the same memory but for one pixel.
        (lambda h, w: numpy.lib.stride_tricks.as_strided(numpy.zeros((h + w, 4), numpy.uint8), (h, w, 4), (4, 4, 1)),
         ValueError, "contiguously"),
        (lambda h, w: numpy.zeros((h, w, 4), numpy.uint8).tolist(), TypeError, "out must be a numpy array"),
    ],
)
def test_a_wrong_out_is_refused_naming_what_is_wrong_and_left_alone(make, error, message):
    image, twice = pattern(), dict(output_width=200, output_height=200)
    h, w, _ = quiltra.render(image, **twice)[0].shape
    assert (h, w) == (96, 128)
    out = make(h, w)
    before = numpy.array(out, copy=True)
    with pytest.raises(error, match=message):
        quiltra.render(image, out=out, **twice)
    assert numpy.array_equal(numpy.asarray(out), before)


def test_memory_one_render_leaves_the_next_never_changes_a_result():
    # Two layers of each size, rendered in turns into out= and into new
    # arrays, against each rendered alone by an effect of its own.
    layers = [pattern(48, 64), pattern(48, 64)[::-1].copy(), pattern(60, 30), noise(60, 30)]
    controls = dict(tile_width=40, tile_center=(10, 12))
    alone = []
    for layer in layers:
        with quiltra.Effect() as own:
            alone.append(own.render(layer, **controls)[0])
    effect = quiltra.Effect()
    outs = [numpy.empty_like(frame) for frame in alone]
    kept = []
    for turn in range(3):
        for i, layer in enumerate(layers):
            if (turn + i) % 2:
                effect.render(layer, out=outs[i], **controls)
                assert numpy.array_equal(outs[i], alone[i])
            else:
                kept.append((i, effect.render(layer, **controls)[0]))
    # Every array the effect returned is still its frame, the effect gone.
    effect.close()
    del effect
    gc.collect()
    assert all(numpy.array_equal(frame, alone[i]) for i, frame in kept)
    assert all(numpy.array_equal(out, frame) for out, frame in zip(outs, alone))


def translucent(height, width, seed):
    """Random colours and alpha: tiles composite, so old pixels would show."""
    return numpy.random.default_rng(seed).integers(0, 256, (height, width, 4), numpy.uint8)


# Mirrored, shifted, fractional and blurred tiles of odd-sized layers, with
# the renderer's options for each.
DRAWINGS = {
    "whole-pixel tiles": (dict(tile_width=50, tile_height=50), ["--tile-width", "50", "--tile-height", "50"]),
    "mirrored, phase": (
        dict(tile_width=40, tile_height=30, tile_center=(20.5, 10), mirror_edges=True, phase=90),
        ["--tile-width", "40", "--tile-height", "30", "--tile-center", "20.5,10", "--mirror-edges",
         "--phase", "90"]),
    "fractional, columns shifted": (
        dict(tile_width=33.3, tile_height=41, output_width=140, output_height=130, phase=-45),
        ["--tile-width", "33.3", "--tile-height", "41", "--output-width", "140",
         "--output-height", "130", "--phase", "-45"]),
    "blurred": (
        dict(frame=3, shutter_angle=180, tile_width=31, tile_height=27.5, mirror_edges=True,
             tile_center=[(0, (10, 10)), (6, (30, 12))]),
        ["--frames", "3", "--shutter-angle", "180", "--tile-width", "31", "--tile-height", "27.5",
         "--mirror-edges", "--tile-center", "10,10@0;30,12@6"]),
}


@pytest.mark.parametrize("height, width", [(37, 23), (31, 45)])
@pytest.mark.parametrize("drawing", DRAWINGS)
def test_out_and_a_new_array_hold_the_renderers_pixels(tmp_path, drawing, height, width):
    controls, options = DRAWINGS[drawing]
    image = translucent(height, width, height * width)
    new, origin = quiltra.render(image, **controls)
    assert numpy.array_equal(new, rendered_by_cli(tmp_path, image, *options))
    # Memory an earlier frame filled: every pixel is drawn anew.
    out = numpy.full(new.shape, 7, numpy.uint8)
    assert quiltra.render(image, out=out, **controls) == (out, origin)
    assert numpy.array_equal(out, new)


def off_word_boundaries(h, w):
    """A frame's array whose pixels start one byte past a 4-byte boundary."""
    memory = numpy.full(h * w * 4 + 1, 7, numpy.uint8)
    return memory[1:].reshape(h, w, 4)


# out as numpy gives it: each is drawn where it lies, or beside it and copied.
OUT_LAYOUTS = {
    "contiguous": lambda h, w: numpy.full((h, w, 4), 7, numpy.uint8),
    "rows upside down": lambda h, w: numpy.full((h, w, 4), 7, numpy.uint8)[::-1],
    "a canvas's region": lambda h, w: numpy.full((h + 3, w + 5, 4), 7, numpy.uint8)[2:2 + h, 1:1 + w],
    "off word boundaries": off_word_boundaries,
    "one row": lambda h, w: numpy.full((3, w, 4), 7, numpy.uint8)[1:2],
}


@pytest.mark.parametrize("layout", OUT_LAYOUTS)
def test_out_of_every_accepted_layout_is_filled_alike(layout):
    controls = dict(DRAWINGS["fractional, columns shifted"][0])
    image = translucent(30, 41, 3)
    if layout == "one row":
        controls.update(tile_height=100, output_height=100)
        image = image[:1]
    new = quiltra.render(image, **controls)[0]
    out = OUT_LAYOUTS[layout](*new.shape[:2])
    base = out.base if out.base is not None else out
    around = base.copy()
    assert quiltra.render(image, out=out, channel_order="bgra", **controls)[0] is out
    assert numpy.array_equal(out, new)  # the same bytes: the layer's order too
    # Nothing around the frame is written.
    out[...] = 7
    assert numpy.array_equal(base, around)


def test_memory_reused_across_frames_of_other_content_keeps_nothing_of_them():
    # One out array and the arrays returned and let go take turns at frames
    # of other layers and tiles, each of which must be as if rendered alone.
    layers = [translucent(48, 64, 1), pattern(48, 64), noise(48, 64), translucent(48, 64, 2)]
    drawings = [DRAWINGS["blurred"][0], DRAWINGS["whole-pixel tiles"][0],
                DRAWINGS["mirrored, phase"][0], dict(tile_width=37.7, phase=200)]
    alone = []
    for layer, controls in zip(layers, drawings):
        with quiltra.Effect() as own:
            alone.append(own.render(layer, **controls)[0])
    effect = quiltra.Effect()
    out = numpy.empty_like(alone[0])
    for turn in range(3):
        for i, (layer, controls) in enumerate(zip(layers, drawings)):
            effect.render(layer, out=out, **controls)
            assert numpy.array_equal(out, alone[i]), (turn, i)
            frame = effect.render(layer, **controls)[0]
            assert numpy.array_equal(frame, alone[i]), (turn, i)
            del frame  # its memory is the next new frame's
    effect.close()


# A host that unloads the module after its renders (an embedding program may;
# python itself never does): the threads those renders started must still
# find their code. Run on its own, with nothing else that links oneTBB.
UNLOADED = """
import _ctypes, ctypes, os, time, numpy, quiltra
quiltra.render(numpy.zeros((1080, 1920, 4), numpy.uint8), tile_width=50, mirror_edges=True)
library = ctypes.CDLL(quiltra.__file__)._handle
_ctypes.dlclose(library)  # the load just made
_ctypes.dlclose(library)  # the import's
time.sleep(0.3)
print("carried on", flush=True)
os._exit(0)  # the interpreter's own tear-down would call into the module
"""


def test_unloading_the_module_leaves_no_thread_in_unloaded_code():
    done = subprocess.run([sys.executable, "-c", UNLOADED], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "carried on\n"), done.stderr


@pytest.mark.parametrize("into", ["new arrays", "out="])
def test_threads_render_at_once_as_one_does(into):
    effect = quiltra.Effect()
    image = pattern(120, 160)
    frames = range(8)

    def render(frame):
        out = numpy.empty((120, 160, 4), numpy.uint8) if into == "out=" else None
        return effect.render(image, frame=frame, shutter_angle=90, phase=[(0, 0.0), (7, 350.0)],
                             tile_width=30, tile_height=30, out=out)[0]

    alone = [render(frame) for frame in frames]
    together = [None] * len(alone)

    def work(frame):
        together[frame] = render(frame)

    threads = [threading.Thread(target=work, args=(frame,)) for frame in frames]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(numpy.array_equal(a, b) for a, b in zip(alone, together))
    effect.close()
    with pytest.raises(RuntimeError, match="closed"):
        effect.render(image)


@pytest.mark.parametrize(
    "image, arguments, error, message",
    [
        (pattern()[..., 0], {}, ValueError, "shape"),
        (numpy.zeros((4, 4, 5), numpy.uint8), {}, ValueError, "shape"),
        (pattern().astype(numpy.float32), {}, ValueError, "uint8"),
        (pattern(), dict(tile_width=float("nan")), ValueError, "finite"),
        (pattern(), dict(phase=float("inf")), ValueError, "finite"),
        (pattern(), dict(tile_width="50"), ValueError, "number"),
        (pattern(), dict(mirror_edges=1), ValueError, "True or False"),
        (pattern(), dict(tile_center=(1, 2, 3)), ValueError, "pair"),
        (pattern(), dict(phase=[]), ValueError, "at least one"),
        (pattern(), dict(phase=[(0, 1.0), (0, 2.0)]), ValueError, "phase"),
        (pattern(), dict(phase=[(0, 1.0, "smooth")]), ValueError, "hold"),
        # Out of order, as the command line and project files refuse them.
        (
            pattern(),
            dict(phase=[(4, 1.0), (0, 2.0)]),
            ValueError,
            r"phase\[1\]: keyframe at frame 0 does not come after frame 4",
        ),
        (pattern(), dict(shutter_angle=400), ValueError, "shutter_angle"),
        (pattern(), dict(fps=0), ValueError, "fps"),
        (pattern(), dict(fps="fast"), ValueError, "fps"),
        (pattern(), dict(quality="best"), ValueError, "quality"),
        (pattern(), dict(channel_order="argb"), ValueError, "channel_order"),
        (pattern(), dict(tile_widht=50), TypeError, "did you mean 'tile_width'"),
        (numpy.zeros((0, 8, 4), numpy.uint8), {}, ValueError, r"no pixels: shape \(0, 8, 4\)"),
        (numpy.zeros((8, 0, 3), numpy.uint8), {}, ValueError, "no pixels"),
        (pattern(), dict(tile_width=10**400), ValueError, "tile_width must be a finite number"),
        (pattern(), dict(phase=[(0, 1.0), (4, 10**400)]), ValueError, r"phase\[1\] value"),
        (pattern(), dict(tile_width=numpy.True_), ValueError, "tile_width must be a number"),
        (pattern(), dict(mirror_edges=numpy.int64(1)), ValueError, "True or False"),
        (pattern(), dict(tile_center=[10, 5]), ValueError, "as a tuple"),
        (pattern(), dict(frame=-1), ValueError, r"frame must be within 0 to .*, got -1$"),
        (pattern(), dict(frame=numpy.int64(-1)), ValueError, "frame must be within 0"),
        (pattern(), dict(frame=-(10**30)), ValueError, "frame must be within 0"),
        (pattern(), dict(frame=10**30), ValueError, "frame must be within"),
        (pattern(), dict(frame=2145339, fps="30000/1001"), ValueError, "last frame .* 2145338"),
        # The decimal NTSC rates are the 1001 rates, with their bound.
        (pattern(), dict(frame=2145339, fps=29.97), ValueError, "last frame .* 2145338"),
        (pattern(), dict(frame=2145339, fps="23.976"), ValueError, "last frame .* 2145338"),
        (pattern(), dict(frame=2145339, fps=59.94), ValueError, "last frame .* 2145338"),
        (pattern(), dict(frame=2.5), TypeError, "frame must be an integer"),
        (pattern(), dict(frame=True), TypeError, "frame must be an integer"),
        (pattern(), dict(fps=numpy.True_), ValueError, "fps"),
        # The module's own refusal: 60000 pixels wide is above its limit.
        (pattern(4, 200), dict(output_width=30000), RuntimeError, "30000"),
    ],
)
def test_errors_are_the_documented_exceptions(image, arguments, error, message):
    with pytest.raises(error, match=message):
        quiltra.render(image, **arguments)


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(plugin="a\0b"), r'plugin: file name "a\\x00b" holds a NUL character'),
        (dict(locale="texts\0.txt"), r'locale: file name "texts\\x00.txt" holds a NUL'),
    ],
)
def test_a_file_name_with_a_nul_is_refused_before_anything_is_opened(arguments, message):
    # The file system would read the name only up to the NUL: another file.
    with pytest.raises(ValueError, match=message):
        quiltra.Effect(**arguments)


class FailingFloat:
    def __float__(self):
        raise ZeroDivisionError("no value")


def test_a_failing_conversion_is_a_value_error_naming_the_control():
    with pytest.raises(ValueError, match=r"tile_height .*ZeroDivisionError: no value\)$"):
        quiltra.render(pattern(), tile_height=FailingFloat())


# numpy's scalars, Fractions and Decimals mean what the plain numbers mean.
@pytest.mark.parametrize(
    "given, plain",
    [
        (dict(mirror_edges=numpy.True_, horizontal_phase_shift=numpy.bool_(False)),
         dict(mirror_edges=True, horizontal_phase_shift=False)),
        (dict(mirror_edges=[(0, numpy.False_), (2, numpy.True_)], frame=numpy.int64(3)),
         dict(mirror_edges=[(0, False), (2, True)], frame=3)),
        (dict(tile_width=numpy.float32(50), phase=decimal.Decimal("90"),
              tile_center=(numpy.int16(20), numpy.float64(10.5))),
         dict(tile_width=50, phase=90, tile_center=(20, 10.5))),
        (dict(fps=numpy.float32(23.976), shutter_angle=180, phase=[(0, 0.0), (4, 180.0)], frame=2),
         dict(fps="24000/1001", shutter_angle=180, phase=[(0, 0.0), (4, 180.0)], frame=2)),
        (dict(fps=decimal.Decimal("25"), shutter_angle=180, phase=[(0, 0.0), (4, 180.0)], frame=2),
         dict(fps=25, shutter_angle=180, phase=[(0, 0.0), (4, 180.0)], frame=2)),
    ],
)
def test_numpy_scalars_and_other_numbers_mean_the_plain_values(given, plain):
    image = pattern()
    assert numpy.array_equal(quiltra.render(image, **given)[0], quiltra.render(image, **plain)[0])


def heavy(size=400):
    """Controls and a layer whose frame takes a while: many tiles, moving, blurred."""
    image = pattern(size, size)
    controls = dict(shutter_angle=360, output_width=200, output_height=200, tile_width=7,
                    tile_height=7, mirror_edges=True, frame=1,
                    tile_center=[(0, (0, 0)), (2, (size, size))], phase=[(0, 0.0), (2, 3000.0)])
    return image, controls


def test_close_and_collection_while_other_threads_render():
    image, controls = heavy()
    want = quiltra.render(image, **controls)[0]
    for _ in range(3):
        effect = quiltra.Effect()
        started = threading.Semaphore(0)
        outcomes = []

        def work():
            started.release()
            try:
                outcomes.append(effect.render(image, **controls)[0])
            except RuntimeError as error:
                outcomes.append(str(error))

        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        for _ in threads:
            started.acquire()
        # The frames under way finish; one that had not begun is refused.
        effect.close()
        for thread in threads:
            thread.join()
        assert all(isinstance(o, str) and "closed" in o or numpy.array_equal(o, want)
                   for o in outcomes)
        with pytest.raises(RuntimeError, match="closed"):
            effect.render(image)
        effect.close()

    # An Effect nobody names any more lives while a thread renders with it.
    effect = quiltra.Effect()
    done = []
    thread = threading.Thread(target=lambda: done.append(effect.render(image, **controls)[0]))
    thread.start()
    del effect
    gc.collect()
    thread.join()
    assert numpy.array_equal(done[0], want)


def render_interrupted(effect, image, controls, handler, rendered):
    """Renders one frame into rendered, with handler for SIGINT, while another
    thread sends one Ctrl-C as the frame renders."""
    go = threading.Lock()
    go.acquire()

    def interrupter():
        go.acquire()
        _thread.interrupt_main()

    previous_handler = signal.signal(signal.SIGINT, handler)
    previous_interval = sys.getswitchinterval()
    thread = threading.Thread(target=interrupter)
    thread.start()
    try:
        # The interrupter can only run once the render lets go of the
        # interpreter: its Ctrl-C comes while the frame renders. The frame is
        # kept without a line of Python after the render, so a render that
        # finished before the interrupt was seen leaves it in the list.
        sys.setswitchinterval(100)
        go.release()
        rendered.extend(map(functools.partial(effect.render, **controls), [image]))
    finally:
        sys.setswitchinterval(previous_interval)
        thread.join()
        signal.signal(signal.SIGINT, previous_handler)


def test_ctrl_c_stops_a_render_under_way():
    image, controls = heavy(800)
    effect = quiltra.Effect()
    rendered = []
    with pytest.raises(KeyboardInterrupt):
        render_interrupted(effect, image, controls, signal.default_int_handler, rendered)
    assert rendered == []
    # The effect renders on.
    assert effect.render(image[:8, :8])[0].shape == (8, 8, 4)

    # A handler of the program's own runs after the frame, as anywhere else:
    # even one that closes the effect.
    calls = []

    def close_it(signum, frame):
        calls.append(signum)
        effect.close()

    render_interrupted(effect, image, controls, close_it, rendered)
    assert len(rendered) == 1 and calls == [signal.SIGINT]
    with pytest.raises(RuntimeError, match="closed"):
        effect.render(image)


@pytest.mark.parametrize(
    "plugin, message",
    [("/nonexistent/Quiltra.so", r"cannot load /nonexistent/Quiltra.so.*\(named by QUILTRA_PLUGIN\)$"),
     (quiltra.__file__, r"no PluginDataEntryFunction \(named by QUILTRA_PLUGIN\)$")],
)
def test_a_module_named_by_the_environment_says_so(monkeypatch, plugin, message):
    monkeypatch.setenv("QUILTRA_PLUGIN", plugin)
    with pytest.raises(RuntimeError, match=message):
        quiltra.Effect()


def test_controls_come_from_the_module():
    names = [control["name"] for control in quiltra.Effect().controls]
    assert names == ["tile_center", "tile_width", "tile_height", "output_width", "output_height",
                     "mirror_edges", "phase", "horizontal_phase_shift"]
    assert "tile_width" in quiltra.render.__doc__ or "tile_width" in quiltra.__doc__


def test_the_readme_example_runs(tmp_path, monkeypatch):
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    example = readme.split("## In Python")[1].split("```python\n")[1].split("```")[0]
    source = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    monkeypatch.chdir(tmp_path)
    os.symlink(os.path.abspath(source), "examples")
    exec(compile(example, "README.md", "exec"), {})
    written = cv2.imread("tiles_12.png", cv2.IMREAD_UNCHANGED)
    assert written is not None and written.shape == (240, 320, 4)
