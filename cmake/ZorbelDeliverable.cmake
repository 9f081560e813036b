# zb_add_plugin(target
#               OUTPUT_NAME <file name without suffix>   e.g. Vokrin
#               SUFFIX <suffix>                          e.g. .so, .vst3 (default: the platform's)
#               OUTPUT_DIR <dir in the build tree>       where the library is linked
#               EXPORT_MAP <file>                        Linux: a version script; Windows: a .def file
#               SOURCES <the format's entry file(s)>
#               DEPS <static libraries>)
#
# A deliverable is a MODULE that holds only its format's entry file and links the subsystems'
# static libraries. Everything is hidden except what the export map names; undefined symbols are
# link errors; libstdc++ and libgcc are linked in, so the file needs only the system's libraries.
# The ASan build makes them too, for the host scripts that load them under the sanitizer (a host
# not built with it preloads its runtime); the TSan build makes none.
function(zb_add_plugin name)
  cmake_parse_arguments(A "" "OUTPUT_NAME;SUFFIX;OUTPUT_DIR;EXPORT_MAP" "SOURCES;DEPS" ${ARGN})
  if(ZB_SANITIZE STREQUAL "thread")
    return()
  endif()
  add_library(${name} MODULE ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ZB_WARNINGS} -fno-exceptions -fno-rtti -fvisibility=hidden
                                         -fvisibility-inlines-hidden)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${A_OUTPUT_NAME}
                        LIBRARY_OUTPUT_DIRECTORY ${A_OUTPUT_DIR})
  if(A_SUFFIX)
    set_target_properties(${name} PROPERTIES SUFFIX ${A_SUFFIX})
  endif()
  if(WIN32)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ ${A_EXPORT_MAP})
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${A_EXPORT_MAP} -Wl,--no-undefined -Wl,-z,defs
                        -Wl,--gc-sections -static-libstdc++ -static-libgcc)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${A_EXPORT_MAP})
endfunction()

# The licence of the fonts the editor embeds (DejaVu: the Bitstream Vera licence, DejaVu changes in
# the public domain), as Debian's fonts-dejavu-core installs it; every bundle carries it under
# this name.
set(ZB_FONT_LICENCE_NAME DejaVu-fonts-LICENSE.txt)
find_file(ZB_FONT_LICENCE copyright PATHS /usr/share/doc/fonts-dejavu-core NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZB_FONT_LICENCE)
  message(FATAL_ERROR "The DejaVu fonts' licence is missing: tools/setup.sh installs fonts-dejavu-core")
endif()

# zb_copy_bundle_to_dist(target bundleDir distDir): after each link, put the fonts' licence into
# the finished bundle folder bundleDir (in the build tree) and copy the folder to distDir (under
# dist/), replacing what was there.
function(zb_copy_bundle_to_dist name bundleDir distDir)
  if(ZB_SANITIZE OR NOT TARGET ${name})
    return()
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${ZB_FONT_LICENCE} ${bundleDir}/${ZB_FONT_LICENCE_NAME}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${distDir}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${bundleDir} ${distDir}
    VERBATIM)
endfunction()
