# SPDX-License-Identifier: BSD-2-Clause-Patent
# The Debian package, capsuleprep_VERSION_amd64.deb, built by CPack from the
# install rules, with the program stripped: the debug information is left
# out (CPack's own -dbgsym package lists absolute build paths in its
# md5sums and has no copyright file). Its dependencies are what
# dpkg-shlibdeps finds the program needs; QEMU and OVMF, which only a boot
# on OVMF needs, are recommended.
set(CAPSULEPREP_PACKAGE_MAINTAINER "CapsulePrep developers <capsuleprep@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME capsuleprep)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepares a flash-update capsule in PEI, and shows what it does")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "CapsulePrep is a PEI module for a 32-bit x86 UEFI/PI platform that prepares a\n"
    "flash-update capsule for the firmware's own update flow. This package holds\n"
    "capsuleprep, the command-line tool that runs the module unchanged on a\n"
    "simulated platform against a real flash image: it inspects, checks and\n"
    "converts the image, draws it, and runs a whole flash-update boot. It also\n"
    "holds the module for a platform build: the PE32 image, the FFS file and\n"
    "the EDK2 binary-module INF, in /usr/share/capsuleprep/peim.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program's own architecture (a 32-bit host build's package is i386),
# not only the building machine's.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CAPSULEPREP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-system-x86, ovmf-ia32")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories as Debian has them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
