/*
 * Writes report entries as one JSON object and reads such an object back. Both directions walk the
 * same ReportColumns table, so names, order and null handling agree without being listed here.
 * Reading parses the whole text, checks the format name, then the version, then the device list,
 * and passes the devices one by one to EntryFromJson. Errors travel as returned text, where empty
 * means success, and the first one ends the reading.
 */
#include "run/JsonQuote.h"
#include "run/JsonReader.h"
#include "run/ReportFormats.h"

namespace plinvar {

namespace {

constexpr const char* kFormatName = "plinvar";
// Written without quotes, so it must stay a valid JSON number. The reader compares it as text, not
// by numeric value.
constexpr const char* kFormatVersion = "1";

std::string At(const JsonValue& value, const std::string& message) {
    return "line " + std::to_string(value.line) + ": " + message;
}

std::string EntryFromJson(const JsonValue& device, ReportEntry& entry) {
    if (device.kind != JsonValue::Kind::Object) {
        return At(device, "each device must be an object");
    }
    // Names this version does not know are passed over, so a report annotated by another
    // tool still reads.
    for (const ReportColumn& column : ReportColumns()) {
        const JsonValue* value = device.Find(column.name);
        if (value == nullptr) {
            if (column.required) {
                return At(device, std::string("a device has no \"") + column.name + "\"");
            }
            // An absent optional column leaves the field as ReportEntry's construction set it.
            continue;
        }
        // A null in a column that is not nullable goes on to the kind check below and is refused
        // there.
        if (value->kind == JsonValue::Kind::Null && column.nullable) {
            column.set(entry, std::nullopt);
            continue;
        }
        if (value->kind != JsonValue::Kind::String) {
            return At(*value, std::string("\"") + column.name + "\" must be text" +
                                  (column.nullable ? " or null" : ""));
        }
        // Empty text is refused for required columns alone; elsewhere it is stored as empty text,
        // which stays distinct from null.
        if (column.required && value->text.empty()) {
            return At(*value, std::string("\"") + column.name + "\" is empty");
        }
        column.set(entry, value->text);
    }
    return {};
}

}  // namespace

std::string ReportToJson(const std::vector<ReportEntry>& entries) {
    std::string out = std::string("{\"report\":\"") + kFormatName +
                      "\",\"version\":" + kFormatVersion + ",\"devices\":[";
    // The first device follows a bare newline and later ones a comma and newline, so no comma
    // trails and an empty report still closes as a valid empty array.
    const char* separator = "\n";
    for (const ReportEntry& entry : entries) {
        out += separator;
        separator = ",\n";
        char between = '{';
        for (const ReportColumn& column : ReportColumns()) {
            out += between;
            between = ',';
            out += JsonQuote(column.name);
            out += ':';
            const std::optional<std::string> value = column.get(entry);
            out += value ? JsonQuote(*value) : "null";
        }
        out += '}';
    }
    return out + "\n]}\n";
}

std::string ReportFromJson(std::string_view text, std::vector<ReportEntry>& entries) {
    // An editor that saves the file again may put a byte order mark in front (RFC 8259 lets
    // a reader pass over it).
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    const JsonParse parse = ParseJson(text);
    if (!parse.error.empty()) {
        return parse.error;
    }
    const JsonValue& top = parse.value;
    // Find is asked only of an object. Any other top value takes the same error as a missing name,
    // and past this check top is known to be an object.
    const JsonValue* name = top.kind == JsonValue::Kind::Object ? top.Find("report") : nullptr;
    if (name == nullptr || name->kind != JsonValue::Kind::String || name->text != kFormatName) {
        return At(top, "not a Plinvar report (no \"report\":\"plinvar\")");
    }
    const JsonValue* version = top.Find("version");
    if (version == nullptr || version->kind != JsonValue::Kind::Number) {
        return At(top, "the report has no version number");
    }
    if (version->text != kFormatVersion) {
        return At(*version, "report version " + version->text +
                                " is not supported; this program reads version " + kFormatVersion);
    }
    const JsonValue* devices = top.Find("devices");
    if (devices == nullptr || devices->kind != JsonValue::Kind::Array) {
        return At(devices != nullptr ? *devices : top, "the report has no list of \"devices\"");
    }
    for (const JsonValue& device : devices->items) {
        ReportEntry entry;
        if (std::string error = EntryFromJson(device, entry); !error.empty()) {
            return error;
        }
        // Entries are appended to what the caller passed in, so after an error the vector still
        // holds the devices read before the bad one.
        entries.push_back(std::move(entry));
    }
    return {};
}

}  // namespace plinvar
