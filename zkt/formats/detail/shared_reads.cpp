#include <zkt/formats/detail/shared_reads.hpp>

namespace zkt::formats::detail {

LPSupport read_support(JsonReader& reader, json::value& value) {
    static constexpr std::string_view kinds[] = {"unestablished", "numerical", "symbolic_provenance",
                                                 "unchecked_certificate"};
    LPSupport support;
    reader.alternative(value, keys_of(kinds), [&](std::size_t kind, json::value& body) {
        switch (kind) {
        case 0:
            reader.empty_object(body);
            support = UnestablishedSupport{};
            break;
        case 1: {
            static constexpr std::string_view keys[] = {"first_measure", "second_measure", "third_measure", "label"};
            NumericalSupport numerical;
            const char* at = reader.where(body);
            const auto seen = reader.members(body, keys_of(keys), [&](std::size_t key, json::value& member) {
                switch (key) {
                case 0:
                    numerical.first_measure = reader.number(member);
                    break;
                case 1:
                    numerical.second_measure = reader.number(member);
                    break;
                case 2:
                    numerical.third_measure = reader.number(member);
                    break;
                default:
                    numerical.label = reader.text(member);
                    break;
                }
            });
            reader.require(seen, keys_of(keys), bit(0) | bit(1) | bit(2) | bit(3), at);
            support = std::move(numerical);
            break;
        }
        default: {
            static constexpr std::string_view keys[] = {"source", "reference"};
            std::string source;
            std::string reference;
            const char* at = reader.where(body);
            const auto seen = reader.members(body, keys_of(keys), [&](std::size_t key, json::value& member) {
                (key == 0 ? source : reference) = reader.text(member);
            });
            reader.require(seen, keys_of(keys), bit(0) | bit(1), at);
            if (kind == 2) {
                support = SymbolicProvenance{std::move(source), std::move(reference)};
            } else {
                support = UncheckedCertificate{std::move(source), std::move(reference)};
            }
            break;
        }
        }
    });
    return support;
}

void check_format(JsonReader& reader, json::value& value, std::string_view expected) {
    const char* at = reader.where(value);
    const std::string format = reader.text(value);
    if (format != expected) {
        reader.shape_error("unsupported format \"" + shown_key(format) + "\"; this reader reads \"" +
                               std::string(expected) + "\"",
                           at);
    }
}

}  // namespace zkt::formats::detail
