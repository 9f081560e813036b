# Turns a text file into a C++ source that defines it as a zero-terminated character array:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DHEADER=<header declaring it> -DNAMESPACE=<ns>
#         -DSYMBOL=<name> -P embed_text.cmake
# Every byte is written as a hexadecimal escape, so no character of the text needs care.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
# One string piece per line of the text keeps the generated file readable.
string(REPLACE "\\x0a" "\\x0a\"\n    \"" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${name} by embed_text.cmake: do not edit.\n"
     "#include \"${HEADER}\"\n\n"
     "namespace ${NAMESPACE} {\n\n"
     "const char ${SYMBOL}[] =\n    \"${bytes}\";\n\n"
     "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
