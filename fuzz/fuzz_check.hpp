#pragma once

// Assertions for fuzz targets: a failed property prints what was expected and aborts, which
// libFuzzer records as a crash together with the input that caused it.

#include <zkt/numeric/diagnostic.hpp>
#include <zkt/numeric/result.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace zkt::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: fuzz property failed: %s\n", file, line, what);
    std::abort();
}

#define ZKT_FUZZ_REQUIRE(condition)                                             \
    do {                                                                        \
        if (!(condition)) ::zkt::fuzz::fail(__FILE__, __LINE__, #condition);    \
    } while (false)

inline void print_diagnostic(const char* label, const Diagnostic& d) {
    std::fprintf(stderr, "%s: code %d field \"%s\" message \"%s\"\n", label, static_cast<int>(d.code),
                 d.field.c_str(), d.message.c_str());
}

// Requires a to equal b and shows both when they differ.
#define ZKT_FUZZ_REQUIRE_SAME_DIAGNOSTIC(actual, expected)                      \
    do {                                                                        \
        if (!((actual) == (expected))) {                                        \
            ::zkt::fuzz::print_diagnostic("actual", (actual));                  \
            ::zkt::fuzz::print_diagnostic("expected", (expected));              \
            ::zkt::fuzz::fail(__FILE__, __LINE__, "diagnostic differs");        \
        }                                                                       \
    } while (false)

// One documented (code, field, message) triple.
struct Entry {
    DiagnosticCode code;
    std::string_view field;
    std::string_view message;
};

// The closed set of diagnostics an operation may return.
class Vocabulary {
public:
    Vocabulary(std::initializer_list<Entry> entries) : entries_(entries) {}
    Vocabulary(std::initializer_list<const Vocabulary*> parts) {
        for (const Vocabulary* part : parts) entries_.insert(entries_.end(), part->entries_.begin(), part->entries_.end());
    }

    bool contains(const Diagnostic& d) const noexcept {
        for (const Entry& e : entries_) {
            if (e.code == d.code && e.field == d.field && e.message == d.message) return true;
        }
        return false;
    }

    // Accepts a field that is a documented field with list indices "[k]" inserted anywhere, and
    // optionally behind one of the given outer prefixes (each ending in '.').
    bool contains_indexed(const Diagnostic& d, std::initializer_list<std::string_view> prefixes = {}) const {
        const std::string bare = strip_indices(d.field);
        for (const Entry& e : entries_) {
            if (e.code != d.code || e.message != d.message) continue;
            if (e.field == bare) return true;
            for (std::string_view prefix : prefixes) {
                if (bare.size() == prefix.size() + e.field.size() && bare.starts_with(prefix) &&
                    std::string_view(bare).substr(prefix.size()) == e.field)
                    return true;
            }
        }
        return false;
    }

    static std::string strip_indices(std::string_view field) {
        std::string out;
        out.reserve(field.size());
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '[') {
                std::size_t j = i + 1;
                while (j < field.size() && field[j] >= '0' && field[j] <= '9') ++j;
                if (j > i + 1 && j < field.size() && field[j] == ']') {
                    i = j;
                    continue;
                }
            }
            out.push_back(field[i]);
        }
        return out;
    }

private:
    std::vector<Entry> entries_;
};

#define ZKT_FUZZ_REQUIRE_IN(diagnostic, vocabulary)                                     \
    do {                                                                                \
        if (!(vocabulary).contains(diagnostic)) {                                       \
            ::zkt::fuzz::print_diagnostic("undocumented", (diagnostic));                \
            ::zkt::fuzz::fail(__FILE__, __LINE__, "diagnostic outside the vocabulary"); \
        }                                                                               \
    } while (false)

inline bool is_finite(double x) noexcept { return std::isfinite(x); }

inline bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Runs one fuzz case; any exception escaping it is a fault of the library's no-throw promise.
template <class Body>
int run_case(Body&& body) {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "exception escaped: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fprintf(stderr, "non-standard exception escaped\n");
        std::abort();
    }
    return 0;
}

}  // namespace zkt::fuzz
