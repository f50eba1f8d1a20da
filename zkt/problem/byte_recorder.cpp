#include <zkt/problem/byte_recorder.hpp>

#include <string>
#include <utility>

namespace zkt::problem::detail {

ByteRecorder ByteRecorder::starting_at_count(std::uint64_t counted) {
    ByteRecorder recorder;
    recorder.count_ = counted < sha256_max_bytes ? counted : sha256_max_bytes;
    return recorder;
}

bool ByteRecorder::stop_at_limit() {
    stop(invalid_argument(std::string(encoding_limit_field), std::string(encoding_limit_message)));
    return false;
}

bool ByteRecorder::admit(std::uint64_t size) {
    if (failure_) return false;
    if (size > bytes_left()) return stop_at_limit();
    count_ += size;
    return true;
}

bool ByteRecorder::admit_run(std::uint64_t count) {
    if (failure_) return false;
    if (count > bytes_left() / 8) return stop_at_limit();  // also keeps 8 * count from wrapping
    return admit(8 * count);
}

void ByteRecorder::put_u64(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool ByteRecorder::byte(std::uint8_t value) {
    if (!admit(1)) return false;
    bytes_.push_back(value);
    return true;
}

bool ByteRecorder::u32(std::uint32_t value) {
    if (!admit(4)) return false;
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    return true;
}

bool ByteRecorder::u64(std::uint64_t value) {
    if (!admit(8)) return false;
    put_u64(value);
    return true;
}

bool ByteRecorder::bytes(const void* data, std::uint64_t size) {
    if (!admit(size)) return false;
    const auto* in = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), in, in + size);
    return true;
}

bool ByteRecorder::u64s(std::span<const std::uint64_t> values) {
    if (!admit_run(values.size())) return false;
    for (const std::uint64_t value : values) put_u64(value);
    return true;
}

bool ByteRecorder::f64s(std::span<const double> values) {
    if (!admit_run(values.size())) return false;
    for (const double value : values) put_u64(HashStream::canonical_bits(value));
    return true;
}

void ByteRecorder::stop(Diagnostic diagnostic) {
    if (!failure_) failure_ = std::move(diagnostic);
}

}  // namespace zkt::problem::detail
