# Writes the templates of templates.cmake into a C++ header, as bytes, so
# that lumo_host carries them: cmake -DOUTPUT=<header> -P embed_templates.cmake
include(${CMAKE_CURRENT_LIST_DIR}/templates.cmake)
set(arrays "")
set(table "")
set(number 0)
foreach(entry IN LISTS LUMO_NEW_TEMPLATES)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 language)
    list(GET fields 1 name)
    list(GET fields 2 file)
    file(READ ${CMAKE_CURRENT_LIST_DIR}/${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char kTemplate${number}[] = {${bytes}};\n")
    string(APPEND table "    {\"${language}\", \"${name}\", kTemplate${number}, sizeof kTemplate${number}},\n")
    math(EXPR number "${number} + 1")
endforeach()
file(WRITE ${OUTPUT} "// Written by host/templates/embed_templates.cmake from host/templates/: do not edit.
#pragma once

#include <cstddef>

namespace player {

struct NewTemplate {
    const char* language;  // \"c++\" or \"c\"
    const char* name;      // of the file in the new project, @NAME@ standing for the module's name
    const unsigned char* text;
    size_t size;
};

${arrays}
const NewTemplate kNewTemplates[] = {
${table}};

}  // namespace player
")
