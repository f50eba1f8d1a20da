#include "byte_recorder.hpp"

#include <zkt/problem/detail/encoder.hpp>

#include <zkt/numeric/detail/finite.hpp>

namespace zkt::problem::detail {

ByteRecorder ByteRecorder::starting_at_count(std::uint64_t counted) {
    ByteRecorder recorder;
    recorder.gate_ = ByteCountGate(counted);
    return recorder;
}

void ByteRecorder::put_u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool ByteRecorder::byte(std::uint8_t value) {
    if (!gate_.admit(1)) return false;
    bytes_.push_back(value);
    return true;
}

bool ByteRecorder::u32(std::uint32_t value) {
    if (!gate_.admit(4)) return false;
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    return true;
}

bool ByteRecorder::u64(std::uint64_t value) {
    if (!gate_.admit(8)) return false;
    put_u64(value);
    return true;
}

bool ByteRecorder::bytes(const void* data, std::uint64_t size) {
    if (!gate_.admit(size)) return false;
    const auto* in = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), in, in + size);
    return true;
}

bool ByteRecorder::u64s(std::span<const std::uint64_t> values) {
    if (!gate_.admit_run(values.size())) return false;
    for (const std::uint64_t value : values) put_u64(value);
    return true;
}

bool ByteRecorder::f64s(std::span<const double> values) {
    if (!gate_.admit_run(values.size())) return false;
    for (const double value : values) put_u64(HashStream::canonical_bits(value));
    return true;
}

bool ByteRecorder::f64s(std::span<const double> values, bool& all_finite) {
    if (!f64s(values)) return false;
    all_finite = numeric::all_finite(values);
    return true;
}

bool ByteRecorder::copy_run(std::span<const std::uint64_t> values, std::vector<std::uint64_t>& copy) {
    if (!u64s(values)) return false;
    copy.assign(values.begin(), values.end());
    return true;
}

bool ByteRecorder::copy_run(std::span<const double> values, std::vector<double>& copy, bool& all_finite) {
    if (!f64s(values)) return false;
    copy.assign(values.begin(), values.end());
    all_finite = numeric::all_finite(copy);
    return true;
}

template bool encode_problem<ByteRecorder>(ByteRecorder&, const ProblemDeclaration&,
                                           std::span<const ContentBinding>);
template bool encode_domain<ByteRecorder>(ByteRecorder&, const Domain&);
template bool encode_and_copy<ByteRecorder>(ByteRecorder&, const ProblemDeclaration&,
                                            std::span<const ContentBinding>, ProblemDeclaration&, SystemModel&,
                                            numeric::detail::FiniteRuns&);
template bool encode_in_place<ByteRecorder>(ByteRecorder&, const ProblemDeclaration&, std::span<const ContentBinding>,
                                          numeric::detail::FiniteRuns&);

Result<std::vector<std::uint8_t>> canonical_encoding(const ProblemDeclaration& declaration,
                                                     std::span<const ContentBinding> sorted_bindings) {
    ByteRecorder recorder;
    if (!encode_problem(recorder, declaration, sorted_bindings)) return recorder.diagnostic();
    return recorder.recorded();
}

}  // namespace zkt::problem::detail
