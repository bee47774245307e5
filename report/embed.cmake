# Writes OUTPUT, a C++ file holding the bytes of every file in WEB_DIR (the
# report page's template, script and style) and of SHARED_FILES (a ;-list:
# the live view's drawing, view/web/draw.js, which the replay draws with),
# and the table reportAssets() returns. Run with cmake -P, as view/embed.cmake
# is for the live view.
file(GLOB FILES ${WEB_DIR}/*)
list(APPEND FILES ${SHARED_FILES})
list(SORT FILES)
set(body "// Generated from report/web by report/embed.cmake; do not edit.\n#include \"ReportAssets.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(path ${FILES})
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char asset${index}[] = {\n${bytes}0};\n")
  string(APPEND table "        {\"${name}\", asset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst std::vector<ReportAsset>& reportAssets() {\n    static const std::vector<ReportAsset> assets = {\n${table}    };\n    return assets;\n}\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
