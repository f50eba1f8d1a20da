#include <zkt/formats/detail/syntax.hpp>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zkt::formats::detail {
namespace {

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char c) noexcept {
    if (is_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return static_cast<unsigned>(c - 'A' + 10);
}

std::string unexpected(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7F) {
        return std::string("unexpected character '") + c + "'";
    }
    char text[32];
    std::snprintf(text, sizeof text, "unexpected byte 0x%02X", byte);
    return text;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<SyntaxFault> run() {
        enum class Expect { value, value_or_close, key_or_close, key, colon, comma_or_close, done };
        std::vector<char> open;  // '[' or '{' per nesting level
        Expect expect = Expect::value;
        const auto after_value = [&] { return open.empty() ? Expect::done : Expect::comma_or_close; };
        for (;;) {
            while (pos_ < text_.size() && is_space(text_[pos_])) {
                ++pos_;
            }
            if (pos_ == text_.size()) {
                if (expect == Expect::done) {
                    return std::nullopt;
                }
                return fault(pos_, open.empty() && expect == Expect::value ? "empty document"
                                                                            : "unexpected end of the document");
            }
            const char c = text_[pos_];
            switch (expect) {
            case Expect::value_or_close:
                if (c == ']') {
                    open.pop_back();
                    ++pos_;
                    expect = after_value();
                    break;
                }
                [[fallthrough]];
            case Expect::value:
                if (c == '{') {
                    open.push_back('{');
                    ++pos_;
                    expect = Expect::key_or_close;
                } else if (c == '[') {
                    open.push_back('[');
                    ++pos_;
                    expect = Expect::value_or_close;
                } else if (c == '"') {
                    if (!string()) {
                        return fault_;
                    }
                    expect = after_value();
                } else if (c == '-' || is_digit(c)) {
                    if (!number()) {
                        return fault_;
                    }
                    expect = after_value();
                } else if (c >= 'a' && c <= 'z') {
                    if (!literal()) {
                        return fault_;
                    }
                    expect = after_value();
                } else {
                    return fault(pos_, unexpected(c));
                }
                break;
            case Expect::key_or_close:
                if (c == '}') {
                    open.pop_back();
                    ++pos_;
                    expect = after_value();
                    break;
                }
                [[fallthrough]];
            case Expect::key:
                if (c != '"') {
                    return fault(pos_, "expected a member name in double quotes");
                }
                if (!string()) {
                    return fault_;
                }
                expect = Expect::colon;
                break;
            case Expect::colon:
                if (c != ':') {
                    return fault(pos_, "expected ':' after a member name");
                }
                ++pos_;
                expect = Expect::value;
                break;
            case Expect::comma_or_close: {
                const char close = open.back() == '[' ? ']' : '}';
                if (c == ',') {
                    ++pos_;
                    expect = open.back() == '[' ? Expect::value : Expect::key;
                } else if (c == close) {
                    open.pop_back();
                    ++pos_;
                    expect = after_value();
                } else {
                    return fault(pos_, close == ']' ? "expected ',' or ']'" : "expected ',' or '}'");
                }
                break;
            }
            case Expect::done:
                return fault(pos_, "unexpected content after the document");
            }
        }
    }

private:
    std::optional<SyntaxFault> fault(std::size_t offset, std::string message) {
        fault_ = SyntaxFault{offset, std::move(message)};
        return fault_;
    }
    bool fail(std::size_t offset, std::string message) {
        fault(offset, std::move(message));
        return false;
    }

    // Reads four hexadecimal digits at pos_ into `code`.
    bool hex4(std::size_t escape, unsigned& code) {
        if (pos_ + 4 > text_.size()) {
            return fail(escape, "invalid escape in a string");
        }
        code = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (!is_hex(text_[pos_ + k])) {
                return fail(escape, "invalid escape in a string");
            }
            code = (code << 4) | hex_value(text_[pos_ + k]);
        }
        pos_ += 4;
        return true;
    }

    bool string() {
        const std::size_t start = pos_++;
        for (;;) {
            if (pos_ >= text_.size()) {
                return fail(start, "unterminated string");
            }
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte == '"') {
                ++pos_;
                return true;
            }
            if (byte < 0x20) {
                return fail(pos_, "control character in a string");
            }
            if (byte == '\\') {
                const std::size_t escape = pos_++;
                if (pos_ >= text_.size()) {
                    return fail(start, "unterminated string");
                }
                const char e = text_[pos_++];
                if (e == 'u') {
                    unsigned code = 0;
                    if (!hex4(escape, code)) {
                        return false;
                    }
                    if (code >= 0xDC00 && code <= 0xDFFF) {
                        return fail(escape, "invalid surrogate pair in a string");
                    }
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        unsigned low = 0;
                        if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                            return fail(escape, "invalid surrogate pair in a string");
                        }
                        pos_ += 2;
                        if (!hex4(escape, low)) {
                            return false;
                        }
                        if (low < 0xDC00 || low > 0xDFFF) {
                            return fail(escape, "invalid surrogate pair in a string");
                        }
                    }
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                           e != 't') {
                    return fail(escape, "invalid escape in a string");
                }
                continue;
            }
            if (byte >= 0x80) {
                const std::size_t length = utf8_length(text_, pos_);
                if (length == 0) {
                    return fail(pos_, "invalid UTF-8 in a string");
                }
                pos_ += length;
                continue;
            }
            ++pos_;
        }
    }

    bool number() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (is_digit(text_[pos_]) || text_[pos_] == '-' || text_[pos_] == '+' ||
                                       text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
        }
        if (!is_json_number(text_.substr(start, pos_ - start))) {
            return fail(start, "invalid number");
        }
        return true;
    }

    bool literal() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= 'a' && text_[pos_] <= 'z') {
            ++pos_;
        }
        const std::string_view word = text_.substr(start, pos_ - start);
        if (word != "true" && word != "false" && word != "null") {
            return fail(start, "invalid literal");
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<SyntaxFault> fault_;
};

}  // namespace

std::optional<SyntaxFault> find_syntax_fault(std::string_view text) { return Scanner(text).run(); }

std::size_t utf8_length(std::string_view text, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t low = 0;
    std::uint32_t code = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        code = b0 & 0x1FU;
        low = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        code = b0 & 0x0FU;
        low = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        code = b0 & 0x07U;
        low = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0U) != 0x80U) {
            return 0;
        }
        code = (code << 6) | (b & 0x3FU);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}


bool is_json_number(std::string_view token) noexcept {
    std::size_t i = 0;
    const std::size_t n = token.size();
    if (i < n && token[i] == '-') {
        ++i;
    }
    if (i == n) {
        return false;
    }
    if (token[i] == '0') {
        ++i;
    } else if (is_digit(token[i])) {
        while (i < n && is_digit(token[i])) {
            ++i;
        }
    } else {
        return false;
    }
    if (i < n && token[i] == '.') {
        ++i;
        if (i == n || !is_digit(token[i])) {
            return false;
        }
        while (i < n && is_digit(token[i])) {
            ++i;
        }
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (i == n || !is_digit(token[i])) {
            return false;
        }
        while (i < n && is_digit(token[i])) {
            ++i;
        }
    }
    return i == n;
}

}  // namespace zkt::formats::detail
