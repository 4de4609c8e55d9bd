import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Quiltra')
    keywords: qsTr('tile tiling repeat grid mirror pattern wallpaper phase offset motion blur', 'search keywords for the Quiltra video filter') + ' quiltra'
    mlt_service: 'quiltra'
    qml: 'ui.qml'
    vui: 'vui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['tile_center_x', 'tile_center_y', 'tile_width', 'tile_height', 'output_width', 'output_height', 'phase', 'shutter_angle']
        parameters: [
            // One track for the centre: it is dragged on the video as a point,
            // so its x and y keyframes always sit at the same frames.
            Parameter {
                name: qsTr('Tile centre')
                property: 'tile_center_x'
                gangedProperties: ['tile_center_y']
                isCurve: false
                minimum: -30000
                maximum: 30000
                units: 'px'
            },
            Parameter {
                name: qsTr('Tile width')
                property: 'tile_width'
                isCurve: true
                minimum: 0
                maximum: 100
                units: '%'
            },
            Parameter {
                name: qsTr('Tile height')
                property: 'tile_height'
                isCurve: true
                minimum: 0
                maximum: 100
                units: '%'
            },
            Parameter {
                name: qsTr('Output width')
                property: 'output_width'
                isCurve: true
                minimum: 0
                maximum: 100
                units: '%'
            },
            Parameter {
                name: qsTr('Output height')
                property: 'output_height'
                isCurve: true
                minimum: 0
                maximum: 100
                units: '%'
            },
            Parameter {
                name: qsTr('Phase')
                property: 'phase'
                isCurve: true
                minimum: -720
                maximum: 720
                units: '°'
            },
            Parameter {
                name: qsTr('Shutter angle')
                property: 'shutter_angle'
                isCurve: true
                minimum: 0
                maximum: 360
                units: '°'
            }
        ]
    }

}
