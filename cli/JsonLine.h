#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run/JsonQuote.h"

namespace plinvar {

// Builds one JSON object on one line, fields in the order they are added.
class JsonLine {
public:
    JsonLine& Add(const char* name, const std::string& value);
    JsonLine& Add(const char* name, const char* value);
    JsonLine& Add(const char* name, const std::optional<std::string>& value);  // none: null
    JsonLine& Add(const char* name, std::int64_t value);
    JsonLine& Add(const char* name, int value) { return Add(name, std::int64_t{value}); }
    JsonLine& Add(const char* name, bool value);

    // The object, without a line feed.
    std::string Text() const { return m_text + "}"; }

private:
    void Name(const char* name);

    std::string m_text = "{";
};

}  // namespace plinvar
