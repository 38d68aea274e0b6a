// JSON as the page reads and writes it. The page stores its data files with its
// own JSON.parse and JSON.stringify, so the host, when it folds changes into such
// a file, reads the text the same way and writes it back byte for byte as the
// page would: every object's keys in the order found (a repeated key keeps its
// first place and its last value; keys that are array indices come first, in
// numeric order, as the page's objects hold them), numbers in JavaScript's
// shortest form, and a lone surrogate escape ("\ud800") kept as it came. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace falavo {

using OrderedJson = nlohmann::ordered_json;

// The value of `text` as the page's JSON.parse reads it; nothing when the page
// would refuse it (or it nests deeper than kMaxJsonDepth). Numbers are doubles;
// a lone surrogate is held in its three-byte form (ED A0 80 for U+D800).
std::optional<OrderedJson> parse_page_json(std::string_view text);

// `value` as the page's JSON.stringify writes it (compact). Integers are
// written as the double the page would hold; invalid UTF-8 becomes U+FFFD.
std::string page_json_text(const OrderedJson& value);

// A number as JavaScript prints it: "5e-7", "0.1", "123456789012345680000",
// "1e+21"; negative zero is "0" and what is not finite "null", as in JSON.
std::string js_number_text(double number);

}  // namespace falavo
