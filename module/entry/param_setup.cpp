/*
 * Describes the effect's controls to the host by walking one constant table: each row becomes a
 * cleared record, receives its localised name and the value fields of its type, and is appended
 * through the host's callback. Row order decides the indices under which other handlers read the
 * values, so moving or inserting a row means changing those indices too. Names and labels come
 * from the host's string table, so global set-up must have succeeded first.
 */
#include "entry/param_setup.h"

#include <cstring>

#include "entry/global_data.h"
#include "entry/host_text.h"
#include "entry/string_table.h"
#include "geometry/tile_layout.h"

namespace quiltra {

namespace {

// One control as the host is told of it; sliders only use the ranges and
// checkboxes only the label (NoLabel for the others).
struct ControlDescription {
    std::int32_t paramType;
    std::int32_t nameIndex;
    std::int32_t labelIndex;
    // In the units of the control's type: 16.16 fixed point for points and sliders, so 50 percent
    // is 50 * 65536 = 3276800, and 0 for an unticked checkbox.
    std::int32_t defaultValue;
    // May exceed sliderMax: the output sizes have 30000 here against 1000 there, while both are
    // 100 for the tile sizes.
    std::int32_t validMax;
    std::int32_t sliderMax;
};

constexpr std::int32_t NoLabel = -1;

// In index order 1 to 8; index 0, the input layer, is the host's own.
constexpr ControlDescription Controls[] = {
    {ParamPoint, StringTileCenter, NoLabel, TileCenterDefault, 0, 0},
    {ParamFixedSlider, StringTileWidth, NoLabel, TileSizeDefault, TileSizeMax, TileSizeMax},
    {ParamFixedSlider, StringTileHeight, NoLabel, TileSizeDefault, TileSizeMax, TileSizeMax},
    {ParamFixedSlider, StringOutputWidth, NoLabel, OutputSizeDefault, OutputSizeValidMax,
     OutputSizeSliderMax},
    {ParamFixedSlider, StringOutputHeight, NoLabel, OutputSizeDefault, OutputSizeValidMax,
     OutputSizeSliderMax},
    {ParamCheckbox, StringBlank, StringMirrorEdges, 0, 0, 0},
    {ParamAngle, StringPhase, NoLabel, 0, 0, 0},
    {ParamCheckbox, StringBlank, StringHorizontalPhaseShift, 0, 0, 0},
};

// Writes just the fields that belong to the control's type and relies on the caller having cleared
// the record; a type without a case would reach the host with zero values.
void fillValue(const ControlDescription& control, const char* label, ParamValue* value) {
    switch (control.paramType) {
        case ParamPoint:
            value->point.xValue = value->point.xDefault = control.defaultValue;
            value->point.yValue = value->point.yDefault = control.defaultValue;
            break;
        case ParamFixedSlider:
            value->slider.value = value->slider.defaultValue = control.defaultValue;
            value->slider.validMin = 0;
            value->slider.validMax = control.validMax;
            value->slider.sliderMin = 0;
            value->slider.sliderMax = control.sliderMax;
            value->slider.displaySetting = SliderDisplaySetting;
            break;
        case ParamCheckbox:
            value->checkbox.value = control.defaultValue;
            value->checkbox.defaultValue = static_cast<std::uint8_t>(control.defaultValue);
            value->checkbox.label = label;
            break;
        case ParamAngle:
            value->angle.value = value->angle.defaultValue = control.defaultValue;
            break;
    }
}

}  // namespace

ErrorCode setupParams(HostInput* in, HostOutput* out, EffectParam*[], ImageWorld*) {
    // The labels are the host's own texts, valid while the string table is held.
    const char* horizontalPhaseShiftLabel = hostString(in, StringHorizontalPhaseShift);
    const char* mirrorEdgesLabel = hostString(in, StringMirrorEdges);

    for (const ControlDescription& control : Controls) {
        EffectParam param;
        std::memset(&param, 0, sizeof(param));
        param.paramType = control.paramType;
        // The name is copied into the record, whereas a checkbox label is stored as a pointer and
        // must outlive this call.
        copyParamName(in, param.name, hostString(in, control.nameIndex));
        param.paramFlags = 0;
        const char* label = control.labelIndex == StringMirrorEdges ? mirrorEdgesLabel
                            : control.labelIndex == StringHorizontalPhaseShift
                                ? horizontalPhaseShiftLabel
                                : nullptr;
        fillValue(control, label, &param.u);
        const ErrorCode code = in->callbacks.addParam(in->effectRef, AppendParam, &param);
        // Stops at the first refusal, so numParams is set only after every row was accepted.
        if (code != NoError) return code;
    }
    out->numParams = ParamCount;
    return NoError;
}

}  // namespace quiltra
