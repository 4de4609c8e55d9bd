# The tests' one namespace convention (tests/README.md): shared helpers live
# in <namespace of the code under test>::test, and no namespace of ours is
# called testing, which would hide GoogleTest's ::testing inside it.
# Run as: cmake -DSOURCE_DIR=<root> -P check_test_namespaces.cmake
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/tests/*.cpp ${SOURCE_DIR}/tests/*.h
  ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.h)
set(faults 0)
foreach(file IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*namespace[ \t]+[A-Za-z_:]+[ \t]*{")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*namespace[ \t]+([A-Za-z_:]+).*" "\\1" name "${line}")
    if(name MATCHES "(^|::)testing(::|$)")
      message("${file}: namespace ${name} hides GoogleTest's ::testing; "
              "put shared helpers in <namespace>::test")
      math(EXPR faults "${faults} + 1")
    elseif(name MATCHES "(^|::)test(::|$)" AND NOT name MATCHES "^[A-Za-z_]+::test$")
      message("${file}: namespace ${name}: shared helpers live in <namespace>::test, "
              "as quiltra::test or refhost::test")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} namespace(s) break the tests' convention")
endif()
