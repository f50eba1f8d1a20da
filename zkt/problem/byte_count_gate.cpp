#include <zkt/problem/detail/byte_count_gate.hpp>

#include <string>

namespace zkt::problem {

void ByteCountGate::stop_at_limit() {
    stop(invalid_argument(std::string(encoding_limit_field), std::string(encoding_limit_message)));
}

}  // namespace zkt::problem
