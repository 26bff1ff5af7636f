# Reading res/resources.manifest, for every script that turns it into
# something: the resource table of the Linux build (embed_resources.cmake),
# the resource script of the Windows build (make_rc.cmake) and the header of
# resource ids both builds compile against (write_resource_ids).
#
# A manifest line is "TYPE ID NAME VALUE"; '#' starts a comment line.

# Sets manifest_count and, for i from 0, manifest_type_<i>, manifest_id_<i>,
# manifest_name_<i> and manifest_value_<i> in the caller's scope.
function(read_manifest manifest)
  file(STRINGS "${manifest}" lines ENCODING UTF-8)
  set(count 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^([A-Za-z_]+)[ \t]+([0-9]+)[ \t]+([A-Z][A-Z0-9_]*)[ \t]+(.+)$")
      message(FATAL_ERROR "resources.manifest: cannot read \"${line}\"")
    endif()
    set(manifest_type_${count} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    set(manifest_id_${count} "${CMAKE_MATCH_2}" PARENT_SCOPE)
    set(manifest_name_${count} "${CMAKE_MATCH_3}" PARENT_SCOPE)
    set(manifest_value_${count} "${CMAKE_MATCH_4}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
  endforeach()
  set(manifest_count ${count} PARENT_SCOPE)
endfunction()

# Writes `output`, a header with one constant per resource, rewriting it only
# when its content changes.
function(write_resource_ids manifest output)
  read_manifest("${manifest}")
  set(constants "")
  math(EXPR last "${manifest_count} - 1")
  foreach(i RANGE ${last})
    string(APPEND constants "constexpr WORD ${manifest_name_${i}} = ${manifest_id_${i}};"
                            "  // ${manifest_type_${i}} ${manifest_value_${i}}\n")
  endforeach()
  file(WRITE "${output}.new" "// Generated from res/resources.manifest by res/manifest.cmake: the ids
// of the resources compiled into launcher.exe.
#pragma once

#include \"platform/win32.h\"

${constants}")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()
