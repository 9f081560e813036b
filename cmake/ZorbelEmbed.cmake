# zb_embed_files(<sources-var> FUNCTION <namespace>::<name> FILES <name> <path> [<name> <path> ...])
#
# Compiles files into a library as constant byte arrays (ARCHITECTURE: embedded assets are made
# from gfx/ by a tool into the build directory). For each file, tools/embed writes a source into
# ${CMAKE_CURRENT_BINARY_DIR}/embedded/ at build time, again whenever the file changes; one more
# source defines
#     std::span<const zorbel::EmbeddedFile* const> <namespace>::<name>()
# returning the files in the order given (zorbel/core/embedded.h). The sources are returned in
# <sources-var> for the library that holds them; the library's own header declares the function.
# A path may be the output of a custom command of the same directory.
function(zb_embed_files sourcesVar)
  cmake_parse_arguments(A "" "FUNCTION" "FILES" ${ARGN})
  list(LENGTH A_FILES count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd OR NOT A_FUNCTION MATCHES "^(.+)::([A-Za-z_][A-Za-z0-9_]*)$")
    message(FATAL_ERROR "zb_embed_files: FUNCTION <namespace>::<name> FILES <name> <path> ... expected")
  endif()
  set(namespace ${CMAKE_MATCH_1})
  set(function ${CMAKE_MATCH_2})
  string(MAKE_C_IDENTIFIER "${A_FUNCTION}" prefix)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${dir})

  set(sources)
  set(declarations)
  set(entries)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET A_FILES ${i} name)
    list(GET A_FILES ${j} path)
    string(MAKE_C_IDENTIFIER "${prefix}_${name}" symbol)
    set(output ${dir}/${symbol}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND embed ${path} ${output} ${symbol} ${name}
      DEPENDS embed ${path}
      COMMENT "Embedding ${name}"
      VERBATIM)
    list(APPEND sources ${output})
    string(APPEND declarations "extern const zorbel::EmbeddedFile ${symbol};\n")
    string(APPEND entries "      &${symbol},\n")
  endforeach()

  set(table ${dir}/${prefix}.cpp)
  file(CONFIGURE OUTPUT ${table} @ONLY CONTENT
"// Written by zb_embed_files (cmake/ZorbelEmbed.cmake): the table of ${A_FUNCTION}. Do not edit.
#include <span>

#include \"zorbel/core/embedded.h\"

${declarations}
namespace ${namespace} {

std::span<const zorbel::EmbeddedFile* const> ${function}() {
  static const zorbel::EmbeddedFile* const table[] = {
${entries}  };
  return table;
}

}  // namespace ${namespace}
")
  list(APPEND sources ${table})
  set(${sourcesVar} ${sources} PARENT_SCOPE)
endfunction()
