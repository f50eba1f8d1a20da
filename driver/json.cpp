#include "json.hpp"

#include <charconv>
#include <cmath>

namespace zkt::driver {

namespace {
void append_general(std::string& out, double value, int precision) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision).ptr;
    out.append(buffer, end);
}
}  // namespace

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    append_general(out, value, 17);
}

void append_default_double(std::string& out, double value) { append_general(out, value, 6); }

void append_signed(std::string& out, std::int64_t value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace zkt::driver
