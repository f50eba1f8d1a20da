#pragma once

// NameRun forms the names of sites taken one after another, as write_residual_name writes them,
// for the record forms, which name every residual. Neighbouring residuals mostly differ only in
// their last index ("dynamics[4][0]", "dynamics[4][1]") or in the part after a shared index
// ("temporal[3].lower", "temporal[3].upper"), and a stage or row number mostly grows by one: each
// family keeps the text before its last piece and the text of its number, so that a name costs
// a copy and an index, and moving on to the next stage a digit or two.

#include <zkt/verification/detail/name_buffer.hpp>
#include <zkt/verification/residual_site.hpp>
#include <zkt/verification/residual_table.hpp>

#include <cstddef>
#include <iterator>
#include <cstdint>
#include <string_view>

namespace zkt::verification::detail {

// The text between a stage's "[k]" (or a temporal row's "[r]") and the index of each part, ""
// for a part without one.
inline constexpr std::string_view part_suffixes[] = {"",       ".singleton", ".inequalities",   ".equalities",
                                                     ".lower", ".upper",     ".weights",        ".reconstruction",
                                                     ".weights_sum"};
inline constexpr std::size_t residual_part_count = std::size(part_suffixes);

class NameRun {
public:
    // A name ready to be written: `text` then "[index]" (when `digits` is nonzero) or `suffix`.
    struct Name {
        const char* text;
        std::size_t text_length;
        std::string_view suffix;
        std::uint64_t index;
        std::size_t digits;

        std::size_t size() const noexcept { return text_length + (digits != 0 ? digits + 2 : suffix.size()); }
    };

    // The name of `site`, valid until the next call.
    [[gnu::always_inline]] Name prepare(const PackedSite& site) noexcept {
        const auto family = static_cast<unsigned>((site.code >> 1) & 7U);
        const auto part = static_cast<unsigned>((site.code >> 4) & 15U);
        if (family >= residual_family_count || part >= residual_part_count) [[unlikely]] {
            return prepare_odd(site);
        }
        Slot& slot = slots_[family];
        const std::uint64_t index = site.code >> 8;
        const bool temporal = family == static_cast<unsigned>(ResidualFamily::temporal);
        const std::uint64_t number = temporal ? index : numbered(family) ? site.stage : 0;
        // A temporal row's text ends before its part, which follows as a suffix.
        const unsigned key = temporal ? 0U : part;
        if (number != slot.number || key != slot.part) [[unlikely]] {
            // The next stage or row of the same kind: its last digit moves up in place, or, when
            // it carries, the digits before it.
            if (key == slot.part && number == slot.number + 1 && slot.number_end != 0) {
                if (slot.text[slot.number_end - 1] != '9') [[likely]] {
                    ++slot.text[slot.number_end - 1];
                    slot.number = number;
                } else {
                    carry(slot, family, part, number);
                }
            } else {
                rebuild(slot, family, part, number);
            }
        }
        if (temporal) {
            return Name{slot.text, slot.length, part_suffixes[part], 0, 0};
        }
        const std::size_t digits = !slot.indexed ? 0 : index < 10 ? 1 : index < 100 ? 2 : decimal_digits(index);
        return Name{slot.text, slot.length, {}, index, digits};
    }

    // Writes name.size() characters at `out`.
    [[gnu::always_inline]] static void write(const Name& name, char* out) noexcept {
        copy_bytes(out, name.text, name.text_length);
        out += name.text_length;
        if (name.digits != 0) {
            *out = '[';
            write_index(out + 1, name.index);
            out[name.digits + 1] = ']';
        } else {
            copy_bytes(out, name.suffix.data(), name.suffix.size());
        }
    }

private:
    // The text of one family's last name before its last piece, and what it was formed for.
    struct Slot {
        std::uint64_t number = ~std::uint64_t{0};  // its stage, or a temporal row's index
        unsigned part = ~0U;                        // its part (0 for a temporal row's text)
        bool indexed = false;                       // whether "[index]" follows the text
        std::size_t number_end = 0;                 // where the number's "]" is (0: no number)
        std::size_t length = 0;
        char text[max_residual_name_length];
    };

    static constexpr bool numbered(unsigned family) noexcept {
        return family != static_cast<unsigned>(ResidualFamily::initial) &&
               family != static_cast<unsigned>(ResidualFamily::objective);
    }

    static std::size_t decimal_digits(std::uint64_t index) noexcept {
        std::size_t digits = 1;
        for (std::uint64_t bound = 10; digits < 20 && index >= bound; bound *= 10) ++digits;
        return digits;
    }

    [[gnu::noinline]] static void rebuild(Slot& slot, unsigned family, unsigned part, std::uint64_t number) noexcept;
    // Moves the slot on to `number`, one past its own, whose last digit carries.
    [[gnu::noinline]] static void carry(Slot& slot, unsigned family, unsigned part, std::uint64_t number) noexcept;
    [[gnu::noinline]] Name prepare_odd(const PackedSite& site) noexcept;

    Slot slots_[residual_family_count];
    Slot odd_;  // a site of no family or part the verifier records, written whole
};

}  // namespace zkt::verification::detail
