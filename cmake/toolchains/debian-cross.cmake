# Cross-compiling with Debian's g++-<arch>-linux-gnu for VELMORS_CROSS_ARCH, set by the
# toolchain file of each architecture beside this one. Programs are linked statically and
# run under qemu-user (qemu-<arch>-static), so ctest needs no target root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VELMORS_CROSS_ARCH})
set(CMAKE_C_COMPILER ${VELMORS_CROSS_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${VELMORS_CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${VELMORS_CROSS_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${VELMORS_CROSS_ARCH}-static)
