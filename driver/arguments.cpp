#include "arguments.hpp"

#include <charconv>
#include <stdexcept>
#include <string>

namespace zkt::driver {

std::uint64_t parse_count(std::string_view text) {
    const std::string digits(text);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("counts must be positive decimal integers");
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range || end != digits.data() + digits.size()) {
        // The message is fixed text, whatever the standard library would say.
        throw std::out_of_range("stoull argument out of range");
    }
    if (value < 1 || value > 10000000) {
        throw std::invalid_argument("count outside 1..10000000");
    }
    return value;
}

Arguments parse_arguments(int argc, const char* const* argv) {
    Arguments arguments;
    if (argc == 5 && std::string_view(argv[4]) == self_test_switch) {
        arguments.self_test = true;
    } else if (argc != 4) {
        throw std::invalid_argument(std::string(usage_text));
    }
    arguments.batch = parse_count(argv[1]);
    arguments.warmups = parse_count(argv[2]);
    arguments.trials = parse_count(argv[3]);
    return arguments;
}

}  // namespace zkt::driver
