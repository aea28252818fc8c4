# Precompiled headers for the largest targets: the Qt, Boost.JSON, QCoro and test-framework headers almost every
# source reads. MORVI_PCH=OFF builds without them (e.g. to check that every file includes what it uses).
#
# With ccache: the header is passed with -include (CMake's way), the cache needs the sloppiness
# pch_defines,time_macros (set by .ci/run) and compiles the header itself through the cache too, so a second
# clean build gets the same .gch and every source using it hits.

set(MORVI_PCH_STD <algorithm> <cmath> <functional> <map> <memory> <optional> <vector>)
set(MORVI_PCH_QT_CORE <QByteArray> <QDateTime> <QDebug> <QHash> <QList> <QObject> <QPointer> <QString>
  <QStringList> <QTimer>)
set(MORVI_PCH_QT_WIDGETS <QColor> <QMouseEvent> <QPainter> <QPainterPath> <QWidget>)
set(MORVI_PCH_JSON <boost/json/array.hpp> <boost/json/object.hpp> <boost/json/string.hpp> <boost/json/value.hpp>)
set(MORVI_PCH_CORO <QCoro/QCoroTask>)
set(MORVI_PCH_TEST <gtest/gtest.h> <gmock/gmock.h> <QSignalSpy> <QTest>)

# morvi_precompile(TARGET <kind>...): kinds core, widgets, json, coro, test add their header sets.
function(morvi_precompile TARGET)
  if(NOT MORVI_PCH)
    return()
  endif()
  set(headers ${MORVI_PCH_STD} ${MORVI_PCH_QT_CORE})
  foreach(kind IN LISTS ARGN)
    if(kind STREQUAL "widgets")
      list(APPEND headers ${MORVI_PCH_QT_WIDGETS})
    elseif(kind STREQUAL "json")
      list(APPEND headers ${MORVI_PCH_JSON})
    elseif(kind STREQUAL "coro")
      list(APPEND headers ${MORVI_PCH_CORO})
    elseif(kind STREQUAL "test")
      list(APPEND headers ${MORVI_PCH_TEST})
    endif()
  endforeach()
  target_precompile_headers(${TARGET} PRIVATE ${headers})
endfunction()

# Uses the precompiled header of DONOR (same compiler flags) instead of building one more.
function(morvi_reuse_precompiled TARGET DONOR)
  if(MORVI_PCH)
    target_precompile_headers(${TARGET} REUSE_FROM ${DONOR})
  endif()
endfunction()
