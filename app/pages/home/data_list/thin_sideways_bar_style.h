#pragma once

// The home tables' sideways scroll bar, thin: a wide one hid most of a row.
#define MORVI_THIN_SIDEWAYS_BAR_STYLE                                                                   \
    "QScrollBar:horizontal{height:6px;background:transparent;border:none;}"                             \
    "QScrollBar::handle:horizontal{background:rgba(255,255,255,60);border-radius:3px;min-width:20px;}"  \
    "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:0;height:0;}"                \
    "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:transparent;}"
