# Cross build for 32-bit ARM (armhf), the processor of the CE devices, with Debian's
# g++-arm-linux-gnueabihf. Test binaries run under qemu-user with the armhf sysroot, ctest and
# test discovery alike, on a Cortex-A15: qemu's default CPU lets user code read registers that
# a real core keeps privileged.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(HC_ARM_SYSROOT /usr/arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# Nothing here crosses an ABI boundary with code of GCC before 7.1: no notes about its change.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
set(CMAKE_FIND_ROOT_PATH ${HC_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env QEMU_CPU=cortex-a15 qemu-arm -L ${HC_ARM_SYSROOT})
