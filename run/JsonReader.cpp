/*
 * Parses a whole JSON text by recursive descent into a tree of `JsonValue`, stopping at the first
 * error. `Value` looks at one character and hands over to the reader for that kind, while `Object`
 * and `Array` call `Value` again for what they hold. The readers share one position and one line
 * counter, so each must leave the position just past what it consumed. A false return travels up
 * to `Run`, which turns the stored message into the result's error.
 */
#include "run/JsonReader.h"

#include <cstdint>
#include <optional>

#include "text/Utf8.h"

namespace plinvar {

namespace {

// Deep enough for any file this program writes; bounded so a hostile file cannot exhaust
// the stack.
constexpr int kDeepestNesting = 64;

// Writes one to four bytes by the size of the code: the lead byte carries the top bits and each
// following byte six more. 0xe9 becomes c3 a9, and 0x20ac becomes e2 82 ac. Surrogates must be
// joined or refused beforehand, as they are not checked here.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Serves one text: the position and the first error are never reset. It views the text without
// owning it, so the characters must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    JsonParse Run() {
        JsonParse result;
        SkipSpace();
        // On failure the value may be partly filled, so callers must look at the error before
        // using it.
        if (!Value(result.value, 0)) {
            result.error = Error();
            return result;
        }
        SkipSpace();
        // A second value or stray characters make the whole text invalid, even though a complete
        // value was read.
        if (m_at < m_text.size()) {
            Fail("unexpected text after the end of the JSON value");
            result.error = Error();
        }
        return result;
    }

private:
    // Keeps the first message and its line, so a later failure cannot hide the cause. It returns
    // false so that a reader can report and give up in one statement.
    bool Fail(std::string message) {
        if (m_message.empty()) {
            m_message = std::move(message);
            m_errorLine = m_line;
        }
        return false;
    }

    std::string Error() const { return "line " + std::to_string(m_errorLine) + ": " + m_message; }

    bool AtEnd() const { return m_at >= m_text.size(); }
    // The null at the end matches no token, so callers can compare without a bounds check. A real
    // null byte looks the same here; `Found` tells them apart through `AtEnd`.
    char Peek() const { return AtEnd() ? '\0' : m_text[m_at]; }

    void SkipSpace() {
        while (!AtEnd()) {
            const char c = m_text[m_at];
            if (c == '\n') {
                // The only place that counts lines. This suffices because a raw newline inside a
                // string is an error.
                ++m_line;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
            ++m_at;
        }
    }

    bool Expect(char wanted, const char* what) {
        SkipSpace();
        if (Peek() != wanted) {
            return Fail(std::string("expected ") + what + Found());
        }
        ++m_at;
        return true;
    }

    // " but found ..." naming the next character, or the end of the file.
    std::string Found() const {
        if (AtEnd()) {
            return " but the file ends";
        }
        const char c = m_text[m_at];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            return " but found another character";
        }
        return std::string(" but found '") + c + "'";
    }

    bool Value(JsonValue& value, int depth) {
        SkipSpace();
        // Taken after the space is skipped, so it is the line where the value itself begins.
        value.line = m_line;
        const char c = Peek();
        if (c == '{' || c == '[') {
            // The outermost container arrives with depth 0, so 64 nested levels pass and the 65th
            // is refused before any further recursion.
            if (depth >= kDeepestNesting) {
                return Fail("nested deeper than " + std::to_string(kDeepestNesting) + " levels");
            }
            return c == '{' ? Object(value, depth + 1) : Array(value, depth + 1);
        }
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            // `String` appends and so relies on the text being empty, as it is for each value
            // parsed here.
            return String(value.text);
        }
        if (c == '-' || IsDigit(c)) {
            value.kind = JsonValue::Kind::Number;
            return Number(value.text);
        }
        if (Word("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        if (Word("true")) {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = true;
            return true;
        }
        if (Word("false")) {
            value.kind = JsonValue::Kind::Bool;
            return true;
        }
        return Fail("expected a value" + Found());
    }

    // Moves on only when the whole word matches. It does not look at what follows: in "nullx" the
    // word is accepted and the x fails in the caller, which expects a separator or the end.
    bool Word(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }

    // Called with the position on the opening brace. The empty object is handled apart, because
    // after a comma the loop demands another name, which is how a trailing comma is refused.
    bool Object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        ++m_at;
        SkipSpace();
        if (Peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (Peek() != '"') {
                return Fail("expected a name in quotes" + Found());
            }
            const int nameLine = m_line;
            std::string name;
            if (!String(name)) {
                return false;
            }
            // Refusing duplicates means a lookup by name has one possible answer. The check scans
            // the earlier members, so its cost grows with the object's size.
            if (value.Find(name) != nullptr) {
                m_line = nameLine;
                return Fail("the name \"" + name + "\" appears twice in one object");
            }
            if (!Expect(':', "':' after a name")) {
                return false;
            }
            JsonValue member;
            if (!Value(member, depth)) {
                return false;
            }
            value.members.push_back({std::move(name), std::move(member)});
            SkipSpace();
            if (Peek() == '}') {
                ++m_at;
                return true;
            }
            if (!Expect(',', "',' or '}'")) {
                return false;
            }
        }
    }

    // Works as `Object` does: past the empty case, each comma must be followed by a value, so
    // "[1,]" fails on the closing bracket.
    bool Array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        ++m_at;
        SkipSpace();
        if (Peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!Value(item, depth)) {
                return false;
            }
            value.items.push_back(std::move(item));
            SkipSpace();
            if (Peek() == ']') {
                ++m_at;
                return true;
            }
            if (!Expect(',', "',' or ']'")) {
                return false;
            }
        }
    }

    // Checks the JSON grammar and keeps the number's spelling unconverted, so no precision is lost
    // and range is left to whoever reads it.
    bool Number(std::string& out) {
        const std::size_t start = m_at;
        if (Peek() == '-') {
            ++m_at;
        }
        // A leading zero stands alone: "01" ends after the 0, and the caller then rejects the 1.
        if (Peek() == '0') {
            ++m_at;
        } else if (IsDigit(Peek())) {
            while (IsDigit(Peek())) {
                ++m_at;
            }
        } else {
            return Fail("expected a digit in a number" + Found());
        }
        if (Peek() == '.') {
            ++m_at;
            if (!IsDigit(Peek())) {
                return Fail("expected a digit after the decimal point" + Found());
            }
            while (IsDigit(Peek())) {
                ++m_at;
            }
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_at;
            if (Peek() == '+' || Peek() == '-') {
                ++m_at;
            }
            if (!IsDigit(Peek())) {
                return Fail("expected a digit in the exponent" + Found());
            }
            while (IsDigit(Peek())) {
                ++m_at;
            }
        }
        out.assign(m_text.substr(start, m_at - start));
        return true;
    }

    // Four hex digits after "\u".
    std::optional<char32_t> Hex4() {
        // The subtraction cannot wrap, since the position never lies past the end here.
        if (m_text.size() - m_at < 4) {
            return std::nullopt;
        }
        char32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at + i];
            code <<= 4;
            if (IsDigit(c)) {
                code |= static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<char32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        // Moves only after all four digits are good, so a failed read leaves the position where it
        // was.
        m_at += 4;
        return code;
    }

    // Starts just after the backslash and appends the decoded character to `out`.
    bool Escape(std::string& out) {
        const char c = Peek();
        ++m_at;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                // Steps back so that `Found` names the offending character, or the end of the
                // file.
                --m_at;
                return Fail("expected an escape letter after a backslash" + Found());
        }
        std::optional<char32_t> code = Hex4();
        if (!code) {
            return Fail("expected four hex digits after \\u");
        }
        // Tested first, because a low half is valid only when the branch below consumes it after a
        // high one.
        if (*code >= 0xdc00 && *code <= 0xdfff) {
            return Fail("a low surrogate \\u escape without a high one before it");
        }
        if (*code >= 0xd800 && *code <= 0xdbff) {
            std::optional<char32_t> low;
            if (Word("\\u")) {
                low = Hex4();
            }
            if (!low || *low < 0xdc00 || *low > 0xdfff) {
                return Fail("a high surrogate \\u escape without a low one after it");
            }
            code = 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00);
        }
        AppendUtf8(out, *code);
        return true;
    }

    // Starts on the opening quote and ends past the closing one. Names and string values both come
    // through here, so they follow the same rules.
    bool String(std::string& out) {
        ++m_at;  // the opening quote
        for (;;) {
            if (AtEnd()) {
                return Fail("a string is not closed before the end of the file");
            }
            const char c = m_text[m_at];
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                ++m_at;
                if (!Escape(out)) {
                    return false;
                }
                continue;
            }
            if (byte < 0x20) {
                return Fail(c == '\n' ? "a string is not closed at the end of the line"
                                      : "a control character in a string must be escaped");
            }
            char32_t ignored = 0;
            // Called for its length alone: the bytes are copied unchanged once they prove to be a
            // valid sequence, and 0 means they are not.
            const std::size_t length = DecodeUtf8(m_text, m_at, ignored);
            if (length == 0) {
                return Fail("the text is not valid UTF-8");
            }
            out.append(m_text.substr(m_at, length));
            m_at += length;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    int m_line = 1;
    std::string m_message;
    int m_errorLine = 0;
};

}  // namespace

// A linear search giving null when no member has the name. The pointer leads into this value, so
// it lasts only while the value and its `members` stay unchanged.
const JsonValue* JsonValue::Find(std::string_view name) const {
    for (const JsonMember& member : members) {
        if (member.name == name) {
            return &member.value;
        }
    }
    return nullptr;
}

JsonParse ParseJson(std::string_view text) {
    return Parser(text).Run();
}

}  // namespace plinvar
