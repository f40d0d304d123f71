#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <variant>

#include "report/ReportFormats.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

using Json = nlohmann::json;

constexpr const char* kFormatName = "plinvar";
constexpr const char* kFormatVersion = "1";
// A run's record: a header for the run ahead of the devices, each device kept in a slot of
// fixed size. Version 1 is still read.
constexpr const char* kRunRecordVersion = "2";

// Deep enough for any file this program writes; bounded so a hostile file cannot exhaust
// the memory or the stack.
constexpr std::size_t kDeepestNesting = 64;

// Walks the text for the JSON parser and notes the last byte it took, so that each value the
// parser hands over can be given its line.
class TrackedBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedBytes(const char* at, const char** last) : m_at(at), m_last(last) {}

    reference operator*() const {
        *m_last = m_at;
        return *m_at;
    }
    TrackedBytes& operator++() {
        ++m_at;
        return *this;
    }
    TrackedBytes operator++(int) {
        TrackedBytes before = *this;
        ++m_at;
        return before;
    }
    bool operator==(const TrackedBytes& other) const { return m_at == other.m_at; }

private:
    const char* m_at;
    const char** m_last;
};

// What a device's member held, for the checks made when its object closes.
struct Member {
    enum class Kind { Null, String, Number, Other };
    Kind kind = Kind::Other;
    std::string text;
    int line = 0;
};

// Reads a report as the parser walks it, straight into entries: no document is built, each
// object's names are kept in a tree to refuse a name written twice, so the work grows with
// the text (times the logarithm of an object's member count), whatever its shape.
//
// Messages about the content name the line the value starts on; they are given in the same
// order as the checks below, whatever order the file has its members in: first whether it
// is a report at all, then its version, then the devices in order.
class ReportReader {
public:
    explicit ReportReader(std::string_view text) : m_text(text), m_counted(text.data()) {}

    std::string Read(std::vector<ReportEntry>& entries) {
        const char* begin = m_text.data();
        const bool parsed = Json::sax_parse(TrackedBytes(begin, &m_last),
                                            TrackedBytes(begin + m_text.size(), &m_last), this);
        if (!parsed) {
            return m_error;
        }
        if (!m_topIsObject || m_reportName != kFormatName) {
            return At(m_topLine, "not a Plinvar report (no \"report\":\"plinvar\")");
        }
        if (!m_version) {
            return At(m_topLine, "the report has no version number");
        }
        if (*m_version != kFormatVersion && *m_version != kRunRecordVersion) {
            return At(m_versionLine, "report version " + *m_version +
                                         " is not supported; this program reads versions " +
                                         kFormatVersion + " and " + kRunRecordVersion);
        }
        if (!m_devicesIsArray) {
            return At(m_devicesLine != 0 ? m_devicesLine : m_topLine,
                      "the report has no list of \"devices\"");
        }
        if (!m_deviceError.empty()) {
            return m_deviceError;
        }
        entries.insert(entries.end(), std::make_move_iterator(m_entries.begin()),
                       std::make_move_iterator(m_entries.end()));
        return {};
    }

    std::string Version() const { return m_version.value_or(""); }

    // The parser's events (nlohmann::json's SAX interface). Returning false ends the parse.

    bool null() { return Scalar(Member::Kind::Null, {}); }
    bool boolean(bool) { return Scalar(Member::Kind::Other, {}); }
    bool number_integer(std::int64_t value) { return Number(std::to_string(value)); }
    bool number_unsigned(std::uint64_t value) { return Number(std::to_string(value)); }
    bool number_float(double, const std::string& written) { return Number(written); }
    bool string(std::string& value) { return Scalar(Member::Kind::String, std::move(value)); }
    bool binary(Json::binary_t&) { return Scalar(Member::Kind::Other, {}); }

    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }

    bool key(std::string& name) {
        Frame& frame = m_frames.back();
        if (!frame.names.insert(name).second) {
            return Fail(LastLine(), "the name \"" + name + "\" appears twice in one object");
        }
        frame.name = std::move(name);
        return true;
    }

    bool end_object() { return Close(); }
    bool end_array() { return Close(); }

    bool parse_error(std::size_t position, const std::string& lastRead, const Json::exception& e) {
        // The parser counts the bytes it took, the one it stopped at included.
        const std::size_t stop = std::min(position, m_text.size());
        Fail(LineOf(m_text.data() + (stop > 0 ? stop - 1 : 0)), Reason(e.what(), lastRead));
        return false;
    }

private:
    enum class Place { Top, TopMember, Device, DeviceMember, Elsewhere };

    struct Frame {
        bool object;
        Place place;  // where this container stands
        std::set<std::string, std::less<>> names;
        std::string name;  // the member being read, in an object
    };

    static std::string At(int line, const std::string& message) {
        return "line " + std::to_string(line) + ": " + message;
    }

    // The parser's message without its frame: "[json.exception...] parse error at line L,
    // column C: syntax error while parsing value - " goes, and so does "; last read: '...'",
    // which repeats bytes of the file (a whole string, controls and all).
    static std::string Reason(std::string what, const std::string& lastRead) {
        const std::string lastReadNote = "; last read: '" + lastRead + "'";
        if (const std::size_t at = what.find(lastReadNote); at != std::string::npos) {
            what.erase(at, lastReadNote.size());
        }
        if (const std::size_t at = what.find("parse error"); at != std::string::npos) {
            if (const std::size_t colon = what.find(": ", at); colon != std::string::npos) {
                what.erase(0, colon + 2);
            }
        }
        constexpr std::string_view kSyntax = "syntax error ";
        if (what.rfind(kSyntax, 0) == 0) {
            if (const std::size_t dash = what.find(" - "); dash != std::string::npos) {
                what.erase(0, dash + 3);
            }
        }
        return what;
    }

    bool Fail(int line, const std::string& message) {
        if (m_error.empty()) {
            m_error = At(line, message);
        }
        return false;
    }

    // The line of a byte at or after the last one asked about: the lines are counted once.
    int LineOf(const char* at) {
        for (; m_counted < at; ++m_counted) {
            if (*m_counted == '\n') {
                ++m_line;
            }
        }
        return m_line;
    }

    // The line of the value just read: the parser has taken its last byte (or, after a
    // number, the byte that ended it, which is on the same line unless it is the line feed,
    // and LineOf counts the line feeds before a byte).
    int LastLine() { return LineOf(m_last != nullptr ? m_last : m_text.data()); }

    // Where a value that starts now stands.
    Place PlaceOfNext() const {
        if (m_frames.empty()) {
            return Place::Top;
        }
        const Frame& frame = m_frames.back();
        switch (frame.place) {
            case Place::Top:
                return frame.object ? Place::TopMember : Place::Elsewhere;
            case Place::TopMember:
                return !frame.object && m_frames.size() == 2 && m_frames[0].name == "devices"
                           ? Place::Device
                           : Place::Elsewhere;
            case Place::Device:
                return frame.object ? Place::DeviceMember : Place::Elsewhere;
            case Place::DeviceMember:
            case Place::Elsewhere:
                return Place::Elsewhere;
        }
        return Place::Elsewhere;
    }

    // A value that starts and ends here (or a container, which `container` says).
    void Value(Member::Kind kind, std::string text, bool isNumber, bool container, bool object) {
        const Place place = PlaceOfNext();
        const int line = LastLine();
        switch (place) {
            case Place::Top:
                m_topLine = line;
                m_topIsObject = object;
                break;
            case Place::TopMember: {
                const std::string& name = m_frames.back().name;
                if (name == "report" && kind == Member::Kind::String) {
                    m_reportName = std::move(text);
                } else if (name == "version" && isNumber) {
                    m_version = std::move(text);
                    m_versionLine = line;
                } else if (name == "devices") {
                    m_devicesLine = line;
                    m_devicesIsArray = container && !object;
                }
                break;
            }
            case Place::Device:
                if (object) {
                    m_device.assign(ReportColumns().size(), std::nullopt);
                    m_deviceLine = line;
                } else if (m_deviceError.empty()) {
                    m_deviceError = At(line, "each device must be an object");
                }
                break;
            case Place::DeviceMember: {
                const auto columns = ReportColumns();
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    if (m_frames.back().name == columns[i].name) {
                        m_device[i] = Member{kind, std::move(text), line};
                        break;
                    }
                }
                break;
            }
            case Place::Elsewhere:
                break;
        }
    }

    bool Scalar(Member::Kind kind, std::string text) {
        Value(kind, std::move(text), false, false, false);
        return true;
    }

    bool Number(std::string written) {
        Value(Member::Kind::Number, std::move(written), true, false, false);
        return true;
    }

    bool Open(bool object) {
        if (m_frames.size() >= kDeepestNesting) {
            return Fail(LastLine(),
                        "nested deeper than " + std::to_string(kDeepestNesting) + " levels");
        }
        const Place place = PlaceOfNext();
        Value(Member::Kind::Other, {}, false, true, object);
        m_frames.push_back({object, place, {}, {}});
        return true;
    }

    bool Close() {
        const Frame frame = std::move(m_frames.back());
        m_frames.pop_back();
        if (frame.place == Place::Device && frame.object) {
            FinishDevice();
        }
        return true;
    }

    // Checks a device's members in the order of the columns, so the message for a device
    // with several faults does not depend on the order its members are written in.
    void FinishDevice() {
        if (!m_deviceError.empty()) {
            return;
        }
        ReportEntry entry;
        const auto columns = ReportColumns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const ReportColumn& column = columns[i];
            std::optional<Member>& member = m_device[i];
            if (!member) {
                if (column.required) {
                    m_deviceError =
                        At(m_deviceLine, std::string("a device has no \"") + column.name + "\"");
                    return;
                }
                continue;
            }
            if (member->kind == Member::Kind::Null && column.nullable) {
                column.set(entry, std::nullopt);
                continue;
            }
            if (column.number && member->kind == Member::Kind::Number) {
                column.set(entry, std::move(member->text));
                continue;
            }
            if (member->kind != Member::Kind::String) {
                m_deviceError =
                    At(member->line, std::string("\"") + column.name + "\" must be text" +
                                         (column.nullable ? " or null" : ""));
                return;
            }
            if (column.required && member->text.empty()) {
                m_deviceError = At(member->line, std::string("\"") + column.name + "\" is empty");
                return;
            }
            column.set(entry, std::move(member->text));
        }
        m_entries.push_back(std::move(entry));
    }

    std::string_view m_text;
    const char* m_last = nullptr;
    const char* m_counted;
    int m_line = 1;
    std::string m_error;  // a fault in the JSON itself, which ends the parse

    std::vector<Frame> m_frames;
    int m_topLine = 1;
    bool m_topIsObject = false;
    std::string m_reportName;
    std::optional<std::string> m_version;
    int m_versionLine = 0;
    bool m_devicesIsArray = false;
    int m_devicesLine = 0;

    std::vector<std::optional<Member>> m_device;  // by column
    int m_deviceLine = 0;
    std::vector<ReportEntry> m_entries;
    std::string m_deviceError;  // the first fault in a device, reported after the rest
};

}  // namespace

std::string RunRecordDeviceJson(const ReportEntry& entry) {
    // One device a line, its fields in the order of the columns.
    nlohmann::ordered_json device = nlohmann::ordered_json::object();
    for (const ReportColumn& column : ReportColumns()) {
        const std::optional<std::string> value = column.get(entry);
        if (!value) {
            device[column.name] = nullptr;
        } else if (column.number) {
            device[column.name] = std::stoll(*value);  // written by the column from a number
        } else {
            device[column.name] = AsUtf8(*value);
        }
    }
    return device.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string RunRecordHeadJson(const ReportRun& run) {
    using Ordered = nlohmann::ordered_json;
    auto textOrNull = [](const std::string& text) {
        return text.empty() ? Ordered(nullptr) : Ordered(AsUtf8(text));
    };
    Ordered header = Ordered::object();
    header["program"] = AsUtf8(run.program);
    header["complete"] = run.complete;
    header["exit_status"] = run.exitStatus ? Ordered(*run.exitStatus) : Ordered(nullptr);
    header["started_at"] = textOrNull(run.startedAt);
    header["ended_at"] = textOrNull(run.endedAt);
    header["image"] = {{"name", AsUtf8(run.imageName)}, {"sha256", run.imageSha256}};
    if (!run.images.empty()) {
        Ordered images = Ordered::array();
        for (const ReportImage& image : run.images) {
            images.push_back(
                {{"model", AsUtf8(image.model)},
                 {"name", AsUtf8(image.name)},
                 {"sha256", image.sha256},
                 {"expect_version",
                  image.expectVersion ? Ordered(AsUtf8(*image.expectVersion)) : Ordered(nullptr)}});
        }
        header["images"] = std::move(images);
    }
    Ordered settings = Ordered::object();
    for (const ReportSetting& setting : run.settings) {
        std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>) {
                    settings[setting.name] = AsUtf8(value);
                } else {
                    settings[setting.name] = value;
                }
            },
            setting.value);
    }
    header["settings"] = std::move(settings);
    Ordered skipped = Ordered::array();
    for (const ReportSkippedLine& line : run.skippedLines) {
        skipped.push_back({{"line", line.line}, {"reason", AsUtf8(line.reason)}});
    }
    header["skipped_lines"] = std::move(skipped);
    return std::string("{\"report\":\"") + kFormatName + "\",\"version\":" + kRunRecordVersion +
           ",\"run\":" + header.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ReportToJson(const std::vector<ReportEntry>& entries) {
    std::string out = std::string("{\"report\":\"") + kFormatName +
                      "\",\"version\":" + kFormatVersion + ",\"devices\":[";
    const char* separator = "\n";
    for (const ReportEntry& entry : entries) {
        out += separator;
        separator = ",\n";
        out += RunRecordDeviceJson(entry);
    }
    return out + "\n]}\n";
}

std::string ReportFromJson(std::string_view text, std::vector<ReportEntry>& entries,
                           bool* runRecord) {
    // An editor that saves the file again may put a byte order mark in front (RFC 8259 lets
    // a reader pass over it).
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    ReportReader reader(text);
    std::string error = reader.Read(entries);
    if (runRecord != nullptr) {
        *runRecord = error.empty() && reader.Version() == kRunRecordVersion;
    }
    return error;
}

}  // namespace plinvar
