/*
 * Parses JSON text by recursive descent and reads typed settings out of the result.
 * parseJsonDocument drives a JsonReader whose methods share one cursor, each consuming what it
 * accepts; after a failure the cursor and the output may be left part way, so both should be
 * discarded. The reader holds only a view, so the text must outlive it. The typed readers look
 * keys up with JsonValue::find and leave the destination alone on a miss, so callers can preset
 * defaults.
 */
#include "nxrRuntime/common/JsonReader.h"

#include "nxrRuntime/common/AsciiChars.h"

#include <cmath>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace nxr {
namespace {

// Letters other than e and E end the run, so "0x1" yields the number 0 and leaves "x1", which then
// fails the document.
bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Three bytes are enough, since four hex digits reach at most 0xFFFF. For example, 0x20AC becomes
// E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// strtod with '.' as the decimal point whatever locale the process runs in.
double parseDoubleC(const std::string& run) {
    // Created once, on first use, and kept for the life of the process. If that fails, plain
    // strtod is used and the process locale decides the decimal point.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) {
        return strtod(run.c_str(), nullptr);
    }
    return strtod_l(run.c_str(), nullptr, cLocale);
}

} // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind != JsonKind::Object) {
        return nullptr;
    }
    // The returned pointer refers into this value's own members, so it is good only until they
    // change or are destroyed.
    for (const JsonMember& member : members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

void JsonReader::skipWhitespace() {
    while (pos_ < text_.size() && isAsciiSpace(text_[pos_])) {
        ++pos_;
    }
}

bool JsonReader::matchLiteral(std::string_view literal) {
    // Near the end of the text substr returns a shorter view, which simply fails to match. What
    // follows the literal is not looked at: "trueish" matches "true" and leaves "ish" for the
    // caller to reject.
    if (text_.substr(pos_, literal.size()) != literal) {
        return false;
    }
    pos_ += literal.size();
    return true;
}

// Expects a freshly constructed value, because strings, items and members are appended to and not
// cleared first.
bool JsonReader::parseValue(JsonValue& out) {
    skipWhitespace();
    if (atEnd()) {
        return false;
    }
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
        // Counts the containers now open: 128 nested brackets parse and the 129th is refused. The
        // result is held in a local so that the depth is restored on failure as well.
        if (depth_ >= kMaxDepth) {
            return false;
        }
        ++depth_;
        const bool ok = c == '{' ? parseObject(out) : parseArray(out);
        --depth_;
        return ok;
    }
    if (c == '"') {
        out.kind = JsonKind::String;
        return parseString(out.string);
    }
    if (matchLiteral("true")) {
        out.kind = JsonKind::Boolean;
        out.boolean = true;
        return true;
    }
    if (matchLiteral("false")) {
        out.kind = JsonKind::Boolean;
        out.boolean = false;
        return true;
    }
    if (matchLiteral("null")) {
        out.kind = JsonKind::Null;
        return true;
    }
    // Anything unrecognised ends up here and fails, because it gives an empty number run.
    return parseNumber(out);
}

bool JsonReader::parseObject(JsonValue& out) {
    out.kind = JsonKind::Object;
    ++pos_; // '{'
    skipWhitespace();
    // The empty object is handled apart because the loop insists on a key. For the same reason a
    // trailing comma, as in {"a":1,}, is an error.
    if (!atEnd() && text_[pos_] == '}') {
        ++pos_;
        return true;
    }
    for (;;) {
        skipWhitespace();
        JsonMember member;
        if (!parseString(member.key)) {
            return false;
        }
        skipWhitespace();
        if (atEnd() || text_[pos_] != ':') {
            return false;
        }
        ++pos_;
        if (!parseValue(member.value)) {
            return false;
        }
        out.members.push_back(std::move(member));
        skipWhitespace();
        if (atEnd()) {
            return false;
        }
        if (text_[pos_] != ',') {
            break;
        }
        ++pos_;
    }
    // The index is valid here, since the loop is left by break only after the end-of-text check.
    if (text_[pos_] != '}') {
        return false;
    }
    ++pos_;
    return true;
}

bool JsonReader::parseArray(JsonValue& out) {
    out.kind = JsonKind::Array;
    ++pos_; // '['
    skipWhitespace();
    if (!atEnd() && text_[pos_] == ']') {
        ++pos_;
        return true;
    }
    JsonValue item;
    if (!parseValue(item)) {
        return false;
    }
    for (;;) {
        out.items.push_back(std::move(item));
        skipWhitespace();
        if (atEnd()) {
            return false;
        }
        if (text_[pos_] != ',') {
            break;
        }
        ++pos_;
        // The item was moved from, so it is reset before the next parse appends to it.
        item = JsonValue{};
        if (!parseValue(item)) {
            return false;
        }
    }
    if (text_[pos_] != ']') {
        return false;
    }
    ++pos_;
    return true;
}

bool JsonReader::parseNumber(JsonValue& out) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNumberByte(text_[pos_])) {
        ++pos_;
    }
    // Only an empty run is an error. The whole run is consumed but strtod converts just its
    // longest valid prefix, so "1-2" reads as 1 and a lone "-" as 0.
    if (pos_ == start) {
        return false;
    }
    // A terminated copy, so strtod cannot read past the run (as it would into "0x1" or "-inf").
    out.kind = JsonKind::Number;
    out.number = parseDoubleC(std::string(text_.substr(start, pos_ - start)));
    return true;
}

bool JsonReader::parseString(std::string& out) {
    if (atEnd() || text_[pos_] != '"') {
        return false;
    }
    ++pos_;
    for (;;) {
        if (atEnd()) {
            return false;
        }
        const char c = text_[pos_++];
        if (c == '"') {
            return true;
        }
        // Raw bytes pass through unchanged, so UTF-8 text, line breaks and control characters are
        // kept as they are.
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (atEnd()) {
            return false;
        }
        const char e = text_[pos_++];
        switch (e) {
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                // The subtraction cannot wrap, because the cursor never passes the end of the
                // text.
                if (text_.size() - pos_ < 4) {
                    return false;
                }
                uint32_t cp = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hexDigitValue(text_[pos_ + i]);
                    if (d < 0) {
                        return false;
                    }
                    cp = (cp << 4) | static_cast<uint32_t>(d);
                }
                pos_ += 4;
                // Each escape on its own: surrogate halves are not paired.
                appendUtf8(out, cp);
                break;
            }
            default:
                // Serves the quote, backslash and slash, and lets an unknown escape stand for its
                // own letter: \q gives q.
                out.push_back(e);
                break;
        }
    }
}

bool parseJsonDocument(std::string_view text, JsonValue& out) {
    JsonReader reader(text);
    if (!reader.parseValue(out)) {
        return false;
    }
    reader.skipWhitespace();
    return reader.atEnd();
}

void readBool(const JsonValue* section, std::string_view key, bool& dest) {
    // A null section acts like a missing key, so the result of another find can be passed in
    // unchecked. The other readers do the same.
    const JsonValue* v = section ? section->find(key) : nullptr;
    if (v && v->kind == JsonKind::Boolean) {
        dest = v->boolean;
    }
}

void readInt(const JsonValue* section, std::string_view key, int32_t& dest) {
    const JsonValue* v = section ? section->find(key) : nullptr;
    // NaN would fail both comparisons below and reach the undefined cast.
    if (!v || v->kind != JsonKind::Number || std::isnan(v->number)) {
        return;
    }
    // Saturate instead of the undefined out-of-range conversion; consumers clamp further.
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<int32_t>::min());
    if (v->number >= kMax) {
        dest = std::numeric_limits<int32_t>::max();
    } else if (v->number <= kMin) {
        dest = std::numeric_limits<int32_t>::min();
    } else {
        // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        dest = static_cast<int32_t>(v->number);
    }
}

void readDouble(const JsonValue* section, std::string_view key, double& dest) {
    const JsonValue* v = section ? section->find(key) : nullptr;
    if (v && v->kind == JsonKind::Number) {
        // No range is imposed: 1e999 arrives as infinity, where readInt would saturate.
        dest = v->number;
    }
}

void readString(const JsonValue* section, std::string_view key, std::string& dest) {
    const JsonValue* v = section ? section->find(key) : nullptr;
    if (v && v->kind == JsonKind::String) {
        dest = v->string;
    }
}

void readStringMap(const JsonValue* value, std::map<std::string, std::string>& dest) {
    if (!value || value->kind != JsonKind::Object) {
        return;
    }
    for (const JsonMember& member : value->members) {
        if (member.value.kind == JsonKind::String) {
            dest[member.key] = member.value.string;
        }
    }
}

} // namespace nxr
