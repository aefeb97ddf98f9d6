# Arrow C++ and pyarrow's C++ layer (libarrow_python).
#
# The module must be built against the Arrow C++ of the pyarrow it runs with: pyarrow's wheels carry
# their own libarrow, and the module then links the very same file. So Arrow comes from its CMake
# package when the system has one of pyarrow's version (Debian's libarrow-dev beside python3-pyarrow),
# and otherwise from inside the pyarrow package: headers under pyarrow.get_include(), libraries in
# pyarrow.get_library_dirs() (pyarrow.create_library_symlinks() gives wheels the unversioned names the
# linker looks for). Defines the targets Arrow::arrow_shared and ormix_arrow_python and the variables
# PYARROW_INCLUDE_DIR and PYARROW_LIBRARY_DIR.

execute_process(
  COMMAND "${Python_EXECUTABLE}" -c [=[
import pyarrow
try:
    pyarrow.create_library_symlinks()
except Exception:
    pass  # a read-only system install already has the unversioned names, or the system has Arrow
print(pyarrow.__version__)
print(pyarrow.get_include())
print(";".join(pyarrow.get_library_dirs()))
]=]
  OUTPUT_VARIABLE _pyarrow_out ERROR_VARIABLE _pyarrow_err
  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _pyarrow_rc)
if(NOT _pyarrow_rc EQUAL 0)
  message(FATAL_ERROR "pyarrow is not importable by ${Python_EXECUTABLE}; install pyarrow for it "
                      "(it is a build requirement of the package):\n${_pyarrow_err}")
endif()
string(REPLACE "\n" ";" _pyarrow_lines "${_pyarrow_out}")
list(POP_FRONT _pyarrow_lines PYARROW_VERSION PYARROW_INCLUDE_DIR)
set(PYARROW_LIBRARY_DIRS ${_pyarrow_lines})
list(GET PYARROW_LIBRARY_DIRS 0 PYARROW_LIBRARY_DIR)
string(REGEX MATCH "^[0-9]+" _pyarrow_major "${PYARROW_VERSION}")

if(NOT ORMIXPY_ARROW_FROM_PYARROW)
  # QUIET also quiets the dependencies that Arrow's package files look for (re2 and others) and
  # that the module never uses.
  find_package(Arrow QUIET)
  if(Arrow_FOUND)
    string(REGEX MATCH "^[0-9]+" _arrow_major "${Arrow_VERSION}")
    if(NOT _arrow_major STREQUAL _pyarrow_major)
      message(STATUS "Arrow C++ ${Arrow_VERSION} of the system does not match pyarrow ${PYARROW_VERSION}: "
                     "using the one inside pyarrow")
      set(Arrow_FOUND FALSE)
    endif()
  endif()
endif()

if(NOT Arrow_FOUND)
  if(NOT EXISTS "${PYARROW_INCLUDE_DIR}/arrow/api.h")
    message(FATAL_ERROR "No Arrow C++ development files: neither Arrow's CMake package of version "
                        "${_pyarrow_major} nor headers inside pyarrow (${PYARROW_INCLUDE_DIR})")
  endif()
  # A wheel keeps libarrow beside pyarrow's modules; Debian's layout keeps it in the system folder.
  find_library(ORMIX_ARROW_LIB NAMES arrow PATHS ${PYARROW_LIBRARY_DIRS} NO_DEFAULT_PATH)
  if(NOT ORMIX_ARROW_LIB)
    find_library(ORMIX_ARROW_LIB NAMES arrow)
  endif()
  if(NOT ORMIX_ARROW_LIB)
    message(FATAL_ERROR "pyarrow ${PYARROW_VERSION} has headers but no libarrow in ${PYARROW_LIBRARY_DIRS}")
  endif()
  add_library(Arrow::arrow_shared SHARED IMPORTED GLOBAL)
  set_target_properties(Arrow::arrow_shared PROPERTIES
    IMPORTED_LOCATION "${ORMIX_ARROW_LIB}"
    INTERFACE_INCLUDE_DIRECTORIES "${PYARROW_INCLUDE_DIR}")
  message(STATUS "Arrow C++ from the pyarrow package ${PYARROW_VERSION}: ${ORMIX_ARROW_LIB}")
else()
  message(STATUS "Arrow C++ ${Arrow_VERSION} from its CMake package, pyarrow ${PYARROW_VERSION}")
endif()

find_library(ARROW_PYTHON_LIB NAMES arrow_python PATHS ${PYARROW_LIBRARY_DIRS} NO_DEFAULT_PATH REQUIRED)
add_library(ormix_arrow_python INTERFACE)
target_include_directories(ormix_arrow_python SYSTEM INTERFACE "${PYARROW_INCLUDE_DIR}")
target_link_libraries(ormix_arrow_python INTERFACE "${ARROW_PYTHON_LIB}" Arrow::arrow_shared)
