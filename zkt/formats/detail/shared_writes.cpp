#include <zkt/formats/detail/shared_writes.hpp>

#include <type_traits>
#include <variant>

namespace zkt::formats::detail {

void write_support(JsonWriter& writer, const LPSupport& support) {
    writer.begin_object();
    std::visit(
        [&](const auto& alternative) {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, UnestablishedSupport>) {
                writer.key("unestablished");
                writer.begin_object();
            } else if constexpr (std::is_same_v<T, NumericalSupport>) {
                writer.key("numerical");
                writer.begin_object();
                writer.key("first_measure");
                writer.number(alternative.first_measure);
                writer.key("second_measure");
                writer.number(alternative.second_measure);
                writer.key("third_measure");
                writer.number(alternative.third_measure);
                writer.key("label");
                writer.text(alternative.label);
            } else {
                writer.key(std::is_same_v<T, SymbolicProvenance> ? "symbolic_provenance" : "unchecked_certificate");
                writer.begin_object();
                writer.key("source");
                writer.text(alternative.source);
                writer.key("reference");
                writer.text(alternative.reference);
            }
            writer.end_object();
        },
        support);
    writer.end_object();
}

}  // namespace zkt::formats::detail
