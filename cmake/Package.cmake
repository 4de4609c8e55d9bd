# make package: build/quiltra_VERSION_amd64.deb, the files make install
# puts under prefix /usr.
set(CPACK_GENERATOR DEB)
# cpack (like make install) installs what the top Makefile has built, the
# installed targets alone, not everything with the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME quiltra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The install rules read the prefix themselves (cmake/InstallLayout.cmake):
# it must be /usr there, with the package's folder as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quiltra maintainers <maintainers@quiltra.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tiling video effect, with its renderer and host adapters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quiltra scales a layer to a tile and repeats it as a grid around a centre
point: alternate tiles mirrored so that neighbours meet without a seam,
rows or columns shifted by a phase angle, and each tile blurred along its
path while the shutter is open, every control animatable.
.
This package holds the quiltra command, which renders images, frame
sequences and movies; the effect as a frei0r filter (ffmpeg, MLT,
GStreamer); as an MLT service with its Kdenlive and Shotcut panels;
and as the Python module quiltra for numpy and OpenCV.")

# What every program and library in the package links, found by
# dpkg-shlibdeps. CPack runs it with --ignore-missing-info, under which a
# library it cannot find is a warning and no dependency; it finds a library
# of ours that another links in our private folder in the package (named
# relative to the package's root; through a RUNPATH it finds it anyway).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${QUILTRA_PRIVATE_LIB_DIR})
# What no link shows: the Python module is built for one Python version and
# takes its arrays from numpy.
if(QUILTRA_PYTHON_VERSION)
  string(REPLACE "." ";" python_version "${QUILTRA_PYTHON_VERSION}")
  list(GET python_version 0 python_major)
  list(GET python_version 1 python_minor)
  math(EXPR python_next_minor "${python_minor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${QUILTRA_PYTHON_VERSION}~), python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
endif()

include(CPack)
