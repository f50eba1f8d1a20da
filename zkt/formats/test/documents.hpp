#pragma once

// A small valid problem document on one line, for tests that edit it.

#include <stdexcept>
#include <string>

namespace zkt::formats::test {

inline const std::string base_document =
    R"({"format":"zkt.problem/1","uncertainty_structure":"stage_product",)"
    R"("objective_policy":{"assurance":"numerical","absolute_tolerance":0,"relative_tolerance":0},)"
    R"("model":{"state_dimension":1,"control_dimension":1,"external_dimension":0,)"
    R"("dynamics":{"A":[[1]],"B":[[1]],"offset":[0]}},"state_times":[0,1],"initial":{"point":[0]},)"
    R"("controls":{"continuous":{"stages":[{"unconstrained":1}]}},"states":[{"unconstrained":1},{"unconstrained":1}],)"
    R"("objective":{"linear":{"coefficients":[1],"offset":0}}})";

// `text` with its first `from` replaced by `to`; throws when `from` is absent.
inline std::string with(const std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("no " + from);
    }
    return text.substr(0, at) + to + text.substr(at + from.size());
}

// The base document with more members at its end.
inline std::string with_members(const std::string& members) {
    return base_document.substr(0, base_document.size() - 1) + "," + members + "}";
}

}  // namespace zkt::formats::test
