# Turns resources.manifest into a C++ source with the resource table and
# its registration from a static initialiser.
#   cmake -DMANIFEST=... -DOUTPUT=... -P embed_resources.cmake
include("${CMAKE_CURRENT_LIST_DIR}/manifest.cmake")
get_filename_component(folder "${MANIFEST}" DIRECTORY)
read_manifest("${MANIFEST}")

set(arrays "")
set(entries "")
math(EXPR last "${manifest_count} - 1")
foreach(index RANGE ${last})
  set(type "${manifest_type_${index}}")
  set(id "${manifest_id_${index}}")
  set(value "${manifest_value_${index}}")
  if(type STREQUAL "STRING")
    # The text's UTF-8 bytes, through a scratch file so that file(READ HEX)
    # gives them; the table's strings are zero-terminated.
    file(WRITE "${OUTPUT}.text" "${value}")
    file(READ "${OUTPUT}.text" hex HEX)
    file(REMOVE "${OUTPUT}.text")
    set(typeExpr "RT_STRING")
    set(terminator "0x00,")
  else()
    if(NOT EXISTS "${folder}/${value}")
      message(FATAL_ERROR "resources.manifest: no file ${value}")
    endif()
    file(READ "${folder}/${value}" hex HEX)
    if(type STREQUAL "ICON")
      set(typeExpr "RT_GROUP_ICON")
    else()
      set(typeExpr "\"${type}\"")
    endif()
    set(terminator "")
  endif()
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kData${index}[] = {\n    ${bytes}${terminator}};\n")
  string(APPEND entries "    {${typeExpr}, ${id}, kData${index}, ${size}},\n")
endforeach()

file(WRITE "${OUTPUT}.new" "// Generated from res/resources.manifest by res/embed_resources.cmake.

#include <iterator>

#include \"platform/resources.h\"

namespace {

${arrays}
const ResourceEntry kEntries[] = {
${entries}};

// Registered before main, so that the first LoadStringA finds the table.
const bool registered = (registerResources(kEntries, std::size(kEntries)), true);

}  // namespace
")
# Unchanged content keeps its time stamp, so nothing is rebuilt needlessly.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
