# Where an install puts its files, below the prefix that cmake --install is
# given (make install PREFIX=..., and /usr for the package).

# What only our own programs load: the module, and whatever else they open
# themselves. Every one of them looks here relative to its own file.
set(QUILTRA_PRIVATE_LIB_DIR lib/quiltra)

# The system's own library folder for prefix /usr, as GNUInstallDirs names
# it on Debian: MLT reads its modules from lib/<multiarch>/mlt-7 only.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QUILTRA_SYSTEM_LIB_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QUILTRA_SYSTEM_LIB_DIR lib)
endif()

# Some hosts read a folder of their own that differs for prefix /usr (MLT's
# lib/<multiarch>/mlt-7, Debian's python3's lib/python3/dist-packages) from
# the one a prefix keeps (lib/mlt-7, lib/pythonX.Y/dist-packages). The
# prefix is known only when installing, not when configuring, so the choice
# is made then: this sets the install-time variable `name` to `system` for
# prefix /usr and to `other` for any other, and the rules that follow in the
# same folder use it escaped, as DESTINATION \${name}.
function(quiltra_install_folder name other system)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/?$\")
      set(${name} \"${system}\")
    else()
      set(${name} \"${other}\")
    endif()")
endfunction()
