#include <zkt/problem/sha256.hpp>

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>

namespace zkt::problem {

// Pieces are passed to OpenSSL as size_t in one call.
static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));

namespace {

EVP_MD_CTX* as_context(void* context) noexcept { return static_cast<EVP_MD_CTX*>(context); }

// (Re)starts the context at SHA-256's initial hash value. Initialising a digest context
// fails only when OpenSSL cannot allocate its state.
void start(EVP_MD_CTX* context) {
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

}  // namespace

Sha256::Sha256() {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) throw std::bad_alloc();
    start(context.get());
    context_ = context.release();
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_context(context_)); }

Sha256::Sha256(Sha256&& other) noexcept : context_(other.context_), count_(other.count_) {
    other.context_ = nullptr;
    other.count_ = 0;
}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(as_context(context_));
        context_ = other.context_;
        count_ = other.count_;
        other.context_ = nullptr;
        other.count_ = 0;
    }
    return *this;
}

Sha256 Sha256::starting_at_count(std::uint64_t counted) {
    Sha256 hasher;
    hasher.count_ = counted < sha256_max_bytes ? counted : sha256_max_bytes;
    return hasher;
}

Result<std::monostate> Sha256::update(const void* data, std::uint64_t size) {
    if (size > bytes_left()) {
        return invalid_argument(std::string(sha256_limit_field), std::string(sha256_limit_message));
    }
    if (size != 0 && EVP_DigestUpdate(as_context(context_), data, size) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
    count_ += size;
    return std::monostate{};
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(as_context(context_), digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("SHA-256 finalisation failed");
    }
    start(as_context(context_));
    count_ = 0;
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hasher;
    (void)hasher.update(bytes);  // a buffer held in memory is far below the byte limit
    return hasher.finish();
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
}

std::string to_hex(const Sha256Digest& digest) {
    std::string out;
    out.reserve(2 * digest.size());
    append_hex(out, digest);
    return out;
}

}  // namespace zkt::problem
