# Collects the sources below DIR (recursive) into OUT.
function(morvi_collect_sources OUT)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.h)
    list(APPEND result ${found})
  endforeach()
  set(${OUT} ${result} PARENT_SCOPE)
endfunction()

# Adds the resource files below ROOT_DIR/SUBDIR as Qt resources of TARGET, addressed ":/SUBDIR/...".
function(morvi_add_resources TARGET NAME ROOT_DIR)
  set(files)
  foreach(sub IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE ${ROOT_DIR} ${ROOT_DIR}/${sub}/*)
    foreach(f IN LISTS found)
      list(APPEND files ${ROOT_DIR}/${f})
    endforeach()
  endforeach()
  if(files)
    qt_add_resources(${TARGET} ${NAME} PREFIX "/" BASE ${ROOT_DIR} FILES ${files})
  endif()
endfunction()
