#include <zkt/sets/handle.hpp>

namespace zkt::sets {

namespace {

// The envelope check shared by both forms of native_payload; `storage` is the downcast payload.
const Diagnostic* envelope_failure(const SetHandle& handle, const detail::Storage* storage) {
    static const Diagnostic foreign =
        unsupported("sets.handle.payload", "Payload is not native ZKT set data.");
    static const Diagnostic mismatch =
        invalid_argument("sets.handle.metadata", "SetHandle envelope does not match its immutable native payload.");
    if (storage == nullptr) return &foreign;
    const SetHeader& header = storage->header;
    if (handle.id != header.id || handle.ambient_dimension != header.ambient_dimension ||
        handle.representation_name != header.representation_name ||
        handle.revision_major != header.revision_major || handle.revision_minor != header.revision_minor ||
        handle.representation_version != header.representation_version) {
        return &mismatch;
    }
    return nullptr;
}

}  // namespace

SetHandle make_handle(const StoragePtr& storage) {
    if (!storage) return SetHandle{};
    const SetHeader& header = storage->header;
    return SetHandle{header.ambient_dimension,  header.representation_name, header.revision_major,
                     header.revision_minor,     header.representation_version, storage,
                     header.id};
}

Result<StoragePtr> native_payload(const SetHandle& handle) {
    auto storage = std::dynamic_pointer_cast<const detail::Storage>(handle.payload);
    if (const Diagnostic* failure = envelope_failure(handle, storage.get())) return *failure;
    return storage;
}

Result<const detail::Storage*> native_payload_view(const SetHandle& handle) {
    const auto* storage = dynamic_cast<const detail::Storage*>(handle.payload.get());
    if (const Diagnostic* failure = envelope_failure(handle, storage)) return *failure;
    return storage;
}

}  // namespace zkt::sets
