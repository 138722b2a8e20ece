# The templates of `lumo_host new`, the one list of them: for each file of a
# new project, the language it serves, the name it gets in the project
# (@NAME@ is the module's name) and its template in this folder. In a
# template, @NAME@ is the module's name and @ID@ its unique id; the lines
# between `@if editor` and `@else` (or `@end`) are kept with --editor, those
# between `@else` and `@end` without it. host/CMakeLists.txt embeds them into
# lumo_host (embed_templates.cmake).
set(LUMO_NEW_TEMPLATES
    "c++|CMakeLists.txt|cpp/CMakeLists.txt"
    "c++|@NAME@.cpp|cpp/module.cpp"
    "c++|README.md|cpp/README.md"
    "c++|.gitignore|gitignore"
    "c|CMakeLists.txt|c/CMakeLists.txt"
    "c|@NAME@.c|c/module.c"
    "c|README.md|c/README.md"
    "c|.gitignore|gitignore")
