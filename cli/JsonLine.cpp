#include "cli/JsonLine.h"

#include "text/SafeText.h"

namespace plinvar {

JsonLine& JsonLine::Add(const char* name, const std::string& value) {
    m_object[name] = AsUtf8(value);
    return *this;
}

JsonLine& JsonLine::Add(const char* name, const char* value) {
    return Add(name, std::string(value));
}

JsonLine& JsonLine::Add(const char* name, const std::optional<std::string>& value) {
    if (value) {
        return Add(name, *value);
    }
    m_object[name] = nullptr;
    return *this;
}

JsonLine& JsonLine::Add(const char* name, std::int64_t value) {
    m_object[name] = value;
    return *this;
}

JsonLine& JsonLine::Add(const char* name, bool value) {
    m_object[name] = value;
    return *this;
}

std::string JsonLine::Text() const {
    // Every text went through AsUtf8, so nothing is replaced here; the handler only keeps a
    // fault from ever throwing.
    return m_object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace plinvar
