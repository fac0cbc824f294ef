# OpenCV's core module as the imported target ZemKit::opencv_core, for the kit's build and for the
# installed package alike. Debian's per-module OpenCV packages ship no CMake config, so the header
# and the library are found directly; a host may point ZemKit_OpenCV_INCLUDE_DIR and
# ZemKit_OpenCV_core_LIBRARY elsewhere.
if(NOT TARGET ZemKit::opencv_core)
  find_path(ZemKit_OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
  find_library(ZemKit_OpenCV_core_LIBRARY opencv_core)
  if(ZemKit_OpenCV_INCLUDE_DIR AND ZemKit_OpenCV_core_LIBRARY)
    add_library(ZemKit::opencv_core UNKNOWN IMPORTED)
    set_target_properties(ZemKit::opencv_core PROPERTIES
      IMPORTED_LOCATION "${ZemKit_OpenCV_core_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${ZemKit_OpenCV_INCLUDE_DIR}")
  endif()
endif()
