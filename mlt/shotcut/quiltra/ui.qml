import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    property string centreX: 'tile_center_x'
    property string centreY: 'tile_center_y'
    property string tileWidth: 'tile_width'
    property string tileHeight: 'tile_height'
    property string outputWidth: 'output_width'
    property string outputHeight: 'output_height'
    property string phase: 'phase'
    property string shutterAngle: 'shutter_angle'
    property string mirrorEdges: 'mirror_edges'
    property string horizontalPhaseShift: 'horizontal_phase_shift'
    property string quality: 'quality'
    property var qualityValues: ['high', 'draft']
    // The centre is also dragged on the video (vui.qml), which cannot see this
    // item's simple keyframe arrays; both keep the centre's start, middle and
    // end values in these properties of the filter instead. A leading '_'
    // keeps them out of the saved project.
    property string centreStored: '_quiltra:centre'

    // The service takes an unset centre as the frame's centre.
    function centreAt(position) {
        var x = filter.get(centreX) === '' ? profile.width / 2 : filter.getDouble(centreX, position);
        var y = filter.get(centreY) === '' ? profile.height / 2 : filter.getDouble(centreY, position);
        return Qt.point(x, y);
    }

    function storedCentre(part) {
        return Qt.point(filter.getDouble(centreStored + part + 'X'), filter.getDouble(centreStored + part + 'Y'));
    }

    function storeCentre(part, centre) {
        filter.blockSignals = true;
        filter.set(centreStored + part + 'X', centre.x);
        filter.set(centreStored + part + 'Y', centre.y);
        filter.blockSignals = false;
    }

    // As initializeSimpleKeyframes(): a ramp not yet in use starts or ends
    // at the default, the frame's centre.
    function initializeStoredCentre() {
        var frameCentre = Qt.point(profile.width / 2, profile.height / 2);
        storeCentre('Middle', centreAt(filter.animateIn));
        storeCentre('Start', filter.animateIn > 0 ? centreAt(0) : frameCentre);
        storeCentre('End', filter.animateOut > 0 ? centreAt(filter.duration - 1) : frameCentre);
    }

    function setCentre(centre, position) {
        if (position === undefined) {
            filter.set(centreX, centre.x);
            filter.set(centreY, centre.y);
        } else {
            filter.set(centreX, centre.x, position);
            filter.set(centreY, centre.y, position);
        }
    }

    // The centre's counterpart of KeyframableFilter.updateFilter(), for x and
    // y together.
    function updateCentre(centre, position) {
        if (blockUpdate)
            return ;

        if (position !== null) {
            if (position <= 0 && filter.animateIn > 0)
                storeCentre('Start', centre);
            else if (position >= filter.duration - 1 && filter.animateOut > 0)
                storeCentre('End', centre);
            else
                storeCentre('Middle', centre);
        }
        if (filter.animateIn > 0 || filter.animateOut > 0) {
            filter.resetProperty(centreX);
            filter.resetProperty(centreY);
            centreKeyframesButton.checked = false;
            if (filter.animateIn > 0) {
                setCentre(storedCentre('Start'), 0);
                setCentre(storedCentre('Middle'), filter.animateIn - 1);
            }
            if (filter.animateOut > 0) {
                setCentre(storedCentre('Middle'), filter.duration - filter.animateOut);
                setCentre(storedCentre('End'), filter.duration - 1);
            }
        } else if (!centreKeyframesButton.checked) {
            filter.resetProperty(centreX);
            filter.resetProperty(centreY);
            setCentre(storedCentre('Middle'));
        } else if (position !== null) {
            setCentre(centre, position);
        }
    }

    // toggleKeyframes() leaves the middle value of a later simple animation as
    // it was before the keyframes; turning them off keeps the value shown.
    function toggleSimpleKeyframes(checked, parameter, value) {
        if (!checked)
            middleValues[keyframableParameters.indexOf(parameter)] = value;

        toggleKeyframes(checked, parameter, value);
    }

    // Setting these in code writes nothing: they write on clicked and
    // activated, which only the user raises.
    function setControls() {
        setKeyframableControls();
        mirrorEdgesCheckBox.checked = filter.getDouble(mirrorEdges) > 0.5;
        horizontalPhaseShiftCheckBox.checked = filter.getDouble(horizontalPhaseShift) > 0.5;
        qualityCombo.currentIndex = Math.max(qualityValues.indexOf(filter.get(quality)), 0);
    }

    // A size left unset (a project from elsewhere) is the service's 100 %.
    function percentAt(name, position) {
        return filter.get(name) === '' ? 100 : filter.getDouble(name, position);
    }

    function setKeyframableControls() {
        var position = getPosition();
        var keyframesAllowed = filter.animateIn <= 0 && filter.animateOut <= 0;
        blockUpdate = true;
        var centre = centreAt(position);
        centreXSlider.value = centre.x;
        centreYSlider.value = centre.y;
        centreKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(centreX) > 0;
        tileWidthSlider.value = percentAt(tileWidth, position);
        tileWidthKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(tileWidth) > 0;
        tileHeightSlider.value = percentAt(tileHeight, position);
        tileHeightKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(tileHeight) > 0;
        outputWidthSlider.value = percentAt(outputWidth, position);
        outputWidthKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(outputWidth) > 0;
        outputHeightSlider.value = percentAt(outputHeight, position);
        outputHeightKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(outputHeight) > 0;
        phaseSlider.value = filter.getDouble(phase, position);
        phaseKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(phase) > 0;
        shutterAngleSlider.value = filter.getDouble(shutterAngle, position);
        shutterAngleKeyframesButton.checked = keyframesAllowed && filter.keyframeCount(shutterAngle) > 0;
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        centreXSlider.enabled = centreYSlider.enabled = tileWidthSlider.enabled = tileHeightSlider.enabled = outputWidthSlider.enabled = outputHeightSlider.enabled = phaseSlider.enabled = shutterAngleSlider.enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setKeyframableControls();
        updateCentre(null, null);
        updateFilter(tileWidth, tileWidthSlider.value, tileWidthKeyframesButton, null);
        updateFilter(tileHeight, tileHeightSlider.value, tileHeightKeyframesButton, null);
        updateFilter(outputWidth, outputWidthSlider.value, outputWidthKeyframesButton, null);
        updateFilter(outputHeight, outputHeightSlider.value, outputHeightKeyframesButton, null);
        updateFilter(phase, phaseSlider.value, phaseKeyframesButton, null);
        updateFilter(shutterAngle, shutterAngleSlider.value, shutterAngleKeyframesButton, null);
    }

    // The centre is in here too so that resetSimpleKeyframes() and
    // toggleKeyframes() clear it with the rest; its values go through
    // updateCentre(), not updateFilter().
    keyframableParameters: [centreX, centreY, tileWidth, tileHeight, outputWidth, outputHeight, phase, shutterAngle]
    startValues: [profile.width / 2, profile.height / 2, 100, 100, 100, 100, 0, 0]
    middleValues: [profile.width / 2, profile.height / 2, 100, 100, 100, 100, 0, 0]
    endValues: [profile.width / 2, profile.height / 2, 100, 100, 100, 100, 0, 0]
    width: 400
    height: 390
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(centreX, profile.width / 2);
            filter.set(centreY, profile.height / 2);
            filter.set(tileWidth, 100);
            filter.set(tileHeight, 100);
            filter.set(outputWidth, 100);
            filter.set(outputHeight, 100);
            filter.set(mirrorEdges, 0);
            filter.set(phase, 0);
            filter.set(horizontalPhaseShift, 0);
            filter.set(shutterAngle, 0);
            filter.set(quality, 'high');
            filter.savePreset(preset.parameters);
        }
        initializeStoredCentre();
        setControls();
    }

    GridLayout {
        columns: 4
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [centreX, centreY, tileWidth, tileHeight, outputWidth, outputHeight, mirrorEdges, phase, horizontalPhaseShift, shutterAngle, quality]
            Layout.columnSpan: parent.columns - 1
            onBeforePresetLoaded: {
                resetSimpleKeyframes();
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
                initializeStoredCentre();
            }
        }

        Label {
            text: qsTr('Tile centre X')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Tile centre, in layer pixels')
            }

        }

        Shotcut.SliderSpinner {
            id: centreXSlider

            minimumValue: -profile.width
            maximumValue: profile.width * 2
            decimals: 1
            stepSize: 1
            suffix: ' px'
            onValueChanged: updateCentre(Qt.point(value, centreAt(getPosition()).y), getPosition())
        }

        Shotcut.UndoButton {
            onClicked: centreXSlider.value = profile.width / 2
        }

        // One button for x and y: they are keyframed together, as the point
        // dragged on the video.
        ColumnLayout {
            Layout.rowSpan: 2
            height: centreKeyframesButton.height * Layout.rowSpan

            SystemPalette {
                id: activePalette
            }

            Rectangle {
                color: activePalette.text
                width: 1
                height: parent.height / 2
                Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
            }

            Shotcut.KeyframesButton {
                id: centreKeyframesButton

                onToggled: {
                    var centre = centreAt(getPosition());
                    if (!checked)
                        storeCentre('Middle', centre);

                    toggleKeyframes(checked, centreX, centre.x);
                    toggleKeyframes(checked, centreY, centre.y);
                    setControls();
                }
            }

            Rectangle {
                color: activePalette.text
                width: 1
                height: parent.height / 2
                Layout.alignment: Qt.AlignHCenter | Qt.AlignVCenter
            }

        }

        Label {
            text: qsTr('Y')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Tile centre, in layer pixels')
            }

        }

        Shotcut.SliderSpinner {
            id: centreYSlider

            minimumValue: -profile.height
            maximumValue: profile.height * 2
            decimals: 1
            stepSize: 1
            suffix: ' px'
            onValueChanged: updateCentre(Qt.point(centreAt(getPosition()).x, value), getPosition())
        }

        Shotcut.UndoButton {
            onClicked: centreYSlider.value = profile.height / 2
        }

        Label {
            text: qsTr('Tile width')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Tile width, in percent of the layer')
            }

        }

        Shotcut.SliderSpinner {
            id: tileWidthSlider

            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(tileWidth, value, tileWidthKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: tileWidthSlider.value = 100
        }

        Shotcut.KeyframesButton {
            id: tileWidthKeyframesButton

            onToggled: {
                enableControls(true);
                toggleSimpleKeyframes(checked, tileWidth, tileWidthSlider.value);
            }
        }

        Label {
            text: qsTr('Tile height')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Tile height, in percent of the layer')
            }

        }

        Shotcut.SliderSpinner {
            id: tileHeightSlider

            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(tileHeight, value, tileHeightKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: tileHeightSlider.value = 100
        }

        Shotcut.KeyframesButton {
            id: tileHeightKeyframesButton

            onToggled: {
                enableControls(true);
                toggleSimpleKeyframes(checked, tileHeight, tileHeightSlider.value);
            }
        }

        Label {
            text: qsTr('Output width')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Output width, in percent of the layer, centred on it')
            }

        }

        Shotcut.SliderSpinner {
            id: outputWidthSlider

            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(outputWidth, value, outputWidthKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: outputWidthSlider.value = 100
        }

        Shotcut.KeyframesButton {
            id: outputWidthKeyframesButton

            onToggled: {
                enableControls(true);
                toggleSimpleKeyframes(checked, outputWidth, outputWidthSlider.value);
            }
        }

        Label {
            text: qsTr('Output height')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Output height, in percent of the layer, centred on it')
            }

        }

        Shotcut.SliderSpinner {
            id: outputHeightSlider

            minimumValue: 0
            maximumValue: 100
            decimals: 1
            suffix: ' %'
            onValueChanged: updateFilter(outputHeight, value, outputHeightKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: outputHeightSlider.value = 100
        }

        Shotcut.KeyframesButton {
            id: outputHeightKeyframesButton

            onToggled: {
                enableControls(true);
                toggleSimpleKeyframes(checked, outputHeight, outputHeightSlider.value);
            }
        }

        Label {
        }

        CheckBox {
            id: mirrorEdgesCheckBox

            text: qsTr('Mirror edges')
            onClicked: filter.set(mirrorEdges, checked ? 1 : 0)

            Shotcut.HoverTip {
                text: qsTr('Mirror alternate tiles so neighbours meet without a seam')
            }

        }

        Shotcut.UndoButton {
            onClicked: {
                mirrorEdgesCheckBox.checked = false;
                filter.set(mirrorEdges, 0);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Phase')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Shift alternate columns up or down (or rows sideways) by this angle; 360° is one whole tile')
            }

        }

        Shotcut.SliderSpinner {
            id: phaseSlider

            minimumValue: -720
            maximumValue: 720
            decimals: 1
            suffix: ' °'
            onValueChanged: updateFilter(phase, value, phaseKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: phaseSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: phaseKeyframesButton

            onToggled: {
                enableControls(true);
                toggleSimpleKeyframes(checked, phase, phaseSlider.value);
            }
        }

        Label {
        }

        CheckBox {
            id: horizontalPhaseShiftCheckBox

            text: qsTr('Horizontal phase shift')
            onClicked: filter.set(horizontalPhaseShift, checked ? 1 : 0)

            Shotcut.HoverTip {
                text: qsTr('Shift alternate rows sideways instead of columns up or down')
            }

        }

        Shotcut.UndoButton {
            onClicked: {
                horizontalPhaseShiftCheckBox.checked = false;
                filter.set(horizontalPhaseShift, 0);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Shutter angle')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr("Motion blur along the tiles' path while they animate; 180° is the usual film shutter")
            }

        }

        Shotcut.SliderSpinner {
            id: shutterAngleSlider

            minimumValue: 0
            maximumValue: 360
            decimals: 1
            suffix: ' °'
            onValueChanged: updateFilter(shutterAngle, value, shutterAngleKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: shutterAngleSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: shutterAngleKeyframesButton

            onToggled: {
                enableControls(true);
                toggleSimpleKeyframes(checked, shutterAngle, shutterAngleSlider.value);
            }
        }

        Label {
            text: qsTr('Quality')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: qualityCombo

            implicitWidth: 180
            model: [qsTr('High'), qsTr('Draft')]
            onActivated: filter.set(quality, qualityValues[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                qualityCombo.currentIndex = 0;
                filter.set(quality, qualityValues[0]);
            }
        }

        Item {
            width: 1
        }

        Item {
            Layout.fillHeight: true
        }

    }

    Connections {
        function onChanged() {
            setKeyframableControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setKeyframableControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setKeyframableControls();
        }

        target: producer
    }

    // The centre's track is not a curve, so a keyframe added to it in the
    // Keyframes panel arrives here for the value at that frame.
    Connections {
        function onKeyframeAdded(parameter, position) {
            if (parameter === centreX)
                setCentre(centreAt(position), position);

        }

        target: parameters
    }

}
