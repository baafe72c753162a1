# lexavane_embed(TARGET target SYMBOL name NAMESPACE ns BASE_DIR dir FILES f...)
#
# Compiles the given files into `target` as one read-only file set
# `ns::name` (an `lexavane::FileSet`). Paths inside the set are the
# files' paths relative to BASE_DIR, with forward slashes; each file carries
# a strong entity tag made from its content's SHA-256. The generated source
# is rebuilt whenever one of the files changes.
set(LEXAVANE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake")

function(lexavane_embed)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;NAMESPACE;BASE_DIR" "FILES" ${ARGN})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_SYMBOL}.cpp")
  set(absolute_files "")
  foreach(file IN LISTS ARG_FILES)
    list(APPEND absolute_files "${ARG_BASE_DIR}/${file}")
  endforeach()
  string(REPLACE ";" "|" files_arg "${ARG_FILES}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND}
      "-DOUTPUT=${output}" "-DSYMBOL=${ARG_SYMBOL}" "-DNAMESPACE=${ARG_NAMESPACE}"
      "-DBASE_DIR=${ARG_BASE_DIR}" "-DFILES=${files_arg}"
      -P "${LEXAVANE_EMBED_SCRIPT}"
    DEPENDS ${absolute_files} "${LEXAVANE_EMBED_SCRIPT}"
    COMMENT "Embedding ${ARG_SYMBOL}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE "${output}")
endfunction()
