// Plain-text helpers of the object library: case-insensitive compares, substring search and path split.
#pragma once

#include <cstddef>

class VLString;

// Case-insensitive compare of two texts (null reads as ""): negative, 0 or positive.
int compareTextNoCase(const char* a, const char* b);
// As compareTextNoCase, over at most the first n characters.
int compareTextNoCaseN(const char* a, const char* b, std::size_t n);
// The first occurrence of part in text, or null (also when either is null).
const char* findText(const char* text, const char* part);
// Splits a path into drive ("C:"), folder (up to and with the last '\' or '/'), name and extension (from the last '.'
// of the file name on). Any of the outputs may be null.
void splitPath(const char* path, VLString* drive, VLString* folder, VLString* name, VLString* extension);
