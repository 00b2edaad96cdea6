// Quoting for messages: a text between double quotes, with '"' and '\'
// escaped by a backslash, control characters as backslash escapes (\n, \t,
// \x01, \u0085, ...) and bytes that are not valid UTF-8 as \xHH, so a
// message never carries raw control or broken bytes. Printable characters,
// Cyrillic included, stay as they are.
#pragma once

#include <string>
#include <string_view>

std::string quote(std::string_view text);
