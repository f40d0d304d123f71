#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace plinvar {

// Builds one JSON object on one line, fields in the order they are added. Texts are 8-bit:
// valid UTF-8 passes, any other byte is taken as Latin-1, so the line is always valid JSON.
class JsonLine {
public:
    JsonLine& Add(const char* name, const std::string& value);
    JsonLine& Add(const char* name, const char* value);
    JsonLine& Add(const char* name, const std::optional<std::string>& value);  // none: null
    JsonLine& Add(const char* name, std::int64_t value);
    JsonLine& Add(const char* name, int value) { return Add(name, std::int64_t{value}); }
    JsonLine& Add(const char* name, bool value);

    // The object, without a line feed.
    std::string Text() const;

private:
    nlohmann::ordered_json m_object = nlohmann::ordered_json::object();
};

}  // namespace plinvar
