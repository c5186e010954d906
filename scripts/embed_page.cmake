# Joins the dashboard page into one document and writes it as a C++ source.
# index.html holds two marker lines: "<!-- tarvolk:styles -->" becomes one
# <style> element with shell.css and then views/*.css by name; "<!--
# tarvolk:scripts -->" becomes one <script> element per file: i18n/shell.js,
# the shell's files in the order of SHELL_JS below (each may use what the
# ones before it define while it loads), then views/*.js by name. Each file
# goes in byte for byte. The
# source also records where each script's content lies in the document, so
# the server can hash it for its Content-Security-Policy.
#
# cmake -DPAGE_DIR=src/web/page -DOUT=build/generated/web_page.cc -P embed_page.cmake
#
# Everything is done on hexadecimal text so that any byte passes unchanged.

cmake_minimum_required(VERSION 3.22)

if(NOT PAGE_DIR OR NOT OUT)
  message(FATAL_ERROR "embed_page: PAGE_DIR and OUT must be set")
endif()

function(read_hex file out)
  file(READ "${file}" h HEX)
  set(${out} "${h}" PARENT_SCOPE)
endfunction()

# Finds `needle_hex` in `doc_hex` at a byte boundary; -1 when absent.
function(find_hex doc_hex needle_hex out)
  set(pos -1)
  set(rest "${doc_hex}")
  set(base 0)
  while(TRUE)
    string(FIND "${rest}" "${needle_hex}" p)
    if(p EQUAL -1)
      break()
    endif()
    math(EXPR even "${p} % 2")
    if(even EQUAL 0)
      math(EXPR pos "${base} + ${p}")
      break()
    endif()
    math(EXPR skip "${p} + 1")
    string(SUBSTRING "${rest}" ${skip} -1 rest)
    math(EXPR base "${base} + ${skip}")
  endwhile()
  set(${out} ${pos} PARENT_SCOPE)
endfunction()

read_hex("${PAGE_DIR}/index.html" doc)
string(HEX "<!-- tarvolk:styles -->" styles_marker)
string(HEX "<!-- tarvolk:scripts -->" scripts_marker)
string(HEX "</script" script_end)
string(HEX "</SCRIPT" script_end_upper)

# Styles.
set(css_files "")
if(EXISTS "${PAGE_DIR}/shell.css")
  list(APPEND css_files "${PAGE_DIR}/shell.css")
endif()
file(GLOB view_css "${PAGE_DIR}/views/*.css")
list(SORT view_css)
list(APPEND css_files ${view_css})
string(HEX "<style>" style_hex)
foreach(f ${css_files})
  read_hex("${f}" h)
  string(APPEND style_hex "${h}")
endforeach()
string(HEX "</style>" h)
string(APPEND style_hex "${h}")

# Scripts: the element text, and each content's offset from the element
# text's start and its length, in bytes.
set(SHELL_JS setup markup texts nav switches requests dialog tasks system notices clean junk start)
set(js_files "${PAGE_DIR}/i18n/shell.js")
foreach(name ${SHELL_JS})
  list(APPEND js_files "${PAGE_DIR}/shell/${name}.js")
endforeach()
foreach(f ${js_files})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "embed_page: ${f} is missing")
  endif()
endforeach()
# A shell file left out of the list would silently be missing from the page.
file(GLOB shell_js "${PAGE_DIR}/shell/*.js")
foreach(f ${shell_js})
  get_filename_component(name "${f}" NAME_WE)
  list(FIND SHELL_JS "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "embed_page: ${f} is not in SHELL_JS")
  endif()
endforeach()
file(GLOB view_js "${PAGE_DIR}/views/*.js")
list(SORT view_js)
list(APPEND js_files ${view_js})
string(HEX "<script>" open_hex)
string(HEX "</script>" close_hex)
string(HEX "\n" newline_hex)
set(script_hex "")
set(script_spans "")
foreach(f ${js_files})
  read_hex("${f}" h)
  find_hex("${h}" "${script_end}" bad)
  find_hex("${h}" "${script_end_upper}" bad_upper)
  if(NOT bad EQUAL -1 OR NOT bad_upper EQUAL -1)
    message(FATAL_ERROR "embed_page: ${f} contains </script, which would end its element")
  endif()
  if(NOT script_hex STREQUAL "")
    string(APPEND script_hex "${newline_hex}")
  endif()
  string(APPEND script_hex "${open_hex}")
  string(LENGTH "${script_hex}" start)
  string(LENGTH "${h}" len)
  math(EXPR start "${start} / 2")
  math(EXPR len "${len} / 2")
  list(APPEND script_spans "${start}:${len}")
  string(APPEND script_hex "${h}${close_hex}")
endforeach()

# Put both into the document; the styles come first in the markup.
find_hex("${doc}" "${styles_marker}" sp)
find_hex("${doc}" "${scripts_marker}" jp)
if(sp EQUAL -1 OR jp EQUAL -1)
  message(FATAL_ERROR "embed_page: index.html lacks <!-- tarvolk:styles --> or <!-- tarvolk:scripts -->")
endif()
if(NOT sp LESS jp)
  message(FATAL_ERROR "embed_page: the styles marker must come before the scripts marker")
endif()
string(LENGTH "${styles_marker}" sl)
string(LENGTH "${scripts_marker}" jl)
string(SUBSTRING "${doc}" 0 ${sp} part1)
math(EXPR a "${sp} + ${sl}")
math(EXPR b "${jp} - ${a}")
string(SUBSTRING "${doc}" ${a} ${b} part2)
math(EXPR c "${jp} + ${jl}")
string(SUBSTRING "${doc}" ${c} -1 part3)
set(out_hex "${part1}${style_hex}${part2}")
string(LENGTH "${out_hex}" script_base)
math(EXPR script_base "${script_base} / 2")
string(APPEND out_hex "${script_hex}${part3}")
string(LENGTH "${out_hex}" size)
math(EXPR size "${size} / 2")

set(spans "")
foreach(s ${script_spans})
  string(REPLACE ":" ";" pair "${s}")
  list(GET pair 0 off)
  list(GET pair 1 len)
  math(EXPR off "${off} + ${script_base}")
  string(APPEND spans "    {${off}, ${len}},\n")
endforeach()

string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${out_hex}")

file(WRITE "${OUT}.tmp"
"// Generated from src/web/page by scripts/embed_page.cmake; do not edit.
#include <cstddef>

#include \"web/page.h\"

namespace tarvolk::web::page {

namespace {
const unsigned char kBytes[] = {
${bytes}0x00};
const Span kSpans[] = {
${spans}};
}  // namespace

const unsigned char* const kDocument = kBytes;
const std::size_t kDocumentSize = ${size};
const Span* const kScripts = kSpans;
const std::size_t kScriptCount = sizeof kSpans / sizeof kSpans[0];

}  // namespace tarvolk::web::page
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
