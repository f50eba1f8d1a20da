#include <zkt/verification/residual_site.hpp>

#include <zkt/verification/detail/name_buffer.hpp>
#include <zkt/verification/detail/name_run.hpp>

#include <charconv>
#include <cstring>
#include <utility>

namespace zkt::verification {
namespace {

constexpr std::string_view family_names[] = {"initial", "states", "controls", "dynamics", "temporal", "objective"};

using detail::part_suffixes;

constexpr bool part_has_index(ResidualPart part) noexcept {
    return part != ResidualPart::lower && part != ResidualPart::upper && part != ResidualPart::weights_sum;
}

static_assert(max_residual_name_length == std::string_view("controls").size() + 22 +
                                              std::string_view(".reconstruction").size() + 22);

char* append(char* out, std::string_view text) noexcept {
    copy_bytes(out, text.data(), text.size());
    return out + text.size();
}

char* append_index(char* out, std::uint64_t index) noexcept {
    *out++ = '[';
    out = write_index(out, index);
    *out++ = ']';
    return out;
}

// The decimal index of "[digits]" at the front of `rest`, without leading zeros, taken off it.
std::optional<std::uint64_t> take_index(std::string_view& rest) noexcept {
    if (rest.size() < 3 || rest.front() != '[') return std::nullopt;
    const char* first = rest.data() + 1;
    const char* last = rest.data() + rest.size();
    std::uint64_t index = 0;
    const auto [end, error] = std::from_chars(first, last, index);
    if (error != std::errc() || end == first || end == last || *end != ']') return std::nullopt;
    if (*first == '0' && end - first > 1) return std::nullopt;  // a leading zero: never written
    rest.remove_prefix(static_cast<std::size_t>(end + 1 - rest.data()));
    return index;
}

bool take(std::string_view& rest, std::string_view prefix) noexcept {
    if (!rest.starts_with(prefix)) return false;
    rest.remove_prefix(prefix.size());
    return true;
}

std::optional<ResidualSite> site(ResidualFamily family, ResidualPart part, std::uint64_t stage, std::uint64_t index) {
    return ResidualSite{family, part, stage, index, counts_towards_violation(family, part)};
}

// "states[k]" or "controls[k]" at the front of `rest`, taken off it: the family and k.
std::optional<std::pair<ResidualFamily, std::uint64_t>> take_stage(std::string_view& rest) noexcept {
    ResidualFamily family;
    if (take(rest, "states")) {
        family = ResidualFamily::states;
    } else if (take(rest, "controls")) {
        family = ResidualFamily::controls;
    } else {
        return std::nullopt;
    }
    const auto k = take_index(rest);
    if (!k) return std::nullopt;
    return std::pair{family, *k};
}

}  // namespace

std::string_view to_text(ResidualFamily family) noexcept {
    const auto at = static_cast<std::size_t>(family);
    return at < residual_family_count ? family_names[at] : "unknown";
}

std::string_view to_text(ResidualGroup group) noexcept {
    if (group == ResidualGroup::membership_witness) return "membership witness";
    const auto at = static_cast<std::size_t>(group);
    return at < residual_family_count ? family_names[at] : "unknown";
}

char* write_residual_name(const ResidualSite& site, char* out) noexcept {
    const auto family = static_cast<std::size_t>(site.family);
    const auto part = static_cast<std::size_t>(site.part);
    out = append(out, family < residual_family_count ? family_names[family] : "unknown");
    switch (site.family) {
        case ResidualFamily::objective:
            return out;
        case ResidualFamily::initial:
            return append_index(out, site.index);
        case ResidualFamily::dynamics:
            out = append_index(out, site.stage);
            return append_index(out, site.index);
        case ResidualFamily::temporal:
            out = append_index(out, site.index);
            break;
        default:
            out = append_index(out, site.stage);
            break;
    }
    if (part < std::size(part_suffixes)) out = append(out, part_suffixes[part]);
    if (site.family != ResidualFamily::temporal && part_has_index(site.part)) out = append_index(out, site.index);
    return out;
}

std::string residual_name(const ResidualSite& site) {
    char buffer[max_residual_name_length];
    return std::string(buffer, write_residual_name(site, buffer));
}

std::optional<ResidualSite> parse_residual_name(std::string_view name) noexcept {
    std::string_view rest = name;
    if (rest == "objective") return site(ResidualFamily::objective, ResidualPart::whole, 0, 0);
    if (take(rest, "initial")) {
        const auto i = take_index(rest);
        if (!i || !rest.empty()) return std::nullopt;
        return site(ResidualFamily::initial, ResidualPart::whole, 0, *i);
    }
    if (take(rest, "dynamics")) {
        const auto k = take_index(rest);
        const auto i = k ? take_index(rest) : std::nullopt;
        if (!i || !rest.empty()) return std::nullopt;
        return site(ResidualFamily::dynamics, ResidualPart::whole, *k, *i);
    }
    if (take(rest, "temporal")) {
        const auto r = take_index(rest);
        if (!r) return std::nullopt;
        if (rest == ".lower") return site(ResidualFamily::temporal, ResidualPart::lower, 0, *r);
        if (rest == ".upper") return site(ResidualFamily::temporal, ResidualPart::upper, 0, *r);
        return std::nullopt;
    }
    const auto stage = take_stage(rest);
    if (!stage) return std::nullopt;
    const auto [family, k] = *stage;
    if (rest == ".weights_sum") return site(family, ResidualPart::weights_sum, k, 0);
    for (const ResidualPart part : {ResidualPart::singleton, ResidualPart::inequality, ResidualPart::equality,
                                    ResidualPart::weight, ResidualPart::reconstruction}) {
        std::string_view after = rest;
        if (!take(after, part_suffixes[static_cast<std::size_t>(part)])) continue;
        const auto i = take_index(after);
        if (!i || !after.empty()) return std::nullopt;
        return site(family, part, k, *i);
    }
    return std::nullopt;
}

std::optional<ResidualSite> parse_stage_field(std::string_view field) noexcept {
    std::string_view rest = field;
    const auto stage = take_stage(rest);
    if (!stage || !rest.empty()) return std::nullopt;
    return ResidualSite{stage->first, ResidualPart::whole, stage->second, 0, true};
}

namespace detail {

void NameRun::rebuild(Slot& slot, unsigned family, unsigned part, std::uint64_t number) noexcept {
    const auto kind = static_cast<ResidualFamily>(family);
    char* out = append(slot.text, to_text(kind));
    slot.number_end = 0;
    if (numbered(family)) {
        out = append_index(out, number);
        slot.number_end = static_cast<std::size_t>(out - 1 - slot.text);
    }
    // As write_residual_name: objective has nothing more, initial and dynamics their index,
    // the others their part's suffix and, but for temporal rows, the part's index.
    bool indexed = true;
    if (kind == ResidualFamily::objective) {
        indexed = false;
    } else if (kind == ResidualFamily::temporal) {
        indexed = false;  // its part's suffix follows, from prepare
    } else if (kind != ResidualFamily::initial && kind != ResidualFamily::dynamics) {
        out = append(out, part_suffixes[part]);
        indexed = part_has_index(static_cast<ResidualPart>(part));
    }
    slot.length = static_cast<std::size_t>(out - slot.text);
    slot.indexed = indexed;
    slot.number = number;
    slot.part = kind == ResidualFamily::temporal ? 0U : part;
}

void NameRun::carry(Slot& slot, unsigned family, unsigned part, std::uint64_t number) noexcept {
    // The trailing 9s become 0s and the digit before them moves up; only 9...9 gains a digit,
    // which moves everything after it, and is formed anew.
    std::size_t i = slot.number_end - 1;
    while (slot.text[i] == '9') --i;
    if (slot.text[i] == '[') {
        rebuild(slot, family, part, number);
        return;
    }
    ++slot.text[i];
    for (std::size_t j = i + 1; j < slot.number_end; ++j) slot.text[j] = '0';
    slot.number = number;
}

NameRun::Name NameRun::prepare_odd(const PackedSite& site) noexcept {
    odd_.length = static_cast<std::size_t>(write_residual_name(unpack(site), odd_.text) - odd_.text);
    return Name{odd_.text, odd_.length, {}, 0, 0};
}

}  // namespace detail

}  // namespace zkt::verification
