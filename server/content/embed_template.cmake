# Splits the page template at its {{prefix}} and {{version}} markers and writes the fixed pieces
# and the order of the insertions as a C++ header, so that rendering is plain concatenation.
#
# Run by the build as: cmake -DTEMPLATE=<index.html> -DOUTPUT=<header> -P embed_template.cmake

cmake_minimum_required(VERSION 3.25)

set(expected_prefix_count 12)
set(expected_version_count 1)

file(READ "${TEMPLATE}" text)
# The page ends with "</html>" and nothing after it, whatever the editor added.
string(REGEX REPLACE "\r?\n$" "" text "${text}")

function(_vorn_piece_literal piece out_var)
    string(HEX "${piece}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    set(${out_var} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

set(pieces "")
set(slots "")
set(prefix_count 0)
set(version_count 0)
set(piece_index 0)
set(rest "${text}")
while(TRUE)
    string(FIND "${rest}" "{{" marker_at)
    if(marker_at EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${rest}" 0 ${marker_at} piece)
    string(SUBSTRING "${rest}" ${marker_at} -1 rest)
    if(rest MATCHES "^{{prefix}}")
        set(slot prefix)
        math(EXPR prefix_count "${prefix_count} + 1")
    elseif(rest MATCHES "^{{version}}")
        set(slot version)
        math(EXPR version_count "${version_count} + 1")
    else()
        string(SUBSTRING "${rest}" 0 24 unknown)
        message(FATAL_ERROR "${TEMPLATE}: unknown template marker at \"${unknown}\"")
    endif()
    string(LENGTH "{{${slot}}}" marker_length)
    string(SUBSTRING "${rest}" ${marker_length} -1 rest)

    _vorn_piece_literal("${piece}" literal)
    string(APPEND pieces "inline constexpr char piece_${piece_index}[] = ${literal};\n")
    string(APPEND slots "    TemplateSlot::${slot},\n")
    math(EXPR piece_index "${piece_index} + 1")
endwhile()
_vorn_piece_literal("${rest}" literal)
string(APPEND pieces "inline constexpr char piece_${piece_index}[] = ${literal};\n")

if(NOT prefix_count EQUAL expected_prefix_count OR NOT version_count EQUAL expected_version_count)
    message(FATAL_ERROR "${TEMPLATE}: expected ${expected_prefix_count} {{prefix}} and "
                        "${expected_version_count} {{version}} markers, found ${prefix_count} "
                        "and ${version_count}")
endif()

set(views "")
foreach(i RANGE ${piece_index})
    string(APPEND views "    std::string_view{piece_${i}, sizeof piece_${i} - 1},\n")
endforeach()
math(EXPR piece_count "${piece_index} + 1")

set(content "// Generated from server/templates/index.html by server/content/embed_template.cmake.
#pragma once

#include <array>
#include <string_view>

namespace vorn_browser_ui::detail::index_page {

enum class TemplateSlot : unsigned char { prefix, version };

${pieces}
// The fixed text between the insertions: pieces[i] comes before slots[i], the last piece ends
// the page.
inline constexpr std::array<std::string_view, ${piece_count}> pieces{
${views}};

inline constexpr std::array<TemplateSlot, ${piece_index}> slots{
${slots}};

}  // namespace vorn_browser_ui::detail::index_page
")

file(WRITE "${OUTPUT}" "${content}")
