# Turns the player's files into one C++ source of string views (cmake -P, at build time).
# -DWEB_DIR=<folder of the files> -DOUTPUT=<generated .cpp>
#
# Besides serving every file at its own path, it builds the page at /player with its style and
# scripts inside: the server admits one connection a second, so every file the page would fetch
# on its own costs the viewer a second before the first picture.

function(read_text name out)
  file(READ "${WEB_DIR}/${name}" text)
  string(FIND "${text}" "</script" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "${name} contains \"</script\" and cannot be put inside the page")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(replace_once text from to out)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "player.html lacks ${from}")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(page_with_everything_inside out)
  file(READ "${WEB_DIR}/player.html" page)
  read_text(player.css css)
  read_text(player.js main)
  read_text(player-worker.js worker)
  read_text(player-audio.js audio)
  read_text(player-webrtc.js webrtc)
  replace_once("${page}" "<link rel=\"stylesheet\" href=\"player.css\">"
               "<style>\n${css}</style>" page)
  replace_once("${page}" "<script src=\"player-webrtc.js\"></script>"
               "<script>\n${webrtc}</script>" page)
  replace_once("${page}" "<script src=\"player.js\"></script>"
               "<script type=\"text/plain\" data-name=\"player-worker.js\">\n${worker}</script>\n<script type=\"text/plain\" data-name=\"player-audio.js\">\n${audio}</script>\n<script>\n${main}</script>" page)
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

# A C++ string literal of the bytes, every byte escaped, 32 bytes a line.
function(literal_of_hex hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REGEX REPLACE "(................................................................................................................................)"
         "\\1\"\n    \"" escaped "${escaped}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

function(content_type name out)
  get_filename_component(extension "${name}" LAST_EXT)
  if(extension STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(extension STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  elseif(extension STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(extension STREQUAL ".ico")
    set(type "image/x-icon")
  else()
    message(FATAL_ERROR "no content type known for ${name}")
  endif()
  set(${out} "${type}" PARENT_SCOPE)
endfunction()

set(code "// Generated from src/server/web by embed.cmake; edit the files there.\n")
string(APPEND code "#include \"server/WebAssets.h\"\n\nusing namespace std::string_view_literals;\n\n")
string(APPEND code "extern const WebAsset kWebAssets[] = {\n")

page_with_everything_inside(page)
file(WRITE "${OUTPUT}.page.html" "${page}")
file(READ "${OUTPUT}.page.html" page_hex HEX)
literal_of_hex("${page_hex}" page_literal)
foreach(path /player /player.html)
  string(APPEND code "    {\"${path}\"sv, \"text/html; charset=utf-8\"sv,\n    ${page_literal}sv},\n")
endforeach()

file(GLOB files RELATIVE "${WEB_DIR}" "${WEB_DIR}/*")
list(SORT files)
foreach(name IN LISTS files)
  if(name STREQUAL "embed.cmake" OR name STREQUAL "player.html")
    continue()
  endif()
  content_type("${name}" type)
  file(READ "${WEB_DIR}/${name}" hex HEX)
  literal_of_hex("${hex}" literal)
  string(APPEND code "    {\"/${name}\"sv, \"${type}\"sv,\n    ${literal}sv},\n")
endforeach()
string(APPEND code "};\n\nextern const size_t kWebAssetCount = sizeof kWebAssets / sizeof kWebAssets[0];\n")

file(WRITE "${OUTPUT}" "${code}")
