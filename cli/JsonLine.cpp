#include "cli/JsonLine.h"

namespace plinvar {

void JsonLine::Name(const char* name) {
    if (m_text.size() > 1) {
        m_text += ',';
    }
    m_text += JsonQuote(name);
    m_text += ':';
}

JsonLine& JsonLine::Add(const char* name, const std::string& value) {
    Name(name);
    m_text += JsonQuote(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* name, const char* value) {
    return Add(name, std::string(value));
}

JsonLine& JsonLine::Add(const char* name, const std::optional<std::string>& value) {
    if (value) {
        return Add(name, *value);
    }
    Name(name);
    m_text += "null";
    return *this;
}

JsonLine& JsonLine::Add(const char* name, std::int64_t value) {
    Name(name);
    m_text += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* name, bool value) {
    Name(name);
    m_text += value ? "true" : "false";
    return *this;
}

}  // namespace plinvar
