import QtQuick 2.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.VuiBase {
    property string centreX: 'tile_center_x'
    property string centreY: 'tile_center_y'
    // Shared with ui.qml: the centre's simple keyframe values.
    property string centreStored: '_quiltra:centre'
    property bool blockUpdate: false
    property real zoom: (video.zoom > 0) ? video.zoom : 1
    property int handleSize: Math.max(Math.round(20 / zoom), 8)
    property real handleOffset: handleSize / 2
    property int borderSize: Math.max(Math.round(1.33 / zoom), 1)
    property color handleColor: 'white'
    property color borderColor: 'black'
    property int snapMargin: 10

    function getPosition() {
        return Math.max(producer.position - (filter.in - producer.in), 0);
    }

    // The service takes an unset centre as the frame's centre.
    function centreAt(position) {
        var x = filter.get(centreX) === '' ? profile.width / 2 : filter.getDouble(centreX, position);
        var y = filter.get(centreY) === '' ? profile.height / 2 : filter.getDouble(centreY, position);
        return Qt.point(x, y);
    }

    // An unset size is the whole frame, as the service reads it.
    function percentAt(name, position) {
        return filter.get(name) === '' ? 100 : filter.getDouble(name, position);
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

    function setCentre(centre, position) {
        if (position === undefined) {
            filter.set(centreX, centre.x);
            filter.set(centreY, centre.y);
        } else {
            filter.set(centreX, centre.x, position);
            filter.set(centreY, centre.y, position);
        }
    }

    // Profile pixels to the monitor's and back: the handle lives in an item
    // the size of video.rect, scaled by the zoom.
    function setHandle() {
        var position = getPosition();
        var centre = centreAt(position);
        var scaleX = video.rect.width / profile.width;
        var scaleY = video.rect.height / profile.height;
        blockUpdate = true;
        centreHandle.x = centre.x * scaleX - handleOffset;
        centreHandle.y = centre.y * scaleY - handleOffset;
        tileOutline.width = percentAt('tile_width', position) / 100 * video.rect.width;
        tileOutline.height = percentAt('tile_height', position) / 100 * video.rect.height;
        blockUpdate = false;
        centreControl.enabled = position <= 0 || (position >= (filter.animateIn - 1) && position <= (filter.duration - filter.animateOut)) || position >= (filter.duration - 1);
    }

    function handleCentre() {
        return Qt.point((centreHandle.x + handleOffset) * profile.width / video.rect.width, (centreHandle.y + handleOffset) * profile.height / video.rect.height);
    }

    // As ui.qml's updateCentre(), with the keyframes button's state read from
    // the filter.
    function updateFilterCentre(position) {
        if (blockUpdate)
            return ;

        var centre = handleCentre();
        if (position <= 0 && filter.animateIn > 0)
            storeCentre('Start', centre);
        else if (position >= filter.duration - 1 && filter.animateOut > 0)
            storeCentre('End', centre);
        else
            storeCentre('Middle', centre);
        if (filter.animateIn > 0 || filter.animateOut > 0) {
            filter.resetProperty(centreX);
            filter.resetProperty(centreY);
            if (filter.animateIn > 0) {
                setCentre(storedCentre('Start'), 0);
                setCentre(storedCentre('Middle'), filter.animateIn - 1);
            }
            if (filter.animateOut > 0) {
                setCentre(storedCentre('Middle'), filter.duration - filter.animateOut);
                setCentre(storedCentre('End'), filter.duration - 1);
            }
        } else if (filter.keyframeCount(centreX) <= 0) {
            filter.resetProperty(centreX);
            filter.resetProperty(centreY);
            setCentre(centre);
        } else {
            setCentre(centre, position);
        }
    }

    function snapGrid(v, gridSize) {
        var polarity = (v < 0) ? -1 : 1;
        v = v * polarity;
        var delta = v % gridSize;
        if (delta < snapMargin)
            v = v - delta;
        else if ((gridSize - delta) < snapMargin)
            v = v + gridSize - delta;
        return v * polarity;
    }

    // Snaps to the monitor's grid lines or safe-area borders, as the
    // built-in filters' handles do.
    function snap(v, size, profileSize) {
        if (!video.snapToGrid || video.grid === 0)
            return v;

        if (video.grid !== 95 && video.grid !== 8090) {
            var n = (video.grid > 10000) ? size / (profileSize / (video.grid - 10000)) : size / video.grid;
            return snapGrid(v, n);
        }
        var deltas = (video.grid === 8090) ? [0, 0.05, 0.1, 0.9, 0.95, 1] : [0, 0.035, 0.05, 0.95, 0.965, 1];
        for (var i = 0; i < deltas.length; i++) {
            var delta = v - deltas[i] * size;
            if (Math.abs(delta) < snapMargin)
                return v - delta;

        }
        return v;
    }

    Component.onCompleted: {
        // ui.qml normally sets these first; this covers the monitor being
        // loaded before the panel.
        if (filter.get(centreStored + 'MiddleX') === '') {
            var frameCentre = Qt.point(profile.width / 2, profile.height / 2);
            storeCentre('Middle', centreAt(filter.animateIn));
            storeCentre('Start', filter.animateIn > 0 ? centreAt(0) : frameCentre);
            storeCentre('End', filter.animateOut > 0 ? centreAt(filter.duration - 1) : frameCentre);
        }
        setHandle();
    }

    Flickable {
        anchors.fill: parent
        interactive: false
        clip: true
        contentWidth: video.rect.width * zoom
        contentHeight: video.rect.height * zoom
        contentX: video.offset.x
        contentY: video.offset.y

        Item {
            id: videoItem

            x: video.rect.x
            y: video.rect.y
            width: video.rect.width
            height: video.rect.height
            scale: zoom

            Item {
                id: centreControl

                anchors.fill: parent
                opacity: enabled ? 0.8 : 0.2

                // The tile around the centre, so the handle shows what it moves.
                Rectangle {
                    id: tileOutline

                    x: centreHandle.x + handleOffset - width / 2
                    y: centreHandle.y + handleOffset - height / 2
                    color: 'transparent'
                    border.color: handleColor
                    border.width: borderSize

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -borderSize
                        color: 'transparent'
                        border.color: borderColor
                        border.width: borderSize
                    }

                }

                Rectangle {
                    id: centreHandle

                    color: handleColor
                    border.color: borderColor
                    border.width: borderSize
                    width: handleSize
                    height: handleSize
                    radius: handleSize / 2

                    Rectangle {
                        anchors.centerIn: parent
                        width: borderSize
                        height: parent.height * 0.6
                        color: borderColor
                    }

                    Rectangle {
                        anchors.centerIn: parent
                        width: parent.width * 0.6
                        height: borderSize
                        color: borderColor
                    }

                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton
                        cursorShape: Qt.SizeAllCursor
                        drag.target: parent
                        onPositionChanged: {
                            // Hold Alt to place the centre off the grid.
                            if (!(mouse.modifiers & Qt.AltModifier)) {
                                centreHandle.x = snap(centreHandle.x + handleOffset, centreControl.width, profile.width) - handleOffset;
                                centreHandle.y = snap(centreHandle.y + handleOffset, centreControl.height, profile.height) - handleOffset;
                            }
                            updateFilterCentre(getPosition());
                        }
                    }

                }

            }

        }

    }

    Connections {
        function onChanged() {
            setHandle();
            videoItem.enabled = filter.get('disable') !== '1';
        }

        function onPropertyChanged(name) {
            setHandle();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setHandle();
        }

        target: producer
    }

    Connections {
        function onRectChanged() {
            setHandle();
        }

        target: video
    }

}
