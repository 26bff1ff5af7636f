# Turns resources.manifest into a C++ source with the resource table and
# its registration from a static initialiser.
#   cmake -DMANIFEST=... -DOUTPUT=... -P embed_resources.cmake
get_filename_component(folder "${MANIFEST}" DIRECTORY)
file(STRINGS "${MANIFEST}" lines ENCODING UTF-8)

set(arrays "")
set(entries "")
set(index 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([A-Za-z_]+)[ \t]+([0-9]+)[ \t]+(.+)$")
    message(FATAL_ERROR "resources.manifest: cannot read \"${line}\"")
  endif()
  set(type "${CMAKE_MATCH_1}")
  set(id "${CMAKE_MATCH_2}")
  set(value "${CMAKE_MATCH_3}")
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
  math(EXPR index "${index} + 1")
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
