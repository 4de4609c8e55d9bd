# Finds OpenImageIO and repairs its imported target: Debian's package lists
# /usr/include/opencv4 among its include folders although nothing we use
# needs it, and CMake refuses an include folder that does not exist. Folders
# that are not there are dropped, so a machine without OpenCV configures.
find_package(OpenImageIO CONFIG REQUIRED)
foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
  get_target_property(folders OpenImageIO::OpenImageIO ${property})
  if(folders)
    set(present)
    foreach(folder IN LISTS folders)
      if(EXISTS "${folder}")
        list(APPEND present "${folder}")
      endif()
    endforeach()
    set_target_properties(OpenImageIO::OpenImageIO PROPERTIES ${property} "${present}")
  endif()
endforeach()
