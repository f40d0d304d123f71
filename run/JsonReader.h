#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plinvar {

struct JsonMember;

// One value of a JSON text, with the line it starts on for messages about its content.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    int line = 1;
    bool boolean = false;
    std::string text;  // a string's UTF-8 content, or a number as written
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in the order written

    // The member of that name, or null when there is none.
    const JsonValue* Find(std::string_view name) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

struct JsonParse {
    JsonValue value;
    std::string error;  // "line N: ..." when the text is not JSON; empty on success
};

// Reads one JSON value (RFC 8259) that takes up the whole text. Strict: no comments, no
// trailing commas, no duplicate names, UTF-8 only, and nesting no deeper than 64.
JsonParse ParseJson(std::string_view text);

}  // namespace plinvar
