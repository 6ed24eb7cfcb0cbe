# Writes a C++ source that embeds every file below SRC_DIR (read at build time) with the
# assembler's .incbin, and a table of their paths and sizes.
# Run as: cmake -DSRC_DIR=... -DOUT=... -DGZIP=... -DGZIP_DIR=... -P embed.cmake
# Each file is gzipped into GZIP_DIR (again only when the file is newer than its copy); the box
# stores the gzip stream when it is at most seven eighths of the file, else the file itself (the
# images are compressed already, and serving them as they are costs nothing).
# The output is replaced only when it changes, so an unchanged tree rebuilds nothing; each
# file's size and time are part of the output, so a changed file rebuilds the box.
set(files "")
if(SRC_DIR AND IS_DIRECTORY "${SRC_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SRC_DIR}" "${SRC_DIR}/*")
  list(SORT files)
endif()
if(files AND NOT GZIP)
  message(FATAL_ERROR "embed.cmake: no gzip program given (GZIP)")
endif()

set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  set(abs "${SRC_DIR}/${rel}")
  file(SIZE "${abs}" size)
  file(TIMESTAMP "${abs}" stamp "%Y%m%d%H%M%S" UTC)
  set(gz "${GZIP_DIR}/${rel}.gz")
  if("${abs}" IS_NEWER_THAN "${gz}")
    get_filename_component(gz_dir "${gz}" DIRECTORY)
    file(MAKE_DIRECTORY "${gz_dir}")
    # -n: no name or time in the stream, so the same file always gives the same bytes.
    execute_process(COMMAND "${GZIP}" -9 -n -c "${abs}" OUTPUT_FILE "${gz}.tmp"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      file(REMOVE "${gz}.tmp")
      message(FATAL_ERROR "embed.cmake: ${GZIP} failed on ${abs}")
    endif()
    file(RENAME "${gz}.tmp" "${gz}")
  endif()
  file(SIZE "${gz}" gz_size)
  math(EXPR worth "${size} * 7 / 8")
  if(gz_size LESS_EQUAL worth)
    set(stored "${gz}")
    set(gzipped true)
  else()
    set(stored "${abs}")
    set(gzipped false)
  endif()
  string(REPLACE "\\" "\\\\" stored_esc "${stored}")
  string(REPLACE "\"" "\\\"" stored_esc "${stored_esc}")
  string(REPLACE "\\" "\\\\" rel_esc "${rel}")
  string(REPLACE "\"" "\\\"" rel_esc "${rel_esc}")
  string(APPEND asm
    "  .balign 16\n"
    "  .globl vantry_asset_${i}_begin\n  .hidden vantry_asset_${i}_begin\n"
    "  .globl vantry_asset_${i}_end\n  .hidden vantry_asset_${i}_end\n"
    "vantry_asset_${i}_begin:\n"
    "  .incbin \"${stored_esc}\"\n"
    "vantry_asset_${i}_end:\n"
    "  .byte 0\n")
  string(APPEND decls
    "extern \"C\" const unsigned char vantry_asset_${i}_begin[];\n"
    "extern \"C\" const unsigned char vantry_asset_${i}_end[];\n")
  string(APPEND table
    "    {\"${rel_esc}\", vantry_asset_${i}_begin, vantry_asset_${i}_end, ${size}, ${gzipped}},  // ${stamp}\n")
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
