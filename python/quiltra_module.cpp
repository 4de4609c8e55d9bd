// import quiltra: the effect for numpy and OpenCV users, a thin typed layer
// over the reference host. Controls are keyword arguments named as the
// renderer's options (tile_width for --tile-width), each a constant or a
// list of keyframes; defaults and ranges are the module's own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <refhost/host.h>
#include <refhost/module_locator.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "channel_order.h"
#include "controls/closest_name.h"
#include "controls/control_table.h"
#include "controls/module_controls.h"

namespace py = pybind11;
using quiltra_python::ArrayPixels;
using quiltra_python::fromHost;
using quiltra_python::fromHostInPlace;
using quiltra_python::toHost;

namespace {

// Where the extension finds the module: the build tree's lib/, then an
// install's lib/quiltra/ from lib/pythonX.Y/dist-packages/ (a prefix) or
// lib/python3/dist-packages/ (the package).
const std::filesystem::path PythonModulePlaces[] = {"../Quiltra.so", "../../quiltra/Quiltra.so"};

// Keyword arguments spell the controls' names with '_' for '-'.
std::string dashed(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// The way back from dashed(), for names shown to the caller: "tile-width" becomes "tile_width".
std::string underscored(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Marked noreturn so that functions such as quality() and channelOrder() can end in a call to it
// without a return value.
[[noreturn]] void valueError(const std::string& text) { throw py::value_error(text); }

// The file system reads a name only up to a NUL: a name holding one would
// open another file than the one named.
void refuseNul(const std::optional<std::string>& name, const char* argument) {
    if (!name || name->find('\0') == std::string::npos) return;
    std::string shown;
    for (const char c : *name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            shown += {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
        } else {
            shown += c;
        }
    }
    valueError(std::string(argument) + ": file name \"" + shown + "\" holds a NUL character");
}

// The channel orders an array may come in; the output keeps the input's.
struct ChannelOrder {
    // Only red and blue change places; green stays at index 1 and alpha at index 3 in both orders.
    bool bgr = false;
};

// The names with and without "a" give the same result, because whether there is an alpha channel
// is read from the array's shape and not from this name.
ChannelOrder channelOrder(const std::string& name) {
    if (name == "rgba" || name == "rgb") return {false};
    if (name == "bgra" || name == "bgr") return {true};
    valueError(
        "channel_order must be \"rgba\" (also for RGB arrays) or \"bgra\" (OpenCV's "
        "order, also for BGR arrays), got \"" +
        name + "\"");
}

// A value's repr for a message, cut short: a huge number or array says
// enough in its first characters.
std::string shortRepr(const py::handle& value) {
    std::string text = py::repr(value);
    // A text of 60 characters stays whole; one of 61 is cut to 57 plus three dots, which makes 60
    // again.
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
}

// numpy's booleans are no Python bools, but mean the same.
bool isBool(const py::handle& value) {
    if (py::isinstance<py::bool_>(value)) return true;
    // Kept for the process: numpy is never unloaded.
    static const py::handle numpyBool =
        py::object(py::module_::import("numpy").attr("bool_")).release();
    return py::isinstance(value, numpyBool);
}

// Turns a Python number into a finite double or raises a ValueError that starts with the text in
// what, such as "tile_width[0] value". Booleans are refused first, since Python's bool is a kind
// of int and True would otherwise pass as 1.0.
double finiteNumber(const py::handle& value, const std::string& what) {
    if (isBool(value) || !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
                           py::hasattr(value, "__float__"))) {
        valueError(what + " must be a number, got " + shortRepr(value));
    }
    // Python's own conversion, so that an int too large for a double or a
    // __float__ that fails is a ValueError naming the control.
    PyObject* converted = PyNumber_Float(value.ptr());
    if (converted == nullptr) {
        // Constructing this takes the pending Python error and clears it. That has to happen
        // before shortRepr() and str() call into Python again, which must not be done with an
        // error set.
        const py::error_already_set failure;
        valueError(what + " must be a finite number, got " + shortRepr(value) + " (" +
                   std::string(py::str(failure.type().attr("__name__"))) + ": " +
                   std::string(py::str(failure.value())) + ")");
    }
    // PyNumber_Float returned a new reference, so the value is read out first and the object
    // released after it. The check for finite comes last, so that its exception cannot leak the
    // reference.
    const double number = PyFloat_AS_DOUBLE(converted);
    Py_DECREF(converted);
    // Python converts float("inf") and float("nan") without an error, so they are caught only
    // here.
    if (!std::isfinite(number)) valueError(what + " must be finite, got " + std::to_string(number));
    return number;
}

// Checks the Python value against the control's kind and gives the matching alternative of
// ControlValue: a point, a double or a bool. The same function serves constants and the values
// inside keyframes.
refhost::ControlValue controlValue(const controls::Control& control, const py::handle& value,
                                   const std::string& what) {
    switch (control.kind) {
        case controls::ValueKind::Point: {
            // A string is a sequence as well, so "ab" with its length of 2 would get through if
            // strings were not excluded by name.
            if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
                py::len(value) != 2) {
                valueError(what + " must be a pair (x, y) in layer pixels, got " +
                           shortRepr(value));
            }
            const auto pair = value.cast<py::sequence>();
            return refhost::Point2{finiteNumber(pair[0], what + " x"),
                                   finiteNumber(pair[1], what + " y")};
        }
        case controls::ValueKind::Percent:
        case controls::ValueKind::Degrees:
            return finiteNumber(value, what);
        case controls::ValueKind::Switch:
            // Only booleans are taken here, numpy's included; 1 and 0 are refused, the mirror of
            // finiteNumber(), which refuses True and False.
            if (!isBool(value))
                valueError(what + " must be True or False, got " + shortRepr(value));
            return PyObject_IsTrue(value.ptr()) == 1;
    }
    // Reached only with a kind outside the enum; it gives the function a result on that path.
    return 0.0;
}

// A constant, or a list of (frame, value) or (frame, value, "hold"|"linear").
refhost::ControlTrack controlTrack(const controls::Control& control, const py::handle& value) {
    const std::string name = controls::identifierName(control);
    const bool isKeyList = py::isinstance<py::list>(value);
    if (!isKeyList) return refhost::ControlTrack(controlValue(control, value, name));
    std::vector<refhost::Keyframe> keys;
    const auto list = value.cast<py::list>();
    if (list.empty()) valueError(name + ": a keyframe list needs at least one keyframe");
    if (control.kind == controls::ValueKind::Point && list.size() == 2 &&
        !py::isinstance<py::tuple>(list[0])) {
        valueError(name +
                   " is a list, which holds keyframes; give a point as a tuple (x, y), got " +
                   shortRepr(value));
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string what = name + "[" + std::to_string(i) + "]";
        const py::handle key = list[i];
        if (!py::isinstance<py::tuple>(key) || py::len(key) < 2 || py::len(key) > 3) {
            valueError(what + " must be (frame, value) or (frame, value, \"hold\"|\"linear\")");
        }
        const auto tuple = key.cast<py::tuple>();
        refhost::Keyframe keyframe;
        keyframe.frame = finiteNumber(tuple[0], what + " frame");
        keyframe.value = controlValue(control, tuple[1], what + " value");
        keyframe.interpolation = control.kind == controls::ValueKind::Switch
                                     ? refhost::Interpolation::Hold
                                     : refhost::Interpolation::Linear;
        if (tuple.size() == 3) {
            const std::string mode = py::str(tuple[2]);
            if (mode == "hold") {
                keyframe.interpolation = refhost::Interpolation::Hold;
            } else if (mode != "linear") {
                valueError(what + " interpolation must be \"hold\" or \"linear\", got \"" + mode +
                           "\"");
            }
        }
        // Refused as the command line and project files refuse them, not sorted.
        if (!keys.empty() && !(keyframe.frame > keys.back().frame)) {
            std::ostringstream text;
            text << what << ": keyframe at frame " << keyframe.frame
                 << " does not come after frame " << keys.back().frame;
            valueError(text.str());
        }
        keys.push_back(keyframe);
    }
    try {
        return refhost::ControlTrack(std::move(keys));
    } catch (const refhost::Error& error) {
        valueError(name + ": " + error.what());
    }
}

// Turns fps into a fraction in one of two ways. A value with a numerator and a denominator is used
// as it is: 24 gives 24/1. A string, or a number without those two, goes through its text and
// Python's Fraction: 12.5 becomes "12.5" and then 25/2.
refhost::Rational frameRate(const py::handle& fps) {
    // Whole numbers and fractions exactly; the usual decimal NTSC rates as
    // the 1000/1001 rates they stand for; other decimals as written (a
    // numpy float32 or a Decimal by its shortest text, not its binary value).
    const std::string wrong = "fps must be a positive number or \"NUM/DEN\", got " + shortRepr(fps);
    // A bool has a numerator and a denominator like any Python int, so True would otherwise count
    // as one frame a second.
    if (isBool(fps)) valueError(wrong);
    py::object value = py::reinterpret_borrow<py::object>(fps);
    const bool exact = py::hasattr(fps, "numerator") && py::hasattr(fps, "denominator");
    if (py::isinstance<py::str>(fps) || (!exact && py::hasattr(fps, "__float__"))) {
        // The text decides and not the type, so 29.97 and "29.97" both give 30000/1001. Fraction
        // would make 2997/100 of it, which is why the three rates are compared first.
        const std::string text = py::str(fps);
        if (text == "23.976") return {24000, 1001};
        if (text == "29.97") return {30000, 1001};
        if (text == "59.94") return {60000, 1001};
        try {
            value = py::module_::import("fractions").attr("Fraction")(text);
        } catch (const py::error_already_set&) {
            valueError(wrong);
        }
    } else if (!exact) {
        valueError(wrong);
    }
    // Every failure in this block ends in the same ValueError: terms above the limit, integers
    // that do not fit in 64 bits, where the cast throws, and rates that Rational::make refuses.
    // The text "too large" is therefore never shown.
    try {
        const auto num = value.attr("numerator").cast<std::int64_t>();
        const auto den = value.attr("denominator").cast<std::int64_t>();
        if (num > refhost::MaxTimeValue || den > refhost::MaxTimeValue) {
            throw refhost::Error("too large");
        }
        return refhost::Rational::make(num, den);
    } catch (const std::exception&) {
        valueError("fps must be a positive rate with terms below 2^31, got " + shortRepr(fps));
    }
}

// A frame number: any integer (a numpy one too), not a bool or a float.
std::int64_t frameNumber(const py::handle& frame) {
    // PyIndex_Check accepts what has __index__, as Python's and numpy's integers do and floats do
    // not, so 3.0 is a TypeError. An integer out of range is a ValueError further down.
    if (isBool(frame) || !PyIndex_Check(frame.ptr())) {
        throw py::type_error("frame must be an integer, got " + shortRepr(frame));
    }
    // PyNumber_Index returns a new reference, which steal takes over without counting it again. It
    // returns null with the Python error set when __index__ itself fails, and that error is passed
    // on.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(frame.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    // A number too large for 64 bits sets overflow and raises nothing: 2**70 gives overflow 1 and
    // the value -1. So overflow has to be tested along with the range.
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || value < 0 || value > refhost::MaxTimeValue) {
        valueError("frame must be within 0 to " + std::to_string(refhost::MaxTimeValue) + ", got " +
                   shortRepr(frame));
    }
    return value;
}

refhost::Quality quality(const std::string& name) {
    if (name == "high") return refhost::Quality::High;
    if (name == "draft") return refhost::Quality::Draft;
    valueError("quality must be \"high\" or \"draft\", got \"" + name + "\"");
}

std::string shapeText(const py::array& array) {
    return py::str(
        py::tuple(py::cast(std::vector<py::ssize_t>(array.shape(), array.shape() + array.ndim()))));
}

// An H x W x 4 (or x 3) uint8 array, checked, as the layer's pixels.
ArrayPixels layerPixels(const py::array& image) {
    if (!py::dtype::of<std::uint8_t>().is(image.dtype())) {
        valueError("image must be a uint8 array, got dtype " + std::string(py::str(image.dtype())));
    }
    const std::string shape = shapeText(image);
    if (image.ndim() != 3 || (image.shape(2) != 3 && image.shape(2) != 4)) {
        valueError("image must have the shape (height, width, 4) or (height, width, 3), got " +
                   shape);
    }
    if (image.shape(0) == 0 || image.shape(1) == 0)
        valueError("image has no pixels: shape " + shape);
    if (image.shape(0) > 30000 || image.shape(1) > 30000) {
        valueError("image is larger than 30000 pixels on a side: shape " + shape);
    }
    return {static_cast<const std::uint8_t*>(image.data()),
            static_cast<std::int32_t>(image.shape(1)),
            static_cast<std::int32_t>(image.shape(0)),
            static_cast<int>(image.shape(2)),
            image.strides(0),
            image.strides(1),
            image.strides(2)};
}

// The caller's array a render fills: uint8, writable, each row's pixels
// packed (C-contiguous, or rows of a larger array). Its shape is checked
// against the frame once the module has said how large the frame is.
py::array outputArray(const py::object& out) {
    if (!py::isinstance<py::array>(out)) {
        throw py::type_error("out must be a numpy array, got " + shortRepr(out));
    }
    const auto array = py::reinterpret_borrow<py::array>(out);
    if (!py::dtype::of<std::uint8_t>().is(array.dtype())) {
        valueError("out must be a uint8 array, got dtype " + std::string(py::str(array.dtype())));
    }
    if (!array.writeable()) valueError("out is read-only");
    if (array.ndim() != 3 || array.shape(2) != 4) {
        valueError("out must have the shape (height, width, 4), got " + shapeText(array));
    }
    const bool packed = array.strides(2) == 1 && (array.strides(1) == 4 || array.shape(1) == 1) &&
                        (std::abs(array.strides(0)) >= 4 * array.shape(1) || array.shape(0) == 1);
    if (!packed) {
        valueError("out must hold each row's pixels contiguously (as numpy.empty makes it), got " +
                   std::string("strides ") +
                   std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                       array.strides(), array.strides() + array.ndim()))))));
    }
    return array;
}

// Memory one render leaves for the next: its layer, and an output image
// whose array the caller has let go, so that a frame is drawn into pages
// already in place instead of new ones faulted in. Renders at once each
// take their own, so only one of them finds it. Shared with the arrays
// the effect returns, which outlive it.
class Spares {
  public:
    // The largest image kept: an 8K frame's output.
    static constexpr std::int64_t MaxBytes = std::int64_t{256} << 20;

    std::optional<refhost::Image> takeLayer() { return take(layer_); }
    std::optional<refhost::Image> takeOutput() { return take(output_); }
    void keepLayer(refhost::Image image) { keep(layer_, std::move(image)); }
    void keepOutput(refhost::Image image) { keep(output_, std::move(image)); }

    // Lets go of what is kept, and of what arrays give back from now on.
    void close() {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        layer_.reset();
        output_.reset();
    }

  private:
    std::optional<refhost::Image> take(std::optional<refhost::Image>& spare) {
        const std::lock_guard lock(mutex_);
        return std::exchange(spare, std::nullopt);
    }

    void keep(std::optional<refhost::Image>& spare, refhost::Image image) {
        // An occasional huge frame is not held for the rest of the process.
        if (4 * static_cast<std::int64_t>(image.width()) * image.height() > MaxBytes) return;
        const std::lock_guard lock(mutex_);
        if (!closed_) spare = std::move(image);
    }

    std::mutex mutex_;
    std::optional<refhost::Image> layer_;
    std::optional<refhost::Image> output_;
    bool closed_ = false;
};

// A render's own image as a numpy array that keeps it alive: its pixels,
// turned to the caller's channel order where they lie, are the array's.
// Freed, the array gives the image to the effect's spares, while it lives.
py::array_t<std::uint8_t> arrayOwning(refhost::Image image, std::weak_ptr<Spares> spares) {
    struct Owned {
        refhost::Image image;
        std::weak_ptr<Spares> spares;
    };
    auto owned = std::make_unique<Owned>(Owned{std::move(image), std::move(spares)});
    const refhost::Image& pixels = owned->image;
    const std::vector<py::ssize_t> shape{pixels.height(), pixels.width(), 4};
    const std::vector<py::ssize_t> strides{pixels.rowBytes(), 4, 1};
    std::uint8_t* origin = owned->image.row(0);
    const py::capsule base(owned.get(), [](void* p) {
        const std::unique_ptr<Owned> freed(static_cast<Owned*>(p));
        if (const std::shared_ptr<Spares> spares = freed->spares.lock()) {
            try {
                spares->keepOutput(std::move(freed->image));
            } catch (const std::exception&) {
                // Only not kept: the memory goes as it would anyway.
            }
        }
    });
    owned.release();  // the capsule's now
    return py::array_t<std::uint8_t>(shape, strides, origin, base);
}

// out's memory as an image the host draws into where it lies, when its
// layout is one the host's images have: pixels on 4-byte boundaries, row
// strides within 32 bits. Else the frame is drawn beside it and copied.
std::optional<refhost::CallerImage> callerImage(std::uint8_t* origin, py::ssize_t height,
                                                py::ssize_t width, std::ptrdiff_t rowStride) {
    // One row's stride says nothing: numpy may give any.
    const std::ptrdiff_t stride = height == 1 ? 4 * width : rowStride;
    if (stride < INT32_MIN || stride > INT32_MAX) return std::nullopt;
    const refhost::CallerImage image{origin, static_cast<std::int32_t>(width),
                                     static_cast<std::int32_t>(height),
                                     static_cast<std::int32_t>(stride)};
    if (!refhost::callerImageProblem(image, image.width, image.height).empty()) return std::nullopt;
    return image;
}

// Lets Ctrl-C stop a render on the main thread. Python notes a Ctrl-C there
// and runs its handler only under the interpreter lock, which the render has
// released, so the render takes the lock back to look, at most every 20 ms
// (other threads may hold it for a while). Only while SIGINT has Python's
// default handler: that one raises KeyboardInterrupt, which the render then
// raises itself. A handler of the program's own may run any code, closing
// this effect included, so it runs as it would anyway, after the frame.
class InterruptCheck : public refhost::ProgressClient {
  public:
    // Calls into Python, so it has to be constructed while the interpreter lock is still held. The
    // thread that constructs it is the one whose calls to shouldAbort() look for a Ctrl-C.
    InterruptCheck() : thread_(std::this_thread::get_id()) {
        // Looked up once and kept for the process, so later renders skip this import and the
        // calls.
        static const unsigned long mainThread = py::module_::import("threading")
                                                    .attr("main_thread")()
                                                    .attr("ident")
                                                    .cast<unsigned long>();
        const py::module_ signalModule = py::module_::import("signal");
        // Both conditions are settled before the render starts; a handler that another thread
        // installs meanwhile is not noticed until the next render.
        active_ = PyThread_get_thread_ident() == mainThread &&
                  signalModule.attr("getsignal")(signalModule.attr("SIGINT"))
                      .is(signalModule.attr("default_int_handler"));
    }

    bool shouldAbort() override {
        // Calls from other threads, and calls after a Ctrl-C was found, only return the flag. That
        // is why the flag is atomic while next_ is not: only the constructing thread gets past
        // this line.
        if (!active_ || interrupted_ || std::this_thread::get_id() != thread_) return interrupted_;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        // next_ starts at the clock's zero, so the first call normally looks at once. The new time
        // is set before the lock is taken, so time spent waiting for the lock counts toward the 20
        // ms.
        next_ = now + std::chrono::milliseconds(20);
        const py::gil_scoped_acquire locked;
        interrupted_ = PyOS_InterruptOccurred() != 0;  // takes the Ctrl-C
        return interrupted_;
    }

    // Raises KeyboardInterrupt when a Ctrl-C stopped the render.
    void raiseIfInterrupted() const {
        // Needs the interpreter lock. shouldAbort() has already taken the Ctrl-C away from Python,
        // so it would be lost if this were not called after the render.
        if (!interrupted_) return;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }

  private:
    std::thread::id thread_;
    bool active_ = false;
    std::atomic<bool> interrupted_ = false;
    std::chrono::steady_clock::time_point next_{};
};

// The module loaded once, set up, and shared by every render of this object.
// Renders run without the interpreter lock, so close() may come from another
// thread while they do: it refuses new ones, waits for those under way, and
// only then tears the module down.
class Effect {
  public:
    explicit Effect(std::optional<std::string> plugin, std::optional<std::string> locale) {
        refuseNul(plugin, "plugin");
        refuseNul(locale, "locale");
        try {
            std::optional<std::filesystem::path> named;
            if (plugin) named = *plugin;
            const refhost::ModuleLocation location = refhost::locateModule(
                named, refhost::thisBinaryFolder(), PythonModulePlaces, "plugin=FILE");
            std::optional<std::filesystem::path> texts;
            if (locale) texts = *locale;
            try {
                host_.emplace(refhost::Host::open(location.path, texts));
            } catch (const refhost::Error& error) {
                // A module named by the environment is easy to forget.
                if (location.origin != refhost::ModuleEnvironmentVariable) throw;
                throw refhost::Error(std::string(error.what()) + " (named by " +
                                     refhost::ModuleEnvironmentVariable + ")");
            }
            path_ = location.path.string();
        } catch (const refhost::Error& error) {
            throw std::runtime_error(error.what());
        }
    }

    py::tuple render(const py::array& image, const py::object& frameValue, const py::object& fps,
                     double shutterAngle, const std::string& qualityName, const std::string& order,
                     const py::object& out, const py::kwargs& controlValues) {
        const ChannelOrder channels = channelOrder(order);
        const std::int64_t frame = frameNumber(frameValue);
        if (!std::isfinite(shutterAngle) || shutterAngle < 0 || shutterAngle > 360) {
            valueError("shutter_angle must be within 0 to 360 degrees, got " +
                       std::to_string(shutterAngle));
        }
        refhost::Animation animation;
        for (const auto& [key, value] : controlValues) {
            const std::string name = py::str(key);
            const controls::Control* control = controls::find(dashed(name));
            if (control == nullptr || name.find('-') != std::string::npos) {
                std::string text = "render() got an unexpected keyword argument '" + name + "'";
                if (const auto close = controls::closestControlName(dashed(name))) {
                    text += "; did you mean '" + underscored(*close) + "'?";
                }
                throw py::type_error(text);
            }
            if (value.is_none()) continue;  // the module's default
            animation.set(controls::moduleIndex(*control), controlTrack(*control, value));
        }
        const refhost::Rational rate = frameRate(fps);
        if (frame > refhost::lastFrame(rate)) {
            valueError("frame " + std::to_string(frame) + " is past the last frame the host's " +
                       "32-bit times hold at this rate, " +
                       std::to_string(refhost::lastFrame(rate)));
        }
        const refhost::Quality mode = quality(qualityName);
        const ArrayPixels pixels = layerPixels(image);
        std::optional<py::array> target;
        if (!out.is_none()) target = outputArray(out);
        // What the frame needs of out, taken while the lock is held; the
        // arguments keep both arrays alive while it is not.
        std::uint8_t* targetPixels =
            target ? static_cast<std::uint8_t*>(target->mutable_data()) : nullptr;
        const py::ssize_t targetHeight = target ? target->shape(0) : 0;
        const py::ssize_t targetWidth = target ? target->shape(1) : 0;
        const std::ptrdiff_t targetRowStride = target ? target->strides(0) : 0;
        const std::string targetShape = target ? shapeText(*target) : std::string();

        const Use use(*this);
        InterruptCheck interrupt;
        std::optional<refhost::RenderResult> result;
        std::string failure;
        std::string wrongShape;
        {
            // The whole frame, conversions included: frames in other
            // threads render meanwhile.
            py::gil_scoped_release unlocked;
            try {
                // The last frame's layer when it has this one's size: every
                // pixel is written anew, so new zeroed memory would be waste.
                std::optional<refhost::Image> spareLayer = spares_->takeLayer();
                refhost::Image layer = spareLayer && spareLayer->width() == pixels.width &&
                                               spareLayer->height() == pixels.height
                                           ? std::move(*spareLayer)
                                           : refhost::Image(pixels.width, pixels.height);
                toHost(pixels, channels.bgr, layer);
                refhost::RenderRequest request{layer, frame,     rate,      shutterAngle,
                                               mode,  animation, &interrupt};
                // An output whose array was let go, already in place,
                // instead of new pages for every frame.
                std::optional<refhost::Image> spare = spares_->takeOutput();
                if (spare) request.reuse = &*spare;
                if (target) {
                    const refhost::FrameLayout layout = use.host().setUpFrame(request);
                    const auto into =
                        callerImage(targetPixels, targetHeight, targetWidth, targetRowStride);
                    if (layout.width != targetWidth || layout.height != targetHeight) {
                        wrongShape = "out must have the shape (" + std::to_string(layout.height) +
                                     ", " + std::to_string(layout.width) +
                                     ", 4) of this frame, got " + targetShape;
                        if (spare) spares_->keepOutput(std::move(*spare));
                    } else if (into) {
                        // Drawn where it lies, then turned to the caller's
                        // order there; the spare is left for the next.
                        request.into = &*into;
                        result.emplace(use.host().render(request));
                        fromHostInPlace(into->origin, into->width, into->height, into->rowBytes,
                                        channels.bgr);
                        if (spare) spares_->keepOutput(std::move(*spare));
                    } else {
                        result.emplace(use.host().render(request));
                        fromHost(result->image, channels.bgr, targetPixels, targetRowStride);
                        spares_->keepOutput(std::move(result->image));
                    }
                } else {
                    result.emplace(use.host().render(request));
                    fromHostInPlace(result->image, channels.bgr);
                }
                spares_->keepLayer(std::move(layer));
            } catch (const refhost::Error& error) {
                result.reset();
                failure = error.what();
            }
        }
        interrupt.raiseIfInterrupted();
        if (!wrongShape.empty()) valueError(wrongShape);
        if (!result) throw std::runtime_error(failure);
        const py::tuple origin = py::make_tuple(result->originX, result->originY);
        if (target) return py::make_tuple(*target, origin);
        return py::make_tuple(arrayOwning(std::move(result->image), spares_), origin);
    }

    // Takes a Use like a render does, since info refers to what the open host declares; a closed
    // effect raises a RuntimeError here too.
    py::list describeControls() {
        const Use use(*this);
        py::list list;
        for (const controls::Control& control : controls::Table) {
            const refhost::ControlInfo& info =
                controls::declared(use.host(), control, controls::identifierName(control));
            py::dict entry;
            entry["name"] = controls::identifierName(control);
            entry["label"] = info.displayName();
            entry["help"] = std::string(control.help);
            entry["default"] = controls::describeDefault(info);
            entry["range"] = controls::describeRange(info);
            list.append(entry);
        }
        return list;
    }

    std::string modulePath() const { return path_; }

    void close() {
        std::string failure;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock lock(mutex_);
            closed_ = true;
            idle_.wait(lock, [this] { return users_ == 0; });
            std::optional<refhost::Host> closing = std::move(host_);
            host_.reset();
            spares_->close();
            lock.unlock();
            try {
                if (closing) closing->close();
            } catch (const refhost::Error& error) {
                failure = error.what();
            }
        }
        if (!failure.empty()) throw std::runtime_error(failure);
    }

  private:
    // One render or look at the controls: the host stays open until it ends.
    class Use {
      public:
        // When this throws, users_ has not been raised, and C++ runs no destructor for an object
        // whose constructor threw, so the count stays even.
        explicit Use(Effect& effect) : effect_(effect) {
            const std::lock_guard lock(effect_.mutex_);
            if (effect_.closed_ || !effect_.host_) {
                throw std::runtime_error("this quiltra.Effect is closed");
            }
            ++effect_.users_;
        }
        ~Use() {
            const std::lock_guard lock(effect_.mutex_);
            // Notifies with the mutex still held, so close() cannot get past its wait before this
            // call is done with idle_.
            if (--effect_.users_ == 0) effect_.idle_.notify_all();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        // Not changed while a Use lasts: close() waits for every one.
        const refhost::Host& host() const { return *effect_.host_; }

      private:
        Effect& effect_;
    };

    std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<refhost::Host> host_;  // guarded by mutex_ while no Use lasts
    const std::shared_ptr<Spares> spares_ = std::make_shared<Spares>();
    int users_ = 0;
    bool closed_ = false;
    std::string path_;
};

// One line for each control in the table's order, appended to the module's docstring.
std::string controlsDoc() {
    std::string text;
    for (const controls::Control& control : controls::Table) {
        text +=
            "    " + controls::identifierName(control) + ": " + std::string(control.help) + "\n";
    }
    return text;
}

// The type stub (quiltra.pyi), made from the control table at build time so
// that editors see every control without a second list of them.
std::string typeStub() {
    std::string controlsText;
    for (const controls::Control& control : controls::Table) {
        const char* type = "float";
        if (control.kind == controls::ValueKind::Point) type = "tuple[float, float]";
        if (control.kind == controls::ValueKind::Switch) type = "bool";
        controlsText +=
            "    " + controls::identifierName(control) + ": Control[" + type + "] | None = None,\n";
    }
    const std::string common =
        "    *,\n"
        "    frame: int = 0,\n"
        "    fps: int | float | str | Fraction = 24,\n"
        "    shutter_angle: float = 0,\n"
        "    quality: Literal[\"high\", \"draft\"] = \"high\",\n"
        "    channel_order: Literal[\"rgba\", \"bgra\"] = \"rgba\",\n"
        "    out: NDArray[uint8] | None = None,\n" +
        controlsText + ") -> tuple[NDArray[uint8], tuple[int, int]]: ...\n";
    return "# Made from the control table when the module is built.\n"
           "from fractions import Fraction\n"
           "from typing import Literal, TypeVar, Union\n\n"
           "from numpy import uint8\n"
           "from numpy.typing import NDArray\n\n"
           "T = TypeVar(\"T\")\n"
           "Keyframe = Union[tuple[float, T], tuple[float, T, Literal[\"hold\", \"linear\"]]]\n"
           "Control = Union[T, list[Keyframe[T]]]\n\n"
           "def render(\n    image: NDArray[uint8],\n" +
           common +
           "\nclass Effect:\n"
           "    def __init__(self, plugin: str | None = None, locale: str | None = None) -> None: "
           "...\n"
           "    def render(\n        self,\n        image: NDArray[uint8],\n" +
           [&] {
               std::string indented;
               std::size_t start = 0;
               while (start < common.size()) {
                   const std::size_t end = common.find('\n', start);
                   indented += "    " + common.substr(start, end - start + 1);
                   start = end + 1;
               }
               return indented;
           }() +
           "    @property\n    def controls(self) -> list[dict[str, str]]: ...\n"
           "    @property\n    def module_path(self) -> str: ...\n"
           "    def close(self) -> None: ...\n"
           "    def __enter__(self) -> \"Effect\": ...\n"
           "    def __exit__(self, *args: object) -> None: ...\n";
}

}  // namespace

PYBIND11_MODULE(quiltra, m) {
    m.doc() =
        "The Quiltra tiling effect on numpy arrays.\n\n"
        "    out, (x, y) = quiltra.render(image, tile_width=50, tile_height=50)\n\n"
        "image is an H x W x 4 (or x 3) uint8 array, RGBA by default, channel_order=\"bgra\"\n"
        "for OpenCV's order. out is the effect's output; (x, y) is where the layer's top-left\n"
        "lies in it. Controls are keyword arguments, each a constant or a list of keyframes\n"
        "[(frame, value), (frame, value, \"hold\")]; None or absent keeps the module's default.\n\n"
        "Controls:\n" +
        controlsDoc();

    const char* renderDoc =
        "render(image, *, frame=0, fps=24, shutter_angle=0, quality=\"high\",\n"
        "       channel_order=\"rgba\", out=None, **controls) -> (numpy.ndarray, (int, int))\n\n"
        "Renders one frame. out, when given, is a uint8 array of the frame's shape\n"
        "(height, width, 4) with each row's pixels contiguous: the render fills it and\n"
        "returns it, instead of a new array. Raises ValueError for a bad array or value,\n"
        "TypeError for an unknown control and RuntimeError when the module refuses the frame.";

    py::class_<Effect>(m, "Effect",
                       "The module loaded once, for many renders: quiltra.Effect(plugin=None, "
                       "locale=None). Renders may run in several threads at once.")
        .def(py::init<std::optional<std::string>, std::optional<std::string>>(),
             py::arg("plugin") = py::none(), py::arg("locale") = py::none())
        .def("render", &Effect::render, renderDoc, py::arg("image"), py::kw_only(),
             py::arg("frame") = 0, py::arg("fps") = 24, py::arg("shutter_angle") = 0.0,
             py::arg("quality") = "high", py::arg("channel_order") = "rgba",
             py::arg("out") = py::none())
        .def_property_readonly("controls", &Effect::describeControls,
                               "The controls: name, label, help, the module's default and range.")
        .def_property_readonly("module_path", &Effect::modulePath)
        .def("close", &Effect::close, "Tears the module down; raises RuntimeError if it leaks.")
        .def("__enter__", [](Effect& self) -> Effect& { return self; })
        .def("__exit__", [](Effect& self, const py::args&) { self.close(); });

    m.def("_type_stub", &typeStub);

    // One shared effect for the module-level render(), made on first use.
    m.def(
        "render",
        [](const py::array& image, const py::object& frame, const py::object& fps,
           double shutterAngle, const std::string& qualityName, const std::string& order,
           const py::object& out, const py::kwargs& values) {
            static std::once_flag made;
            static Effect* shared = nullptr;
            std::call_once(made, [] { shared = new Effect(std::nullopt, std::nullopt); });
            return shared->render(image, frame, fps, shutterAngle, qualityName, order, out, values);
        },
        renderDoc, py::arg("image"), py::kw_only(), py::arg("frame") = 0, py::arg("fps") = 24,
        py::arg("shutter_angle") = 0.0, py::arg("quality") = "high",
        py::arg("channel_order") = "rgba", py::arg("out") = py::none());
}
