# Cross build for 64-bit big-endian IBM Z (s390x) Linux with Debian's cross compiler; the programs run on
# this host under qemu-s390x, which finds the target's loader and libraries in the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(s390x_sysroot /usr/s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${s390x_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs every test program through it; the end-to-end tests start varnock through it too.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${s390x_sysroot})
