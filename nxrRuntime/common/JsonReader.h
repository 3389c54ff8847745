#pragma once

// The main program's own small JSON reader. It is deliberately lenient in the ways settings.json
// readers have always been (literal prefixes, strtod on the number run, duplicate keys kept), so
// that a file the launcher or a user wrote keeps meaning what it meant.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nxr {

enum class JsonKind : uint8_t { Null, Boolean, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string; // bytes as written, after escape processing
    std::vector<JsonValue> items;
    std::vector<JsonMember> members; // document order, duplicates kept

    // The value of the first member with exactly this key; null for a miss or a non-object.
    const JsonValue* find(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

class JsonReader {
public:
    // Deeper documents are syntax errors rather than a stack overflow.
    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text) : text_(text) {}

    bool parseValue(JsonValue& out);
    bool parseString(std::string& out);
    bool matchLiteral(std::string_view literal);
    void skipWhitespace();

    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ >= text_.size(); }

private:
    bool parseObject(JsonValue& out);
    bool parseArray(JsonValue& out);
    bool parseNumber(JsonValue& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Parses a whole document: one value, then only whitespace up to the end.
bool parseJsonDocument(std::string_view text, JsonValue& out);

// Typed readers: each writes the destination only when the key exists with the right kind.
// The section may be null.
void readBool(const JsonValue* section, std::string_view key, bool& dest);
void readInt(const JsonValue* section, std::string_view key, int32_t& dest);
void readDouble(const JsonValue* section, std::string_view key, double& dest);
void readString(const JsonValue* section, std::string_view key, std::string& dest);
// Copies the string members of an object into the map (a later duplicate wins); other members
// are skipped and entries already in the map stay.
void readStringMap(const JsonValue* value, std::map<std::string, std::string>& dest);

} // namespace nxr
