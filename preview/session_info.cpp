/*
 * Builds the JSON text that tells the page what it is working on: the input, its size, the
 * controls, the starting project and the limits. The server calls describeSession() once while it
 * is constructed and answers /api/session with that stored text, so nothing here follows later
 * changes on the page. Small helpers turn control kinds, values and ranges into JSON.
 */
#include "session_info.h"

#include <controls/module_controls.h>
#include <pipeline/settings/project_file.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "frame_renderer.h"
#include "page_state.h"

namespace preview {
namespace {

using nlohmann::ordered_json;

const char* kindName(pipeline::ValueKind kind) {
    switch (kind) {
        case pipeline::ValueKind::Point:
            return "point";
        case pipeline::ValueKind::Percent:
            return "percent";
        case pipeline::ValueKind::Degrees:
            return "degrees";
        case pipeline::ValueKind::Switch:
            // Leaves for the return below, which also gives any kind not listed here the name
            // "switch".
            break;
    }
    return "switch";
}

// The JSON type follows the value held: a point becomes [x, y], a switch true or false, and
// anything else must be a double, or std::get throws.
ordered_json valueJson(const refhost::ControlValue& value) {
    if (const auto* point = std::get_if<refhost::Point2>(&value)) {
        return ordered_json::array({point->x, point->y});
    }
    if (const auto* on = std::get_if<bool>(&value)) return *on;
    return std::get<double>(value);
}

ordered_json rangeJson(const std::optional<refhost::Range>& range) {
    // A missing range is sent as null, so the key is present for every control.
    if (!range) return nullptr;
    return ordered_json::array({range->min, range->max});
}

}  // namespace

std::string describeSession(const PreviewSettings& settings, const refhost::Host& host,
                            const refhost::Image& firstLayer) {
    const int layerWidth = firstLayer.width();
    const int layerHeight = firstLayer.height();
    ordered_json controls = ordered_json::array();
    for (const auto& control : controls::Table) {
        const refhost::ControlInfo& info = controls::declared(host, control, control.name);
        ordered_json entry;
        entry["name"] = control.name;
        entry["kind"] = kindName(control.kind);
        entry["label"] = info.displayName();
        entry["help"] = control.help;
        // Defaults are worked out for the first layer's size, so the same control can start
        // elsewhere for another input.
        entry["default"] = valueJson(info.defaultFor(layerWidth, layerHeight));
        entry["validRange"] = rangeJson(info.validRange);
        entry["sliderRange"] = rangeJson(info.sliderRange);
        controls.push_back(std::move(entry));
    }

    ordered_json session;
    // Only the last path component is sent: /a/b.png becomes b.png.
    session["input"] = std::filesystem::path(settings.render.input.name.text()).filename().string();
    session["layer"] = {{"width", layerWidth}, {"height", layerHeight}};
    session["controls"] = std::move(controls);
    // Parsed back from text so that the project nests as an object, not as a quoted string.
    session["project"] =
        ordered_json::parse(pipeline::formatProject(projectOf(settings.render, false)));
    // Null tells the page that no save file was named, the case in which /api/save answers 409.
    session["saveFile"] =
        settings.saveFile.empty() ? ordered_json(nullptr) : ordered_json(settings.saveFile);
    session["maxOutputPixels"] = MaxOutputPixels;
    // Keep in step with isDraftDivisor(), since the server answers 400 to a draft it does not
    // accept.
    session["draftDivisors"] = {1, 2, 4, 8};
    return session.dump();
}

}  // namespace preview
