# Cross build for the amplifier's board, a 32-bit ARM (armhf) Debian system, with Debian's
# cross compilers (crossbuild-essential-armhf) and the armhf libraries installed beside the
# host's through multiarch. Programs of the build that run during the build (the pictures'
# generator, the tests' discovery) run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on ARM that the passing of some standard-library iterators changed in GCC 7.1: it
# matters only when linking code built by compilers older than that, which this build never does.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The armhf libraries and their pkg-config files live in the multiarch folders of /; the
# compilers and tools of the host are found as usual.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The armhf C library of multiarch (libc6:armhf, which the armhf libraries bring) puts the armhf
# dynamic loader where the programs look for it, so qemu needs no -L prefix (with the cross
# compiler's /usr/arm-linux-gnueabihf as prefix, qemu 7.2 crashes the tests that start programs).
find_program(VEXMOR_QEMU_ARM qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXMOR_QEMU_ARM})
