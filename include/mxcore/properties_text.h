// A text form of property sets that reads back exactly what was written:
// every kind, nested lists and sets, strings of any bytes, reals bit for bit
// (NaN aside: every NaN is written "nan"). The same set always gives the
// same bytes, whatever the locale.
//
//   {
//     "count": 3,                  int (64-bit, decimal)
//     "gain": 0.5,                 real: always a '.' or an exponent; inf, -inf, nan
//     "on": true,                  bool
//     "name": "a\"b\x01",          string: \" \\ \n \r \t and \xHH; bytes below
//                                  0x20 and from 0x7f up are written \xHH
//     "type": 'vide',              fourcc: four bytes, escaped like strings
//     "data": <00ff>,              binary: lowercase hex pairs
//     "list": [1, "x"],            list
//     "set": {"k": 1}              set: string keys in byte order, each once
//   }
//
// The writer puts every entry of a non-empty list or set on a line of its
// own, indented by two spaces per level. The reader takes any blanks (space,
// tab, line breaks) between tokens; sets and lists nest at most
// properties_text_max_depth deep, the outer set counting as one.
#pragma once

#include "mxcore/export.h"

#include "mxcore/properties.h"

#include <string>

namespace mxcore {

inline constexpr int properties_text_max_depth = 64;

// Where and why a text could not be read: line and column (bytes) count from 1.
struct MXCORE_API properties_text_error {
    int line = 0;
    int column = 0;
    std::string message;
};

// The text form of `set`. A value of a kind without a text form (url is
// stored as a string) raises es::unsupp "no text form for a property of kind %d".
std::string write_properties_text(const properties& set);

// Reads a text form into `out` (replaced). False with `error` filled when the
// text is malformed: a syntax error, a duplicate key, nesting past the
// limit, an int or real out of range.
bool read_properties_text(const std::string& text, properties& out, properties_text_error& error);

// The same, raising es::arg "line %d, column %d: <message>" for malformed text.
properties read_properties_text(const std::string& text);

} // namespace mxcore
