# Writes a C++ source that embeds every file below SRC_DIR (read at build time) with the
# assembler's .incbin, and a table of their paths. Run as: cmake -DSRC_DIR=... -DOUT=... -P embed.cmake
# The output is replaced only when it changes, so an unchanged tree rebuilds nothing; each
# file's size and time are part of the output, so a changed file rebuilds the box.
set(files "")
if(SRC_DIR AND IS_DIRECTORY "${SRC_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SRC_DIR}" "${SRC_DIR}/*")
  list(SORT files)
endif()

set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(abs "${SRC_DIR}/${rel}")
  file(SIZE "${abs}" size)
  file(TIMESTAMP "${abs}" stamp "%Y%m%d%H%M%S" UTC)
  string(REPLACE "\\" "\\\\" abs_esc "${abs}")
  string(REPLACE "\"" "\\\"" abs_esc "${abs_esc}")
  string(REPLACE "\\" "\\\\" rel_esc "${rel}")
  string(REPLACE "\"" "\\\"" rel_esc "${rel_esc}")
  string(APPEND asm
    "  .balign 16\n"
    "  .globl vantry_asset_${i}_begin\n  .hidden vantry_asset_${i}_begin\n"
    "  .globl vantry_asset_${i}_end\n  .hidden vantry_asset_${i}_end\n"
    "vantry_asset_${i}_begin:\n"
    "  .incbin \"${abs_esc}\"\n"
    "vantry_asset_${i}_end:\n"
    "  .byte 0\n")
  string(APPEND decls
    "extern \"C\" const unsigned char vantry_asset_${i}_begin[];\n"
    "extern \"C\" const unsigned char vantry_asset_${i}_end[];\n")
  string(APPEND table
    "    {\"${rel_esc}\", vantry_asset_${i}_begin, vantry_asset_${i}_end},  // ${size} bytes, ${stamp}\n")
  math(EXPR i "${i} + 1")
endforeach()

set(out "// Generated from ${SRC_DIR} by src/assets/embed.cmake. Do not edit.\n")
string(APPEND out "#include \"assets/embedded.h\"\n\n")
if(i GREATER 0)
  string(APPEND out "__asm__(R\"VANTRYASM(\n  .pushsection .rodata.vantry_assets,\"a\"\n${asm}  .popsection\n)VANTRYASM\");\n\n")
endif()
string(APPEND out "${decls}\nnamespace vantry::assets {\n")
if(i GREATER 0)
  string(APPEND out "namespace {\nconst EmbeddedFile kFiles[] = {\n${table}};\n}  // namespace\n\n")
  string(APPEND out "std::span<const EmbeddedFile> EmbeddedFiles() { return kFiles; }\n")
else()
  string(APPEND out "std::span<const EmbeddedFile> EmbeddedFiles() { return {}; }\n")
endif()
string(APPEND out "\n}  // namespace vantry::assets\n")

file(WRITE "${OUT}.tmp" "${out}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
