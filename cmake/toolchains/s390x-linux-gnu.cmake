# s390x Linux (big-endian): see debian-cross.cmake.
set(VELMORS_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
