# AArch64 Linux: see debian-cross.cmake.
set(VELMORS_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
